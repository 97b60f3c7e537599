// The quoted-printable body encoder of RFC 2045 §6.7 for outgoing text: LF
// line ends become CRLF, lines stay within 76 characters including the soft
// break, and no "=XX" escape is split.
#pragma once

#include <string>
#include <string_view>

namespace quorvel::smtp {

inline constexpr std::size_t kMaxEncodedLine = 76;

// Appends `text` (LF line ends only) encoded to `out`; no line end is added
// after the last line.
void AppendQuotedPrintable(std::string& out, std::string_view text);

// Turns CRLF and then every lone CR into LF.
std::string NormalizeLineEnds(std::string_view text);

}  // namespace quorvel::smtp
