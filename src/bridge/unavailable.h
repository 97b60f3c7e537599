// What a bound object answers when its gate opened without a service (start-up
// failed, or the mode does not build it). Pass it to the object's Binding.
// `Assistant` and `Files` answer with their modules' own AI_NOT_CONFIGURED and
// ATTACHMENT_UNAVAILABLE codes.
#pragma once

#include "core/codes.h"
#include "core/error.h"

namespace quorvel::bridge {

// `Mailbox` (reported as STORAGE_ERROR) and `Storage`.
inline constexpr Code kStorageUnavailable{"storage unavailable"};

// `AccountManager`, `Synchronization`, `Quorvel`, `Outgoing`, `Microsoft` and
// `ICloudPrivacy` (reported as DISCONNECTED through FailureOf).
inline constexpr const Code& kAccountServiceUnavailable = kAccountDisconnected;

}  // namespace quorvel::bridge
