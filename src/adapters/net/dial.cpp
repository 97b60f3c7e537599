/*
 * Opens a TCP connection to a host and port and, when asked, secures it before handing it over.
 * Dial derives one time-limited context, has ResolveAll turn the host into addresses, then runs
 * ConnectOne on them in order until one connects; a requested handshake comes last. The lookup of
 * a name runs on a detached thread, and ResolveAll waits on a shared record that either the answer
 * or the context's end can wake. During the connects a single Socket object holds the current
 * descriptor, which a cancel hook can shut down from another thread.
 */
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "adapters/net/connection.h"
#include "adapters/net/resolve.h"
#include "adapters/net/socket.h"
#include "adapters/net/tls.h"

namespace quorvel::net {
namespace {

struct Address {
  sockaddr_storage storage{};
  socklen_t length = 0;
  int family = AF_UNSPEC;
};

std::vector<Address> Addresses(const addrinfo* list) {
  std::vector<Address> out;
  for (const addrinfo* ai = list; ai != nullptr; ai = ai->ai_next) {
    // Skipping an address larger than sockaddr_storage keeps the memcpy below inside its
    // destination.
    if (ai->ai_addrlen > sizeof(sockaddr_storage)) continue;
    Address a;
    std::memcpy(&a.storage, ai->ai_addr, ai->ai_addrlen);
    a.length = ai->ai_addrlen;
    a.family = ai->ai_family;
    out.push_back(a);
  }
  return out;
}

// A lookup shared with the thread that runs getaddrinfo, which cannot be
// interrupted: when the caller's context ends first, the thread is left to
// finish on its own and its answer is dropped.
struct Lookup {
  std::mutex mu;
  std::condition_variable cv;
  bool finished = false;
  bool abandoned = false;
  int status = 0;
  std::vector<Address> addresses;
};

Result<std::vector<Address>> ResolveAll(const Context& ctx, const std::string& host,
                                        std::uint16_t port) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  std::string service = std::to_string(port);
  if (IsIPLiteral(host)) {
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
    addrinfo* list = nullptr;
    int status = getaddrinfo(host.c_str(), service.c_str(), &hints, &list);
    if (status != 0) return Wrap(gai_strerror(status), kResolveFailed);
    auto out = Addresses(list);
    freeaddrinfo(list);
    return out;
  }
  hints.ai_flags = AI_ADDRCONFIG | AI_NUMERICSERV;

  auto lookup = std::make_shared<Lookup>();
  try {
    // The captures are copies because this thread may outlive the call; the shared pointer keeps
    // the record alive until the last side lets go.
    std::thread([lookup, host, service, hints] {
      addrinfo* list = nullptr;
      int status = getaddrinfo(host.c_str(), service.c_str(), &hints, &list);
      std::vector<Address> found;
      if (status == 0) found = Addresses(list);
      if (list != nullptr) freeaddrinfo(list);
      {
        std::lock_guard lock(lookup->mu);
        lookup->status = status;
        lookup->addresses = std::move(found);
        lookup->finished = true;
      }
      lookup->cv.notify_all();
    }).detach();
  } catch (const std::system_error& e) {
    return Wrap(std::string("resolver thread: ") + e.what(), kResolveFailed);
  }

  AfterFuncHandle hook = AfterFunc(ctx, [lookup] {
    {
      // The flag is set under the mutex so that it cannot change between the waiter's test and its
      // sleep, which would lose the wakeup.
      std::lock_guard lock(lookup->mu);
      lookup->abandoned = true;
    }
    lookup->cv.notify_all();
  });
  std::unique_lock lock(lookup->mu);
  auto deadline = ctx.Deadline();
  while (!lookup->finished && !lookup->abandoned) {
    if (!deadline) {
      lookup->cv.wait(lock);
    } else if (lookup->cv.wait_until(lock, *deadline) == std::cv_status::timeout) {
      break;
    }
  }
  bool finished = lookup->finished;
  int status = lookup->status;
  auto addresses = std::move(lookup->addresses);
  lock.unlock();
  hook.Stop();
  // An answer that has arrived wins over a context that ended at the same moment. A timed-out wait
  // may return before the context records its own end, hence the fallback to DeadlineExceeded.
  if (!finished) {
    if (auto err = ContextEnded(ctx)) return err;
    return DeadlineExceeded;
  }
  if (status != 0) return Wrap(host + ": " + gai_strerror(status), kResolveFailed);
  if (addresses.empty()) return Wrap(host + ": no address", kResolveFailed);
  return addresses;
}

std::string AddressText(const Address& a) {
  char text[INET6_ADDRSTRLEN] = "?";
  const void* raw =
      a.family == AF_INET6
          ? static_cast<const void*>(&reinterpret_cast<const sockaddr_in6*>(&a.storage)->sin6_addr)
          : &reinterpret_cast<const sockaddr_in*>(&a.storage)->sin_addr;
  inet_ntop(a.family, raw, text, sizeof text);
  return text;
}

// Connects the socket to one address; the socket's descriptor is replaced.
Error ConnectOne(const Context& ctx, Connection::Socket& socket, const Address& a) {
  int fd = ::socket(a.family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
  if (fd < 0) return Wrap(std::string("socket: ") + std::strerror(errno), kConnectFailed);
  // Adopt comes before connect so that a cancel hook can reach this descriptor while the connect
  // is pending. On false it has already closed fd.
  if (!socket.Adopt(fd)) return kClosed;
  int one = 1;
  // Commands are small and each waits for an answer (Nagle would delay them).
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&a.storage), a.length) == 0) return {};
  // EINPROGRESS, and EINTR as well, leave the connect running in the kernel; the socket turns
  // writable once it has succeeded or failed.
  if (errno != EINPROGRESS && errno != EINTR) {
    return Wrap(AddressText(a) + ": " + std::strerror(errno), kConnectFailed);
  }
  if (auto err = WaitReady(ctx, fd, POLLOUT)) return err;
  int soError = 0;
  socklen_t length = sizeof soError;
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &length) != 0) soError = errno;
  // A shutdown from the hook also wakes the wait and may leave no socket error, so the flag is
  // tested to keep it from passing as a connection.
  if (soError == 0 && socket.shut) return kClosed;
  if (soError != 0) return Wrap(AddressText(a) + ": " + std::strerror(soError), kConnectFailed);
  return {};
}

}  // namespace

Result<std::vector<ResolvedAddress>> Resolve(const Context& ctx, const std::string& host,
                                             std::uint16_t port) {
  auto found = ResolveAll(ctx, host, port);
  if (!found) return found.error();
  std::vector<ResolvedAddress> out;
  for (const auto& a : *found) out.push_back({a.storage, a.length});
  return out;
}

Result<std::unique_ptr<Connection>> Dial(const Context& parent, std::string_view hostText,
                                         std::uint16_t port, const DialOptions& options) {
  // One budget covers every step: with 30 s and a lookup that takes 4 s, 26 s remain for the
  // addresses and the handshake together.
  auto [ctx, cancel] = WithTimeout(parent, options.timeout);
  struct CancelOnExit {
    CancelFunc& cancel;
    ~CancelOnExit() { cancel(); }
  } cancelOnExit{cancel};

  std::string host(hostText);
  // "[::1]" becomes "::1", the form getaddrinfo takes; "[]" becomes empty and is refused below.
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  if (host.empty()) return Wrap("empty host", kResolveFailed);

  auto addresses = ResolveAll(ctx, host, port);
  if (!addresses) return addresses.error();

  auto socket = std::make_shared<Connection::Socket>();
  Error failures;
  bool connected = false;
  {
    // The hook is gone at the end of this block, so the cancel that runs when Dial returns does
    // not shut down the socket given to the caller.
    CancelHook hook(ctx, socket);
    for (const auto& a : *addresses) {
      Error err = ConnectOne(ctx, *socket, a);
      if (!err) {
        connected = true;
        break;
      }
      // Once the context has ended, its error replaces the attempt's own, and the remaining
      // addresses are not tried.
      if (auto ended = ContextEnded(ctx)) return ended;
      failures = Error::Join({failures, err});
    }
  }
  if (!connected) return failures;

  std::unique_ptr<Connection> connection(new Connection(socket, host));
  if (options.tls) {
    auto handshake =
        connection->Handshake(ctx, options.serverName.empty() ? host : options.serverName);
    if (!handshake) return handshake.error();
  }
  return connection;
}

}  // namespace quorvel::net
