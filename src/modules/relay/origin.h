// The normal form of a relay instance's address: "https://" + host (+ ":" +
// port), no path, no trailing "/". The address is the user's input, so every
// form that could carry anything else (user information, a query, a fragment,
// another path) is refused rather than repaired.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "core/result.h"

namespace quorvel::relay {

inline constexpr std::size_t kMaxOriginInput = 2048;

// ACCOUNT_INVALID for anything but an https address of a host with an empty,
// "/", "/api" or "/api/" path. The host keeps its letter case.
Result<std::string> NormalizeOrigin(std::string_view text);

}  // namespace quorvel::relay
