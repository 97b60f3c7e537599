/*
 * Runs an HTTP request on the calling thread, driving a libcurl easy handle through a multi handle
 * so that the wait can be cut short. Client::Do sets the options, then alternates perform and poll
 * while the callbacks work on a Transfer on its stack: OnOpenSocket for a new connection, OnHeader
 * and FinishHeaders for the header lines, OnBody for the content. A callback that refuses header
 * or body data leaves its reason in Transfer::stopped, since libcurl would report only a general
 * failure. Requests without pins or a connect hook may borrow a multi handle, with its kept
 * connection, from the mutex-guarded pool.
 */
#include "adapters/http/client.h"

#include <curl/curl.h>
#include <openssl/crypto.h>
#include <sys/socket.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "core/utf8.h"

namespace quorvel::http {
namespace {

// call_once also makes a Client being built on another thread wait until libcurl's global set-up
// is complete.
void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string_view TrimSpace(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  // The end is also stripped of CR and LF, because OnHeader passes the value with its line ending
  // still attached.
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return s;
}

// The state of one transfer, shared with libcurl's callbacks.
struct Transfer {
  // References, so the options and the request must outlive the transfer. The callbacks hold a raw
  // pointer to this struct, which therefore has to stay in place until the easy handle is gone.
  const ClientOptions& options;
  const Request& request;
  Response response;
  // Not reset after an interim response, so a long run of 1xx blocks still meets maxHeaderBytes.
  std::size_t headerBytes = 0;
  std::size_t bodyBytes = 0;
  // Once set, Do stops applying the header deadline.
  bool headersDone = false;
  // Why a callback stopped the transfer.
  Error stopped;
};

// "HTTP/1.1 200 OK" → 200; 0 when the line is no status line.
int StatusOf(std::string_view line) {
  if (line.substr(0, 5) != "HTTP/") return 0;
  const auto space = line.find(' ');
  // Three characters must follow the space: in "HTTP/1.1 200 OK" it is at index 8, so at least 12
  // characters are needed. With "20x" the parse stops after two of them and the result is 0.
  if (space == std::string_view::npos || line.size() < space + 4) return 0;
  int status = 0;
  const char* begin = line.data() + space + 1;
  auto [end, ec] = std::from_chars(begin, begin + 3, status);
  return ec == std::errc() && end == begin + 3 ? status : 0;
}

// End of a response's header block: interim (1xx) responses start over, the
// final one decides on its announced length and meets onHeaders.
bool FinishHeaders(Transfer& t) {
  if (t.response.status >= 100 && t.response.status < 200) {
    // A status of 0 makes OnHeader expect a status line again, and clearing the list keeps interim
    // headers out of the final response.
    t.response.status = 0;
    t.response.headers.clear();
    return true;
  }
  t.headersDone = true;
  auto length = t.response.Find("content-length");
  // The answer to HEAD may announce a length although no body follows, so that length is neither
  // recorded nor held against the limit.
  if (length && t.request.method != "HEAD") {
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(length->data(), length->data() + length->size(), value);
    // A length with trailing text or one too large for 64 bits is ignored rather than refused;
    // OnBody still counts what arrives.
    if (ec == std::errc() && end == length->data() + length->size()) {
      t.response.contentLength = value;
      if (value > t.options.maxBodyBytes) {
        t.stopped = kBodyTooLarge;
        return false;
      }
    }
  }
  if (t.request.onHeaders) {
    // Runs after contentLength is set, so the hook can judge the status, the headers and the
    // announced size before any body is delivered.
    if (Error err = t.request.onHeaders(t.response)) {
      t.stopped = err;
      return false;
    }
  }
  return true;
}

std::size_t OnHeader(char* data, std::size_t size, std::size_t count, void* closure) {
  auto& t = *static_cast<Transfer*>(closure);
  const std::size_t n = size * count;
  t.headerBytes += n;
  if (t.headerBytes > t.options.maxHeaderBytes) {
    t.stopped = kHeadersTooLarge;
    // Returning anything but n makes libcurl abort the transfer; the blank line below uses the
    // same signal.
    return 0;
  }
  const std::string_view line(data, n);
  // A line that is no status line leaves the status at 0, so the next line is tried.
  if (t.response.status == 0) {
    t.response.status = StatusOf(line);
    return n;
  }
  if (line == "\r\n" || line == "\n") return FinishHeaders(t) ? n : 0;
  const auto colon = line.find(':');
  if (colon != std::string_view::npos) {
    t.response.headers.push_back({std::string(TrimSpace(line.substr(0, colon))),
                                  std::string(TrimSpace(line.substr(colon + 1)))});
  }
  return n;
}

std::size_t OnBody(char* data, std::size_t size, std::size_t count, void* closure) {
  auto& t = *static_cast<Transfer*>(closure);
  const std::size_t n = size * count;
  t.bodyBytes += n;
  // Checked before delivery, so neither onBody nor the buffer receives the chunk that crosses the
  // limit. This also bounds a body whose length was not announced.
  if (t.bodyBytes > t.options.maxBodyBytes) {
    t.stopped = kBodyTooLarge;
    return CURL_WRITEFUNC_ERROR;
  }
  // A streamed body is not collected as well: response.body stays empty.
  if (t.request.onBody) {
    if (Error err = t.request.onBody(std::string_view(data, n))) {
      t.stopped = err;
      return CURL_WRITEFUNC_ERROR;
    }
    return n;
  }
  t.response.body.append(data, n);
  return n;
}

// Every socket of the client: close-on-exec, and only where the request's
// connect hook lets it go.
curl_socket_t OnOpenSocket(void* closure, curlsocktype purpose, curl_sockaddr* address) {
  auto& t = *static_cast<Transfer*>(closure);
  if (purpose != CURLSOCKTYPE_IPCXN) return CURL_SOCKET_BAD;
  if (t.request.connect) {
    // The hook sees the numeric address after name resolution, which is the proxy's when one is
    // set. It may refuse it or return a different endpoint. A refusal does not set t.stopped, so
    // Do reports it through libcurl's result code.
    auto endpoint = Endpoint::FromSockaddr(&address->addr, address->addrlen);
    if (!endpoint) return CURL_SOCKET_BAD;
    auto target = t.request.connect(*endpoint);
    if (!target) return CURL_SOCKET_BAD;
    if (*target != *endpoint) {
      // libcurl connects to the address it handed us, which lives in storage
      // large enough for any sockaddr (struct Curl_sockaddr_ex).
      sockaddr_storage storage{};
      const socklen_t length = target->ToSockaddr(storage);
      std::memcpy(&address->addr, &storage, length);
      address->addrlen = length;
      // The socket below is created from this family, so it has to follow the replaced address,
      // for instance when an IPv4 endpoint is swapped for an IPv6 one.
      address->family = target->address.v6 ? AF_INET6 : AF_INET;
    }
  }
  return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

// Joins the client's own error for the kind of failure with libcurl's text as the cause. Codes not
// listed become kTransferFailed.
Error FailureOf(CURLcode code) {
  Error cause = Error::Message(curl_easy_strerror(code));
  switch (code) {
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
      return Error::Join({kInvalidURL, cause});
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return Error::Join({kResolveFailed, cause});
    case CURLE_COULDNT_CONNECT:
      return Error::Join({kConnectFailed, cause});
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
      return Error::Join({kTLSFailed, cause});
    case CURLE_OPERATION_TIMEDOUT:
      return Error::Join({kTimedOut, cause});
    default:
      return Error::Join({kTransferFailed, cause});
  }
}

// curl_slist copies each line; the copies are wiped before they are freed,
// since request headers may carry keys and tokens.
struct HeaderList {
  curl_slist* list = nullptr;
  ~HeaderList() {
    for (curl_slist* item = list; item != nullptr; item = item->next) {
      OPENSSL_cleanse(item->data, std::strlen(item->data));
    }
    curl_slist_free_all(list);
  }
  void Add(std::string line) {
    // The list has its own copy by now, so the local line, which may hold a token, is wiped too.
    list = curl_slist_append(list, line.c_str());
    OPENSSL_cleanse(line.data(), line.size());
  }
};

struct ResolveList {
  curl_slist* list = nullptr;
  ~ResolveList() { curl_slist_free_all(list); }
};

std::string ResolveEntry(const Pin& pin) {
  std::string entry = pin.host + ":" + std::to_string(pin.port) + ":";
  for (std::size_t i = 0; i < pin.addresses.size(); ++i) {
    if (i > 0) entry += ",";
    const auto& a = pin.addresses[i];
    entry += a.v6 ? "[" + a.ToString() + "]" : a.ToString();
  }
  return entry;
}

}  // namespace

// Of several headers with the same name the first is returned. The view points into this Response
// and is valid only while that header stays unchanged.
std::optional<std::string_view> Response::Find(std::string_view name) const {
  for (const auto& h : headers) {
    if (utf8::AsciiEqualFold(h.name, name)) return std::string_view(h.value);
  }
  return std::nullopt;
}

// Idle multi handles, each with the connections it keeps alive; a request
// takes one for itself and gives it back when it is done, so no handle is ever
// used by two threads at once.
struct Client::Pool {
  // Guards the list only; a handle taken from it belongs to one request and is used without the
  // lock.
  std::mutex mu;
  std::vector<CURLM*> idle;

  ~Pool() {
    for (CURLM* multi : idle) curl_multi_cleanup(multi);
  }
};

Client::Client(ClientOptions options) : options_(std::move(options)), pool_(new Pool) {
  GlobalInit();
}

Client::~Client() = default;

Result<Response> Client::Do(const Context& ctx, const Request& request) const {
  if (Error err = ctx.Err()) return err;
  // A kept connection was opened under another request's pins and hook.
  const bool pooled = options_.reuseConnections && request.pins.empty() && !request.connect;
  CURLM* multi = nullptr;
  if (pooled) {
    std::lock_guard lock(pool_->mu);
    if (!pool_->idle.empty()) {
      multi = pool_->idle.back();
      pool_->idle.pop_back();
    }
  }
  if (multi == nullptr) {
    multi = curl_multi_init();
    if (multi == nullptr) return Wrap("curl_multi_init", kTransferFailed);
    // Together with the pool's size this bounds the idle connections kept.
    curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS, 1L);
  }
  CURL* easy = curl_easy_init();
  if (easy == nullptr) {
    curl_multi_cleanup(multi);
    return Wrap("curl_easy_init", kTransferFailed);
  }

  // Initialised by position, so the values must follow the order of Transfer's fields.
  Transfer t{options_, request, {}, 0, 0, false, {}};
  HeaderList headers;
  for (const auto& h : request.headers) headers.Add(h.name + ": " + h.value);
  // No "Expect: 100-continue" round trip before a body.
  headers.Add("Expect:");
  ResolveList resolve;
  for (const auto& pin : request.pins) {
    resolve.list = curl_slist_append(resolve.list, ResolveEntry(pin).c_str());
  }
  // libcurl keeps pointers to these lists instead of copying them. This one is therefore freed
  // after curl_easy_cleanup, and the other two by their destructors when Do returns.
  curl_slist* connectTo = nullptr;
  for (const auto& entry : options_.connectTo)
    connectTo = curl_slist_append(connectTo, entry.c_str());

  curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  // Redirects are not followed; the target is handed back in redirectURL, and going there takes a
  // new request with its own pins and hook.
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_VERBOSE, 0L);
  curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  // An empty proxy disables every proxy, the environment's included.
  curl_easy_setopt(easy, CURLOPT_PROXY, request.proxy.c_str());
  curl_easy_setopt(easy, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  // An unset or empty variable leaves libcurl's default certificate location in place.
  if (const char* file = std::getenv("SSL_CERT_FILE"); file != nullptr && *file != '\0') {
    curl_easy_setopt(easy, CURLOPT_CAINFO, file);
  }
  if (const char* dir = std::getenv("SSL_CERT_DIR"); dir != nullptr && *dir != '\0') {
    curl_easy_setopt(easy, CURLOPT_CAPATH, dir);
  }
  if (options_.acceptEncoding) curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");
  // The connection must be new, so that the pins and the hook take effect, and is closed
  // afterwards.
  if (!pooled) {
    curl_easy_setopt(easy, CURLOPT_FRESH_CONNECT, 1L);
    curl_easy_setopt(easy, CURLOPT_FORBID_REUSE, 1L);
  }
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers.list);
  if (resolve.list != nullptr) curl_easy_setopt(easy, CURLOPT_RESOLVE, resolve.list);
  if (connectTo != nullptr) curl_easy_setopt(easy, CURLOPT_CONNECT_TO, connectTo);

  const std::string& method = request.method;
  // These three methods count as sending a body even when it is empty, so the request goes out
  // with a length of 0.
  const bool sendsBody =
      !request.body.empty() || method == "POST" || method == "PUT" || method == "PATCH";
  if (method == "HEAD") {
    curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
  } else if (sendsBody) {
    // libcurl does not copy the body, so request.body must stay unchanged until the transfer ends.
    // The explicit size lets it contain NUL bytes.
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request.body.data());
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                     static_cast<curl_off_t>(request.body.size()));
    // POSTFIELDS selects POST; other methods only replace the verb.
    if (method != "POST") curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
  } else if (method != "GET") {
    curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
  }

  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, OnBody);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, OnOpenSocket);
  curl_easy_setopt(easy, CURLOPT_OPENSOCKETDATA, &t);

  auto [requestCtx, cancel] = WithTimeout(ctx, options_.timeout);
  const auto start = Context::Clock::now();
  std::optional<Context::Clock::time_point> headerDeadline;
  // Counted from before the transfer starts, so name resolution, connecting and the TLS handshake
  // use up this time too.
  if (options_.headerTimeout) headerDeadline = start + *options_.headerTimeout;

  // The transfer runs on this thread; the context's end wakes the poll.
  AfterFuncHandle wake = AfterFunc(requestCtx, [multi] { curl_multi_wakeup(multi); });
  curl_multi_add_handle(multi, easy);

  Error failure;
  bool finished = false;
  CURLcode outcome = CURLE_OK;
  while (true) {
    int running = 0;
    if (CURLMcode mc = curl_multi_perform(multi, &running); mc != CURLM_OK) {
      failure = Wrap(curl_multi_strerror(mc), kTransferFailed);
      break;
    }
    // No running transfer means only that it has ended; whether it succeeded is in the message
    // queue.
    if (running == 0) {
      int queued = 0;
      while (CURLMsg* msg = curl_multi_info_read(multi, &queued)) {
        if (msg->msg == CURLMSG_DONE && msg->easy_handle == easy) outcome = msg->data.result;
      }
      finished = true;
      break;
    }
    // Tested after perform, so a transfer that has just completed counts as finished even if the
    // time ran out in the same round.
    if (requestCtx.Err()) break;
    const auto now = Context::Clock::now();
    if (headerDeadline && !t.headersDone && now >= *headerDeadline) {
      failure = Wrap("waiting for the response headers", kTimedOut);
      break;
    }
    // Poll until there is something to do, libcurl's own timers, the
    // context's end (a wakeup) or the header deadline, whichever is first.
    auto wait = std::chrono::milliseconds(1000);
    if (headerDeadline && !t.headersDone) {
      // Rounded up: with 0.4 ms left, truncation would give a wait of 0 and the loop would spin
      // until the deadline.
      wait = std::min(wait, std::chrono::ceil<std::chrono::milliseconds>(*headerDeadline - now));
    }
    curl_multi_poll(multi, nullptr, 0, static_cast<int>(wait.count()), nullptr);
  }
  // The wake callback uses multi, so it is stopped before the handle is destroyed or returned to
  // the pool.
  wake.Stop();

  if (finished && outcome == CURLE_OK) {
    char* location = nullptr;
    if (curl_easy_getinfo(easy, CURLINFO_REDIRECT_URL, &location) == CURLE_OK &&
        location != nullptr) {
      // Copied here because the string belongs to the easy handle, which is cleaned up next.
      t.response.redirectURL = location;
    }
  }
  curl_multi_remove_handle(multi, easy);
  curl_easy_cleanup(easy);
  curl_slist_free_all(connectTo);
  if (pooled && !(finished && outcome == CURLE_OK)) {
    // A handle whose transfer was abandoned may hold a half-used connection.
    curl_multi_cleanup(multi);
  } else if (pooled) {
    std::lock_guard lock(pool_->mu);
    // When the pool is full the handle is destroyed, and its connection closes with it. A null
    // multi marks one the pool has taken over.
    if (pool_->idle.size() < options_.maxIdleConnections) {
      pool_->idle.push_back(multi);
      multi = nullptr;
    }
    if (multi != nullptr) curl_multi_cleanup(multi);
  } else {
    curl_multi_cleanup(multi);
  }
  cancel();

  // Whatever went wrong once the caller's context ended is the context's doing.
  if (finished && outcome == CURLE_OK) return std::move(t.response);
  // The caller's context comes first, then a callback's reason, which is more exact than the code
  // libcurl derives from the abort. An unfinished transfer with neither these nor a failure was
  // ended by options_.timeout, as requestCtx expired while ctx did not.
  if (Error err = ctx.Err()) return err;
  if (t.stopped) return t.stopped;
  if (failure) return failure;
  if (!finished) return Wrap("whole request", kTimedOut);
  return FailureOf(outcome);
}

}  // namespace quorvel::http
