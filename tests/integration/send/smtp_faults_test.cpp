// The SMTP sender against scripted servers, for what a real server will not
// do on request: drops and lost or unreadable replies at each step, a stall
// past the deadline, a server without STARTTLS, plaintext injected before the
// TLS handshake, and capabilities that change across STARTTLS. Before the
// terminating dot a failure means "not delivered"; from the dot on, "maybe".
#include <gtest/gtest.h>

#include <mutex>

#include "integration/send/smtp_delivery.h"
#include "core/codes.h"
#include "modules/outgoing/errors.h"
#include "support/scripted_server.h"
#include "support/test_ca.h"

namespace quorvel::smtp {
namespace {

using testing::CustomDelivery;
using testing::CustomSecret;
using testing::NewSender;
using testsupport::ScriptedPeer;
using testsupport::ScriptedServer;
using testsupport::SharedTestCA;

// The lines a script received, in order, for the test to inspect.
class Transcript {
 public:
  std::string Read(ScriptedPeer& peer) {
    std::string line = peer.ReadLine();
    std::lock_guard lock(mu_);
    lines_.push_back(line);
    return line;
  }
  std::vector<std::string> Lines() const {
    std::lock_guard lock(mu_);
    return lines_;
  }
  bool Any(std::string_view prefix) const {
    for (const std::string& line : Lines()) {
      if (line.rfind(prefix, 0) == 0) return true;
    }
    return false;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> lines_;
};

attachments::File Named(std::string name) {
  attachments::File file;
  file.Name = std::move(name);
  return file;
}

enum class After {
  kDropAtRecipient,  // the connection ends when RCPT TO arrives
  kDropInBody,       // the connection ends while the message streams in
  kDropAfterDot,     // the dot arrives, then the connection ends
  kGarbageAfterDot,  // the dot arrives, then a line that is no reply
  kSilentAfterDot,   // the dot arrives and nothing answers it
};

TEST(SMTPFaults, EachStepDecidesWhetherTheMessageMayHaveBeenDelivered) {
  SharedTestCA();
  struct Case {
    const char* name;
    After after;
    std::chrono::milliseconds callerBound;
    const Code* want;
    bool uncertain;
  } cases[] = {
      {"drop at RCPT", After::kDropAtRecipient, std::chrono::seconds(10), &outgoing::kSendRejected,
       false},
      {"drop while the body is written", After::kDropInBody, std::chrono::seconds(10),
       &kConnectionFailed, false},
      {"drop after the dot", After::kDropAfterDot, std::chrono::seconds(10),
       &outgoing::kSendUncertain, true},
      {"unreadable reply after the dot", After::kGarbageAfterDot, std::chrono::seconds(10),
       &outgoing::kSendUncertain, true},
      {"deadline after the dot", After::kSilentAfterDot, std::chrono::milliseconds(1500),
       &outgoing::kSendUncertain, true},
  };
  for (const Case& c : cases) {
    Transcript transcript;
    ScriptedServer server([&transcript, after = c.after](ScriptedPeer& peer) {
      const auto& ca = SharedTestCA();
      if (!peer.StartTLS(ca.certFile, ca.keyFile)) return;
      peer.Send("220 scripted ESMTP\r\n");
      for (const char* reply :
           {"250-scripted\r\n250 AUTH PLAIN LOGIN\r\n", "235 2.7.0 ok\r\n", "250 2.1.0 ok\r\n"}) {
        transcript.Read(peer);
        peer.Send(reply);
      }
      transcript.Read(peer);
      if (after == After::kDropAtRecipient) return peer.Shutdown();
      peer.Send("250 2.1.5 ok\r\n");
      transcript.Read(peer);
      peer.Send("354 go ahead\r\n");
      if (after == After::kDropInBody) {
        for (int i = 0; i < 3; ++i) peer.ReadLine();
        return peer.Shutdown();
      }
      for (std::string line = peer.ReadLine(); line != ".\r\n"; line = peer.ReadLine()) {
        if (line.empty()) return;
      }
      switch (after) {
        case After::kDropAfterDot:
          return peer.Shutdown();
        case After::kGarbageAfterDot:
          peer.Send("this is no reply\r\n");
          break;
        default:
          break;
      }
      peer.ReadLine();
    });
    auto delivery = CustomDelivery(server.port(), "tls", "alice");
    if (c.after == After::kDropInBody) {
      // Large enough that a drop in the body cannot hide in socket buffers.
      delivery.Attachments = {{Named("big.bin"), std::string(8 << 20, 'x')}};
    }
    auto [ctx, cancel] = WithTimeout(Context::Background(), c.callerBound);
    Error err = NewSender().Send(ctx, delivery, CustomSecret("pw"));
    cancel();
    ASSERT_TRUE(err) << c.name;
    EXPECT_TRUE(err.Is(*c.want)) << c.name << ": " << err.Text();
    EXPECT_EQ(err.Is(outgoing::kSendUncertain), c.uncertain) << c.name << ": " << err.Text();
    if (c.after == After::kDropAtRecipient) {
      EXPECT_FALSE(transcript.Any("DATA")) << c.name;
    }
    if (c.after == After::kSilentAfterDot) {
      EXPECT_TRUE(err.Is(DeadlineExceeded)) << c.name;
    }
  }
}

// A plain listener that offers STARTTLS (or not), advertising one AUTH list
// before the upgrade and another after it.
ScriptedServer::Script UpgradingServer(Transcript& transcript, bool offerSTARTTLS,
                                       std::string injected) {
  return [&transcript, offerSTARTTLS, injected](ScriptedPeer& peer) {
    peer.Send("220 scripted ESMTP\r\n");
    transcript.Read(peer);
    peer.Send(offerSTARTTLS ? "250-scripted\r\n250-STARTTLS\r\n250 AUTH LOGIN\r\n"
                            : "250-scripted\r\n250 AUTH PLAIN LOGIN\r\n");
    if (transcript.Read(peer) != "STARTTLS\r\n") return;
    // The injection travels with the go-ahead, before any TLS byte.
    peer.Send("220 Ready to start TLS\r\n" + injected);
    const auto& ca = SharedTestCA();
    if (!peer.StartTLS(ca.certFile, ca.keyFile)) return;
    transcript.Read(peer);
    peer.Send("250-scripted\r\n250 AUTH PLAIN\r\n");
    for (const char* reply :
         {"235 2.7.0 ok\r\n", "250 2.1.0 ok\r\n", "250 2.1.5 ok\r\n", "354 go ahead\r\n"}) {
      transcript.Read(peer);
      peer.Send(reply);
    }
    for (std::string line = peer.ReadLine(); line != ".\r\n"; line = peer.ReadLine()) {
      if (line.empty()) return;
    }
    peer.Send("250 2.0.0 queued\r\n");
    peer.ReadLine();
  };
}

TEST(SMTPFaults, STARTTLSIsRequiredAndForgetsEverythingSeenBeforeIt) {
  SharedTestCA();
  {
    Transcript transcript;
    ScriptedServer server(UpgradingServer(transcript, false, ""));
    Error err =
        NewSender().Send(Context::Background(), CustomDelivery(server.port(), "starttls", "alice"),
                         CustomSecret("pw"));
    EXPECT_TRUE(err.Is(kConnectionFailed)) << err.Text();
    EXPECT_FALSE(transcript.Any("AUTH"));
    EXPECT_FALSE(transcript.Any("MAIL"));
  }
  {
    Transcript transcript;
    ScriptedServer server(
        UpgradingServer(transcript, true, "250-injected\r\n250 AUTH LOGIN XOAUTH2\r\n"));
    Error err =
        NewSender().Send(Context::Background(), CustomDelivery(server.port(), "starttls", "alice"),
                         CustomSecret("pw"));
    ASSERT_FALSE(err) << err.Text();
    const auto lines = transcript.Lines();
    ASSERT_GE(lines.size(), 4U);
    EXPECT_EQ(lines[0], "EHLO quorvel.local\r\n");
    EXPECT_EQ(lines[1], "STARTTLS\r\n");
    // The first line over TLS is EHLO again; AUTH uses the list seen over TLS.
    EXPECT_EQ(lines[2], "EHLO quorvel.local\r\n");
    EXPECT_EQ(lines[3].rfind("AUTH PLAIN ", 0), 0U) << lines[3];
  }
}

TEST(SMTPFaults, MicrosoftNeedsXOAUTH2) {
  SharedTestCA();
  Transcript transcript;
  ScriptedServer server(UpgradingServer(transcript, true, ""));
  Hosts hosts;
  hosts.microsoftBusiness = "localhost";
  const int port = server.port();
  Sender sender(hosts, std::make_shared<mime::AddressListParser>(),
                [port](const Context& ctx, const Endpoint& endpoint) {
                  Endpoint loopback = endpoint;
                  loopback.port = std::to_string(port);
                  return dialServer(ctx, loopback);
                });
  auto delivery = CustomDelivery(0, "tls", "");
  delivery.Account.Provider = "microsoft";
  delivery.Account.Email = "alice@contoso.com";
  delivery.Custom.reset();
  Error err = sender.Send(Context::Background(), delivery, "access-token");
  EXPECT_TRUE(err.Is(kMicrosoftSMTPDenied)) << err.Text();
  EXPECT_FALSE(transcript.Any("AUTH"));
}

}  // namespace
}  // namespace quorvel::smtp
