// Errors of the data location manager: the storage module's own, so that the
// storage service and the Storage object recognise them by identity.
#pragma once

#include "modules/storage/errors.h"

namespace quorvel::location {

inline constexpr const Code& kInvalidSettings = storage::kInvalidSettings;
inline constexpr const Code& kInvalidDestination = storage::kInvalidDestination;
inline constexpr const Code& kInsufficientSpace = storage::kInsufficientSpace;
inline constexpr const Code& kOperationInProgress = storage::kOperationInProgress;
inline constexpr const Code& kUnavailable = storage::kUnavailable;

}  // namespace quorvel::location
