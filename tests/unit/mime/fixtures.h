// Small message and image builders for the MIME tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/crypto.h"

namespace quorvel::mime::testing {

// Most significant byte first: the shifts run 24, 16, 8, 0, so 13 becomes 00 00 00 0D.
inline std::string BE32(std::uint32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[i] = static_cast<char>((v >> (24 - 8 * i)) & 0xFF);
  return s;
}

// A PNG signature and IHDR chunk (the CRC is not checked by header readers),
// then `padding` bytes of an IDAT chunk.
inline std::string PNG(std::uint32_t width, std::uint32_t height, std::size_t padding = 16) {
  std::string s = "\x89PNG\r\n\x1A\n";
  // The chunk length 13 covers two 4-byte dimensions and five more bytes. Those five need an
  // explicit length because they include zeros, which would end a plain C string.
  s += BE32(13) + "IHDR" + BE32(width) + BE32(height) + std::string("\x08\x06\x00\x00\x00", 5);
  s += BE32(0);
  // The padding enlarges the file without changing its dimensions; the total is 45 bytes plus the
  // padding, so 61 by default.
  s += BE32(static_cast<std::uint32_t>(padding)) + "IDAT" + std::string(padding, 'x') + BE32(0);
  return s;
}

inline std::string JPEG(std::uint16_t width, std::uint16_t height) {
  std::string s = "\xFF\xD8\xFF\xE0";
  // The segment length 0x0010 counts its own two bytes, which makes it equal to the 16 bytes
  // appended here.
  s += std::string("\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00", 16);
  s += std::string("\xFF\xC0\x00\x11\x08", 5);
  // Height comes before width in this header, each with its high byte first: 300 is written as 01
  // 2C.
  s += static_cast<char>(height >> 8);
  s += static_cast<char>(height & 0xFF);
  s += static_cast<char>(width >> 8);
  s += static_cast<char>(width & 0xFF);
  s += std::string("\x03\x01\x22\x00\x02\x11\x01\x03\x11\x01\xFF\xD9", 12);
  return s;
}

inline std::string GIF(std::uint16_t width, std::uint16_t height) {
  std::string s = "GIF89a";
  // Here width comes first and the low byte leads, the reverse of the JPEG builder on both counts.
  s += static_cast<char>(width & 0xFF);
  s += static_cast<char>(width >> 8);
  s += static_cast<char>(height & 0xFF);
  s += static_cast<char>(height >> 8);
  s += std::string("\x00\x00\x00;", 4);
  return s;
}

inline std::string WebPExtended(std::uint32_t width, std::uint32_t height) {
  std::string s = "RIFF";
  // The size 0x16 is 22, the number of bytes after this field: 4 + 4 + 4 + 4 and six for the
  // dimensions.
  s += std::string("\x16\x00\x00\x00", 4);
  s += "WEBPVP8X";
  s += std::string("\x0A\x00\x00\x00", 4);
  s += std::string("\x00\x00\x00\x00", 4);
  // The format stores each dimension less one in 24 bits, low byte first, so 640 is written as 7F
  // 02 00. Both arguments must be at least 1, since zero would wrap around.
  std::uint32_t w = width - 1, h = height - 1;
  s += static_cast<char>(w & 0xFF);
  s += static_cast<char>((w >> 8) & 0xFF);
  s += static_cast<char>((w >> 16) & 0xFF);
  s += static_cast<char>(h & 0xFF);
  s += static_cast<char>((h >> 8) & 0xFF);
  s += static_cast<char>((h >> 16) & 0xFF);
  return s;
}

// Base64 in 76-character lines, as mailers write it.
inline std::string Base64Lines(const std::string& bytes) {
  std::string b64 = Base64Encode(bytes);
  std::string out;
  // The last line may be shorter, and empty input gives no lines at all.
  for (std::size_t i = 0; i < b64.size(); i += 76) out += b64.substr(i, 76) + "\r\n";
  return out;
}

// One body part: its header lines (each ending in CR LF) and its body.
struct Part {
  std::string headers;
  std::string body;
};

inline std::string Multipart(const std::vector<Part>& parts, const std::string& topHeaders = "",
                             const std::string& subtype = "mixed",
                             const std::string& boundary = "=_b1") {
  // Extra top headers must end in CR LF, or they would run into the next header. A nested
  // multipart needs a boundary of its own.
  std::string s = topHeaders + "MIME-Version: 1.0\r\nContent-Type: multipart/" + subtype +
                  "; boundary=\"" + boundary + "\"\r\n\r\n";
  // The CR LF after the headers forms the blank line that ends them; the one after the body
  // belongs to the next delimiter.
  for (const Part& p : parts) s += "--" + boundary + "\r\n" + p.headers + "\r\n" + p.body + "\r\n";
  return s + "--" + boundary + "--\r\n";
}

inline Part ImagePart(const std::string& type, const std::string& cid, const std::string& bytes,
                      const std::string& disposition = "inline") {
  std::string headers = "Content-Type: " + type + "\r\nContent-Transfer-Encoding: base64\r\n";
  // The identifier is written as given, so any angle brackets must come from the caller.
  if (!cid.empty()) headers += "Content-ID: " + cid + "\r\n";
  if (!disposition.empty()) headers += "Content-Disposition: " + disposition + "\r\n";
  return {headers, Base64Lines(bytes)};
}

inline Part TextPart(const std::string& body,
                     const std::string& type = "text/plain; charset=utf-8") {
  // No transfer encoding is declared, so the body goes into the message unchanged.
  return {"Content-Type: " + type + "\r\n", body};
}

inline Part FilePart(const std::string& type, const std::string& name, const std::string& bytes) {
  std::string headers = "Content-Type: " + type + "\r\nContent-Transfer-Encoding: base64\r\n";
  headers += "Content-Disposition: attachment";
  // An empty name gives an attachment without a filename. The name is quoted but not escaped, so
  // it should contain no quotes or backslashes.
  if (!name.empty()) headers += "; filename=\"" + name + "\"";
  headers += "\r\n";
  return {headers, Base64Lines(bytes)};
}

}  // namespace quorvel::mime::testing
