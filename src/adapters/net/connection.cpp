/*
 * Reads and writes a socket, directly or through an OpenSSL session once Handshake has stored one
 * in ssl_. Each operation tries its call first and, when that would block, waits in WaitReady and
 * tries again. ReadLine and ReadSome fill buffer_ through Fill, and begin_ marks where its unread
 * bytes start; ReadInto and ReadExact take buffered bytes before going to the socket. Errors met
 * while connecting, receiving or sending pass through Failure, which puts an ended context or a
 * close by the caller ahead of the I/O error.
 */
#include "adapters/net/connection.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "adapters/net/socket.h"
#include "adapters/net/tls.h"

namespace quorvel::net {
namespace {

// One socket read: large enough for a TLS record, small enough to keep the
// buffered tail of a bounded read small.
constexpr std::size_t kChunk = 16 * 1024;
// The consumed head of the buffer is dropped once it is this large.
constexpr std::size_t kCompactAfter = 64 * 1024;

// What an OpenSSL call wants before it can be retried, or 0 when it failed.
short WantedEvents(int sslError) {
  if (sslError == SSL_ERROR_WANT_READ) return POLLIN;
  if (sslError == SSL_ERROR_WANT_WRITE) return POLLOUT;
  return 0;
}

}  // namespace

Connection::Connection(std::shared_ptr<Socket> socket, std::string host)
    : socket_(std::move(socket)), host_(std::move(host)) {}

Connection::~Connection() {
  if (ssl_ != nullptr) SSL_free(ssl_);
}

void Connection::Close() {
  socket_->Shutdown(true);
}

// A cancelled or closed connection also makes the pending call fail, so the raw cause would
// mislead. The context is asked first, then the caller's close, and only then is cause returned.
Error Connection::Failure(const Context& ctx, Error cause) const {
  if (auto err = ContextEnded(ctx)) return err;
  if (socket_->closedByCaller) return kClosed;
  return cause;
}

Result<void> Connection::StartTLS(const Context& ctx, std::string_view serverName) {
  // Refused before the buffer is touched, so a running TLS session loses no data.
  if (ssl_ != nullptr) return Wrap("STARTTLS on a TLS connection", kTLSFailed);
  // RFC 3207 §4.2 / RFC 2595 §3.1: anything received before the handshake is
  // not protected and is dropped, so a response injected ahead of it is not
  // mistaken for one sent under TLS.
  buffer_.clear();
  begin_ = 0;
  return Handshake(ctx, serverName.empty() ? host_ : std::string(serverName));
}

Result<void> Connection::Handshake(const Context& ctx, std::string_view serverName) {
  CancelHook hook(ctx, socket_);
  if (socket_->shut) return Failure(ctx, kClosed);
  auto session = NewClientSession(socket_->fd, std::string(serverName));
  if (!session) return session.error();
  SSL* ssl = *session;
  for (;;) {
    // SSL_get_error also looks at the thread's error queue, so an error left by an earlier call
    // would be taken for this one's. The same reset precedes each SSL read and write.
    ERR_clear_error();
    errno = 0;
    int rc = SSL_connect(ssl);
    if (rc == 1) break;
    int sslError = SSL_get_error(ssl, rc);
    short events = WantedEvents(sslError);
    // HandshakeFailure still needs the session, so the error is built before SSL_free.
    Error err = events != 0 ? WaitReady(ctx, socket_->fd, events) : HandshakeFailure(ssl, sslError);
    if (err) {
      SSL_free(ssl);
      return Failure(ctx, err);
    }
  }
  // Stored only after success: a failed handshake leaves ssl_ null, and the destructor has nothing
  // to free twice.
  ssl_ = ssl;
  return {};
}

// Returns as soon as some bytes arrive, perhaps fewer than capacity. capacity must not be 0: recv
// would then return 0, which is read here as the peer closing.
Result<std::size_t> Connection::Receive(const Context& ctx, char* out, std::size_t capacity) {
  for (;;) {
    if (socket_->shut) return Failure(ctx, kClosed);
    Error err;
    if (ssl_ != nullptr) {
      std::size_t got = 0;
      ERR_clear_error();
      errno = 0;
      int rc = SSL_read_ex(ssl_, out, capacity, &got);
      if (rc == 1) return got;
      int sslError = SSL_get_error(ssl_, rc);
      // A TLS read may need to write first, so the event to wait for comes from OpenSSL and is not
      // simply POLLIN.
      short events = WantedEvents(sslError);
      err = events != 0 ? WaitReady(ctx, socket_->fd, events) : TransferFailure(sslError);
    } else {
      ssize_t n = ::recv(socket_->fd, out, capacity, 0);
      if (n > 0) return static_cast<std::size_t>(n);
      if (n == 0) {
        err = kClosed;
      } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
        // An empty err, after a successful wait or an EINTR, sends the loop round again.
        err = WaitReady(ctx, socket_->fd, POLLIN);
      } else if (errno != EINTR) {
        err = Wrap(std::strerror(errno), kIOFailed);
      }
    }
    if (err) return Failure(ctx, err);
  }
}

// Appends one read to buffer_. This may move or reallocate the storage, so callers must fetch
// their pointers again afterwards; offsets counted from begin_ stay valid.
Result<void> Connection::Fill(const Context& ctx) {
  if (begin_ == buffer_.size()) {
    buffer_.clear();
    begin_ = 0;
  } else if (begin_ >= kCompactAfter) {
    buffer_.erase(0, begin_);
    begin_ = 0;
  }
  std::size_t used = buffer_.size();
  buffer_.resize(used + kChunk);
  auto got = Receive(ctx, buffer_.data() + used, kChunk);
  // Trims the buffer to the bytes received, on failure to none, so the zero padding from resize is
  // never taken for input.
  buffer_.resize(used + (got ? *got : 0));
  if (!got) return got.error();
  return {};
}

// n must not exceed the unread bytes, or begin_ would pass the end and miss the reset.
void Connection::Consume(std::size_t n) {
  begin_ += n;
  if (begin_ == buffer_.size()) {
    buffer_.clear();
    begin_ = 0;
  }
}

Result<std::string> Connection::ReadLine(const Context& ctx, std::size_t maxBytes) {
  CancelHook hook(ctx, socket_);
  // Content, then at most CR and LF.
  const std::size_t window = maxBytes > SIZE_MAX - 2 ? SIZE_MAX : maxBytes + 2;
  // Offset from begin_ up to which no LF was found, so a line arriving in many pieces is not
  // searched from its start each time.
  std::size_t scanned = 0;
  for (;;) {
    const char* start = buffer_.data() + begin_;
    std::size_t visible = std::min(Buffered(), window);
    if (const void* lf = std::memchr(start + scanned, '\n', visible - scanned)) {
      std::size_t length = static_cast<const char*>(lf) - start;
      std::size_t content = length;
      if (content > 0 && start[content - 1] == '\r') --content;
      // A bare LF leaves room for one content byte too many. With maxBytes 10 the window is 12:
      // ten bytes plus CRLF pass, eleven plus LF are caught here.
      if (content > maxBytes) return kLineTooLong;
      std::string line(start, content);
      Consume(length + 1);
      return line;
    }
    scanned = visible;
    // The window is full without an LF. Nothing has been consumed, so the long line is still in
    // the buffer.
    if (visible == window) return kLineTooLong;
    if (auto filled = Fill(ctx); !filled) return filled.error();
  }
}

Result<void> Connection::ReadInto(const Context& ctx, std::size_t n, const Sink& sink) {
  CancelHook hook(ctx, socket_);
  std::size_t fromBuffer = std::min(n, Buffered());
  if (fromBuffer > 0) {
    std::string_view chunk(buffer_.data() + begin_, fromBuffer);
    Consume(fromBuffer);
    if (auto err = sink(chunk)) return err;
    n -= fromBuffer;
  }
  if (n == 0) return {};
  // Read no further than `n` so that what follows stays in the socket for the
  // next read.
  std::string chunk(std::min(n, kChunk), '\0');
  // For n = 40000 the requests are at most 16384 bytes, and after two full reads 7232. The chunk
  // is reused, so the sink must not keep its view.
  while (n > 0) {
    auto got = Receive(ctx, chunk.data(), std::min(n, chunk.size()));
    if (!got) return got.error();
    if (auto err = sink(std::string_view(chunk.data(), *got))) return err;
    n -= *got;
  }
  return {};
}

Result<std::string> Connection::ReadExact(const Context& ctx, std::size_t n) {
  std::string out;
  // The reservation is capped at 64 KiB, so a large n does not claim memory before data arrives.
  out.reserve(std::min(n, kCompactAfter));
  auto read = ReadInto(ctx, n, [&out](std::string_view chunk) {
    out.append(chunk);
    return Error();
  });
  if (!read) return read.error();
  return out;
}

Result<std::string> Connection::ReadSome(const Context& ctx, std::size_t maxBytes) {
  if (maxBytes == 0) return std::string();
  CancelHook hook(ctx, socket_);
  // Waits for the socket only when nothing is buffered, and then for a single read, so the result
  // may be shorter than maxBytes.
  if (Buffered() == 0) {
    if (auto filled = Fill(ctx); !filled) return filled.error();
  }
  std::size_t take = std::min(maxBytes, Buffered());
  std::string out(buffer_.data() + begin_, take);
  Consume(take);
  return out;
}

Result<void> Connection::Write(const Context& ctx, std::string_view bytes) {
  CancelHook hook(ctx, socket_);
  // An empty write never reaches SSL_write_ex. After an error, part of the bytes may already have
  // been sent.
  while (!bytes.empty()) {
    if (socket_->shut) return Failure(ctx, kClosed);
    Error err;
    if (ssl_ != nullptr) {
      std::size_t written = 0;
      ERR_clear_error();
      errno = 0;
      // A retried SSL_write must repeat the same buffer (SSL_write(3)).
      int rc = SSL_write_ex(ssl_, bytes.data(), bytes.size(), &written);
      // bytes moves forward only on success, so a retry passes the same pointer and length.
      if (rc == 1) {
        bytes.remove_prefix(written);
        continue;
      }
      int sslError = SSL_get_error(ssl_, rc);
      short events = WantedEvents(sslError);
      err = events != 0 ? WaitReady(ctx, socket_->fd, events) : TransferFailure(sslError);
    } else {
      // MSG_NOSIGNAL turns a write to a closed peer into EPIPE instead of a SIGPIPE that could end
      // the process.
      ssize_t n = ::send(socket_->fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n >= 0) {
        bytes.remove_prefix(static_cast<std::size_t>(n));
        continue;
      }
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        err = WaitReady(ctx, socket_->fd, POLLOUT);
      } else if (errno == EPIPE || errno == ECONNRESET) {
        err = Wrap(std::strerror(errno), kClosed);
      } else if (errno != EINTR) {
        err = Wrap(std::strerror(errno), kIOFailed);
      }
    }
    if (err) return Failure(ctx, err);
  }
  return {};
}

}  // namespace quorvel::net
