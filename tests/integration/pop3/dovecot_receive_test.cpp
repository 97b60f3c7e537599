// The POP3 receiver against Dovecot's POP3 server, on implicit TLS and with
// STLS: runs of 50 with stable local numbers, nothing ever deleted on the
// server, and a message removed locally delivered again under its number.
#include <gtest/gtest.h>

#include <filesystem>
#include <numeric>
#include <set>

#include "core/codes.h"
#include "integration/pop3/pop3_harness.h"
#include "support/dovecot_peer.h"

namespace quorvel::pop3 {
namespace {

using testing::POP3Harness;

class DovecotPOP3Test : public ::testing::Test {
 protected:
  // One server serves the whole suite. release() moves ownership to the static pointer, and
  // TearDownTestSuite deletes it, so tests must not free it or leave it changed for a user another
  // test relies on.
  static void SetUpTestSuite() { dovecot = testsupport::DovecotPeer::Start().release(); }
  static void TearDownTestSuite() {
    delete dovecot;
    dovecot = nullptr;
  }

  // The number appears in the subject, the Message-ID and the body, so each message is distinct
  // and the set of subjects can show that none was lost or repeated.
  static std::string Message(int n) {
    return "From: Sender <sender@example.com>\r\nTo: x@example.org\r\nSubject: Message " +
           std::to_string(n) + "\r\nMessage-ID: <m" + std::to_string(n) +
           "@example.com>\r\n\r\nBody " + std::to_string(n) + "\r\n";
  }

  // Counts both folders because a Maildir server moves messages from new to cur once it has seen
  // them. The sum stays the same through such a move and drops only if a message is removed.
  static std::size_t OnServer(const std::string& user) {
    std::size_t files = 0;
    for (const char* sub : {"new", "cur"}) {
      for (const auto& entry :
           std::filesystem::directory_iterator(dovecot->MaildirOf(user) / sub)) {
        files += entry.is_regular_file() ? 1 : 0;
      }
    }
    return files;
  }

  static testsupport::DovecotPeer* dovecot;
};

testsupport::DovecotPeer* DovecotPOP3Test::dovecot = nullptr;

std::vector<std::string> InboxIDs(int from, int to) {
  std::vector<std::string> ids;
  for (int i = from; i <= to; ++i) ids.push_back("inbox-1-" + std::to_string(i));
  // Sorted as text to match the ORDER BY of StoredIDs: "inbox-1-10" comes before "inbox-1-2", so
  // numeric order would not compare equal.
  std::sort(ids.begin(), ids.end());
  return ids;
}

TEST_F(DovecotPOP3Test, RunsOfFiftyWithStableIdentifiersAndNothingDeleted) {
  // Each case has its own user, so its maildrop holds just the 120 messages appended for it and
  // the counts of one case do not leak into the other.
  struct Case {
    const char* user;
    const char* security;
    int port;
  } cases[] = {
      {"alice", "tls", dovecot->pop3sPort()},
      {"bob", "starttls", dovecot->pop3Port()},
  };
  for (const auto& c : cases) {
    for (int i = 1; i <= 120; ++i) dovecot->AppendToInbox(c.user, Message(i));
    // A new harness means a new empty store, so local numbers start at 1 again for each case.
    POP3Harness h;
    Receiver receiver = h.NewReceiver();
    auto profile = h.Profile(c.port, c.security, c.user);
    const std::string secret = POP3Harness::Secret(dovecot->user(c.user).password);

    ASSERT_FALSE(receiver.Check(h.ctx, profile, secret)) << c.security;
    std::vector<accounts::ReceiveResult> results;
    std::vector<std::uint32_t> uids;
    std::set<std::string> subjects;
    // With 120 messages and runs of 50, four runs give 50, 50, 20 and 0. The flag is true while
    // mail is left over, and the fourth run shows that nothing is delivered twice.
    for (int run = 0; run < 4; ++run) {
      auto got = h.Receive(receiver, profile, secret);
      ASSERT_FALSE(got.outcome.Err) << c.security << ": " << got.outcome.Err.Text();
      results.push_back(got.outcome.Result);
      for (const auto& incoming : got.delivered) {
        EXPECT_EQ(incoming.UIDValidity, 1u);
        uids.push_back(incoming.UID);
        subjects.insert(incoming.Message.Subject);
      }
    }
    EXPECT_EQ(results, (std::vector<accounts::ReceiveResult>{
                           {50, true}, {50, true}, {20, false}, {0, false}}))
        << c.security;
    // Compares the delivered numbers in order across all runs, so a gap, a repeat or a swap
    // between 1 and 120 fails, not just a wrong total.
    std::vector<std::uint32_t> ascending(120);
    std::iota(ascending.begin(), ascending.end(), 1u);
    EXPECT_EQ(uids, ascending) << c.security;
    EXPECT_EQ(subjects.size(), 120u);
    EXPECT_EQ(h.StoredIDs(), InboxIDs(1, 120));
    EXPECT_EQ(OnServer(c.user), 120u) << c.security;

    // A message removed from the local database comes back as it was.
    h.Query("DELETE FROM messages WHERE id = 'inbox-1-7'");
    // The harness passes an empty cursor every time, so the missing row alone makes the message
    // due again. It must return as number 7 rather than take a new number, 121.
    auto again = h.Receive(receiver, profile, secret);
    ASSERT_FALSE(again.outcome.Err) << again.outcome.Err.Text();
    ASSERT_EQ(again.delivered.size(), 1u);
    EXPECT_EQ(again.delivered[0].UID, 7u);
    EXPECT_EQ(h.StoredIDs(), InboxIDs(1, 120));

    // Content comes again by UIDL.
    auto content = receiver.FetchContent(h.ctx, profile, secret, 1, 7);
    ASSERT_TRUE(content) << content.error().Text();
    EXPECT_EQ(content->Subject, again.delivered[0].Message.Subject);
    EXPECT_EQ(OnServer(c.user), 120u);
  }
}

TEST_F(DovecotPOP3Test, AWrongPasswordIsAnAuthenticationFailure) {
  POP3Harness h;
  Receiver receiver = h.NewReceiver();
  Error err = receiver.Check(h.ctx, h.Profile(dovecot->pop3sPort(), "tls", "carol"),
                             POP3Harness::Secret("not-carols-password"));
  EXPECT_TRUE(err.Is(kAuthFailed)) << err.Text();
  // The same account with its real password passes, which shows that the failure above came from
  // the password and not from the user or the connection.
  err = receiver.Check(h.ctx, h.Profile(dovecot->pop3sPort(), "tls", "carol"),
                       POP3Harness::Secret(dovecot->user("carol").password));
  EXPECT_FALSE(err) << err.Text();
}

}  // namespace
}  // namespace quorvel::pop3
