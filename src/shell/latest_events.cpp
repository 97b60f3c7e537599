/*
 * A mutex-guarded map keeps one payload per name: Offer fills or overwrites the slot and Take
 * empties it, after which the next Offer reports true again.
 */
#include "shell/latest_events.h"

namespace quorvel::shell {

bool LatestEvents::Offer(std::string_view name, std::string payloadJson) {
  std::lock_guard lock(mu_);
  auto found = waiting_.find(name);
  if (found != waiting_.end()) {
    // The delivery already scheduled will pick this one up.
    found->second = std::move(payloadJson);
    return false;
  }
  waiting_.emplace(std::string(name), std::move(payloadJson));
  return true;
}

std::optional<std::string> LatestEvents::Take(const std::string& name) {
  std::lock_guard lock(mu_);
  auto found = waiting_.find(name);
  if (found == waiting_.end()) return std::nullopt;
  std::string payload = std::move(found->second);
  waiting_.erase(found);
  return payload;
}

}  // namespace quorvel::shell
