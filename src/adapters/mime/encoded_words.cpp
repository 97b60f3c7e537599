#include "adapters/mime/encoded_words.h"

#include <optional>

#include "adapters/mime/charset.h"
#include "core/utf8.h"

namespace quorvel::mime {
namespace {

// RFC 2047 §2 caps a word at 75 bytes; real mail breaks that often, so only
// the charset token is bounded.
constexpr std::size_t kMaxCharsetLabel = 64;

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

int Base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// RFC 2047 §4.2: "_" is a space, "=XX" a byte; a lone "=" is kept as written.
std::string DecodeQ(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '_') {
      out.push_back(' ');
    } else if (c == '=' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 &&
               HexValue(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2])));
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

struct Word {
  std::size_t end;  // offset just past "?="
  std::string label;
  std::string bytes;
};

// The next "?=" and the next white space at or after a position. The words of
// one header are tried at growing positions, so each search resumes where the
// last one ended instead of scanning the rest of the header again for every
// "=?" (a long header of unclosed words would cost quadratic time).
class Ahead {
 public:
  explicit Ahead(std::string_view s) : s_(s) {}

  std::size_t Close(std::size_t from) {
    return Next(close_, from, [&] { return s_.find("?=", from); });
  }
  std::size_t Space(std::size_t from) {
    return Next(space_, from, [&] { return s_.find_first_of(" \t\r\n", from); });
  }

 private:
  static constexpr std::size_t kUnknown = std::string_view::npos - 1;

  template <class Find>
  static std::size_t Next(std::size_t& cached, std::size_t from, Find find) {
    if (cached == kUnknown || (cached != std::string_view::npos && cached < from)) cached = find();
    return cached;
  }

  std::string_view s_;
  std::size_t close_ = kUnknown;
  std::size_t space_ = kUnknown;
};

// Parses "=?charset?enc?text?=" starting at `at` (which holds "=?").
std::optional<Word> ParseWord(std::string_view s, std::size_t at, Ahead& ahead) {
  std::size_t q1 = s.find('?', at + 2);
  if (q1 == std::string_view::npos || q1 - (at + 2) > kMaxCharsetLabel || q1 == at + 2) {
    return std::nullopt;
  }
  if (q1 + 2 >= s.size() || s[q1 + 2] != '?') return std::nullopt;
  char encoding = s[q1 + 1];
  std::size_t textStart = q1 + 3;
  std::size_t close = ahead.Close(textStart);
  if (close == std::string_view::npos) return std::nullopt;
  // Encoded text holds no white space.
  if (ahead.Space(textStart) < close) return std::nullopt;
  std::string_view text = s.substr(textStart, close - textStart);
  Word word;
  word.end = close + 2;
  word.label = std::string(s.substr(at + 2, q1 - (at + 2)));
  if (encoding == 'B' || encoding == 'b') {
    if (!DecodeWordBase64(text, word.bytes)) return std::nullopt;
  } else if (encoding == 'Q' || encoding == 'q') {
    word.bytes = DecodeQ(text);
  } else {
    return std::nullopt;
  }
  return word;
}

bool IsFoldSpace(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

std::string Unfold(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (std::size_t i = 0; i < value.size(); ++i) {
    char c = value[i];
    if (c == '\r' || c == '\n') continue;
    out.push_back(c);
  }
  return out;
}

}  // namespace

bool DecodeWordBase64(std::string_view text, std::string& out) {
  out.clear();
  std::uint32_t acc = 0;
  int bits = 0;
  std::size_t i = 0;
  for (; i < text.size() && text[i] != '='; ++i) {
    int v = Base64Value(text[i]);
    if (v < 0) return false;
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xFF));
    }
  }
  for (; i < text.size(); ++i) {
    if (text[i] != '=') return false;
  }
  // A single leftover sextet cannot be a whole byte.
  return bits != 6;
}

std::string DecodeHeader(std::string_view raw) {
  std::string value = Unfold(raw);
  std::string_view s = value;
  std::string out;
  std::string plain;  // text outside words, decoded when flushed
  std::string pendingBytes;
  std::optional<Charset> pendingCharset;

  auto flushPending = [&] {
    if (pendingCharset) out += Decode(*pendingCharset, pendingBytes);
    pendingBytes.clear();
    pendingCharset.reset();
  };
  auto flushPlain = [&] {
    out += DecodeUnlabelled(plain);
    plain.clear();
  };

  Ahead ahead(s);
  std::size_t i = 0;
  while (i < s.size()) {
    if (s[i] == '=' && i + 1 < s.size() && s[i + 1] == '?') {
      std::optional<Word> word = ParseWord(s, i, ahead);
      std::optional<Charset> charset;
      if (word) charset = ResolveCharset(word->label);
      if (word && charset) {
        // RFC 2047 §6.2: white space between adjacent encoded words is dropped.
        bool onlySpace = true;
        for (char c : plain) onlySpace = onlySpace && IsFoldSpace(c);
        if (pendingCharset && onlySpace) {
          plain.clear();
        } else {
          flushPending();
          flushPlain();
        }
        if (pendingCharset && pendingCharset->converter != charset->converter) flushPending();
        pendingCharset = charset;
        pendingBytes += word->bytes;
        i = word->end;
        continue;
      }
      if (word) {
        flushPending();
        flushPlain();
        out += DecodeUnlabelled(std::string(s.substr(i, word->end - i)));
        i = word->end;
        continue;
      }
    }
    if (pendingCharset && !IsFoldSpace(s[i])) {
      flushPending();
      flushPlain();
    }
    plain.push_back(s[i]);
    ++i;
  }
  flushPending();
  flushPlain();
  return out;
}

}  // namespace quorvel::mime
