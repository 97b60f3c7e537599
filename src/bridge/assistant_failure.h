// The Assistant object's failure table: the assistant's codes with their
// user-facing texts, then cancellation, a passed deadline, and AI_STORAGE for
// anything else (store errors, a missing message).
#pragma once

#include <optional>

#include "core/error.h"
#include "modules/accounts/failure.h"

namespace quorvel::bridge {

// Tested in order against the error and everything it wraps; none for no error.
std::optional<accounts::Failure> AssistantFailureOf(const Error& err);

}  // namespace quorvel::bridge
