// How the mailbox results turn an error into the failure record the page
// shows, tested in a fixed order against the error and everything it wraps.
#pragma once

#include <optional>

#include "bridge/failure.h"
#include "core/error.h"

namespace quorvel::bridge {

// What the mailbox answers when start-up could not build its service.
inline constexpr Code kStorageUnavailable{"storage unavailable"};

// nullopt for success. Cancellation and deadline expiry come last: an error
// that also carries a listed code is reported by that code.
std::optional<Failure> MailboxFailureOf(const Error& err);

// The failure of LoadImage when the loader fails.
Failure ImageUnavailableFailure();

}  // namespace quorvel::bridge
