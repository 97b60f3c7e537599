/*
 * Checks that the DovecotPeer test server behaves as other tests need: its users can log in, its
 * certificate names loopback, and messages appended to an inbox show up there. Each test starts
 * its own peer and talks raw IMAP or POP3 to it through the net::Connection client. DialPeer opens
 * the connection, Line reads one line and Command runs one tagged IMAP exchange. The greeting has
 * to be read before the first command, or it would turn up among that command's reply lines.
 */
#include "support/dovecot_peer.h"

#include <gtest/gtest.h>

#include "adapters/net/connection.h"

namespace quorvel::testsupport {
namespace {

using net::Connection;

// 65,536 bytes, an upper bound for one reply line rather than an expected size.
constexpr std::size_t kMaxLine = 64 * 1024;

std::unique_ptr<Connection> DialPeer(int port, bool tls, const std::string& serverName = {}) {
  net::DialOptions options;
  options.tls = tls;
  options.serverName = serverName;
  auto dialled =
      net::Dial(Context::Background(), "127.0.0.1", static_cast<std::uint16_t>(port), options);
  EXPECT_TRUE(dialled) << dialled.error().Text();
  return dialled ? std::move(*dialled) : nullptr;
}

// Returns an empty string both for a blank line and for a failed read; the failed read is also
// recorded as a test failure.
std::string Line(Connection& connection) {
  auto line = connection.ReadLine(Context::Background(), kMaxLine);
  EXPECT_TRUE(line) << line.error().Text();
  return line ? *line : "";
}

// Sends an IMAP command and returns every line up to and including the
// tagged one.
std::vector<std::string> Command(Connection& connection, const std::string& tag,
                                 const std::string& command) {
  EXPECT_TRUE(connection.Write(Context::Background(), tag + " " + command + "\r\n"));
  std::vector<std::string> lines;
  for (;;) {
    std::string line = Line(connection);
    lines.push_back(line);
    // The space after the tag keeps tag "a" from matching a longer tag such as "ab". Stopping on
    // an empty line prevents an endless loop after a failed read, so this helper suits replies
    // without blank lines. At least one line is returned in either case, which makes back() valid
    // for callers.
    if (line.empty() || line.rfind(tag + " ", 0) == 0) return lines;
  }
}

bool Contains(const std::vector<std::string>& lines, const std::string& text) {
  for (const auto& line : lines) {
    if (line.find(text) != std::string::npos) return true;
  }
  return false;
}

// A quoted string for 7-bit text, a non-synchronising literal (RFC 7888)
// otherwise.
std::string ImapString(const std::string& text) {
  bool ascii = true;
  // The unsigned type keeps bytes from 0x80 up from turning negative. Control characters fail the
  // test too, so a text with a line break is sent as a literal.
  for (unsigned char c : text) ascii = ascii && c >= 0x20 && c < 0x7f;
  // The length counts bytes, not characters: "é" in UTF-8 gives {2+}.
  if (!ascii) return "{" + std::to_string(text.size()) + "+}\r\n" + text;
  std::string quoted = "\"";
  for (char c : text) {
    // Quotes and backslashes are the two characters that need escaping inside a quoted string, so
    // pa"s becomes "pa\"s".
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted + "\"";
}

TEST(DovecotPeer, EveryUserLogsInOverImplicitTLS) {
  auto peer = DovecotPeer::Start();
  for (const auto& user : peer->users()) {
    SCOPED_TRACE(user.name);
    auto connection = DialPeer(peer->imapsPort(), true);
    ASSERT_TRUE(connection);
    // rfind with position 0 can match at the start alone, which makes it a prefix test.
    EXPECT_EQ(Line(*connection).rfind("* OK [CAPABILITY", 0), 0u);
    auto reply = Command(*connection, "a",
                         "LOGIN " + ImapString(user.name) + " " + ImapString(user.password));
    EXPECT_EQ(reply.back().rfind("a OK", 0), 0u) << reply.back();
    Command(*connection, "b", "LOGOUT");
  }
}

TEST(DovecotPeer, WrongPasswordIsRefused) {
  auto peer = DovecotPeer::Start();
  auto connection = DialPeer(peer->imapsPort(), true);
  ASSERT_TRUE(connection);
  Line(*connection);
  // The user exists, so the password is what gets refused. The reply must be a tagged NO; BAD
  // would mean that the command itself was malformed.
  auto reply = Command(*connection, "a", "LOGIN alice \"not-the-password\"");
  EXPECT_EQ(reply.back().rfind("a NO", 0), 0u) << reply.back();
}

TEST(DovecotPeer, StartTLSUpgradesThePlainIMAPPort) {
  auto peer = DovecotPeer::Start();
  auto connection = DialPeer(peer->imapPort(), false);
  ASSERT_TRUE(connection);
  EXPECT_NE(Line(*connection).find("STARTTLS"), std::string::npos);
  auto reply = Command(*connection, "a", "STARTTLS");
  ASSERT_EQ(reply.back().rfind("a OK", 0), 0u) << reply.back();
  // The connection was dialled by address, and here the name to verify is given explicitly.
  auto upgraded = connection->StartTLS(Context::Background(), "localhost");
  ASSERT_TRUE(upgraded) << upgraded.error().Text();
  EXPECT_TRUE(connection->IsTLS());
  // Capabilities have to be asked for again, since those announced before TLS no longer hold:
  // password login is now offered and STARTTLS is gone.
  auto capability = Command(*connection, "b", "CAPABILITY");
  EXPECT_TRUE(Contains(capability, "AUTH=PLAIN"));
  EXPECT_FALSE(Contains(capability, "STARTTLS"));
  const auto& alice = peer->user("alice");
  auto login = Command(*connection, "c", "LOGIN alice " + ImapString(alice.password));
  EXPECT_EQ(login.back().rfind("c OK", 0), 0u) << login.back();
}

TEST(DovecotPeer, CertificateNamesLoopbackOnlyAndOtherNamesAreRefused) {
  auto peer = DovecotPeer::Start();
  struct Case {
    const char* host;
    // Empty checks the certificate against host; otherwise this name is expected, which the last
    // case uses to provoke a refusal.
    const char* serverName;
    bool accepted;
  };
  const Case cases[] = {
      {"127.0.0.1", "", true},
      {"[::1]", "", true},
      {"localhost", "", true},
      {"127.0.0.1", "imap.example.org", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.host) + " as " + c.serverName);
    net::DialOptions options;
    options.tls = true;
    options.serverName = c.serverName;
    auto dialled = net::Dial(Context::Background(), c.host,
                             static_cast<std::uint16_t>(peer->imapsPort()), options);
    if (c.accepted) {
      ASSERT_TRUE(dialled) << dialled.error().Text();
      EXPECT_EQ(Line(**dialled).rfind("* OK [CAPABILITY", 0), 0u);
    } else {
      ASSERT_FALSE(dialled);
      EXPECT_TRUE(dialled.error().Is(net::kCertificateInvalid)) << dialled.error().Text();
    }
  }
}

TEST(DovecotPeer, AppendedMessagesAppearInEachUsersInbox) {
  auto peer = DovecotPeer::Start();
  const std::string message =
      "From: a@example.org\r\nTo: b@example.org\r\nSubject: hello\r\n\r\nbody\r\n";
  peer->AppendToInbox("bob", message);
  // The third argument marks the message as seen, so bob has one unread and one read message.
  peer->AppendToInbox("bob", message, "S");
  // Goes to another user, so bob must still see 2 messages and not 3.
  peer->AppendToInbox("carol", message);

  auto connection = DialPeer(peer->imapsPort(), true);
  ASSERT_TRUE(connection);
  Line(*connection);
  const auto& bob = peer->user("bob");
  ASSERT_EQ(Command(*connection, "a", "LOGIN bob " + ImapString(bob.password)).back().rfind("a OK"),
            0u);
  auto selected = Command(*connection, "b", "SELECT INBOX");
  EXPECT_TRUE(Contains(selected, "* 2 EXISTS"));
  auto flags = Command(*connection, "c", "UID FETCH 1:* (FLAGS RFC822.SIZE)");
  // Two FETCH lines and the tagged one. The ASSERT also guards the indexing below.
  ASSERT_EQ(flags.size(), 3u);
  EXPECT_EQ(flags[0].find("\\Seen"), std::string::npos) << flags[0];
  EXPECT_NE(flags[1].find("\\Seen"), std::string::npos) << flags[1];
  // The message is 64 bytes long with each CRLF counted as two, so a changed line ending in
  // storage would show up as another size.
  EXPECT_NE(flags[0].find("RFC822.SIZE " + std::to_string(message.size())), std::string::npos)
      << flags[0];
}

TEST(DovecotPeer, POP3AnswersOverImplicitTLSAndSTLS) {
  auto peer = DovecotPeer::Start();
  peer->AppendToInbox("alice", "Subject: one\r\n\r\nfirst\r\n");
  auto ctx = Context::Background();
  const auto& alice = peer->user("alice");

  auto secure = DialPeer(peer->pop3sPort(), true);
  ASSERT_TRUE(secure);
  EXPECT_EQ(Line(*secure).rfind("+OK", 0), 0u);
  // Three commands go out in one write, and their replies are then read in the same order. The
  // last belongs to STAT, whose first number is the message count.
  ASSERT_TRUE(secure->Write(ctx, "USER alice\r\nPASS " + alice.password + "\r\nSTAT\r\n"));
  EXPECT_EQ(Line(*secure).rfind("+OK", 0), 0u);
  EXPECT_EQ(Line(*secure).rfind("+OK", 0), 0u);
  EXPECT_EQ(Line(*secure).rfind("+OK 1 ", 0), 0u);

  auto plain = DialPeer(peer->pop3Port(), false);
  ASSERT_TRUE(plain);
  EXPECT_EQ(Line(*plain).rfind("+OK", 0), 0u);
  ASSERT_TRUE(plain->Write(ctx, "STLS\r\n"));
  // The reply must be consumed before the upgrade, because the handshake starts right after it.
  EXPECT_EQ(Line(*plain).rfind("+OK", 0), 0u);
  auto upgraded = plain->StartTLS(ctx);
  ASSERT_TRUE(upgraded) << upgraded.error().Text();
  ASSERT_TRUE(plain->Write(ctx, "CAPA\r\n"));
  // A positive answer to CAPA shows that the session goes on over TLS. The capability lines after
  // it are left unread.
  EXPECT_EQ(Line(*plain).rfind("+OK", 0), 0u);
}

}  // namespace
}  // namespace quorvel::testsupport
