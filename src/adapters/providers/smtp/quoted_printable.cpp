/*
 * Encodes body text as quoted-printable and, as a separate step that must come first, reduces CR
 * and CRLF line ends to the LF the encoder understands.
 */
#include "adapters/providers/smtp/quoted_printable.h"

namespace quorvel::smtp {

void AppendQuotedPrintable(std::string& out, std::string_view text) {
  constexpr char kHex[] = "0123456789ABCDEF";
  std::size_t line = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '\n') {
      out += "\r\n";
      line = 0;
      continue;
    }
    // White space is kept only where a line does not end after it (§6.7 rule 3).
    const bool lineEnds = i + 1 == text.size() || text[i + 1] == '\n';
    // A space before a line end or the end of the text is escaped: "a " gives "a=20".
    const bool literal =
        (c >= '!' && c <= '~' && c != '=') || ((c == ' ' || c == '\t') && !lineEnds);
    const std::size_t width = literal ? 1 : 3;
    // Keep one column for the soft break "=" (§6.7 rule 5).
    if (line + width > kMaxEncodedLine - 1) {
      out += "=\r\n";
      line = 0;
    }
    if (literal) {
      out += static_cast<char>(c);
    } else {
      out += '=';
      out += kHex[c >> 4];
      out += kHex[c & 0xf];
    }
    line += width;
  }
}

std::string NormalizeLineEnds(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      out += '\n';
      // Skipping the LF makes a CRLF pair count as one line end, not two.
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace quorvel::smtp
