/*
 * Serves the page, the bound methods, dialogs and an event stream over HTTP on 127.0.0.1. Screen
 * checks each request's Host, Origin and token before routing; then a handler passes it to the
 * dispatch table, the dialogs or the page files. Traffic towards the page goes through the event
 * streams, including the dialog prompts, whose answers come back as separate POST requests. Start
 * binds the port and runs the server on a listener thread; Stop ends the streams, then the server.
 * An object can be started only once.
 */
#include "shell/http_bridge.h"

#include <fcntl.h>
#include <httplib.h>
#include <sys/socket.h>

#include <atomic>
#include <cctype>
#include <charconv>
#include <chrono>
#include <mutex>
#include <thread>

#include "core/crypto.h"
#include "shell/http_dialogs.h"
#include "shell/http_events.h"
#include "shell/http_page.h"
#include "shell/http_threads.h"

namespace quorvel::shell {
namespace {

using namespace std::chrono_literals;

// Every open connection holds one thread (a browser keeps about six per host,
// an event stream keeps one for good); beyond this, connections wait.
constexpr std::size_t kMaxConnectionThreads = 128;
// A comment line on an idle event stream, so a reader that went away is
// noticed by the failing write.
constexpr auto kEventKeepAlive = 15s;
// Idle keep-alive connections are dropped after this; it also bounds how long
// Stop waits for them.
constexpr time_t kKeepAliveSeconds = 2;
constexpr std::string_view kBridgePrefix = "/bridge/";
constexpr std::string_view kDialogPrefix = "/dialog/";
constexpr std::string_view kDownloadPrefix = "/download/";

// RFC 5987 / RFC 6266 filename* value: UTF-8, every byte outside attr-char
// percent-encoded.
std::string ExtendedFilename(std::string_view name) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = "UTF-8''";
  for (unsigned char c : name) {
    if (std::isalnum(c) ||
        std::string_view("!#$&+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos) {
      out += static_cast<char>(c);
    } else {
      // The loop works on bytes, so a character outside ASCII becomes several escapes: "é.txt"
      // gives UTF-8''%C3%A9.txt.
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// Puts ConnectionThreads behind the library's task queue interface. The server creates a queue
// through the factory set in Configure and deletes it when listening ends.
class OwnThreads final : public httplib::TaskQueue {
 public:
  void enqueue(std::function<void()> fn) override { threads_.Enqueue(std::move(fn)); }
  void shutdown() override { threads_.Shutdown(); }

 private:
  ConnectionThreads threads_{kMaxConnectionThreads};
};

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) !=
        std::tolower(static_cast<unsigned char>(prefix[i]))) {
      return false;
    }
  }
  return true;
}

// "/bridge/<Object>/<Method>" split into its two names; false for any other shape.
bool SplitBridgePath(std::string_view path, std::string& object, std::string& method) {
  if (path.substr(0, kBridgePrefix.size()) != kBridgePrefix) return false;
  path.remove_prefix(kBridgePrefix.size());
  std::size_t slash = path.find('/');
  // Both names must be non-empty: "/bridge/Files/" fails because the slash is the last character.
  // The next test refuses a third part, as in "/bridge/A/B/C". The outputs are written only on
  // success.
  if (slash == std::string_view::npos || slash == 0 || slash + 1 == path.size()) return false;
  if (path.find('/', slash + 1) != std::string_view::npos) return false;
  object = path.substr(0, slash);
  method = path.substr(slash + 1);
  return true;
}

}  // namespace

struct HttpBridge::Impl {
  Impl(const bridge::DispatchTable& table, HttpBridgeOptions options)
      : table(table), options(std::move(options)), dialogs([this](std::string_view payload) {
          // With no event stream open nobody could show the dialog, so the callback returns false
          // instead of publishing a prompt.
          if (!events.Connected()) return false;
          events.Publish("shell:dialog", payload);
          return true;
        }) {}

  // A Bearer header takes precedence: if its token is wrong, a right one in the query does not
  // help. The query form exists for the event stream, since a browser's EventSource cannot set
  // headers. An empty candidate never matches, and the local copies are wiped before returning.
  bool Authorized(const httplib::Request& req, bool allowQuery) const {
    std::string candidate;
    std::string header = req.get_header_value("Authorization");
    if (StartsWithNoCase(header, "Bearer ")) {
      candidate = header.substr(7);
    } else if (allowQuery && req.has_param("token")) {
      candidate = req.get_param_value("token");
    }
    const bool match = !candidate.empty() && ConstantTimeEqual(candidate, options.token);
    Wipe(candidate);
    Wipe(header);
    return match;
  }

  // The checks every request passes before its body is read; 0 when it may
  // go on, else the status already set on `res`.
  int Screen(const httplib::Request& req, httplib::Response& res) const {
    const std::string p = std::to_string(port.load());
    const std::string host = req.get_header_value("Host");
    if (req.get_header_value_count("Host") != 1 ||
        (host != "127.0.0.1:" + p && host != "localhost:" + p)) {
      return res.status = 403;
    }
    // A missing Origin is accepted, since browsers leave it out of ordinary navigations and many
    // same-origin GETs. When present, it must be this server's own, exactly once.
    if (req.has_header("Origin")) {
      const std::string origin = req.get_header_value("Origin");
      if (req.get_header_value_count("Origin") != 1 ||
          (origin != "http://127.0.0.1:" + p && origin != "http://localhost:" + p)) {
        return res.status = 403;
      }
    }
    const bool events = req.path == "/events";
    const bool bridge = req.path.rfind(kBridgePrefix, 0) == 0;
    const bool files =
        req.path.rfind(kDialogPrefix, 0) == 0 || req.path.rfind(kDownloadPrefix, 0) == 0;
    // Page files need no token: the browser has to load the page before any script can send one.
    if (!events && !bridge && !files) return 0;
    // `events` is the local flag here, not the member, so only "/events" may carry its token in
    // the query.
    if (!Authorized(req, events)) {
      res.set_header("WWW-Authenticate", "Bearer");
      return res.status = 401;
    }
    if (bridge) {
      std::string object, method;
      // An unknown method is refused here, before its body is read.
      if (!SplitBridgePath(req.path, object, method) || !table.Has(object, method)) {
        return res.status = 404;
      }
      // Arguments are one JSON array; a multipart body never is one.
      if (req.get_header_value("Content-Type").rfind("multipart/", 0) == 0) {
        return res.status = 400;
      }
      if (req.has_header("Content-Length")) {
        const std::string length = req.get_header_value("Content-Length");
        std::size_t value = 0;
        // A number too large for size_t is reported as out of range and also means 413. A length
        // that does not parse, or a chunked body without one, passes here and is counted by Call
        // as it arrives.
        auto parsed = std::from_chars(length.data(), length.data() + length.size(), value);
        if (parsed.ec == std::errc::result_out_of_range ||
            (parsed.ec == std::errc() && value > kMaxBody)) {
          return res.status = 413;
        }
      }
    }
    return 0;
  }

  // The body is read here rather than by the server, which would also apply
  // its form-encoding rules (an 8 KiB cap) when a client sends no JSON type.
  void Call(const httplib::Request& req, httplib::Response& res,
            const httplib::ContentReader& reader) const {
    std::string body;
    bool tooLarge = false;
    bool read = reader([&](const char* data, std::size_t length) {
      // The body never exceeds kMaxBody, so the subtraction cannot wrap, whereas adding the two
      // sizes could. With a limit of 10 and 8 bytes held, a chunk of 3 is refused because 3 > 2.
      if (length > kMaxBody - body.size()) {
        tooLarge = true;
        return false;
      }
      body.append(data, length);
      return true;
    });
    if (!read || tooLarge) {
      // The library can set 413 itself under set_payload_max_length; that status is kept. Other
      // failed reads, such as a dropped connection, become 400.
      res.status = tooLarge || res.status == 413 ? 413 : 400;
      return;
    }
    // Groups 1 and 2 of the route's pattern are the object and the method.
    auto result = table.Call(req.matches[1].str(), req.matches[2].str(), body);
    switch (result.status) {
      case bridge::CallStatus::Ran:
        res.set_content(result.body, "application/json");
        return;
      case bridge::CallStatus::UnknownMethod:
        res.status = 404;
        return;
      case bridge::CallStatus::BadArguments:
        res.status = 400;
        return;
      case bridge::CallStatus::Failed:
        res.status = 500;
        return;
    }
  }

  // A body read up to `limit` + 1 bytes; nullopt (status set) when larger.
  static std::optional<std::string> ReadBody(const httplib::ContentReader& reader,
                                             httplib::Response& res, std::size_t limit) {
    std::string body;
    bool tooLarge = false;
    bool read = reader([&](const char* data, std::size_t length) {
      // Same subtraction as in Call: the held size never passes `limit`.
      if (length > limit - body.size()) {
        tooLarge = true;
        return false;
      }
      body.append(data, length);
      return true;
    });
    if (!read || tooLarge) {
      res.status = tooLarge ? 413 : 400;
      return std::nullopt;
    }
    return body;
  }

  void DialogAnswer(const httplib::Request& req, httplib::Response& res,
                    const httplib::ContentReader& reader) {
    // Limits an answer to 65,536 bytes; files go through DialogFile, which has its own limit. The
    // dialogs choose the final status.
    auto body = ReadBody(reader, res, 64 * 1024);
    if (!body) return;
    res.status = dialogs.Answer(req.matches[1].str(), *body);
  }

  void DialogFile(const httplib::Request& req, httplib::Response& res,
                  const httplib::ContentReader& reader) {
    // The request body is the raw file, so its name travels as a parameter. It is checked first so
    // that a request without one is refused before the upload is read.
    if (!req.has_param("name")) {
      res.status = 400;
      return;
    }
    auto body = ReadBody(reader, res, HttpDialogs::kMaxUpload);
    if (!body) return;
    res.status = dialogs.Upload(req.matches[1].str(), req.get_param_value("name"), *body);
  }

  void Download(const httplib::Request& req, httplib::Response& res) {
    // The token in a header only: a link to this address does nothing.
    if (!Authorized(req, false)) {
      res.status = 401;
      return;
    }
    auto file = dialogs.TakeDownload(req.matches[1].str());
    if (!file) {
      res.status = 404;
      return;
    }
    // These headers and the generic type below make the browser save the file instead of showing
    // it, and keep its content from running as part of this origin.
    res.set_header("Content-Disposition", "attachment; filename*=" + ExtendedFilename(file->name));
    res.set_header("Content-Security-Policy", "sandbox");
    res.set_header("X-Content-Type-Options", "nosniff");
    res.set_content(std::move(file->data), "application/octet-stream");
  }

  void Events(httplib::Response& res) {
    // Both callbacks hold the stream, so it outlives this method. The server calls the provider
    // repeatedly on the connection's thread, then the last callback once, however the response
    // ends, to unregister the stream.
    auto stream = events.Open();
    res.set_chunked_content_provider(
        "text/event-stream",
        [stream](std::size_t offset, httplib::DataSink& sink) {
          if (offset == 0) {
            // Tells the reader the stream is subscribed before any event comes.
            constexpr std::string_view hello = ": connected\n\n";
            return sink.write(hello.data(), hello.size());
          }
          // Waits up to 15 seconds for records. The open check comes before the empty check, so a
          // closed stream ends the response instead of sending a keep-alive; records returned with
          // the closing are dropped.
          auto records = stream->Next(kEventKeepAlive);
          if (!stream->open()) {
            sink.done();
            return true;
          }
          if (records.empty()) {
            constexpr std::string_view ping = ": keep-alive\n\n";
            return sink.write(ping.data(), ping.size());
          }
          for (const auto& record : records) {
            // Returning false tells the server that the reader is gone and ends the response.
            if (!sink.write(record.data(), record.size())) return false;
          }
          return true;
        },
        [this, stream](bool) { events.Close(stream); });
  }

  void Page(const httplib::Request& req, httplib::Response& res) const {
    auto file = ServePageFile(req.path);
    if (!file) {
      res.status = 404;
      return;
    }
    res.set_content(std::move(file->body), file->contentType.c_str());
  }

  // Must run once, before the server listens. Routes are tried in the order they are added, so
  // specific patterns come before general ones.
  void Configure() {
    server.new_task_queue = [] { return new OwnThreads; };
    // Replaces the library's default socket options. SO_REUSEADDR lets a restarted program bind
    // the same port while old connections linger in TIME_WAIT. FD_CLOEXEC keeps the listening
    // socket out of a spawned process, which would otherwise hold the port.
    server.set_socket_options([](socket_t sock) {
      int yes = 1;
      setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
      fcntl(sock, F_SETFD, FD_CLOEXEC);
    });
    server.set_payload_max_length(kMaxBody);
    server.set_keep_alive_timeout(kKeepAliveSeconds);
    server.set_keep_alive_max_count(1000);
    server.set_default_headers({
        {"Content-Security-Policy", PageContentSecurityPolicy()},
        {"Referrer-Policy", "no-referrer"},
        {"Cross-Origin-Opener-Policy", "same-origin"},
        {"X-Content-Type-Options", "nosniff"},
        {"Cache-Control", "no-store"},
    });
    // Answering before "100 Continue" spares a refused client from sending its body.
    server.set_expect_100_continue_handler(
        [this](const httplib::Request& req, httplib::Response& res) {
          // Only clients that send "Expect: 100-continue" reach this handler; the pre-routing
          // handler screens the others, and these again.
          int status = Screen(req, res);
          return status != 0 ? status : 100;
        });
    server.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
      return Screen(req, res) != 0 ? httplib::Server::HandlerResponse::Handled
                                   : httplib::Server::HandlerResponse::Unhandled;
    });
    server.Post(R"(/bridge/([^/]+)/([^/]+))",
                [this](const httplib::Request& req, httplib::Response& res,
                       const httplib::ContentReader& reader) { Call(req, res, reader); });
    server.Post(R"(/dialog/([0-9a-f-]{36}))",
                [this](const httplib::Request& req, httplib::Response& res,
                       const httplib::ContentReader& reader) { DialogAnswer(req, res, reader); });
    server.Post(R"(/dialog/([0-9a-f-]{36})/file)",
                [this](const httplib::Request& req, httplib::Response& res,
                       const httplib::ContentReader& reader) { DialogFile(req, res, reader); });
    server.Get(R"(/download/([0-9a-f-]{36}))",
               [this](const httplib::Request& req, httplib::Response& res) { Download(req, res); });
    // Catches dialog and download addresses that match no pattern above. Being a handler with a
    // reader, it answers without the server first loading the body.
    server.Post(R"(/(dialog|download)/.*)",
                [](const httplib::Request&, httplib::Response& res, const httplib::ContentReader&) {
                  res.status = 404;
                });
    server.Get("/events", [this](const httplib::Request&, httplib::Response& res) { Events(res); });
    // Must stay the last GET route: it matches any path and would hide those added after it.
    server.Get(R"(/.*)",
               [this](const httplib::Request& req, httplib::Response& res) { Page(req, res); });
  }

  // Held by reference: the table must outlive the bridge.
  const bridge::DispatchTable& table;
  HttpBridgeOptions options;
  httplib::Server server;
  // Declared before `dialogs`, whose callback uses it, so it is built first and destroyed last.
  EventStreams events;
  HttpDialogs dialogs;
  std::atomic<std::uint16_t> port{0};
  std::atomic<bool> listening{false};
  std::atomic<bool> listenerEnded{false};
  std::thread listener;
  // Guards `started` and `stopped`, and keeps Start and Stop from overlapping.
  std::mutex mu;
  // Neither flag is ever reset, so a bridge cannot start again after Stop, nor after a failed
  // bind.
  bool started = false;
  bool stopped = false;
};

HttpBridge::HttpBridge(const bridge::DispatchTable& table, HttpBridgeOptions options)
    : impl_(std::make_unique<Impl>(table, std::move(options))) {}

HttpBridge::~HttpBridge() {
  Stop();
}

Result<std::uint16_t> HttpBridge::Start(std::uint16_t port, IfTaken ifTaken) {
  std::lock_guard lock(impl_->mu);
  if (impl_->started) return Error::Message("HTTP bridge already started");
  if (impl_->options.token.empty()) return Error::Message("HTTP bridge needs a token");
  impl_->started = true;
  impl_->Configure();
  int bound = -1;
  // Port 0 takes any free port. If a given port is taken, AnyFreePort falls back to another one;
  // otherwise `bound` stays -1 and Start fails.
  if (port == 0) {
    bound = impl_->server.bind_to_any_port("127.0.0.1");
  } else if (impl_->server.bind_to_port("127.0.0.1", port)) {
    bound = port;
  } else if (ifTaken == IfTaken::AnyFreePort) {
    bound = impl_->server.bind_to_any_port("127.0.0.1");
  }
  if (bound <= 0) {
    return Error::Message("cannot listen on 127.0.0.1:" + std::to_string(port));
  }
  // Set before the listener starts: Screen compares Host with this port, and a request served
  // earlier would be checked against 0.
  impl_->port = static_cast<std::uint16_t>(bound);
  // The raw pointer stays valid because the destructor calls Stop, which joins this thread before
  // Impl is destroyed.
  impl_->listener = std::thread([impl = impl_.get()] {
    impl->server.listen_after_bind();
    // Lets the wait below end even if listening fails before the server ever counts as running.
    impl->listenerEnded = true;
  });
  // Stop must not run before the server counts as running, or it would not
  // close the listening socket and the listener would never end.
  while (!impl_->server.is_running() && !impl_->listenerEnded) {
    std::this_thread::sleep_for(1ms);
  }
  return impl_->port.load();
}

void HttpBridge::Stop() {
  std::lock_guard lock(impl_->mu);
  if (!impl_->started || impl_->stopped) return;
  impl_->stopped = true;
  // Streams are closed first: their threads may be waiting for records, and the server's shutdown
  // waits for connection threads. Joining under the lock means Stop must not be called from a
  // request handler, which would wait for itself.
  impl_->events.CloseAll();
  impl_->server.stop();
  if (impl_->listener.joinable()) impl_->listener.join();
}

std::uint16_t HttpBridge::port() const {
  return impl_->port.load();
}

void HttpBridge::Emit(std::string_view name, std::string_view payloadJson) {
  impl_->events.Publish(name, payloadJson);
}

void HttpBridge::EmitLatest(std::string_view name, std::string_view payloadJson) {
  impl_->events.Publish(name, payloadJson, true);
}

Error HttpBridge::OpenURL(const std::string&) {
  return kUnsupported;
}

void HttpBridge::Quit() {
  // Runs on the caller's thread, which is a connection thread when a bridged method asks to quit.
  // The callback should therefore only signal the shutdown, not call Stop directly.
  if (impl_->options.quit) impl_->options.quit();
}

void HttpBridge::SetTheme(Theme) {}

Result<std::string> HttpBridge::PickFolder(const Context& ctx, const std::string& title) {
  // The caller's thread waits while the answer arrives as another request, so a call made over the
  // bridge needs a second connection thread.
  return impl_->dialogs.PickFolder(ctx, title);
}

Result<std::string> HttpBridge::SaveFile(const Context& ctx, const std::string& title,
                                         const std::string& suggestedName) {
  return impl_->dialogs.SaveFile(ctx, title, suggestedName);
}

Result<std::vector<std::string>> HttpBridge::OpenFiles(const Context& ctx,
                                                       const std::string& title) {
  return impl_->dialogs.OpenFiles(ctx, title);
}

Error HttpBridge::OpenFile(const Context&, const std::string& path, const std::string&) {
  // The content type is not passed on; the dialogs get only the path.
  return impl_->dialogs.OpenFile(path);
}

void HttpBridge::Saved(const std::string& path) {
  impl_->dialogs.Saved(path);
}

void HttpBridge::Release(const std::vector<std::string>& paths) {
  impl_->dialogs.Release(paths);
}

void HttpBridge::UseDataDirectory(const std::string& directory) {
  impl_->dialogs.UseDirectory(directory);
}

}  // namespace quorvel::shell
