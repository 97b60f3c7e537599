// How the mailbox results turn an error into the failure record the page
// shows, tested in a fixed order against the error and everything it wraps.
#pragma once

#include <optional>

#include "bridge/failure.h"
#include "bridge/unavailable.h"
#include "core/error.h"

namespace quorvel::bridge {

// nullopt for success. Cancellation and deadline expiry come last: an error
// that also carries a listed code is reported by that code.
std::optional<Failure> MailboxFailureOf(const Error& err);

// The failure of LoadImage when the loader fails.
Failure ImageUnavailableFailure();

}  // namespace quorvel::bridge
