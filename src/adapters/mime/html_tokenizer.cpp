/*
 * Turns HTML into tokens on demand, with pos_ as the one read position that the helper methods
 * share and move forward. Next picks a reader by mode_ and by the bytes at pos_. A start tag such
 * as "<script>" makes Tag switch mode_ and store the tag name in rawEnd_; RawText then runs to the
 * matching end tag and switches back, and Tag reads that end tag. A markup token longer than the
 * cap sets failed_, after which Next gives only kEnd.
 */
#include "adapters/mime/html_tokenizer.h"

#include <algorithm>
#include <unordered_set>

#include "adapters/mime/html_entities.h"
#include "core/utf8.h"

namespace quorvel::mime {
namespace {

// Text is handed out in pieces of about this size so that no text token
// grows with the input.
constexpr std::size_t kTextChunk = 65536;
// The longest named reference ("CounterClockwiseContourIntegral;") has 32 bytes.
constexpr std::size_t kLongestReference = 32;

bool IsAlpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}
bool IsAlnum(char c) {
  return IsAlpha(c) || IsDigit(c);
}
bool IsHex(char c) {
  return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
// HTML5 §13.2.5: tab, LF, FF, CR and space separate attributes.
bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}
char Lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Numeric references to C1 controls mean windows-1252 (HTML5 §13.2.5.80).
constexpr char32_t kC1Replacements[32] = {
    0x20AC, 0x81,   0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x8D,   0x017D, 0x8F,   0x90,   0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x9D,   0x017E, 0x0178};

// The binary search works only while the table stays sorted by name in byte order. lower_bound
// gives the first name not less than the wanted one, so equality is still checked.
const NamedReference* FindReference(std::string_view name) {
  const NamedReference* begin = kNamedReferences;
  const NamedReference* end = kNamedReferences + kNamedReferenceCount;
  const NamedReference* it = std::lower_bound(
      begin, end, name, [](const NamedReference& r, std::string_view n) { return r.name < n; });
  return it != end && std::string_view(it->name) == name ? it : nullptr;
}

// Inside these elements neither references nor tags count, apart from the element's own end tag.
// Title and textarea are absent because Tag gives them kRCData, where references are still
// decoded.
bool IsRawTextTag(std::string_view name) {
  return name == "script" || name == "style" || name == "xmp" || name == "iframe" ||
         name == "noembed" || name == "noframes";
}

}  // namespace

HtmlTokenizer::HtmlTokenizer(std::string_view html, std::size_t maxToken)
    : in_(html), maxToken_(maxToken) {}

// Expects c to be the byte at pos_ and moves pos_ past it. A CR LF pair is taken in one call, so a
// chunk limit cannot split it into two line feeds.
void HtmlTokenizer::AppendText(std::string& out, char c) {
  // HTML5 §13.2.3.5: CR LF and lone CR become LF; NUL is never passed on.
  if (c == '\r') {
    if (pos_ + 1 < in_.size() && in_[pos_ + 1] == '\n') ++pos_;
    out.push_back('\n');
  } else if (c == '\0') {
    utf8::Append(out, utf8::kReplacement);
  } else {
    out.push_back(c);
  }
  ++pos_;
}

// Leaves pos_ just past whatever it took, which is at least the "&", so the loops that call it
// always move on.
void HtmlTokenizer::Reference(std::string& out, bool inAttribute) {
  std::size_t start = pos_;  // at '&'
  std::size_t i = start + 1;
  if (i < in_.size() && in_[i] == '#') {
    ++i;
    bool hex = i < in_.size() && (in_[i] == 'x' || in_[i] == 'X');
    if (hex) ++i;
    std::size_t digitsStart = i;
    char32_t value = 0;
    bool overflow = false;
    while (i < in_.size() && (hex ? IsHex(in_[i]) : IsDigit(in_[i]))) {
      char c = in_[i];
      unsigned digit = IsDigit(c) ? c - '0' : Lower(c) - 'a' + 10;
      value = value * (hex ? 16 : 10) + digit;
      // Pinning the value just above the Unicode range keeps a long run of digits from wrapping
      // round 32 bits into a valid code point.
      if (value > 0x10FFFF) overflow = true, value = 0x110000;
      ++i;
    }
    if (i == digitsStart) {
      out.append(in_.substr(start, i - start));
      pos_ = i;
      return;
    }
    if (i < in_.size() && in_[i] == ';') ++i;
    if (overflow || value == 0 || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
      value = utf8::kReplacement;
    } else if (value >= 0x80 && value <= 0x9F) {
      // "&#150;" has the value 0x96, so entry 22 gives U+2013, the en dash.
      value = kC1Replacements[value - 0x80];
    }
    utf8::Append(out, value);
    pos_ = i;
    return;
  }
  // Longest name in the table that the input starts with (HTML5 §13.2.5.73).
  std::size_t avail = std::min(kLongestReference, in_.size() - (start + 1));
  std::size_t run = 0;
  while (run < avail && IsAlnum(in_[start + 1 + run])) ++run;
  if (run < avail && in_[start + 1 + run] == ';') ++run;
  // Tries the longest candidate first, since some names are prefixes of others. In text "&notit;"
  // fails at "notit;", "notit" and "noti", then matches "not", which leaves "it;" to be read on.
  // In an attribute the "i" after "not" keeps the whole literal.
  for (std::size_t len = run; len > 0; --len) {
    const NamedReference* ref = FindReference(in_.substr(start + 1, len));
    if (!ref) continue;
    std::size_t after = start + 1 + len;
    bool terminated = in_[after - 1] == ';';
    if (inAttribute && !terminated && after < in_.size() &&
        (in_[after] == '=' || IsAlnum(in_[after]))) {
      break;  // legacy form followed by "=" or an alphanumeric stays literal
    }
    out.append(ref->text);
    pos_ = after;
    return;
  }
  out.push_back('&');
  pos_ = start + 1;
}

// Decides whether "<" starts markup, so "a < b" stays text. A true result also promises that the
// byte after "<", and after "</" one more, exists; Tag reads them without a check of its own.
bool HtmlTokenizer::MarkupAt(std::size_t at) const {
  if (at + 1 >= in_.size()) return false;
  char c = in_[at + 1];
  if (IsAlpha(c) || c == '!' || c == '?') return true;
  // "</" before anything but a letter or ">" opens a bogus comment.
  if (c == '/') return at + 2 < in_.size();
  return false;
}

// Next calls this only where no markup starts, so the first pass always takes a byte and the token
// is not empty.
HtmlToken HtmlTokenizer::Text() {
  HtmlToken token;
  token.type = HtmlToken::Type::kText;
  while (pos_ < in_.size() && token.data.size() < kTextChunk) {
    char c = in_[pos_];
    if (c == '<' && mode_ == Mode::kData && MarkupAt(pos_)) break;
    if (c == '&' && (mode_ == Mode::kData || mode_ == Mode::kRCData)) {
      Reference(token.data, false);
    } else {
      AppendText(token.data, c);
    }
  }
  return token;
}

// Serves both kRawText and kRCData; a "<" that does not begin the end tag named in rawEnd_ is
// plain text. With rawEnd_ "script", "</b>" and "</scripts>" both stay in the text.
HtmlToken HtmlTokenizer::RawText() {
  HtmlToken token;
  token.type = HtmlToken::Type::kText;
  while (pos_ < in_.size() && token.data.size() < kTextChunk) {
    char c = in_[pos_];
    if (c == '<' && pos_ + 1 < in_.size() && in_[pos_ + 1] == '/') {
      std::size_t nameStart = pos_ + 2;
      std::size_t n = rawEnd_.size();
      if (nameStart + n <= in_.size()) {
        bool same = true;
        for (std::size_t k = 0; k < n && same; ++k) same = Lower(in_[nameStart + k]) == rawEnd_[k];
        std::size_t after = nameStart + n;
        if (same && (after == in_.size() || IsSpace(in_[after]) || in_[after] == '/' ||
                     in_[after] == '>')) {
          // pos_ stays on the "<", so Next can read the end tag as ordinary markup.
          mode_ = Mode::kData;
          break;
        }
      }
    }
    if (c == '&' && mode_ == Mode::kRCData) {
      Reference(token.data, false);
    } else {
      AppendText(token.data, c);
    }
  }
  return token;
}

bool HtmlTokenizer::Comment(HtmlToken& token, std::size_t start) {
  token.type = HtmlToken::Type::kComment;
  std::size_t i = start + 4;  // past "<!--"
  // "<!-->" and "<!--->" close at once (abrupt closing of empty comment).
  if (i < in_.size() && in_[i] == '>') {
    pos_ = i + 1;
    return true;
  }
  if (i + 1 < in_.size() && in_[i] == '-' && in_[i + 1] == '>') {
    pos_ = i + 2;
    return true;
  }
  // Both positions default to the end of input, so an unclosed comment takes all that is left. In
  // "<!--a-->" the loop stops at k = 5 and sets close to 8.
  std::size_t end = in_.size();
  std::size_t close = in_.size();
  for (std::size_t k = i; k + 2 < in_.size(); ++k) {
    if (in_[k] == '-' && in_[k + 1] == '-') {
      if (in_[k + 2] == '>') {
        end = k;
        close = k + 3;
        break;
      }
      if (in_[k + 2] == '!' && k + 3 < in_.size() && in_[k + 3] == '>') {
        end = k;
        close = k + 4;
        break;
      }
    }
    // The scan stops soon after the cap. close is then still the end of input, beyond k, so
    // OverCap is sure to report the failure.
    if (k - start > maxToken_) break;
  }
  pos_ = close;
  if (OverCap(start)) return false;
  token.data.assign(in_.substr(i, end - i));
  return true;
}

bool HtmlTokenizer::Bogus(HtmlToken& token, std::size_t start, std::size_t from) {
  token.type = HtmlToken::Type::kComment;
  std::size_t close = in_.find('>', from);
  std::size_t end = close == std::string_view::npos ? in_.size() : close;
  pos_ = close == std::string_view::npos ? in_.size() : close + 1;
  if (OverCap(start)) return false;
  token.data.assign(in_.substr(from, end - from));
  return true;
}

// Needs nine bytes at start, which Next checks, and leaves the cap check to Next as well.
void HtmlTokenizer::Doctype(HtmlToken& token, std::size_t start) {
  token.type = HtmlToken::Type::kDoctype;
  std::size_t from = start + 9;  // past "<!DOCTYPE"
  std::size_t close = in_.find('>', from);
  std::size_t end = close == std::string_view::npos ? in_.size() : close;
  pos_ = close == std::string_view::npos ? in_.size() : close + 1;
  std::string_view text = in_.substr(from, end - from);
  while (!text.empty() && IsSpace(text.front())) text.remove_prefix(1);
  token.data = utf8::AsciiLower(text);
}

// Works with a local cursor i and copies it to pos_ where other methods need it: for OverCap at
// the top of the loop, and for Reference and AppendText, which read and move pos_. The cap is also
// tested inside the name and value loops, so an overlong one stops there and the next OverCap
// makes the tag fail.
bool HtmlTokenizer::Tag(HtmlToken& token) {
  std::size_t start = pos_;
  bool end = in_[pos_ + 1] == '/';
  std::size_t i = pos_ + (end ? 2 : 1);
  if (end && in_[i] == '>') {  // "</>" is dropped
    pos_ = i + 1;
    token.type = HtmlToken::Type::kComment;
    return true;
  }
  if (end && !IsAlpha(in_[i])) return Bogus(token, start, i);
  token.type = end ? HtmlToken::Type::kEndTag : HtmlToken::Type::kStartTag;
  while (i < in_.size() && !IsSpace(in_[i]) && in_[i] != '/' && in_[i] != '>') {
    if (in_[i] == '\0') {
      utf8::Append(token.data, utf8::kReplacement);
    } else {
      token.data.push_back(Lower(in_[i]));
    }
    ++i;
    if (i - start > maxToken_) break;
  }
  bool selfClosing = false;
  std::unordered_set<std::string> seen;
  for (;;) {
    pos_ = i;
    if (OverCap(start)) return false;
    if (i >= in_.size()) {
      // HTML5: end of input inside a tag emits nothing.
      token = HtmlToken{};
      token.type = HtmlToken::Type::kEnd;
      return true;
    }
    char c = in_[i];
    if (IsSpace(c)) {
      ++i;
      continue;
    }
    if (c == '>') {
      pos_ = i + 1;
      break;
    }
    if (c == '/') {
      // A "/" without ">" behind it merely separates: "<a/b>" is tag "a" with attribute "b".
      ++i;
      if (i < in_.size() && in_[i] == '>') {
        selfClosing = true;
        pos_ = i + 1;
        break;
      }
      continue;
    }
    // An attribute name runs up to white space, "/", ">" or "=" (a leading
    // "=" belongs to the name).
    HtmlAttribute attr;
    do {
      attr.name.push_back(in_[i] == '\0' ? '?' : Lower(in_[i]));
      ++i;
    } while (i < in_.size() && !IsSpace(in_[i]) && in_[i] != '/' && in_[i] != '>' &&
             in_[i] != '=' && i - start <= maxToken_);
    while (i < in_.size() && IsSpace(in_[i])) ++i;
    if (i < in_.size() && in_[i] == '=') {
      ++i;
      while (i < in_.size() && IsSpace(in_[i])) ++i;
      if (i < in_.size() && (in_[i] == '"' || in_[i] == '\'')) {
        char quote = in_[i++];
        while (i < in_.size() && in_[i] != quote && i - start <= maxToken_) {
          pos_ = i;
          if (in_[i] == '&') {
            Reference(attr.value, true);
          } else {
            AppendText(attr.value, in_[i]);
          }
          i = pos_;
        }
        if (i < in_.size() && in_[i] == quote) ++i;
      } else {
        // An unquoted value does not stop at "/", so "<a href=x/>" has the value "x/" and is not
        // self-closing.
        while (i < in_.size() && !IsSpace(in_[i]) && in_[i] != '>' && i - start <= maxToken_) {
          pos_ = i;
          if (in_[i] == '&') {
            Reference(attr.value, true);
          } else {
            AppendText(attr.value, in_[i]);
          }
          i = pos_;
        }
      }
    }
    // The attribute was still parsed, so that a ">" inside its quotes does not close the tag.
    if (end) continue;  // end tags carry no attributes
    // HTML5: a repeated attribute name is dropped.
    if (seen.insert(attr.name).second) token.attributes.push_back(std::move(attr));
  }
  if (OverCap(start)) return false;
  if (end) {
    token.attributes.clear();
  } else {
    if (selfClosing) token.type = HtmlToken::Type::kSelfClosingTag;
    if (IsRawTextTag(token.data)) {
      mode_ = Mode::kRawText;
    } else if (token.data == "title" || token.data == "textarea") {
      mode_ = Mode::kRCData;
    } else if (token.data == "plaintext") {
      mode_ = Mode::kPlainText;
    }
    if (mode_ != Mode::kData) rawEnd_ = token.data;
  }
  return true;
}

HtmlToken HtmlTokenizer::Next() {
  HtmlToken token;
  if (failed_ || pos_ >= in_.size()) return token;
  if (mode_ == Mode::kPlainText) {
    token.type = HtmlToken::Type::kText;
    // n counts calls, and a CR LF pair takes two bytes in one call, hence the second test on pos_
    // in the loop.
    std::size_t n = std::min(kTextChunk, in_.size() - pos_);
    while (n-- > 0 && pos_ < in_.size()) AppendText(token.data, in_[pos_]);
    return token;
  }
  if (mode_ == Mode::kRawText || mode_ == Mode::kRCData) {
    token = RawText();
    // An empty result in kData means that the end tag came at once, as in "<script></script>";
    // going on avoids an empty text token.
    if (!token.data.empty() || mode_ != Mode::kData) return token;
  }
  if (in_[pos_] != '<' || !MarkupAt(pos_)) return Text();
  std::size_t start = pos_;
  bool ok = true;
  char c = in_[pos_ + 1];
  if (c == '!') {
    if (in_.substr(pos_, 4) == "<!--") {
      ok = Comment(token, start);
    } else if (in_.size() - pos_ >= 9 && utf8::AsciiEqualFold(in_.substr(pos_ + 2, 7), "doctype")) {
      Doctype(token, start);
      ok = !OverCap(start);
    } else {
      ok = Bogus(token, start, pos_ + 2);
    }
  } else if (c == '?') {
    ok = Bogus(token, start, pos_ + 1);
  } else {
    ok = Tag(token);
  }
  if (!ok) {
    failed_ = true;
    token = HtmlToken{};
    token.type = HtmlToken::Type::kError;
  }
  return token;
}

}  // namespace quorvel::mime
