/*
 * Formats events as server-sent event records and fans them out to one queue per reader. Publish
 * builds the record once and puts it in each open stream's queue; Next hands a reader what has
 * gathered there. Where both locks are needed, the stream list's is taken before the stream's own.
 * Closing is final, for a stream as for the whole set.
 */
#include "shell/http_events.h"

#include <algorithm>

namespace quorvel::shell {
std::optional<std::string> EventRecord(std::string_view name, std::string_view payloadJson) {
  if (name.empty() || name.find_first_of("\r\n") != std::string_view::npos) return std::nullopt;
  std::string record = "event: ";
  record += name;
  record += '\n';
  if (payloadJson.empty()) payloadJson = "null";
  std::size_t start = 0;
  // The bound is inclusive so a trailing line break still yields its empty last line: "a\n" gives
  // "data: a" and "data: ".
  while (start <= payloadJson.size()) {
    std::size_t end = payloadJson.find_first_of("\r\n", start);
    if (end == std::string_view::npos) end = payloadJson.size();
    record += "data: ";
    record += payloadJson.substr(start, end - start);
    record += '\n';
    if (end == payloadJson.size()) break;
    start = end + 1;
    // CR followed by LF is one break, so "a\r\nb" gives two data lines, not three.
    if (payloadJson[end] == '\r' && start < payloadJson.size() && payloadJson[start] == '\n') {
      ++start;
    }
  }
  record += '\n';
  return record;
}

std::vector<std::string> EventStreams::Stream::Next(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  cv_.wait_for(lock, timeout, [this] { return closed_ || !records_.empty(); });
  // Ending a stream drops whatever is still queued.
  if (closed_) return {};
  std::vector<std::string> out;
  out.reserve(records_.size());
  for (Queued& q : records_) out.push_back(std::move(q.record));
  records_.clear();
  return out;
}

void EventStreams::Stream::End() {
  {
    std::lock_guard lock(mu_);
    closed_ = true;
  }
  cv_.notify_all();
}

bool EventStreams::Stream::open() const {
  std::lock_guard lock(mu_);
  return !closed_;
}

std::shared_ptr<EventStreams::Stream> EventStreams::Open() {
  auto stream = std::make_shared<Stream>();
  std::lock_guard lock(mu_);
  if (closed_) {
    // After CloseAll the caller still gets a stream, but one that has already ended.
    stream->closed_ = true;
  } else {
    streams_.push_back(stream);
  }
  return stream;
}

void EventStreams::Close(const std::shared_ptr<Stream>& stream) {
  {
    std::lock_guard lock(mu_);
    streams_.erase(std::remove(streams_.begin(), streams_.end(), stream), streams_.end());
  }
  stream->End();
}

void EventStreams::CloseAll() {
  std::vector<std::shared_ptr<Stream>> streams;
  {
    std::lock_guard lock(mu_);
    closed_ = true;
    streams.swap(streams_);
  }
  for (auto& s : streams) s->End();
}

void EventStreams::Publish(std::string_view name, std::string_view payloadJson, bool latest) {
  auto record = EventRecord(name, payloadJson);
  if (!record) return;
  std::vector<std::shared_ptr<Stream>> overflowed;
  {
    std::lock_guard lock(mu_);
    for (auto& s : streams_) {
      std::lock_guard streamLock(s->mu_);
      // A replaced record keeps its place in the queue. This is tried before the size check, so a
      // full queue can still take a newer latest value.
      auto queued = std::find_if(s->records_.begin(), s->records_.end(), [&](const auto& q) {
        return latest && q.latest && q.name == name;
      });
      if (queued != s->records_.end()) {
        queued->record = *record;
      } else if (s->records_.size() >= kMaxQueuedRecords) {
        s->closed_ = true;
        overflowed.push_back(s);
      } else {
        s->records_.push_back({std::string(name), latest, *record});
      }
      s->cv_.notify_all();
    }
  }
  // Close locks mu_ and erases from streams_, so it must wait until the loop and its lock are
  // done.
  for (auto& s : overflowed) Close(s);
}

bool EventStreams::Connected() {
  std::lock_guard lock(mu_);
  return !streams_.empty();
}

}  // namespace quorvel::shell
