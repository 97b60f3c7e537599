/*
 * Replaces name resolution and connection routing with scripted behaviour. Resolve picks an
 * address list by counting the lookups of each host, and Route logs the endpoint it is given
 * before swapping it for a loopback one. Both share one mutex with the test's calls, which read
 * the logs as copies.
 */
#include "support/image_network.h"

#include <algorithm>

namespace quorvel::testsupport {

ImageTestNetwork::ImageTestNetwork(int httpsPort, int httpPort)
    : httpsPort_(httpsPort), httpPort_(httpPort) {}

void ImageTestNetwork::Answer(const std::string& host,
                              std::vector<std::vector<std::string>> answers) {
  std::lock_guard lock(mu_);
  answers_[host] = std::move(answers);
  // Restarts the count, so new answers begin at their first list.
  asked_[host] = 0;
}

Result<std::vector<http::IPAddress>> ImageTestNetwork::Resolve(const Context&,
                                                               const std::string& host) {
  std::lock_guard lock(mu_);
  lookups_.push_back(host);
  auto found = answers_.find(host);
  if (found == answers_.end() || found->second.empty()) {
    return Error::Message(host + ": no such test host");
  }
  std::size_t& n = asked_[host];
  // With two lists, successive lookups use index 0, 1, 1.
  const auto& answer = found->second[std::min(n, found->second.size() - 1)];
  ++n;
  std::vector<http::IPAddress> out;
  for (const auto& text : answer) {
    // Text that does not parse as an address is left out of the answer.
    if (auto address = http::IPAddress::Parse(text)) out.push_back(*address);
  }
  return out;
}

http::Endpoint ImageTestNetwork::Route(const http::Endpoint& checked) {
  std::lock_guard lock(mu_);
  connections_.push_back(checked.ToString());
  const int port = checked.port == 443 ? httpsPort_ : checked.port == 80 ? httpPort_ : 0;
  return {http::IPAddress::V4(127, 0, 0, 1), static_cast<std::uint16_t>(port)};
}

std::vector<std::string> ImageTestNetwork::Lookups() const {
  std::lock_guard lock(mu_);
  return lookups_;
}

std::vector<std::string> ImageTestNetwork::Connections() const {
  std::lock_guard lock(mu_);
  return connections_;
}

}  // namespace quorvel::testsupport
