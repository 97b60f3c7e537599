// One TCP connection with optional TLS (OpenSSL, TLS 1.2 or newer, verified
// against the system roots or SSL_CERT_FILE/SSL_CERT_DIR), a bounded line
// reader, exact and streaming reads, and close-on-cancel for every blocking call.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "adapters/net/errors.h"
#include "core/context.h"
#include "core/result.h"

struct ssl_st;

namespace quorvel::net {

struct DialOptions {
  // Implicit TLS: the handshake follows the TCP connect.
  bool tls = false;
  // Name the certificate must carry; empty means the dialled host.
  std::string serverName;
  // Bound on resolution, connect and the implicit handshake together (the
  // caller's context may end earlier).
  std::chrono::milliseconds timeout{30'000};
};

// Receives streamed bytes; a non-empty error stops the read and is returned.
using Sink = std::function<Error(std::string_view chunk)>;

// Not thread-safe except Close(), which any thread may call at any time: a
// blocked call then returns kClosed promptly. Each blocking call closes the
// connection when its context ends (cancel or deadline) and then reports the
// context's error; a connection that saw an error should be discarded.
class Connection {
 public:
  struct Socket;

  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Upgrades a plain connection (STARTTLS). Bytes buffered before the upgrade
  // are discarded: they arrived unprotected and must not be read as if they
  // had come through TLS. `serverName` empty means the dialled host.
  Result<void> StartTLS(const Context& ctx, std::string_view serverName = {});

  // One line without its terminator (LF or CRLF). A line whose content runs
  // past `maxBytes` fails with kLineTooLong after at most maxBytes+2 bytes
  // have been examined.
  Result<std::string> ReadLine(const Context& ctx, std::size_t maxBytes);
  // Exactly `n` bytes; kClosed when the stream ends first. The caller bounds n.
  Result<std::string> ReadExact(const Context& ctx, std::size_t n);
  // Between 1 and `maxBytes` bytes, whatever arrives first.
  Result<std::string> ReadSome(const Context& ctx, std::size_t maxBytes);
  // Exactly `n` bytes delivered to `sink` in chunks, never held whole.
  Result<void> ReadInto(const Context& ctx, std::size_t n, const Sink& sink);

  // Writes all of `bytes`.
  Result<void> Write(const Context& ctx, std::string_view bytes);

  // Shuts the socket down; idempotent and safe from any thread. The descriptor
  // itself is released by the destructor.
  void Close();

  bool IsTLS() const { return ssl_ != nullptr; }
  // Bytes received and not yet consumed by a read.
  std::size_t Buffered() const { return buffer_.size() - begin_; }

 private:
  friend Result<std::unique_ptr<Connection>> Dial(const Context&, std::string_view, std::uint16_t,
                                                  const DialOptions&);
  Connection(std::shared_ptr<Socket> socket, std::string host);

  Result<void> Handshake(const Context& ctx, std::string_view serverName);
  // Appends what the socket has (at least one byte) to the buffer.
  Result<void> Fill(const Context& ctx);
  // Reads into `out` (at least one byte) or fails.
  Result<std::size_t> Receive(const Context& ctx, char* out, std::size_t capacity);
  Error Failure(const Context& ctx, Error cause) const;
  void Consume(std::size_t n);

  std::shared_ptr<Socket> socket_;
  std::string host_;
  ::ssl_st* ssl_ = nullptr;
  std::string buffer_;
  std::size_t begin_ = 0;
};

// Connects to `host` (a name, an IPv4 literal, or an IPv6 literal with or
// without brackets) trying each resolved address in turn, then performs the
// TLS handshake when options.tls is set.
Result<std::unique_ptr<Connection>> Dial(const Context& ctx, std::string_view host,
                                         std::uint16_t port, const DialOptions& options = {});

}  // namespace quorvel::net
