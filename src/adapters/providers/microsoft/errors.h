// Error codes of the Microsoft sign-in flow and its token requests. The
// flow's MICROSOFT_REAUTHORIZE (the token endpoint's verdict on a grant) is a
// value of its own: callers turn it into the account-level code of core/codes.h
// where the account must be signed in again.
#pragma once

#include "core/error.h"

namespace quorvel::microsoft {

inline constexpr Code kConfiguration{"MICROSOFT_CONFIGURATION"};
inline constexpr Code kDenied{"MICROSOFT_DENIED"};
inline constexpr Code kReauthorize{"MICROSOFT_REAUTHORIZE"};
inline constexpr Code kNetwork{"MICROSOFT_NETWORK"};
inline constexpr Code kResponse{"MICROSOFT_RESPONSE"};

}  // namespace quorvel::microsoft
