// The account module's own error codes; the codes it shares with the other
// modules are in core/codes.h. Each is one sentinel; test with Error::Is.
#pragma once

#include "core/codes.h"
#include "core/error.h"

namespace quorvel::accounts {

inline constexpr Code kAccountDuplicate{"ACCOUNT_DUPLICATE"};
inline constexpr Code kGmailAppPasswordInvalid{"GMAIL_APP_PASSWORD_INVALID"};

}  // namespace quorvel::accounts
