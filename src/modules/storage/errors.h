// The errors of storage management, shared by the storage service, the
// location manager that raises most of them and the Storage object that maps
// them to the codes the user sees; compared by identity, never by text.
#pragma once

#include "core/error.h"

namespace quorvel::storage {

inline constexpr Code kInvalidSettings{"invalid storage settings"};
inline constexpr Code kInvalidDestination{"invalid storage destination"};
inline constexpr Code kInsufficientSpace{"insufficient disk space"};
inline constexpr Code kOperationInProgress{"storage operation in progress"};
inline constexpr Code kUnavailable{"storage unavailable"};

}  // namespace quorvel::storage
