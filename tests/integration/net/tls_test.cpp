/*
 * Checks the TLS side of Dial and Connection with certificates made for the test run: which names
 * and issuers are accepted, how a plain connection is upgraded, and how a blocked read or
 * handshake ends. The fixture creates a CA and puts it in the trust settings, and scripted peers
 * present its certificate or, in one test, that of a CA left out of them. Refusals must surface as
 * kCertificateInvalid, cancels as Canceled and an expired dial timeout as DeadlineExceeded.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "adapters/net/connection.h"
#include "support/process.h"
#include "support/scripted_server.h"
#include "support/test_ca.h"

namespace quorvel::net {
namespace {

using namespace std::chrono_literals;
using testsupport::ScriptedPeer;
using testsupport::ScriptedServer;

// Member order matters: the CA is written into dir_, and trust_ needs the CA file, so each member
// depends on the one before it. They are destroyed in reverse, so the directory goes last.
class TLS : public ::testing::Test {
 protected:
  testsupport::TempDir dir_;
  testsupport::TestCA ca_ = testsupport::MakeTestCA(dir_.path());
  testsupport::TrustTestCA trust_{ca_.caFile};

  // Accepts TLS at once, greets, then echoes lines until the client leaves.
  ScriptedServer::Script ImplicitTLS() {
    // Captures this, so a server running the script must end before the fixture does. Servers
    // local to a test body meet that rule.
    return [this](ScriptedPeer& peer) {
      // The handshake also fails here when the client rejects the certificate, so the script
      // leaves quietly and the client side does the checking.
      if (!peer.StartTLS(ca_.certFile, ca_.keyFile)) return;
      peer.Send("* OK secure\r\n");
      // Lines are echoed with their terminator, and an empty result means that the client has
      // left.
      for (std::string line; !(line = peer.ReadLine()).empty();) peer.Send(line);
    };
  }
};

TEST_F(TLS, VerifiesNamesAndAddressesOfTheCertificate) {
  struct Case {
    const char* name;
    const char* host;
    const char* serverName;
    bool ipv6;
    bool accepted;
  };
  const Case cases[] = {
      {"host name in the certificate", "localhost", "", false, true},
      {"IPv4 literal in the certificate", "127.0.0.1", "", false, true},
      {"IPv6 literal in the certificate", "[::1]", "", true, true},
      {"another host name", "127.0.0.1", "imap.example.org", false, false},
      {"another IP address", "127.0.0.1", "127.0.0.2", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server(ImplicitTLS(), c.ipv6);
    DialOptions options;
    options.tls = true;
    options.serverName = c.serverName;
    auto dialled =
        Dial(Context::Background(), c.host, static_cast<std::uint16_t>(server.port()), options);
    // A refused certificate must fail Dial itself, so the caller gets no connection to read from.
    if (!c.accepted) {
      ASSERT_FALSE(dialled);
      EXPECT_TRUE(dialled.error().Is(kCertificateInvalid)) << dialled.error().Text();
      continue;
    }
    ASSERT_TRUE(dialled) << dialled.error().Text();
    auto greeting = (*dialled)->ReadLine(Context::Background(), 100);
    ASSERT_TRUE(greeting) << greeting.error().Text();
    EXPECT_EQ(*greeting, "* OK secure");
    EXPECT_TRUE((*dialled)->IsTLS());
  }
}

TEST_F(TLS, CertificateFromAnUntrustedAuthorityIsRefused) {
  testsupport::TempDir other;
  // Made by the same helper as the trusted CA but not handed to trust_, so the issuer is what
  // differs when the client dials the same "localhost".
  auto stranger = testsupport::MakeTestCA(other.path());
  ScriptedServer server(
      [&stranger](ScriptedPeer& peer) { peer.StartTLS(stranger.certFile, stranger.keyFile); });
  DialOptions options;
  options.tls = true;
  auto dialled =
      Dial(Context::Background(), "localhost", static_cast<std::uint16_t>(server.port()), options);
  ASSERT_FALSE(dialled);
  EXPECT_TRUE(dialled.error().Is(kCertificateInvalid)) << dialled.error().Text();
}

TEST_F(TLS, StartTLSDiscardsBytesSentBeforeTheHandshake) {
  ScriptedServer server([this](ScriptedPeer& peer) {
    peer.Send("* OK plain\r\n");
    if (peer.ReadLine() != "a STARTTLS\r\n") return;
    // A man in the middle appends a forged response to the plain-text OK.
    peer.Send("a OK begin TLS\r\n* CAPABILITY IMAP4rev1 AUTH=PLAIN forged\r\n");
    // The handshake follows directly on the plain text, so the second plain line has no proper
    // place in the session.
    if (!peer.StartTLS(ca_.certFile, ca_.keyFile)) return;
    peer.Send("* CAPABILITY IMAP4rev1 genuine\r\n");
    // Keeps the connection open until the client is done.
    peer.ReadLine();
  });
  auto dialled =
      Dial(Context::Background(), "localhost", static_cast<std::uint16_t>(server.port()));
  ASSERT_TRUE(dialled) << dialled.error().Text();
  auto& connection = **dialled;
  auto ctx = Context::Background();
  ASSERT_TRUE(connection.ReadLine(ctx, 100));
  ASSERT_TRUE(connection.Write(ctx, "a STARTTLS\r\n"));
  auto ok = connection.ReadLine(ctx, 100);
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, "a OK begin TLS");
  // Both lines may have arrived in one segment; wait until the forged one is
  // surely buffered or in the socket before upgrading.
  std::this_thread::sleep_for(50ms);
  auto upgraded = connection.StartTLS(ctx);
  ASSERT_TRUE(upgraded) << upgraded.error().Text();
  // Checked before the next read, while a leftover plain-text byte would still be in the buffer.
  EXPECT_EQ(connection.Buffered(), 0u);
  auto capability = connection.ReadLine(ctx, 100);
  ASSERT_TRUE(capability) << capability.error().Text();
  // If the forged line had survived the upgrade, it would be read first and returned here in place
  // of the genuine one.
  EXPECT_EQ(*capability, "* CAPABILITY IMAP4rev1 genuine");
}

TEST_F(TLS, CancelEndsABlockedTLSRead) {
  ScriptedServer server(ImplicitTLS());
  DialOptions options;
  options.tls = true;
  auto dialled =
      Dial(Context::Background(), "localhost", static_cast<std::uint16_t>(server.port()), options);
  ASSERT_TRUE(dialled) << dialled.error().Text();
  auto& connection = **dialled;
  // Takes the greeting off the stream. The peer then sends nothing until it gets a line to echo,
  // so the next read blocks.
  ASSERT_TRUE(connection.ReadLine(Context::Background(), 100));
  auto [ctx, cancel] = WithCancel(Context::Background());
  // The pause lets the main thread enter the TLS read first, and the copy of cancel is needed
  // because a structured binding cannot be captured directly.
  std::thread canceller([cancel = cancel] {
    std::this_thread::sleep_for(100ms);
    cancel();
  });
  auto line = connection.ReadLine(ctx, 100);
  canceller.join();
  ASSERT_FALSE(line);
  EXPECT_TRUE(line.error().Is(Canceled)) << line.error().Text();
}

TEST_F(TLS, HandshakeWithAPeerThatNeverAnswersEndsAtTheDialBound) {
  // Accepts the connection and reads what arrives but sends nothing, so the client waits for its
  // half of the handshake.
  ScriptedServer server([](ScriptedPeer& peer) {
    while (!peer.ReadLine().empty()) {
    }
  });
  DialOptions options;
  options.tls = true;
  // The context passed to Dial has no deadline, so DeadlineExceeded can come from this timeout
  // alone. It must therefore cover the handshake as well as the TCP connect.
  options.timeout = 200ms;
  auto dialled =
      Dial(Context::Background(), "localhost", static_cast<std::uint16_t>(server.port()), options);
  ASSERT_FALSE(dialled);
  EXPECT_TRUE(dialled.error().Is(DeadlineExceeded)) << dialled.error().Text();
}

}  // namespace
}  // namespace quorvel::net
