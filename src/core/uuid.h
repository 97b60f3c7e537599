// UUIDs: version 4 generation from the CSPRNG and the strict 36-character
// parse (8-4-4-4-12 hexadecimal digits, either case, any version).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/result.h"

namespace quorvel {

inline constexpr Code InvalidUUID{"invalid UUID"};

class UUID {
 public:
  using Bytes = std::array<std::uint8_t, 16>;

  UUID() = default;  // the nil UUID
  explicit UUID(const Bytes& bytes) : bytes_(bytes) {}

  // A random (version 4, RFC 4122 variant) UUID. A failing system random
  // source ends the process: no identifier could be trusted after that.
  static UUID NewV4();
  // Exactly 36 characters in the 8-4-4-4-12 form; no braces, no "urn:uuid:",
  // no 32-digit form. Any version and variant is accepted.
  static Result<UUID> Parse(std::string_view text);

  // Lower-case 36-character form.
  std::string String() const;
  const Bytes& bytes() const { return bytes_; }
  int Version() const { return bytes_[6] >> 4; }

  friend bool operator==(const UUID&, const UUID&) = default;

 private:
  Bytes bytes_{};
};

// The lower-case 36-character form of a fresh version 4 UUID.
std::string NewUUID();
// True when `text` passes UUID::Parse.
bool ValidUUID(std::string_view text);

}  // namespace quorvel
