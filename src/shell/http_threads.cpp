/*
 * Runs jobs from one queue on threads started on demand; Shutdown lets the queue drain before it
 * joins them.
 */
#include "shell/http_threads.h"

#include <utility>

namespace quorvel::shell {

void ConnectionThreads::Enqueue(std::function<void()> job) {
  {
    std::unique_lock lock(mu_);
    if (!closed_) {
      jobs_.push_back(std::move(job));
      // With one idle thread and two queued jobs, that thread cannot take both, so another starts.
      if (idle_ < jobs_.size() && threads_.size() < maxThreads_) {
        threads_.emplace_back([this] { Work(); });
      } else {
        cv_.notify_one();
      }
      return;
    }
  }
  job();
}

void ConnectionThreads::Work() {
  std::unique_lock lock(mu_);
  for (;;) {
    ++idle_;
    cv_.wait(lock, [this] { return closed_ || !jobs_.empty(); });
    --idle_;
    // The queue can be empty here only after closing, so earlier jobs still run.
    if (jobs_.empty()) return;
    auto job = std::move(jobs_.front());
    jobs_.pop_front();
    lock.unlock();
    job();
    lock.lock();
  }
}

void ConnectionThreads::Shutdown() {
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mu_);
    closed_ = true;
    threads.swap(threads_);
  }
  cv_.notify_all();
  for (auto& t : threads) t.join();
}

}  // namespace quorvel::shell
