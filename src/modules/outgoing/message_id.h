// The Message-ID a draft gets when its sending is claimed: the draft's
// identifier, the claim time to the nanosecond and the program's pseudo-domain
// (also the EHLO name), so every claim of a draft makes a new one.
#pragma once

#include <string>
#include <string_view>

#include "core/time.h"

namespace quorvel::outgoing {

inline constexpr std::string_view kLocalDomain = "quorvel.local";

// "<" id "-" YYYYMMDDHHMMSS "." nnnnnnnnn "@quorvel.local>", the time in UTC.
std::string NewMessageID(std::string_view draftID, SystemTime claimedAt);

}  // namespace quorvel::outgoing
