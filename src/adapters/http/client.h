// The one HTTP client of the program (libcurl), shared by the image loader, the
// assistant, Microsoft sign-in, the relay and iCloud clients. Each of them
// builds its own Client with its own limits; every request ends when the
// caller's context ends (the transfer is woken at once), bodies and headers are
// bounded as they arrive, and nothing is read from the environment except the
// trust store (SSL_CERT_FILE/SSL_CERT_DIR).
//
// What a Client never does: follow redirects (a 3xx is returned as it is, with
// its resolved target in Response::redirectURL, for the caller to check and
// follow by hand), keep cookies, use a proxy it was not given (the proxy
// environment variables are ignored), speak anything but http and https, accept
// TLS below 1.2 or an unverified certificate, or log a byte of what it sends.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "adapters/http/address.h"
#include "adapters/http/errors.h"
#include "core/context.h"
#include "core/result.h"

namespace quorvel::http {

struct Header {
  std::string name;
  std::string value;
};

// A host and port that this request must reach only at the given addresses:
// no lookup of its own is made for them (CURLOPT_RESOLVE).
struct Pin {
  std::string host;
  std::uint16_t port = 0;
  std::vector<IPAddress> addresses;
};

struct Response;

// Called with the address each connection is about to be opened to (resolved
// or pinned). Returns the endpoint to connect to — normally the same one — or
// nullopt to refuse that address; when every address is refused the request
// fails with kConnectFailed.
using ConnectHook = std::function<std::optional<Endpoint>(const Endpoint& address)>;

struct Request {
  std::string method = "GET";  // GET, HEAD, POST, PUT, PATCH or DELETE
  std::string url;             // absolute http or https URL
  // Sent as given (names and values must not hold CR or LF). The request's
  // header lines are wiped from memory once sent: they may carry keys.
  std::vector<Header> headers;
  // Sent with Content-Length when non-empty or when the method is POST, PUT or
  // PATCH. The caller owns it and wipes it when it carries a secret.
  std::string body;
  // The proxy for this request as a URL ("http://proxy:3128"); empty for none.
  std::string proxy;
  std::vector<Pin> pins;
  ConnectHook connect;
  // Called once the final response's status and headers are in, before any
  // body byte; a non-empty error stops the transfer and is returned.
  std::function<Error(const Response& head)> onHeaders;
  // When set, the decoded body is handed over in chunks as it arrives instead
  // of being collected in Response::body; a non-empty error stops the transfer
  // and is returned. The body limit still applies.
  std::function<Error(std::string_view chunk)> onBody;
};

struct Response {
  int status = 0;
  // Of the final response, in arrival order, names as the server wrote them.
  std::vector<Header> headers;
  // The decoded body (empty when Request::onBody took it).
  std::string body;
  // The announced Content-Length, when there was one.
  std::optional<std::uint64_t> contentLength;
  // For a 3xx with a Location header: its target resolved against the request
  // URL; empty otherwise. Never followed by the client.
  std::string redirectURL;

  // The first header of that name, compared case-insensitively.
  std::optional<std::string_view> Find(std::string_view name) const;
};

struct ClientOptions {
  // The whole request, body included.
  std::chrono::milliseconds timeout{30'000};
  // From the start of the request until the response headers are complete.
  std::optional<std::chrono::milliseconds> headerTimeout;
  // All header lines of the response together, terminators included.
  std::size_t maxHeaderBytes = 32 * 1024;
  // The decoded body; a longer one (or a longer announced length) fails with
  // kBodyTooLarge as soon as byte maxBodyBytes + 1 is seen.
  std::size_t maxBodyBytes = 16 * 1024 * 1024;
  // Ask for gzip/deflate/br/zstd and decode them; limits count decoded bytes.
  bool acceptEncoding = false;
  // Keep idle connections for later requests (never for pinned requests,
  // which always connect afresh).
  bool reuseConnections = true;
  std::size_t maxIdleConnections = 8;
  // For tests only, never filled by the composition root: libcurl's
  // CURLOPT_CONNECT_TO entries ("HOST:PORT:CONNECT-TO-HOST:CONNECT-TO-PORT"),
  // so that a client reaches a loopback peer under a pinned service name while
  // TLS still verifies that name.
  std::vector<std::string> connectTo;
};

// Thread-safe: any number of requests may run at once.
class Client {
 public:
  explicit Client(ClientOptions options = {});
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Any status is a response, not an error. Errors: the codes of errors.h, an
  // error returned by a callback, or the caller's context error once it ended.
  Result<Response> Do(const Context& ctx, const Request& request) const;

  const ClientOptions& options() const { return options_; }

 private:
  struct Pool;
  ClientOptions options_;
  std::unique_ptr<Pool> pool_;
};

}  // namespace quorvel::http
