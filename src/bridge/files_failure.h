// How the Files results turn an error into the failure record the page shows:
// the three attachment codes and cancellation with their own texts, then the
// outgoing mapping (which falls back to the general catalogue).
#pragma once

#include <optional>

#include "core/error.h"
#include "modules/accounts/failure.h"

namespace quorvel::bridge {

// nullopt for success.
std::optional<accounts::Failure> filesFailure(const Error& err);

}  // namespace quorvel::bridge
