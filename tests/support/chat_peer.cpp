/*
 * Runs an HTTP server on its own thread and answers chat requests according to the model name in
 * their body. Handlers first record the request, then build either a complete event-stream body
 * or, for the two slow scenarios, a provider that writes events over time. The configured text,
 * the models answer and the recorded requests are shared between the test and the server's threads
 * under one mutex, which is not held while a stream is being written. An atomic flag ends open
 * streams at shutdown.
 */
#include "support/chat_peer.h"

#include <pthread.h>
#include <signal.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "support/test_ca.h"

namespace quorvel::testsupport {
namespace {

// Wraps one choice as a server-sent event. The blank line at the end is what closes the event for
// the client.
std::string chunk(const nlohmann::json& choice) {
  nlohmann::json c = {{"id", "chatcmpl-peer"},
                      {"object", "chat.completion.chunk"},
                      {"choices", nlohmann::json::array({choice})}};
  return "data: " + c.dump() + "\n\n";
}

std::string content(const std::string& piece) {
  return chunk({{"index", 0}, {"delta", {{"content", piece}}}, {"finish_reason", nullptr}});
}

std::string finish(const std::string& reason) {
  return chunk({{"index", 0}, {"delta", nlohmann::json::object()}, {"finish_reason", reason}});
}

// Cuts at code-point boundaries into pieces of about eight bytes.
std::vector<std::string> pieces(const std::string& text) {
  // Each cut starts at eight bytes and moves on past UTF-8 continuation bytes (10xxxxxx), since
  // half a character would not be valid in JSON. For "abcdef会议", byte 8 is still inside 会, so the
  // first piece takes 9 bytes and the second the remaining 3. An empty text gives no pieces.
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t end = std::min(text.size(), i + 8);
    while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
    out.push_back(text.substr(i, end - i));
    i = end;
  }
  return out;
}

}  // namespace

// Binds and starts listening before it returns, so Origin() is usable at once. Throws if the
// server cannot be set up or bound.
ChatPeer::ChatPeer(bool tls) : tls_(tls) {
  if (tls) {
    const TestCA& ca = SharedTestCA();
    server_ = std::make_unique<httplib::SSLServer>(ca.certFile.c_str(), ca.keyFile.c_str());
  } else {
    server_ = std::make_unique<httplib::Server>();
  }
  if (!server_->is_valid()) throw std::runtime_error("chat peer could not be set up");
  server_->Get("/models", [this](const httplib::Request& req, httplib::Response& res) {
    // record() takes and releases mu_ itself. The lock below must come after it, because
    // std::mutex cannot be locked twice by one thread.
    record(req);
    std::lock_guard lock(mu_);
    res.status = modelsStatus_;
    res.set_content(modelsBody_, "application/json");
  });
  server_->Post("/chat/completions", [this](const httplib::Request& req, httplib::Response& res) {
    record(req);
    completions(req, res);
  });
  // For the browser tests, which reach the peer only over HTTP.
  server_->Get("/peer/requests", [this](const httplib::Request&, httplib::Response& res) {
    nlohmann::json list = nlohmann::json::array();
    for (const ChatRequest& r : Requests()) {
      nlohmann::json headers = nlohmann::json::object();
      // JSON keys are unique, so a header sent several times keeps only one of its values here.
      for (const auto& [name, value] : r.headers) headers[name] = value;
      list.push_back(
          {{"method", r.method}, {"path", r.path}, {"headers", headers}, {"body", r.body}});
    }
    res.set_content(list.dump(), "application/json");
  });
  // The browser tests set the completion text the same way.
  server_->Post("/peer/text", [this](const httplib::Request& req, httplib::Response& res) {
    SetText(req.body);
    res.status = 204;
  });
  // Records requests to paths without a handler, such as a client following the 302 to /elsewhere.
  // The known paths are left out because httplib also calls this for error statuses their handlers
  // set, which would record a request twice.
  server_->set_error_handler([this](const httplib::Request& req, httplib::Response&) {
    if (req.path != "/models" && req.path != "/chat/completions" && req.path != "/peer/requests" &&
        req.path != "/peer/text") {
      record(req);
    }
  });
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("chat peer could not bind");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

ChatPeer::~ChatPeer() {
  // Set before stop(), so a stream in its keepalive loop ends at its next check, about 20 ms
  // later, and the join does not wait on it forever.
  stopping_ = true;
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

std::string ChatPeer::Origin() const {
  return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

void ChatPeer::SetText(std::string text) {
  std::lock_guard lock(mu_);
  text_ = std::move(text);
}

void ChatPeer::SetModels(int status, std::string body) {
  std::lock_guard lock(mu_);
  modelsStatus_ = status;
  modelsBody_ = std::move(body);
}

std::vector<ChatRequest> ChatPeer::Requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

void ChatPeer::record(const httplib::Request& req) {
  std::lock_guard lock(mu_);
  requests_.push_back({req.method, req.path, req.headers, req.body});
}

void ChatPeer::completions(const httplib::Request& req, httplib::Response& res) {
  std::string model;
  try {
    // A body that is not an object, or a model that is not a string, also throws and gives 400. A
    // missing model falls through to the normal answer.
    model = nlohmann::json::parse(req.body).value("model", "");
  } catch (const nlohmann::json::exception&) {
    res.status = 400;
    return;
  }
  if (model.rfind("status-", 0) == 0) {
    // "status-429" leaves "429" after the seven-character prefix.
    res.status = std::stoi(model.substr(7));
    if (res.status == 302) res.set_header("Location", "/elsewhere");
    res.set_content(R"({"error":{"message":"refused by the peer"}})", "application/json");
    return;
  }
  std::string text;
  {
    std::lock_guard lock(mu_);
    text = text_;
  }
  std::string body;
  if (model == "bad-chunk") {
    body = "data: {\"choices\":[\n\n";
  } else if (model == "oversized-line") {
    body = "data: " + std::string(300000, 'x') + "\n\n";
  } else if (model != "stall" && model != "trickle") {
    // A comment and an event field come first, so the client's parser has to cope with lines that
    // carry no data.
    body = ": peer comment\n\nevent: message\n";
    for (const std::string& piece : pieces(text)) body += content(piece);
    if (model == "length") {
      body += finish("length");
    } else if (model != "no-stop") {
      body += finish("stop");
    }
    body += "data: [DONE]\n\n";
  }
  if (model != "stall" && model != "trickle") {
    res.set_content(body, "text/event-stream");
    return;
  }
  // Stalled: the first piece. Trickling: every piece, one each 60 ms, so the
  // client hands on partial results (at most one per 50 ms) as they come.
  std::vector<std::string> events;
  for (const std::string& piece : pieces(text)) events.push_back(content(piece));
  // The slow scenarios need at least one event, also when the configured text is empty; resize(1)
  // would otherwise add a blank one.
  if (events.empty()) events.push_back(content("x"));
  if (model == "stall") events.resize(1);
  res.set_chunked_content_provider(
      "text/event-stream",
      [this, events, next = std::size_t{0}](std::size_t, httplib::DataSink& sink) mutable {
        if (next < events.size()) {
          if (next > 0) std::this_thread::sleep_for(std::chrono::milliseconds(60));
          const std::string& event = events[next++];
          return sink.write(event.data(), event.size());
        }
        // OpenSSL writes with write(2): a hang-up must give EPIPE here,
        // not kill the test.
        sigset_t pipe;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
        constexpr std::string_view kKeepalive = ": keepalive\n\n";
        while (!stopping_) {
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
          // Writing is how a hang-up is noticed. Only a failed write counts as one; leaving the
          // loop because the peer is stopping does not.
          if (!sink.write(kKeepalive.data(), kKeepalive.size())) {
            ++hangUps_;
            return false;
          }
        }
        return false;
      });
}

}  // namespace quorvel::testsupport
