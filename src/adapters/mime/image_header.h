// Format and dimensions of a PNG, JPEG, GIF or WebP image from its header,
// without decoding any pixels.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorvel::mime {

struct ImageHeader {
  std::string format;  // "png", "jpeg", "gif" or "webp"
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// nullopt when the bytes are none of the four formats or the header is cut short.
std::optional<ImageHeader> ReadImageHeader(std::string_view bytes);

}  // namespace quorvel::mime
