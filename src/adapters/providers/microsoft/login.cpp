/*
 * Runs one sign-in on a short-lived HTTP server with a thread of its own. Begin creates the
 * secrets, binds a port, builds the URL from both and starts the thread. A server thread then
 * passes each request to Handle, which stores the first accepted outcome and opens the gate that
 * Wait sleeps on. Wait takes the outcome, shuts the server down and trades the code for a token.
 * Both sides share one Impl, so the server has to be joined before the Impl is destroyed.
 */
#include "adapters/providers/microsoft/login.h"

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "adapters/providers/microsoft/errors.h"
#include "core/crypto.h"
#include "core/sync.h"

namespace quorvel::microsoft {

namespace {

// In unpadded base64url, 32 bytes become 43 characters, the shortest verifier PKCE permits.
constexpr std::size_t kSecretBytes = 32;
constexpr time_t kListenerTimeoutSeconds = 5;

Result<std::string> RandomText() {
  auto bytes = RandomBytes(kSecretBytes);
  if (!bytes) return Error(kResponse);
  std::string text = Base64Encode(*bytes, Base64::UrlRaw);
  // The text now carries the same secret, so the raw bytes need not stay in memory.
  Wipe(*bytes);
  return text;
}

}  // namespace

// Begin fills in the plain fields before the thread starts, and the handler only reads them,
// without a lock. What changes afterwards is atomic, guarded by `mu`, or handled by `closed` and
// `delivered`.
struct Login::Impl {
  std::shared_ptr<const TokenClient> tokens;
  std::string url;
  std::string redirect;
  std::string host;  // "localhost:PORT"
  std::string state;
  std::string verifier;
  int port = 0;

  httplib::Server server;
  std::thread thread;
  std::once_flag closed;
  // Set once listening has returned for whatever reason, so that Begin's wait for a running server
  // also ends when listening fails.
  std::atomic<bool> listenEnded{false};

  // The one-slot result: written once, by the first accepted callback.
  std::atomic<bool> accepted{false};
  std::mutex mu;
  Outcome outcome;
  Gate delivered;

  void Handle(const httplib::Request& req, httplib::Response& res) {
    // Set before the checks, so refusals carry the headers too.
    for (const auto& [name, value] : kCallbackHeaders) res.set_header(name, value);
    CallbackRequest request{req.method, req.target, {}};
    auto [first, last] = req.headers.equal_range("Host");
    // Every Host header is collected, not just the first, because CheckCallback refuses a request
    // with more than one. The views point into `req` and are used only during this call.
    for (auto it = first; it != last; ++it) request.hosts.push_back(it->second);
    CallbackAnswer answer = CheckCallback(request, host, state);
    // exchange returns the earlier value: the first accepted callback sees false and keeps its
    // 200, a later one sees true and gets 409 with no outcome, leaving the stored result
    // untouched. A refused request stops at the left operand and does not use up the slot.
    if (answer.outcome && accepted.exchange(true)) {
      answer = CallbackAnswer{409, kAlreadyHandled, std::nullopt};
    }
    res.status = answer.status;
    res.body = answer.body;
    if (answer.outcome) {
      {
        std::lock_guard lock(mu);
        outcome = std::move(*answer.outcome);
      }
      // Opened only after the outcome is written, so a released Wait finds it complete.
      delivered.Open();
    }
  }

  void Close() {
    // A caller that arrives during the shutdown blocks until it is done, so after any return the
    // thread is gone. stop() has to come first, or join() would wait for a listener that never
    // ends.
    std::call_once(closed, [this] {
      server.stop();
      if (thread.joinable()) thread.join();
    });
  }
};

Login::Login(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Login::~Login() {
  // Closing first ends the handlers, so none can touch the outcome while it is being wiped.
  Close();
  Wipe(impl_->verifier);
  Wipe(impl_->outcome.code);
}

const std::string& Login::URL() const {
  return impl_->url;
}

const std::string& Login::redirect() const {
  return impl_->redirect;
}

int Login::port() const {
  return impl_->port;
}

void Login::Close() {
  impl_->Close();
}

Result<Token> Login::Wait(const Context& ctx) {
  Error waited = impl_->delivered.Wait(ctx);
  Outcome outcome;
  if (!waited) {
    std::lock_guard lock(impl_->mu);
    outcome = std::move(impl_->outcome);
  }
  // The listener goes before the token request, so the port is not held during network traffic,
  // and the error returns below need no cleanup of their own.
  Close();
  if (waited) return waited;
  if (outcome.error) return outcome.error;
  // The redirect and verifier must be the ones behind the authorization URL, since the token
  // endpoint compares both with that request.
  auto token = impl_->tokens->exchange(ctx, outcome.code, impl_->redirect, impl_->verifier);
  Wipe(outcome.code);
  return token;
}

Result<std::unique_ptr<Login>> Begin(std::shared_ptr<const TokenClient> tokens,
                                     std::string_view loginHint) {
  auto impl = std::make_unique<Login::Impl>();
  auto state = RandomText();
  if (!state) return state.error();
  auto verifier = RandomText();
  if (!verifier) return verifier.error();
  impl->state = std::move(*state);
  impl->verifier = std::move(*verifier);

  auto& server = impl->server;
  // These limits bound how long a silent connection can occupy a worker that Close would have to
  // wait for.
  server.set_read_timeout(kListenerTimeoutSeconds, 0);
  server.set_write_timeout(kListenerTimeoutSeconds, 0);
  server.set_keep_alive_timeout(kListenerTimeoutSeconds);
  // Every method and path reaches the handler, which refuses what is not the
  // callback with the same headers.
  Login::Impl* raw = impl.get();
  // The raw pointer stays good after the unique_ptr moves into Login, because the Impl itself
  // stays in place. Returning Handled ends httplib's own routing.
  server.set_pre_routing_handler([raw](const httplib::Request& req, httplib::Response& res) {
    raw->Handle(req, res);
    return httplib::Server::HandlerResponse::Handled;
  });
  // The IPv4 loopback address only: nothing off this machine can reach it.
  impl->port = server.bind_to_any_port("127.0.0.1");
  if (impl->port <= 0) return Error(kNetwork);
  // The port is known only after binding, so everything built from it follows. Port 50123 gives
  // the host "localhost:50123", which the browser's Host header must equal exactly.
  impl->host = "localhost:" + std::to_string(impl->port);
  impl->redirect = "http://" + impl->host;

  const Config& config = tokens->config();
  // The digest is taken over the verifier's text, not over the random bytes behind it. Only this
  // challenge enters the URL; the verifier is kept back for the exchange.
  const Sha256Digest digest = Sha256Of(impl->verifier);
  const std::string challenge =
      Base64Encode(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()),
                   Base64::UrlRaw);
  impl->url = config.AuthorizeURL() + "?" +
              FormEncode({{"client_id", config.clientID},
                          {"code_challenge", challenge},
                          {"code_challenge_method", "S256"},
                          {"login_hint", std::string(loginHint)},
                          {"prompt", "select_account"},
                          {"redirect_uri", impl->redirect},
                          {"response_mode", "query"},
                          {"response_type", "code"},
                          {"scope", config.FullScope()},
                          {"state", impl->state}});
  impl->tokens = std::move(tokens);
  // Started once all fields the handler reads are set; starting a thread makes those earlier
  // writes visible to it.
  impl->thread = std::thread([raw] {
    raw->server.listen_after_bind();
    raw->listenEnded = true;
  });
  // A stop() before the server runs would be lost and leave the thread
  // listening: hand the login out only once it is serving.
  while (!raw->server.is_running() && !raw->listenEnded)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // make_unique cannot reach the private constructor, hence the plain new in this friend function.
  return std::unique_ptr<Login>(new Login(std::move(impl)));
}

}  // namespace quorvel::microsoft
