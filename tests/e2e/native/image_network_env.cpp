/*
 * Builds the image loader's test network from two environment variables, one giving ports and the
 * other the addresses for host names. Split cuts up both, and malformed host entries are passed
 * over.
 */
#include "e2e/native/image_network_env.h"

#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "support/image_network.h"

namespace quorvel::testsupport {
namespace {

// Keeps empty pieces in the middle but not at the end: "a,,b" gives "a", "", "b", while "a," gives
// just "a" and an empty text gives nothing.
std::vector<std::string> Split(std::string_view text, char separator) {
  std::vector<std::string> out;
  while (!text.empty()) {
    const auto at = text.find(separator);
    out.emplace_back(text.substr(0, at));
    if (at == std::string_view::npos) break;
    text.remove_prefix(at + 1);
  }
  return out;
}

}  // namespace

std::shared_ptr<images::Network> ImageNetworkFromEnvironment() {
  const char* server = std::getenv("QUORVEL_TEST_IMAGE_SERVER");
  if (server == nullptr) return nullptr;
  const auto ports = Split(server, ',');
  // A missing or empty port becomes 0, so "8443" means https 8443 and http 0.
  const int https = ports.size() > 0 && !ports[0].empty() ? std::atoi(ports[0].c_str()) : 0;
  const int http = ports.size() > 1 && !ports[1].empty() ? std::atoi(ports[1].c_str()) : 0;
  auto network = std::make_shared<ImageTestNetwork>(https, http);
  const char* hosts = std::getenv("QUORVEL_TEST_IMAGE_HOSTS");
  for (const auto& entry : Split(hosts != nullptr ? hosts : "", ';')) {
    const auto equals = entry.find('=');
    if (equals == std::string::npos) continue;
    network->Answer(entry.substr(0, equals),
                    {Split(std::string_view(entry).substr(equals + 1), ',')});
  }
  return network;
}

}  // namespace quorvel::testsupport
