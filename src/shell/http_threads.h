// The threads the HTTP bridge serves connections on: one per open connection,
// started on demand up to a bound, so a slow bound call or a long event stream
// never holds up another request (a fixed small pool would).
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace quorvel::shell {

class ConnectionThreads {
 public:
  explicit ConnectionThreads(std::size_t maxThreads) : maxThreads_(maxThreads) {}
  ~ConnectionThreads() { Shutdown(); }
  ConnectionThreads(const ConnectionThreads&) = delete;
  ConnectionThreads& operator=(const ConnectionThreads&) = delete;

  // Runs `job` on an idle thread, a new one while fewer than the bound exist,
  // or else as soon as one becomes idle. After Shutdown, jobs still run (they
  // own a socket that only they close) but on the calling thread.
  void Enqueue(std::function<void()> job);
  // Lets queued jobs finish and joins every thread.
  void Shutdown();

 private:
  void Work();

  const std::size_t maxThreads_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> jobs_;
  std::vector<std::thread> threads_;
  std::size_t idle_ = 0;
  bool closed_ = false;
};

}  // namespace quorvel::shell
