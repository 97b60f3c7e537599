// Errors of the data location manager. The storage service maps them to the
// codes it shows the user, so they are compared by identity, never by text.
#pragma once

#include "core/error.h"

namespace quorvel::location {

inline constexpr Code kInvalidSettings{"invalid storage settings"};
inline constexpr Code kInvalidDestination{"invalid storage destination"};
inline constexpr Code kInsufficientSpace{"insufficient disk space"};
inline constexpr Code kOperationInProgress{"storage operation in progress"};
inline constexpr Code kUnavailable{"storage unavailable"};

}  // namespace quorvel::location
