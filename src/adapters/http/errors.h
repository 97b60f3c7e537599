// Error codes of the HTTP client adapter. Clients built on it (images, the
// assistant, Microsoft, the relay, iCloud) test them with Is() and map them to
// their own failures. A failure seen after the caller's context ended is never
// one of these: it is reported as the context's error (Canceled/DeadlineExceeded).
#pragma once

#include "core/error.h"

namespace quorvel::http {

// The URL did not parse, or its scheme is neither http nor https.
inline constexpr Code kInvalidURL{"invalid URL"};
// The host name did not resolve.
inline constexpr Code kResolveFailed{"HTTP host did not resolve"};
// No address accepted a connection, or the connect hook refused every one.
inline constexpr Code kConnectFailed{"HTTP connect failed"};
// The TLS handshake failed, or the peer's certificate did not verify.
inline constexpr Code kTLSFailed{"HTTP TLS failed"};
// The client's own time limit (whole request, or waiting for the response
// headers) ran out while the caller's context was still alive.
inline constexpr Code kTimedOut{"HTTP request timed out"};
// The response headers ran past ClientOptions::maxHeaderBytes.
inline constexpr Code kHeadersTooLarge{"HTTP response headers too large"};
// The announced length or the decoded body ran past ClientOptions::maxBodyBytes.
inline constexpr Code kBodyTooLarge{"HTTP response body too large"};
// Anything else on the wire: a reset, a malformed response, a broken chunk.
inline constexpr Code kTransferFailed{"HTTP transfer failed"};

}  // namespace quorvel::http
