// Error codes of the mailbox: a refused request and a message that does not exist.
#pragma once

#include "core/error.h"

namespace quorvel::mail {

inline constexpr Code kInvalidArgument{"INVALID_ARGUMENT"};
inline constexpr Code kNotFound{"NOT_FOUND"};

}  // namespace quorvel::mail
