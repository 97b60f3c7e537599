// How the Outgoing results (and, for everything but their own attachment
// rows, the Files results) turn an error into the failure record the page
// shows: the attachment codes, the sending codes, then the general catalogue.
#pragma once

#include <optional>

#include "core/error.h"
#include "modules/accounts/failure.h"

namespace quorvel::bridge {

// The three attachment codes with the file bindings' texts; nullopt for any
// other error.
std::optional<accounts::Failure> attachmentFailure(const Error& err);

// nullopt for success. An error that carries its own public form (relay and
// custom-server failures) is reported with it first; then the attachment
// codes, the sending codes in a fixed order, and FailureOf for the rest.
std::optional<accounts::Failure> outgoingFailure(const Error& err);

}  // namespace quorvel::bridge
