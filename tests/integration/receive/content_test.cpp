/*
 * Checks when a stored message's content and reply headers are fetched again from the IMAP server,
 * and what such a fetch may change. Through the fixture, a test delivers a rich message to a
 * Dovecot user and receives it. The tests then edit the database by SQL, where MakeLegacy ages the
 * row and PointAt moves the account to another port, or pass the receiver numbers that do not fit.
 * Comparing whole messages before and after catches a change in a field that no line names. The
 * mailboxes on the server outlive a single test, so an INBOX may already hold an earlier message.
 */
#include <gtest/gtest.h>

#include <atomic>

#include "adapters/providers/imap/receiver.h"
#include "integration/receive/receive_fixture.h"
#include "support/scripted_server.h"

namespace quorvel::receivetest {
namespace {

// A 1×1 PNG.
constexpr const char* kPixel =
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg"
    "==";

// HTML with an inline image, recipients and every reply header.
std::string RichMessage(const std::string& tag) {
  return "From: Rich Sender <rich@example.com>\r\n"
         "To: Alice <alice@example.org>\r\n"
         "Cc: team@example.org\r\n"
         "Subject: Rich " +
         tag +
         "\r\n"
         "Message-ID: <" +
         tag +
         "@example.com>\r\n"
         "Reply-To: Replies <replies@example.com>\r\n"
         "References: <first@example.com>\r\n <second@example.com>\r\n"
         "Date: Wed, 17 Jul 2024 09:30:00 +0200\r\n"
         "MIME-Version: 1.0\r\n"
         "Content-Type: multipart/related; boundary=\"rel\"\r\n\r\n"
         "--rel\r\n"
         "Content-Type: text/html; charset=utf-8\r\n\r\n"
         "<p>Hello <b>Alice</b></p><img src=\"cid:pixel@example.com\">\r\n"
         "--rel\r\n"
         "Content-Type: image/png\r\n"
         "Content-ID: <pixel@example.com>\r\n"
         "Content-Transfer-Encoding: base64\r\n\r\n" +
         std::string(kPixel) + "\r\n--rel--\r\n";
}

// Identifiers keep their angle brackets and References keeps the order of the header; the
// comparisons are exact.
mail::ReplyHeaders RichHeaders(const std::string& tag) {
  return {"<" + tag + "@example.com>", "Replies <replies@example.com>",
          std::vector<std::string>{"<first@example.com>", "<second@example.com>"}};
}

// A listener that counts the connections made to it and closes each at once.
class CountingServer {
 public:
  CountingServer() : server_([this](testsupport::ScriptedPeer&) { ++accepted_; }) {}
  int port() const { return server_.port(); }
  int accepted() const { return accepted_; }

 private:
  // Declared before server_, because members are destroyed in reverse order: the counter must
  // outlive the server whose handler increments it.
  std::atomic<int> accepted_{0};
  testsupport::ScriptedServer server_;
};

class ContentAgainstDovecot : public ReceiveFixture {
 protected:
  // Connects the user, delivers a rich message and receives it; the stored
  // identifier of that message.
  std::string Received(const std::string& user, const std::string& tag, mail::Account& account) {
    Append(user, RichMessage(tag));
    account = ConnectUser(user);
    EXPECT_FALSE(SyncToEnd(account.ID).Error);
    std::string newest;
    std::uint32_t highest = 0;
    // Alice's INBOX is used by two tests, so more than one message may be stored; the one just
    // delivered has the highest UID. The number after the last '-' is compared as a number, since
    // StoredIDs sorts as text and puts 10 before 9. With nothing stored the result is an empty
    // string.
    for (const auto& id : StoredIDs(account.ID)) {
      auto uid = static_cast<std::uint32_t>(std::stoul(id.substr(id.rfind('-') + 1)));
      if (uid > highest) highest = uid, newest = id;
    }
    return newest;
  }
  mail::Message Read(const std::string& accountID, const std::string& id) {
    // A failed read is recorded and gives a default message, because ASSERT macros cannot be used
    // in a function that returns a value.
    auto got = store->Get(ctx, {accountID, id});
    EXPECT_TRUE(got) << got.error().Text();
    return got ? *got : mail::Message{};
  }
  void PointAt(const std::string& accountID, int port) {
    // Only the port changes; host, security and login stay. The stored record is edited behind the
    // running service, so the tests rely on the next connection reading its settings from the
    // store.
    Exec("UPDATE accounts SET custom_config = json_set(custom_config, '$.incoming.port', " +
         std::to_string(port) + ") WHERE id = '" + accountID + "'");
  }
  // What an older version of the program stored: text only, no recipients
  // or reply headers, content version 0; local flags of its own.
  void MakeLegacy(const std::string& accountID, const std::string& id) {
    // The three local values differ from the state on the server, where the message is still
    // unseen and in the INBOX. A refresh that took its state from there would show up as a changed
    // flag or folder.
    Exec(
        "UPDATE messages SET content_version = 0, html_body = '', inline_images = '[]', "
        "body = '[\"old text\"]', unread = 0, starred = 1, folder = 'archive', "
        "summary = json_remove(summary, '$.recipients', '$.replyHeaders') "
        "WHERE account_id = '" +
        accountID + "' AND id = '" + id + "'");
  }
};

TEST_F(ContentAgainstDovecot, RefreshOfALegacyMessageFetchesItAndKeepsTheLocalState) {
  mail::Account account;
  const std::string id = Received("alice", "legacy", account);
  ASSERT_FALSE(id.empty());
  const mail::Message received = Read(account.ID, id);
  // Makes sure that the version 0 written by MakeLegacy is a step back from what receiving stores.
  ASSERT_EQ(received.ContentVersion, 1);
  MakeLegacy(account.ID, id);

  auto refreshed = manager->RefreshContent({account.ID, id});
  ASSERT_FALSE(refreshed.Error) << refreshed.Error->Code;
  const mail::Message& m = refreshed.Data;
  EXPECT_EQ(m.ContentVersion, 1);
  EXPECT_NE(m.HTMLBody.find("<img src=\"cid:pixel@example.com\">"), std::string::npos);
  // Asserted rather than expected, because the next lines dereference the list and read its first
  // entry.
  ASSERT_TRUE(m.InlineImages && m.InlineImages->size() == 1);
  EXPECT_EQ((*m.InlineImages)[0].CID, "pixel@example.com");
  EXPECT_EQ((*m.InlineImages)[0].DataURL.rfind("data:image/png;base64,", 0), 0u);
  EXPECT_EQ(m.Body, received.Body);
  // Bare addresses, To before Cc: the display name "Alice" is gone.
  EXPECT_EQ(m.Recipients, (std::vector<std::string>{"alice@example.org", "team@example.org"}));
  EXPECT_EQ(m.ReplyHeaders, RichHeaders("legacy"));

  EXPECT_FALSE(m.Unread);
  EXPECT_TRUE(m.Starred);
  EXPECT_EQ(m.Folder, "archive");
  EXPECT_EQ(m.Sender, received.Sender);
  EXPECT_EQ(m.Subject, received.Subject);
  EXPECT_EQ(m.Preview, received.Preview);
  // The answer is the row as stored afterwards.
  EXPECT_EQ(m, Read(account.ID, id));
  // Fetched with BODY.PEEK: the server's message stays unseen.
  EXPECT_EQ(ServerFlags("alice", std::stoul(id.substr(id.rfind('-') + 1))).find("\\Seen"),
            std::string::npos);
}

TEST_F(ContentAgainstDovecot, CurrentContentContactsNoServerAndAFailedFetchChangesNothing) {
  mail::Account account;
  const std::string id = Received("bob", "current", account);
  const mail::Message received = Read(account.ID, id);
  // Any connection made here is closed at once, so a fetch fails, and the counter tells "not
  // contacted" apart from "contacted and failed".
  CountingServer elsewhere;
  PointAt(account.ID, elsewhere.port());

  auto current = manager->RefreshContent({account.ID, id});
  ASSERT_FALSE(current.Error) << current.Error->Code;
  EXPECT_EQ(current.Data, received);
  EXPECT_EQ(elsewhere.accepted(), 0);

  // The port still leads to the counting server. Content version 0 now forces a fetch, which must
  // fail there.
  MakeLegacy(account.ID, id);
  const mail::Message legacy = Read(account.ID, id);
  auto failed = manager->RefreshContent({account.ID, id});
  ASSERT_TRUE(failed.Error);
  EXPECT_EQ(failed.Error->Code, "CONNECTION_FAILED");
  // An error comes with an empty message, not with the old row.
  EXPECT_EQ(failed.Data, mail::Message{});
  // The count was 0 before, so exactly one connection was tried and the failure was not retried.
  EXPECT_EQ(elsewhere.accepted(), 1);
  EXPECT_EQ(Read(account.ID, id), legacy);
}

TEST_F(ContentAgainstDovecot, ReplySourceFetchesOnlyMissingReplyHeaders) {
  mail::Account account;
  const std::string id = Received("carol", "reply", account);
  const mail::Message received = Read(account.ID, id);
  ASSERT_EQ(received.ReplyHeaders, RichHeaders("reply"));

  // Stored reply headers are answered from the store.
  CountingServer elsewhere;
  PointAt(account.ID, elsewhere.port());
  auto stored = service->ReplySource(ctx, account.ID, id);
  EXPECT_FALSE(stored.Err) << stored.Err.Text();
  EXPECT_EQ(stored.Message, received);
  EXPECT_EQ(elsewhere.accepted(), 0);

  // A legacy message gets its reply headers, and nothing else changes.
  PointAt(account.ID, dovecot->imapsPort());
  // The port is set back first, as this fetch has to reach Dovecot.
  MakeLegacy(account.ID, id);
  mail::Message legacy = Read(account.ID, id);
  ASSERT_FALSE(legacy.ReplyHeaders);
  auto fetched = service->ReplySource(ctx, account.ID, id);
  EXPECT_FALSE(fetched.Err) << fetched.Err.Text();
  // The expected row is the old snapshot with this one field filled in. The body "old text" and
  // content version 0 must therefore survive: ReplySource does not refresh the content as
  // RefreshContent does.
  legacy.ReplyHeaders = RichHeaders("reply");
  EXPECT_EQ(fetched.Message, legacy);
  EXPECT_EQ(Read(account.ID, id), legacy);

  // A disconnected account answers with the stored message.
  MakeLegacy(account.ID, id);
  const mail::Message before = Read(account.ID, id);
  ASSERT_FALSE(manager->Disconnect(account.ID).Error);
  auto disconnected = service->ReplySource(ctx, account.ID, id);
  // ReplySource reports the error beside the stored message, so a caller has to look at both;
  // RefreshContent below is checked for its error code.
  EXPECT_TRUE(disconnected.Err.Is(kAccountDisconnected)) << disconnected.Err.Text();
  EXPECT_EQ(disconnected.Message, before);
  auto refresh = manager->RefreshContent({account.ID, id});
  ASSERT_TRUE(refresh.Error);
  EXPECT_EQ(refresh.Error->Code, "DISCONNECTED");
}

TEST_F(ContentAgainstDovecot, ReceiverReadsOneMessageByItsValidityAndUID) {
  mail::Account account;
  const std::string id = Received("alice", "direct", account);
  // The stored identifier holds both numbers the receiver needs: a UID has a meaning only together
  // with its UIDVALIDITY.
  auto position = accounts::ParseInboxID(id);
  ASSERT_TRUE(position);
  auto record = store->AccountRecord(ctx, account.ID);
  ASSERT_TRUE(record);
  auto profile = accounts::ResolveRecord(*record);
  ASSERT_TRUE(profile);
  // The receiver looks nothing up itself, so the test resolves the profile and reads the secret
  // through the account record's CredentialRef.
  auto stored = service->vault().Get(ctx, record->CredentialRef);
  ASSERT_TRUE(stored) << stored.error().Text();
  const std::string secret = *stored;
  imap::Receiver receiver;

  auto content = receiver.FetchContent(ctx, *profile, secret, position->Validity, position->UID);
  ASSERT_TRUE(content) << content.error().Text();
  auto headers =
      receiver.FetchReplyHeaders(ctx, *profile, secret, position->Validity, position->UID);
  ASSERT_TRUE(headers) << headers.error().Text();
  EXPECT_EQ(*headers, RichHeaders("direct"));
  EXPECT_EQ(content->ReplyHeaders, *headers);

  // Each case spoils one number and leaves the other right. A wrong validity must be refused even
  // though the UID exists, since it could name a different message. An absent UID under the right
  // validity gives another code: with UID 2 delivered, 1002 is asked for and kConnectionFailed is
  // expected.
  const struct {
    const char* name;
    std::uint32_t validity;
    std::uint32_t uid;
    const Code* expected;
  } cases[] = {
      {"another validity", position->Validity + 1, position->UID, &kNotFound},
      {"validity 0 outside naver", 0, position->UID, &kNotFound},
      {"a UID the server does not have", position->Validity, position->UID + 1000,
       &kConnectionFailed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto refused = receiver.FetchContent(ctx, *profile, secret, c.validity, c.uid);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().Is(*c.expected)) << refused.error().Text();
    auto refusedHeaders = receiver.FetchReplyHeaders(ctx, *profile, secret, c.validity, c.uid);
    ASSERT_FALSE(refusedHeaders);
    EXPECT_TRUE(refusedHeaders.error().Is(*c.expected)) << refusedHeaders.error().Text();
  }
}

}  // namespace
}  // namespace quorvel::receivetest
