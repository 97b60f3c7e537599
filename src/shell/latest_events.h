// Events whose newer payload supersedes an older one (a stream of partial
// results): while one is waiting for delivery under a name, a newer payload
// takes its place instead of queueing behind it.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace quorvel::shell {

class LatestEvents {
 public:
  // Keeps `payloadJson` as the one waiting under `name`. True when nothing
  // was waiting, so the caller must schedule one delivery (which calls Take).
  bool Offer(std::string_view name, std::string payloadJson);
  // The payload waiting under `name`, now delivered.
  std::optional<std::string> Take(const std::string& name);

 private:
  std::mutex mu_;
  std::map<std::string, std::string, std::less<>> waiting_;
};

}  // namespace quorvel::shell
