/*
 * Points the application's Microsoft sign-in and IMAP at local test servers, with both ports read
 * from one environment variable. Without that variable, or without a comma in it, the options stay
 * untouched.
 */
#include "e2e/native/microsoft_seam_env.h"

#include <cstdlib>
#include <string>

#include "adapters/net/connection.h"
#include "core/codes.h"
#include "support/test_authority_names.h"

namespace quorvel::testsupport {

void ApplyMicrosoftSeam(app::ApplicationOptions& options) {
  const char* ports = std::getenv("QUORVEL_TEST_MICROSOFT");
  if (ports == nullptr) return;
  const std::string text = ports;
  const auto comma = text.find(',');
  if (comma == std::string::npos) return;
  // "5001,9931" gives authority "5001", kept as text for connectTo, and imaps 9931.
  const std::string authority = text.substr(0, comma);
  const int imaps = std::atoi(text.c_str() + comma + 1);
  options.microsoft.authorityHost = kTestAuthorityHost;
  options.microsoft.clientID = kTestClientID;
  options.microsoft.connectTo = {std::string(kTestAuthorityHost) + ":443:127.0.0.1:" + authority};
  // The port is captured by value because the dialer outlives this call. Other hosts fail at once
  // instead of reaching the network.
  options.imapDial = [imaps](const Context& ctx,
                             std::string_view host) -> Result<std::unique_ptr<net::Connection>> {
    if (host != "outlook.office365.com") return Error(kConnectionFailed);
    net::DialOptions dial;
    dial.tls = true;
    // TLS checks the requested name although the connection goes to loopback.
    dial.serverName = std::string(host);
    return net::Dial(ctx, "127.0.0.1", static_cast<std::uint16_t>(imaps), dial);
  };
}

}  // namespace quorvel::testsupport
