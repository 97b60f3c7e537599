/*
 * Formats the pieces of outgoing header fields. SubjectWords, MailboxWords and FileNameParameter
 * turn a value into words, choosing a bare, quoted or encoded form from the characters present;
 * AppendFolded then joins the words and decides where lines break. The first-word limit given to
 * the encoders leaves space for the field name, so a caller must derive it from the same name it
 * later passes to AppendFolded. A subject kept as typed goes through AppendUnstructured instead.
 * No state is held between calls.
 */
#include "adapters/providers/smtp/header_writer.h"

#include <algorithm>
#include <array>
#include <ctime>

#include "core/crypto.h"
#include "core/utf8.h"

namespace quorvel::smtp {
namespace {

constexpr char kHex[] = "0123456789ABCDEF";

// RFC 5322 §3.2.3 atext.
bool IsAtext(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-/=?^_`{|}~").find(c) != std::string_view::npos;
}

bool IsDotAtom(std::string_view text) {
  if (text.empty() || text.front() == '.' || text.back() == '.') return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '.') {
      // The last character is not a dot, so i + 1 is in range here.
      if (text[i + 1] == '.') return false;
    } else if (!IsAtext(text[i])) {
      return false;
    }
  }
  return true;
}

// Bytes from 0x80 up fail whether char is signed or unsigned; empty text passes.
bool IsPrintableOrSpace(std::string_view text, bool tab) {
  for (char c : text) {
    const bool ok = (c >= 0x20 && c <= 0x7e) || (tab && c == '\t');
    if (!ok) return false;
  }
  return true;
}

std::string Quoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

// RFC 2047 §5(3): the characters a Q-encoded word may carry bare in a phrase,
// which also serve in unstructured text; a space is written as "_".
bool IsQSafe(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return c == '!' || c == '*' || c == '+' || c == '-' || c == '/';
}

// "é" (C3 A9) becomes "=C3=A9", so a four-byte code point can take 12 characters.
std::string QUnit(std::string_view bytes) {
  std::string out;
  for (char ch : bytes) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == ' ') {
      out += '_';
    } else if (IsQSafe(c)) {
      out += ch;
    } else {
      out += '=';
      out += kHex[c >> 4];
      out += kHex[c & 0xf];
    }
  }
  return out;
}

// The code points of `text` (invalid bytes replaced) as separate byte runs,
// so that no encoded word ends inside a sequence.
std::vector<std::string> CodePoints(std::string_view text) {
  std::vector<std::string> out;
  utf8::ForEachCodePoint(utf8::ReplaceInvalid(text), [&](char32_t c, bool) {
    std::string unit;
    utf8::Append(unit, c);
    out.push_back(std::move(unit));
  });
  return out;
}

// The payload room of an encoded word: the first one may have less, so that
// it fits on the line after the header name.
std::size_t Room(std::size_t wordLimit, std::size_t overhead, bool first, std::size_t firstLimit) {
  // With the 10-character subject prefix and "?=" the overhead is 12: a limit of 75 leaves 63, and
  // a first limit of 78 - 9 = 69 leaves 57. The limit must not be below the overhead, or the
  // unsigned subtraction wraps.
  return (first ? std::min(wordLimit, firstLimit) : wordLimit) - overhead;
}

std::vector<std::string> QWords(std::string_view text, std::string_view prefix,
                                std::size_t firstLimit) {
  std::vector<std::string> words;
  std::string payload;
  for (const std::string& unit : CodePoints(text)) {
    std::string encoded = QUnit(unit);
    const std::size_t room = Room(kMaxEncodedWord, prefix.size() + 2, words.empty(), firstLimit);
    // A word is closed before the unit that would overflow it. The test for an empty payload keeps
    // a word without content from being pushed when one unit alone exceeds the room.
    if (!payload.empty() && payload.size() + encoded.size() > room) {
      words.push_back(std::string(prefix) + payload + "?=");
      payload.clear();
    }
    payload += encoded;
  }
  words.push_back(std::string(prefix) + payload + "?=");
  return words;
}

std::vector<std::string> BWords(std::string_view text, std::size_t firstLimit) {
  constexpr std::string_view prefix = "=?utf-8?b?";
  std::vector<std::string> words;
  std::string chunk;
  for (const std::string& unit : CodePoints(text)) {
    // Every 4 base64 characters hold 3 bytes: 63 characters, 45 bytes.
    const std::size_t room =
        Room(kMaxEncodedWord, prefix.size() + 2, words.empty(), firstLimit) / 4 * 3;
    // Each chunk is encoded separately, so every word decodes by itself. Dividing before
    // multiplying rounds down to whole groups: 62 characters of room give 15 groups, 45 bytes.
    if (!chunk.empty() && chunk.size() + unit.size() > room) {
      words.push_back(std::string(prefix) + Base64Encode(chunk) + "?=");
      chunk.clear();
    }
    chunk += unit;
  }
  words.push_back(std::string(prefix) + Base64Encode(chunk) + "?=");
  return words;
}

// RFC 2045 §5.1 token characters.
bool IsToken(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c <= 0x20 || c >= 0x7f ||
        std::string_view("()<>@,;:\\\"/[]?=").find(c) != std::string_view::npos) {
      return false;
    }
  }
  return true;
}

// RFC 2231 §7 attribute-char.
bool IsAttributeChar(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$&+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

// Continuation values are cut at this many characters so that
// " filename*0*=utf-8''...;" stays within kFoldWidth.
constexpr std::size_t kSegmentValue = 54;

}  // namespace

std::string FormatDate(SystemTime t) {
  static constexpr std::array<const char*, 7> kDays = {"Sun", "Mon", "Tue", "Wed",
                                                       "Thu", "Fri", "Sat"};
  static constexpr std::array<const char*, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const std::time_t seconds = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  // gmtime_r gives UTC, which the fixed +0000 relies on; tm_year counts from 1900 and tm_mon from
  // 0.
  gmtime_r(&seconds, &tm);
  std::array<char, 40> buffer{};
  std::snprintf(buffer.data(), buffer.size(), "%s, %02d %s %04d %02d:%02d:%02d +0000",
                kDays[static_cast<std::size_t>(tm.tm_wday)], tm.tm_mday,
                kMonths[static_cast<std::size_t>(tm.tm_mon)], tm.tm_year + 1900, tm.tm_hour,
                tm.tm_min, tm.tm_sec);
  return buffer.data();
}

std::string AddressSpec(std::string_view address) {
  const std::size_t at = address.rfind('@');
  const std::string_view local = address.substr(0, at);
  const std::string_view domain = at == std::string_view::npos ? "" : address.substr(at + 1);
  std::string out = IsDotAtom(local) ? std::string(local) : Quoted(local);
  out += '@';
  out += domain;
  return out;
}

std::vector<std::string> SubjectWords(std::string_view subject, std::size_t firstLimit) {
  // A line break fails this test and is encoded as =0D or =0A, so none reaches the header raw. An
  // empty subject passes and comes back as one empty word.
  if (IsPrintableOrSpace(subject, true)) return {std::string(subject)};
  return QWords(subject, "=?UTF-8?Q?", firstLimit);
}

std::vector<std::string> MailboxWords(std::string_view name, std::string_view address,
                                      std::size_t firstLimit) {
  std::vector<std::string> words;
  if (name.empty()) {
  } else if (IsPrintableOrSpace(name, false)) {
    words.push_back(Quoted(name));
  } else if (name.find_first_of("\"#$%&'(),.:;<>@[]^`{|}~") != std::string_view::npos) {
    // "Müller, Jörg" has a comma and comes here; "Jörg" has none of these characters and becomes
    // "=?utf-8?q?J=C3=B6rg?=" below.
    words = BWords(name, firstLimit);
  } else {
    words = QWords(name, "=?utf-8?q?", firstLimit);
  }
  words.push_back("<" + AddressSpec(address) + ">");
  return words;
}

std::vector<std::string> FileNameParameter(std::string_view name) {
  if (IsToken(name) && name.size() <= kSegmentValue) return {"filename=" + std::string(name)};
  if (IsPrintableOrSpace(name, false)) {
    if (name.size() <= kSegmentValue) return {"filename=" + Quoted(name)};
    // A token longer than 54 characters also gets here. The name is cut before it is quoted, so a
    // backslash pair is never parted: 120 characters make segments of 54, 54 and 12 before
    // quoting.
    std::vector<std::string> segments;
    for (std::size_t i = 0, n = 0; i < name.size(); i += kSegmentValue, ++n) {
      segments.push_back("filename*" + std::to_string(n) + "=" +
                         Quoted(name.substr(i, kSegmentValue)));
    }
    return segments;
  }
  std::vector<std::string> values(1);
  for (char ch : name) {
    const auto c = static_cast<unsigned char>(ch);
    std::string unit;
    if (IsAttributeChar(c)) {
      unit = ch;
    } else {
      unit = {'%', kHex[c >> 4], kHex[c & 0xf]};
    }
    // At 53 characters a 3-character escape no longer fits and moves whole to a new segment. The
    // escapes of one multi-byte character may still fall into two segments.
    if (values.back().size() + unit.size() > kSegmentValue) values.emplace_back();
    values.back() += unit;
  }
  if (values.size() == 1) return {"filename*=utf-8''" + values.front()};
  std::vector<std::string> segments;
  for (std::size_t n = 0; n < values.size(); ++n) {
    segments.push_back("filename*" + std::to_string(n) + "*=" + (n == 0 ? "utf-8''" : "") +
                       values[n]);
  }
  return segments;
}

void AppendFolded(std::string& out, std::string_view name, const std::vector<Word>& words) {
  out += name;
  out += ':';
  std::size_t line = name.size() + 1;
  for (const Word& word : words) {
    // For the multipart field, "Content-Type:" is 13, " multipart/mixed;" makes it 30, and 30 + 1
    // + 69 = 100 passes 78, so the boundary moves to the next line. The last test prevents a width
    // break straight after the name, so an overlong first word stays there whole.
    if (word.breakBefore || (line + 1 + word.text.size() > kFoldWidth && line > name.size() + 1)) {
      out += "\r\n";
      line = 0;
    }
    out += ' ';
    out += word.text;
    line += 1 + word.text.size();
  }
  out += "\r\n";
}

void AppendUnstructured(std::string& out, std::string_view name, std::string_view value) {
  out += name;
  out += ": ";
  std::size_t line = name.size() + 2;
  std::size_t start = 0;
  while (start < value.size()) {
    // The next piece runs from here to just before the following white space.
    std::size_t end = value.find_first_of(" \t", start + 1);
    if (end == std::string_view::npos) end = value.size();
    const std::string_view piece = value.substr(start, end - start);
    // Each piece keeps its leading white space: "a", two spaces and "b" split into "a", " " and "
    // b". No break is made before a lone space, so a continuation line never consists of white
    // space alone.
    const bool breakable = piece.size() > 1 && (piece.front() == ' ' || piece.front() == '\t');
    if (breakable && line + piece.size() > kFoldWidth && line > name.size() + 2) {
      out += "\r\n";
      line = 0;
    }
    out += piece;
    line += piece.size();
    start = end;
  }
  out += "\r\n";
}

}  // namespace quorvel::smtp
