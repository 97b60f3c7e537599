// Error codes of the network layer. Protocol adapters test them with Is() and
// map them to their own failures; a failure seen after the caller's context
// ended is reported as that context's error instead (Canceled/DeadlineExceeded).
#pragma once

#include "core/error.h"

namespace quorvel::net {

// The host name did not resolve to any address.
inline constexpr Code kResolveFailed{"name resolution failed"};
// No resolved address accepted a TCP connection.
inline constexpr Code kConnectFailed{"connect failed"};
// The TLS handshake failed for a reason other than the peer's certificate.
inline constexpr Code kTLSFailed{"TLS failed"};
// The peer's certificate chain or name did not verify.
inline constexpr Code kCertificateInvalid{"certificate invalid"};
// A line was longer than the reader's limit; the stream position is lost.
inline constexpr Code kLineTooLong{"line too long"};
// The peer ended the stream, or Close() was called.
inline constexpr Code kClosed{"connection closed"};
// A read or write failed (reset, broken pipe, TLS record error).
inline constexpr Code kIOFailed{"network I/O failed"};

}  // namespace quorvel::net
