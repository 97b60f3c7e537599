// A loopback chat-completion service for the assistant's tests: the widely
// used compatible API (GET /models, POST /chat/completions streamed as
// server-sent events) over TLS with the shared test CA or in plain http. The
// requested model picks the scenario; every request is recorded.
//
// Scenarios by model name:
//   any other name   the configured text, streamed in small pieces, "stop", [DONE]
//   status-NNN       answers status NNN (a 302 points at /elsewhere)
//   no-stop          the text without any finish reason, then [DONE]
//   length           the text, then finish reason "length"
//   bad-chunk        one data line that is not JSON
//   oversized-line   one data line of 300000 bytes
//   stall            the first piece, then nothing until the client hangs up
//   trickle          every piece 60 ms after the last, then nothing until the
//                    client hangs up
// GET /peer/requests answers the recorded requests as JSON and POST /peer/text
// sets the completion text (for browser tests).
#pragma once

#include <httplib.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quorvel::testsupport {

struct ChatRequest {
  std::string method;
  std::string path;
  httplib::Headers headers;
  std::string body;
};

class ChatPeer {
 public:
  explicit ChatPeer(bool tls = true);
  ~ChatPeer();
  ChatPeer(const ChatPeer&) = delete;
  ChatPeer& operator=(const ChatPeer&) = delete;

  // "https://127.0.0.1:PORT" (or http).
  std::string Origin() const;
  int port() const { return port_; }

  // The completion text streamed back (default {"ok":true}).
  void SetText(std::string text);
  // The /models answer (default: three models, one listed twice).
  void SetModels(int status, std::string body);

  std::vector<ChatRequest> Requests() const;
  // How many stalled streams saw their client hang up.
  int HangUps() const { return hangUps_.load(); }

 private:
  void record(const httplib::Request& req);
  void completions(const httplib::Request& req, httplib::Response& res);

  std::unique_ptr<httplib::Server> server_;
  int port_ = 0;
  bool tls_;
  mutable std::mutex mu_;
  std::vector<ChatRequest> requests_;
  std::string text_ = R"({"ok":true})";
  int modelsStatus_ = 200;
  std::string modelsBody_ =
      R"({"object":"list","data":[{"id":"peer-large"},{"id":"peer-small"},{"id":"bad id"},{"id":"peer-large"}]})";
  std::atomic<int> hangUps_{0};
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace quorvel::testsupport
