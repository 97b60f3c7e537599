#include "adapters/mime/image_header.h"

namespace quorvel::mime {
namespace {

std::uint32_t Byte(std::string_view s, std::size_t at) {
  return static_cast<unsigned char>(s[at]);
}
std::uint32_t BE16(std::string_view s, std::size_t at) {
  return Byte(s, at) << 8 | Byte(s, at + 1);
}
std::uint32_t LE16(std::string_view s, std::size_t at) {
  return Byte(s, at + 1) << 8 | Byte(s, at);
}
std::uint32_t LE24(std::string_view s, std::size_t at) {
  return Byte(s, at + 2) << 16 | Byte(s, at + 1) << 8 | Byte(s, at);
}
std::uint32_t BE32(std::string_view s, std::size_t at) {
  return BE16(s, at) << 16 | BE16(s, at + 2);
}

// PNG §5.2-5.3: the signature, then IHDR as the first chunk.
std::optional<ImageHeader> ReadPNG(std::string_view s) {
  if (s.size() < 24 || s.substr(0, 8) != "\x89PNG\r\n\x1A\n" || s.substr(12, 4) != "IHDR") {
    return std::nullopt;
  }
  return ImageHeader{"png", BE32(s, 16), BE32(s, 20)};
}

// GIF89a: the logical screen descriptor follows the six-byte signature.
std::optional<ImageHeader> ReadGIF(std::string_view s) {
  if (s.size() < 10 || (s.substr(0, 6) != "GIF87a" && s.substr(0, 6) != "GIF89a")) {
    return std::nullopt;
  }
  return ImageHeader{"gif", LE16(s, 6), LE16(s, 8)};
}

// JPEG (ITU T.81 §B.2): walk the marker segments up to the first frame header.
std::optional<ImageHeader> ReadJPEG(std::string_view s) {
  if (s.size() < 4 || Byte(s, 0) != 0xFF || Byte(s, 1) != 0xD8) return std::nullopt;
  std::size_t at = 2;
  while (at + 1 < s.size()) {
    if (Byte(s, at) != 0xFF) return std::nullopt;
    std::uint32_t marker = Byte(s, at + 1);
    if (marker == 0xFF) {  // fill byte
      ++at;
      continue;
    }
    at += 2;
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) continue;  // no length
    if (marker == 0xD9 || at + 2 > s.size()) return std::nullopt;
    std::uint32_t length = BE16(s, at);
    if (length < 2) return std::nullopt;
    bool frame =
        marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (frame) {
      if (length < 7 || at + 7 > s.size()) return std::nullopt;
      return ImageHeader{"jpeg", BE16(s, at + 5), BE16(s, at + 3)};
    }
    at += length;
  }
  return std::nullopt;
}

// WebP container: RIFF, then one of the VP8, VP8L or VP8X chunks.
std::optional<ImageHeader> ReadWebP(std::string_view s) {
  if (s.size() < 30 || s.substr(0, 4) != "RIFF" || s.substr(8, 4) != "WEBP") return std::nullopt;
  std::string_view chunk = s.substr(12, 4);
  if (chunk == "VP8 ") {
    // RFC 6386 §9.1: a three-byte frame tag, the start code, then 14-bit sizes.
    if (Byte(s, 23) != 0x9D || Byte(s, 24) != 0x01 || Byte(s, 25) != 0x2A) return std::nullopt;
    return ImageHeader{"webp", LE16(s, 26) & 0x3FFF, LE16(s, 28) & 0x3FFF};
  }
  if (chunk == "VP8L") {
    if (Byte(s, 20) != 0x2F) return std::nullopt;
    std::uint32_t bits = Byte(s, 21) | Byte(s, 22) << 8 | Byte(s, 23) << 16 | Byte(s, 24) << 24;
    return ImageHeader{"webp", (bits & 0x3FFF) + 1, ((bits >> 14) & 0x3FFF) + 1};
  }
  if (chunk == "VP8X") {
    return ImageHeader{"webp", LE24(s, 24) + 1, LE24(s, 27) + 1};
  }
  return std::nullopt;
}

}  // namespace

std::optional<ImageHeader> ReadImageHeader(std::string_view bytes) {
  if (auto png = ReadPNG(bytes)) return png;
  if (auto gif = ReadGIF(bytes)) return gif;
  if (auto jpeg = ReadJPEG(bytes)) return jpeg;
  return ReadWebP(bytes);
}

}  // namespace quorvel::mime
