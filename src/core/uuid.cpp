/*
 * Makes random UUIDs and converts between their 16 bytes and text. Parsing and printing both put
 * the high nibble first, so printed text parses back to the same bytes.
 */
#include "core/uuid.h"

#include <cstdio>
#include <cstdlib>

#include "core/crypto.h"

namespace quorvel {
namespace {

constexpr bool IsDash(std::size_t i) {
  return i == 8 || i == 13 || i == 18 || i == 23;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

UUID UUID::NewV4() {
  Bytes b;
  // A true result means failure.
  if (FillRandom(b.data(), b.size())) {
    std::fputs("quorvel: the system random source failed\n", stderr);
    std::abort();
  }
  // Keeps the low four bits and sets the version: 0xAB becomes 0x4B.
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);
  // The top two bits become 10, so 0xFF becomes 0xBF.
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);
  return UUID(b);
}

Result<UUID> UUID::Parse(std::string_view text) {
  if (text.size() != 36) return InvalidUUID;
  Bytes b{};
  std::size_t nibble = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (IsDash(i)) {
      if (text[i] != '-') return InvalidUUID;
      continue;
    }
    int v = HexDigit(text[i]);
    if (v < 0) return InvalidUUID;
    // Even nibbles fill the high half: "4f" gives 0x40, then 0x4F.
    b[nibble / 2] = static_cast<std::uint8_t>(b[nibble / 2] | (nibble % 2 == 0 ? v << 4 : v));
    ++nibble;
  }
  return UUID(b);
}

std::string UUID::String() const {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < bytes_.size(); ++i) {
    // These are byte indexes, not text positions: byte 4 follows eight digits.
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += kDigits[bytes_[i] >> 4];
    out += kDigits[bytes_[i] & 15];
  }
  return out;
}

std::string NewUUID() {
  return UUID::NewV4().String();
}

bool ValidUUID(std::string_view text) {
  return UUID::Parse(text).has_value();
}

}  // namespace quorvel
