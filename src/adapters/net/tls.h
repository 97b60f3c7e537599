// Internal to the network layer: client TLS sessions on a non-blocking socket,
// verified against the trust store OpenSSL finds (SSL_CERT_FILE/SSL_CERT_DIR or
// the system roots), and the mapping of OpenSSL failures to our codes.
#pragma once

#include <openssl/ssl.h>

#include <string>

#include "core/result.h"

namespace quorvel::net {

// True for an IPv4 or IPv6 address literal (without brackets).
bool IsIPLiteral(const std::string& host);

// A client session on `fd` that verifies `serverName` (host name or IP
// literal) and sends it as SNI unless it is an IP literal (RFC 6066 §3).
Result<SSL*> NewClientSession(int fd, const std::string& serverName);

// Why a handshake failed: kCertificateInvalid when verification refused the
// peer, else kTLSFailed, with OpenSSL's reason as context.
Error HandshakeFailure(SSL* ssl, int sslError);

// Why a read or write failed: kClosed for the end of the stream, else kIOFailed.
Error TransferFailure(int sslError);

}  // namespace quorvel::net
