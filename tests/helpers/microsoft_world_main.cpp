// The Microsoft world of the browser tests as a process: the test authority
// and a Dovecot that takes XOAUTH2 tokens for alice@outlook.com (one message
// in her inbox), both with the test CA. Prints one JSON line with their ports
// and the CA file to trust, and runs until its standard input closes.
#include <unistd.h>

#include <iostream>
#include <nlohmann/json.hpp>

#include "support/dovecot_peer.h"
#include "support/test_authority.h"
#include "support/test_ca.h"

int main() {
  using namespace quorvel::testsupport;
  const auto& ca = SharedTestCA();
  TestAuthority authority;
  DovecotOptions options;
  options.oauth2IntrospectionURL = authority.IntrospectionURL();
  options.oauthUsers = {"alice@outlook.com"};
  auto dovecot = DovecotPeer::Start(options);
  dovecot->AppendToInbox(
      "alice@outlook.com",
      "From: Bob <bob@example.com>\r\nTo: alice@outlook.com\r\n"
      "Subject: Welcome to Outlook\r\nMessage-ID: <welcome@example.com>\r\n"
      "Date: Mon, 21 Dec 2026 09:00:00 +0000\r\n\r\nSigned in with a token.\r\n");
  nlohmann::json ready = {{"authorityPort", authority.port()},
                          {"imapsPort", dovecot->imapsPort()},
                          {"caFile", ca.caFile.string()}};
  std::cout << ready.dump() << std::endl;
  char buf[256];
  while (::read(STDIN_FILENO, buf, sizeof buf) > 0) {
  }
  return 0;
}
