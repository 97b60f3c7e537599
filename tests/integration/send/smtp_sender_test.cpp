// The SMTP sender against the aiosmtpd peer: both TLS modes, PLAIN and
// LOGIN, a preset account through the host configuration, and every refusal
// a real server gives, each classified as not delivered.
#include <gtest/gtest.h>

#include "adapters/mime/parse.h"
#include "integration/send/smtp_delivery.h"
#include "core/codes.h"
#include "modules/outgoing/errors.h"
#include "support/smtp_peer.h"

namespace quorvel::smtp {
namespace {

using testing::CustomDelivery;
using testing::CustomSecret;
using testing::NewSender;
using testsupport::SmtpPeer;
using testsupport::SmtpPeerOptions;

// One peer serves both TLS modes, so its list of received mails grows from case to case. The body
// and the recipient list are picked to break a careless sender: dot lines, mixed line ends, a
// display name and a repeated address.
TEST(SMTPSender, DeliversOverImplicitTLSAndSTARTTLS) {
  auto peer = SmtpPeer::Start();
  const std::string password = peer->user("alice").password;
  struct Case {
    const char* name;
    int port;
    const char* security;
  } cases[] = {
      {"implicit TLS", peer->tlsPort(), "tls"},
      {"STARTTLS", peer->startTLSPort(), "starttls"},
  };
  // WaitForReceived is asked for a running total, 1 in the first case and 2 in the second, so
  // back() is the mail of the current case.
  std::size_t sent = 0;
  for (const Case& c : cases) {
    auto delivery = CustomDelivery(c.port, c.security, "alice");
    delivery.Draft.To = "Bob <bob@example.com>, carol@example.com";
    // bob stands in both To and BCC. The envelope check below expects three recipients, so the
    // duplicate must be sent only once.
    delivery.Draft.BCC = "dave@example.net, bob@example.com";
    delivery.Draft.Subject = "会议纪要";
    // A line holding a single dot would end the SMTP DATA phase early, and a line starting with a
    // dot loses one at the receiver, unless the sender doubles the leading dot. The CRLF and the
    // lone CR must both come back as one line break.
    delivery.Draft.Body = "first\r\n.\r\n..leading dots\rend";
    Error err = NewSender().Send(Context::Background(), delivery, CustomSecret(password));
    ASSERT_FALSE(err) << c.name << ": " << err.Text() << "\n" << peer->Log();
    auto received = peer->WaitForReceived(++sent, std::chrono::seconds(5));
    ASSERT_EQ(received.size(), sent) << c.name;
    const auto& mail = received.back();
    EXPECT_EQ(mail.from, "alice@example.org") << c.name;
    EXPECT_EQ(mail.to, (std::vector<std::string>{"bob@example.com", "carol@example.com",
                                                 "dave@example.net"}))
        << c.name;
    EXPECT_EQ(mail.user, "alice") << c.name;
    EXPECT_TRUE(mail.tls) << c.name;
    // A BCC recipient belongs in the envelope only. Finding dave in the message text would reveal
    // him to the others.
    EXPECT_EQ(mail.data.find("dave"), std::string::npos) << c.name;
    auto message = mime::ParseRawMessage(mail.data);
    ASSERT_TRUE(message) << c.name;
    EXPECT_EQ(message->Subject, "会议纪要") << c.name;
    EXPECT_EQ(message->Body->front(), "first\n.\n..leading dots\nend") << c.name;
  }
}

TEST(SMTPSender, UsesLoginWhenItIsTheOnlyMechanism) {
  SmtpPeerOptions options;
  // With LOGIN as the one mechanism on offer, a sender that insisted on PLAIN could not
  // authenticate.
  options.loginOnly = true;
  auto peer = SmtpPeer::Start(options);
  auto delivery = CustomDelivery(peer->tlsPort(), "tls", "bob");
  Error err =
      NewSender().Send(Context::Background(), delivery, CustomSecret(peer->user("bob").password));
  ASSERT_FALSE(err) << err.Text() << "\n" << peer->Log();
  auto received = peer->WaitForReceived(1, std::chrono::seconds(5));
  ASSERT_EQ(received.size(), 1U);
  EXPECT_EQ(received[0].user, "bob");
}

// Covers an account that names a provider instead of carrying its own server settings: the host
// comes from Hosts and the port from the sender itself.
TEST(SMTPSender, APresetAccountReachesItsConfiguredHost) {
  auto peer = SmtpPeer::Start();
  Hosts hosts;
  hosts.kakao = "localhost";
  const int port = peer->tlsPort();
  Sender sender(hosts, std::make_shared<mime::AddressListParser>(),
                [port](const Context& ctx, const Endpoint& endpoint) {
                  // The sender must ask for port 465, which the peer does not listen on. The
                  // dialler checks that, then swaps in the peer's port and leaves the rest of the
                  // endpoint as it was.
                  EXPECT_EQ(endpoint.port, "465");
                  Endpoint loopback = endpoint;
                  loopback.port = std::to_string(port);
                  return dialServer(ctx, loopback);
                });
  auto delivery = CustomDelivery(0, "tls", "");
  delivery.Account.Provider = "kakao";
  delivery.Account.Email = "alice@kakao.com";
  // Dropping the custom settings also drops the port 0 given above, leaving only the provider to
  // choose the server.
  delivery.Custom.reset();
  Error err = sender.Send(Context::Background(), delivery, peer->user("alice").password);
  ASSERT_FALSE(err) << err.Text() << "\n" << peer->Log();
  auto received = peer->WaitForReceived(1, std::chrono::seconds(5));
  ASSERT_EQ(received.size(), 1U);
  // The peer sees the login name alice, the part before the @, while the envelope sender stays the
  // full address.
  EXPECT_EQ(received[0].user, "alice");
  EXPECT_EQ(received[0].from, "alice@kakao.com");
}

SmtpPeerOptions Options(std::string refuseRecipients, std::string dataReply) {
  SmtpPeerOptions options;
  options.refuseRecipients = std::move(refuseRecipients);
  options.dataReply = std::move(dataReply);
  return options;
}

// Each row is refused at a different stage: at login, at a recipient, or at the reply after the
// message data. None may be reported as uncertain, because the server gave a definite no.
TEST(SMTPSender, RefusalsBeforeAndAtTheFinalReplyAreNotDeliveries) {
  struct Case {
    const char* name;
    SmtpPeerOptions options;
    std::string password;  // empty: the right one
    std::string to;
    const Code* want;
    int wantReply;
  } cases[] = {
      {"wrong password", Options("", ""), "wrong-password", "bob@example.com",
       &kAuthFailed, 535},
      {"recipient refused", Options("^refused@", ""), "", "bob@example.com, refused@example.com",
       &outgoing::kSendRejected, 550},
      {"message too large", Options("", "552 5.3.4 Message too big"), "", "bob@example.com",
       &outgoing::kSendRejected, 552},
      {"try again later", Options("", "451 4.3.0 Try later"), "", "bob@example.com",
       &outgoing::kSendRejected, 451},
  };
  for (const Case& c : cases) {
    // The refusals are set when the peer starts, so each case needs its own. That also makes the
    // empty Received() check below independent of earlier cases.
    auto peer = SmtpPeer::Start(c.options);
    auto delivery = CustomDelivery(peer->tlsPort(), "tls", "alice");
    delivery.Draft.To = c.to;
    const std::string password = c.password.empty() ? peer->user("alice").password : c.password;
    Error err = NewSender().Send(Context::Background(), delivery, CustomSecret(password));
    ASSERT_TRUE(err) << c.name;
    EXPECT_TRUE(err.Is(*c.want)) << c.name << ": " << err.Text();
    EXPECT_FALSE(err.Is(outgoing::kSendUncertain)) << c.name;
    // 451 is a temporary refusal and 552 a permanent one, yet both map to kSendRejected; the reply
    // code is what still tells them apart.
    EXPECT_EQ(ReplyCode(err), c.wantReply) << c.name << ": " << err.Text();
    // In the recipient case bob is acceptable, but one refused address must stop the mail for him
    // too.
    EXPECT_TRUE(peer->Received().empty()) << c.name;
  }
}

TEST(SMTPSender, AServerWithoutSTARTTLSGetsNoCredential) {
  auto peer = SmtpPeer::Start();
  auto delivery = CustomDelivery(peer->plainPort(), "starttls", "alice");
  Error err =
      NewSender().Send(Context::Background(), delivery, CustomSecret(peer->user("alice").password));
  EXPECT_TRUE(err.Is(kConnectionFailed)) << err.Text();
  // The single connection shows that the sender did reach the server and did not try again; the
  // zero attempts show that it gave up before logging in.
  EXPECT_EQ(peer->Connections(), 1);
  EXPECT_EQ(peer->AuthAttempts(), 0);
  EXPECT_TRUE(peer->Received().empty());
}

TEST(SMTPSender, CheckConnectsAuthenticatesAndQuits) {
  auto peer = SmtpPeer::Start();
  auto delivery = CustomDelivery(peer->startTLSPort(), "starttls", "alice");
  accounts::Profile profile;
  profile.Provider = "custom";
  profile.Email = "alice@example.org";
  profile.Custom = delivery.Custom;
  auto sender = NewSender();
  EXPECT_FALSE(
      sender.Check(Context::Background(), profile, CustomSecret(peer->user("alice").password)));
  EXPECT_TRUE(sender.Check(Context::Background(), profile, CustomSecret("not-it"))
                  .Is(kAuthFailed));
  // This secret holds no password, so Check must fail before it dials. The count of two
  // connections below, one for each earlier call, depends on that.
  EXPECT_TRUE(
      sender.Check(Context::Background(), profile, "{}").Is(kCredentialUnavailable));
  EXPECT_EQ(peer->Connections(), 2);
  EXPECT_TRUE(peer->Received().empty());
}

}  // namespace
}  // namespace quorvel::smtp
