// The chat-completion test peer as a process, for the browser tests: serves
// TLS (test CA) and plain http on loopback, prints one JSON line with both
// origins and the CA file to trust, and runs until its standard input closes.
#include <unistd.h>

#include <iostream>
#include <nlohmann/json.hpp>

#include "support/chat_peer.h"
#include "support/test_ca.h"

int main() {
  const auto& ca = quorvel::testsupport::SharedTestCA();
  quorvel::testsupport::ChatPeer tls(true);
  quorvel::testsupport::ChatPeer plain(false);
  nlohmann::json ready = {
      {"https", tls.Origin()}, {"http", plain.Origin()}, {"caFile", ca.caFile.string()}};
  std::cout << ready.dump() << std::endl;
  char buf[256];
  while (::read(STDIN_FILENO, buf, sizeof buf) > 0) {
  }
  return 0;
}
