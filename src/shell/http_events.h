// Fan-out of named events to the open server-sent event streams of the HTTP
// bridge, formatted as text/event-stream records. Each stream has a bounded
// queue: a reader that falls that far behind is disconnected (it reconnects)
// instead of holding memory without end. A record published as the latest of
// its name replaces one of that name still queued.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::shell {

// "event: NAME\ndata: LINE\n…\n" — one data line per line of the payload. A
// name that would break the framing (CR or LF) gives nullopt.
std::optional<std::string> EventRecord(std::string_view name, std::string_view payloadJson);

class EventStreams {
 public:
  static constexpr std::size_t kMaxQueuedRecords = 1024;

  class Stream {
   public:
    // Waits up to `timeout` for records. Empty with `open()` true: nothing
    // arrived in time; `open()` false: the stream has ended.
    std::vector<std::string> Next(std::chrono::milliseconds timeout);
    bool open() const;

   private:
    friend class EventStreams;
    void End();
    mutable std::mutex mu_;
    std::condition_variable cv_;
    struct Queued {
      std::string name;
      bool latest = false;
      std::string record;
    };
    std::deque<Queued> records_;
    bool closed_ = false;
  };

  std::shared_ptr<Stream> Open();
  void Close(const std::shared_ptr<Stream>& stream);
  // Ends every stream and refuses new ones.
  void CloseAll();
  // `latest`: a queued record of the same name, itself published as latest,
  // is replaced in its place instead of being followed by this one.
  void Publish(std::string_view name, std::string_view payloadJson, bool latest = false);
  // Whether any stream is open (a page is listening).
  bool Connected();

 private:
  std::mutex mu_;
  std::vector<std::shared_ptr<Stream>> streams_;
  bool closed_ = false;
};

}  // namespace quorvel::shell
