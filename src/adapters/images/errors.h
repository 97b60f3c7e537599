// The image loader's internal failures besides INVALID_ARGUMENT, cancellation
// and store errors. Callers never show them: the Mailbox binding reports every
// failure of the loader as IMAGE_UNAVAILABLE.
#pragma once

#include "core/error.h"

namespace quorvel::images {

// The request failed on the way: transport, TLS, time limits, a refused
// redirect or a refused address (joined with the cause).
inline constexpr Code kImageUnavailable{"image unavailable"};
// The host name did not resolve.
inline constexpr Code kImageHostUnavailable{"image host unavailable"};
// No checked address accepted a connection.
inline constexpr Code kImageConnectionFailed{"image connection failed"};

}  // namespace quorvel::images
