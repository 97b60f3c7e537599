/*
 * Talks raw SMTP to a started peer and checks its reply codes, its EHLO offers and the message it
 * records. Each test dials one of the peer's two ports, reads the greeting, and then sends one
 * command at a time and reads its full reply before the next. That order matters, because a reply
 * left unread would be taken as the answer to the following command. The tests cover a full
 * delivery over implicit TLS, the STARTTLS upgrade with AUTH LOGIN, and a refused password.
 */
#include "support/smtp_peer.h"

#include <gtest/gtest.h>

#include "adapters/net/connection.h"
#include "core/crypto.h"

namespace quorvel::testsupport {
namespace {

using net::Connection;

// Returns null after recording a failure. The EXPECT here cannot stop the calling test, so each
// caller asserts on the pointer before using it.
std::unique_ptr<Connection> DialPeer(int port, bool tls) {
  net::DialOptions options;
  options.tls = tls;
  auto dialled =
      net::Dial(Context::Background(), "localhost", static_cast<std::uint16_t>(port), options);
  EXPECT_TRUE(dialled) << dialled.error().Text();
  return dialled ? std::move(*dialled) : nullptr;
}

// One SMTP reply (RFC 5321 §4.2: continuation lines have '-' after the code).
std::vector<std::string> Reply(Connection& connection) {
  std::vector<std::string> lines;
  for (;;) {
    auto line = connection.ReadLine(Context::Background(), 4096);
    EXPECT_TRUE(line) << line.error().Text();
    if (!line) return lines;
    lines.push_back(*line);
    // "250-AUTH PLAIN" has '-' at index 3, so reading goes on; "250 OK", or a line too short to
    // have a fourth character, ends the reply.
    if (line->size() < 4 || (*line)[3] != '-') return lines;
  }
}

std::vector<std::string> Say(Connection& connection, const std::string& command) {
  EXPECT_TRUE(connection.Write(Context::Background(), command + "\r\n"));
  return Reply(connection);
}

bool Offers(const std::vector<std::string>& ehlo, const std::string& keyword) {
  for (const auto& line : ehlo) {
    // Skips the three-digit code and its separator: in "250-AUTH PLAIN" the comparison starts at
    // index 4 and matches "AUTH". It is a prefix match, so parameters after the keyword do not
    // matter.
    if (line.size() > 4 && line.compare(4, keyword.size(), keyword) == 0) return true;
  }
  return false;
}

std::string PlainCredentials(const MailUser& user) {
  // The PLAIN form is an empty authorization identity, NUL, name, NUL, password. The first NUL is
  // built by count because a "\0" literal would convert to an empty string.
  std::string raw = std::string(1, '\0') + user.name + '\0' + user.password;
  return Base64Encode(raw);
}

TEST(SmtpPeer, ImplicitTLSOffersAuthAndStoresWhatItReceives) {
  auto peer = SmtpPeer::Start();
  auto connection = DialPeer(peer->tlsPort(), true);
  ASSERT_TRUE(connection);
  EXPECT_EQ(Reply(*connection).back().substr(0, 3), "220");
  auto ehlo = Say(*connection, "EHLO client.example");
  EXPECT_TRUE(Offers(ehlo, "AUTH")) << ehlo.back();
  EXPECT_EQ(Say(*connection, "MAIL FROM:<alice@example.org>").back().substr(0, 3), "530");
  auto auth = Say(*connection, "AUTH PLAIN " + PlainCredentials(peer->user("alice")));
  EXPECT_EQ(auth.back().substr(0, 3), "235") << auth.back();
  EXPECT_EQ(Say(*connection, "MAIL FROM:<alice@example.org> BODY=8BITMIME").back().substr(0, 3),
            "250");
  EXPECT_EQ(Say(*connection, "RCPT TO:<bob@example.org>").back().substr(0, 3), "250");
  EXPECT_EQ(Say(*connection, "RCPT TO:<carol@example.org>").back().substr(0, 3), "250");
  EXPECT_EQ(Say(*connection, "DATA").back().substr(0, 3), "354");
  // Say adds the last CR LF, which completes the lone "." that ends DATA. The doubled dot in
  // "..dot line" is SMTP transparency, so the recorded data below begins that line with one dot.
  EXPECT_EQ(Say(*connection, "Subject: hi\r\n\r\n..dot line\r\nbody\r\n.").back().substr(0, 3),
            "250");
  Say(*connection, "QUIT");

  auto received = peer->WaitForReceived(1, std::chrono::seconds(5));
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].from, "alice@example.org");
  EXPECT_EQ(received[0].to, (std::vector<std::string>{"bob@example.org", "carol@example.org"}));
  EXPECT_EQ(received[0].mailOptions, std::vector<std::string>{"BODY=8BITMIME"});
  EXPECT_EQ(received[0].user, "alice");
  EXPECT_TRUE(received[0].tls);
  EXPECT_EQ(received[0].data, "Subject: hi\r\n\r\n.dot line\r\nbody\r\n");
}

TEST(SmtpPeer, StartTLSPortOffersAuthOnlyAfterTheUpgrade) {
  auto peer = SmtpPeer::Start();
  auto connection = DialPeer(peer->startTLSPort(), false);
  ASSERT_TRUE(connection);
  Reply(*connection);
  auto before = Say(*connection, "EHLO client.example");
  EXPECT_TRUE(Offers(before, "STARTTLS"));
  EXPECT_FALSE(Offers(before, "AUTH"));
  EXPECT_EQ(Say(*connection, "STARTTLS").back().substr(0, 3), "220");
  auto upgraded = connection->StartTLS(Context::Background());
  ASSERT_TRUE(upgraded) << upgraded.error().Text();
  // The offers from before the upgrade no longer count, so EHLO is sent again over TLS: AUTH must
  // now appear and STARTTLS must be gone.
  auto after = Say(*connection, "EHLO client.example");
  EXPECT_TRUE(Offers(after, "AUTH"));
  EXPECT_FALSE(Offers(after, "STARTTLS"));
  // AUTH LOGIN: user name and password in separate base64 rounds.
  EXPECT_EQ(Say(*connection, "AUTH LOGIN").back().substr(0, 3), "334");
  EXPECT_EQ(Say(*connection, Base64Encode("bob")).back().substr(0, 3), "334");
  EXPECT_EQ(Say(*connection, Base64Encode(peer->user("bob").password)).back().substr(0, 3), "235");
}

TEST(SmtpPeer, WrongPasswordIsRefused) {
  auto peer = SmtpPeer::Start();
  auto connection = DialPeer(peer->tlsPort(), true);
  ASSERT_TRUE(connection);
  Reply(*connection);
  Say(*connection, "EHLO client.example");
  // The name is one the peer knows, so the 535 comes from the password alone.
  MailUser wrong{"alice", "not-the-password"};
  EXPECT_EQ(Say(*connection, "AUTH PLAIN " + PlainCredentials(wrong)).back().substr(0, 3), "535");
}

}  // namespace
}  // namespace quorvel::testsupport
