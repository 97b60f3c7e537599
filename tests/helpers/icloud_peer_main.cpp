// The test iCloud service as a process, for the browser tests: serves TLS
// with the test CA on loopback with one alias listed, prints one JSON line
// with its port, the CA file to trust and the cookies a user would paste,
// and runs until its standard input closes.
#include <unistd.h>

#include <iostream>
#include <nlohmann/json.hpp>

#include "support/icloud_peer.h"
#include "support/test_ca.h"

int main() {
  const auto& ca = quorvel::testsupport::SharedTestCA();
  quorvel::testsupport::ICloudPeer peer;
  peer.SetAliases({{"first@icloud.com", "alias-first", "第一个", true, ""}});
  nlohmann::json ready = {
      {"port", peer.port()}, {"caFile", ca.caFile.string()}, {"cookieText", peer.CookieText()}};
  std::cout << ready.dump() << std::endl;
  char buf[256];
  while (::read(STDIN_FILENO, buf, sizeof buf) > 0) {
  }
  return 0;
}
