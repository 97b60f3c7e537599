#include "adapters/mime/params.h"

#include <charconv>
#include <optional>

#include "adapters/mime/charset.h"
#include "adapters/mime/encoded_words.h"
#include "core/utf8.h"

namespace quorvel::mime {
namespace {

// A part's header holds a handful of parameters; a header with thousands is
// hostile and the rest are ignored.
constexpr std::size_t kMaxParams = 64;
constexpr int kMaxSegment = 255;

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Every step stays within the text: a backslash or an unterminated comment or
// quoted string at the end of a damaged header ends the scan there.
class Scanner {
 public:
  explicit Scanner(std::string_view s) : s_(s) {}
  bool AtEnd() const { return i_ >= s_.size(); }
  char Peek() const { return AtEnd() ? '\0' : s_[i_]; }
  void Skip() {
    if (!AtEnd()) ++i_;
  }

  // White space and RFC 5322 §3.2.2 comments, nested, with quoted pairs.
  void SkipCFWS() {
    while (!AtEnd()) {
      if (IsSpace(s_[i_])) {
        ++i_;
      } else if (s_[i_] == '(') {
        SkipComment();
      } else {
        break;
      }
    }
  }

  // A run of bytes up to white space or one of `stops`.
  std::string_view Token(std::string_view stops) {
    std::size_t start = i_;
    while (!AtEnd() && !IsSpace(s_[i_]) && stops.find(s_[i_]) == std::string_view::npos) ++i_;
    return s_.substr(start, i_ - start);
  }

  // RFC 2045 §5.1 quoted-string: the text between the quotes with quoted
  // pairs resolved and line ends of folding dropped.
  std::string Quoted() {
    std::string out;
    Skip();  // opening quote
    while (!AtEnd() && s_[i_] != '"') {
      char c = s_[i_++];
      if (c == '\\' && !AtEnd()) c = s_[i_++];
      if (c != '\r' && c != '\n') out.push_back(c);
    }
    Skip();  // closing quote, when there is one
    return out;
  }

  void SkipTo(char c) {
    while (!AtEnd() && s_[i_] != c) {
      if (s_[i_] == '"') {
        Quoted();
      } else {
        ++i_;
      }
    }
  }

 private:
  void SkipComment() {
    int depth = 0;
    while (!AtEnd()) {
      char c = s_[i_++];
      if (c == '\\') {
        Skip();
      } else if (c == '(') {
        ++depth;
      } else if (c == ')' && --depth == 0) {
        return;
      }
    }
  }

  std::string_view s_;
  std::size_t i_ = 0;
};

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string PercentDecode(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && HexValue(s[i + 1]) >= 0 && HexValue(s[i + 2]) >= 0) {
      out.push_back(static_cast<char>(HexValue(s[i + 1]) * 16 + HexValue(s[i + 2])));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

struct Segment {
  std::string text;
  bool extended = false;
};

struct Pending {
  std::map<int, Segment> segments;
};

// RFC 2231 §4: charset'language'percent-encoded.
std::string DecodeExtended(std::string_view text) {
  std::size_t q1 = text.find('\'');
  std::size_t q2 = q1 == std::string_view::npos ? q1 : text.find('\'', q1 + 1);
  if (q2 == std::string_view::npos) return DecodeUnlabelled(PercentDecode(text));
  std::optional<Charset> charset = ResolveCharset(text.substr(0, q1));
  std::string bytes = PercentDecode(text.substr(q2 + 1));
  return charset ? Decode(*charset, bytes) : DecodeUnlabelled(std::move(bytes));
}

std::string Assemble(const Pending& pending) {
  // The charset of a continued value is given once, in its first segment,
  // and covers every extended segment (RFC 2231 §4.1).
  std::string bytes;
  std::optional<Charset> charset;
  bool first = true;
  bool anyExtended = false;
  for (const auto& [index, segment] : pending.segments) {
    if (segment.extended) {
      anyExtended = true;
      std::string_view text = segment.text;
      if (first) {
        std::size_t q1 = text.find('\'');
        std::size_t q2 = q1 == std::string_view::npos ? q1 : text.find('\'', q1 + 1);
        if (q2 != std::string_view::npos) {
          charset = ResolveCharset(text.substr(0, q1));
          text = text.substr(q2 + 1);
        }
      }
      bytes += PercentDecode(text);
    } else {
      bytes += segment.text;
    }
    first = false;
  }
  if (anyExtended) return charset ? Decode(*charset, bytes) : DecodeUnlabelled(std::move(bytes));
  return DecodeHeader(bytes);
}

}  // namespace

HeaderParams ParseParams(std::string_view raw) {
  HeaderParams result;
  Scanner scan(raw);
  scan.SkipCFWS();
  result.value = utf8::AsciiLower(scan.Token(";"));
  std::map<std::string, Pending> continued;
  std::map<std::string, std::string> extendedValues;
  std::size_t count = 0;
  while (!scan.AtEnd() && count < kMaxParams) {
    scan.SkipTo(';');
    if (scan.AtEnd()) break;
    scan.Skip();
    scan.SkipCFWS();
    std::string name = utf8::AsciiLower(scan.Token("=;"));
    scan.SkipCFWS();
    if (scan.AtEnd() || scan.Peek() != '=' || name.empty()) continue;
    scan.Skip();
    scan.SkipCFWS();
    std::string text;
    if (!scan.AtEnd() && scan.Peek() == '"') {
      text = scan.Quoted();
    } else {
      text = std::string(scan.Token(";"));
    }
    ++count;
    bool extended = !name.empty() && name.back() == '*';
    if (extended) name.pop_back();
    std::size_t star = name.find('*');
    if (star != std::string::npos) {
      int index = -1;
      std::string_view digits = std::string_view(name).substr(star + 1);
      auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), index);
      if (ec != std::errc() || ptr != digits.data() + digits.size() || index < 0 ||
          index > kMaxSegment) {
        continue;
      }
      continued[name.substr(0, star)].segments[index] = Segment{text, extended};
      continue;
    }
    if (extended) {
      extendedValues.emplace(name, DecodeExtended(text));
    } else {
      result.params.emplace(name, DecodeHeader(text));
    }
  }
  for (auto& [name, value] : extendedValues) result.params[name] = std::move(value);
  for (const auto& [name, pending] : continued) {
    // A complete RFC 2231 value wins over a plain one of the same name.
    result.params[name] = Assemble(pending);
  }
  return result;
}

}  // namespace quorvel::mime
