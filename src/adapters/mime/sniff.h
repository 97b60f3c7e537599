// Content sniffing after the WHATWG MIME Sniffing Standard ("identifying a
// resource with an unknown MIME type", scriptable contexts included): markup,
// PDF and PostScript signatures, byte-order marks, the image, audio/video,
// font and archive patterns, then the text-or-binary rule.
#pragma once

#include <string>
#include <string_view>

namespace quorvel::mime {

// The media type essence ("image/png", "text/plain", "application/octet-stream"),
// judged from at most the first 1,445 bytes.
std::string SniffContentType(std::string_view bytes);

// The image type pattern matching algorithm alone; empty when no pattern fits.
std::string SniffImageType(std::string_view bytes);

}  // namespace quorvel::mime
