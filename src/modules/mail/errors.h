// Error codes of the mailbox: a refused request and a message that does not
// exist. They are the system's shared sentinels (one object per code, so that
// every bound object's failure table recognises them by identity).
#pragma once

#include "core/error.h"
#include "modules/accounts/failure_codes.h"

namespace quorvel::mail {

inline constexpr const Code& kInvalidArgument = accounts::kInvalidArgument;
inline constexpr const Code& kNotFound = accounts::kNotFound;

}  // namespace quorvel::mail
