// RFC 2047 encoded words in header text, decoded to UTF-8 with the charset
// table of charset.h. Adjacent words of one charset are joined before
// conversion (a multi-byte character may be split across them); a word that
// cannot be decoded stays as written while the rest decodes.
#pragma once

#include <string>
#include <string_view>

namespace quorvel::mime {

// Unfolds the header value and decodes every encoded word in it. Text outside
// encoded words is UTF-8 when valid; invalid runs become U+FFFD.
std::string DecodeHeader(std::string_view value);

// Strict RFC 4648 base64 of one encoded word's text (padding optional).
bool DecodeWordBase64(std::string_view text, std::string& out);

}  // namespace quorvel::mime
