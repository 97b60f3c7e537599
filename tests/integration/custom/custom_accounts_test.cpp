// Custom-server accounts composed as start-up composes them (the composite
// over the IMAP and POP3 receivers with the SMTP sender for the check, the
// account service, sync manager, AccountManager and Mailbox) against Dovecot,
// the SMTP test peer and GNOME Keyring; scripted POP3 servers only for a
// server without UIDL.
#include <gtest/gtest.h>

#include <thread>

#include "adapters/credentials/vaults.h"
#include "adapters/mime/address_list_parser.h"
#include "adapters/providers/custom/receiver.h"
#include "adapters/storage/sqlite/store.h"
#include "bridge/account_manager.h"
#include "bridge/mailbox.h"
#include "core/uuid.h"
#include "integration/pop3/scripted_pop3.h"
#include "modules/accounts/receive.h"
#include "modules/accounts/service.h"
#include "modules/mail/service.h"
#include "modules/synchronization/sync_manager.h"
#include "support/dovecot_peer.h"
#include "support/process.h"
#include "support/secret_service_peer.h"
#include "support/smtp_peer.h"

namespace quorvel::custom {
namespace {

using namespace std::chrono_literals;

// Builds the whole chain anew for each test, from store and vaults up to the two bridge objects
// the tests call. The keyring and Dovecot are shared by the suite, so mail appended to a mailbox
// stays there for later tests in the same process.
class CustomAccountsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    keyring = testsupport::SecretServicePeer::Start().release();
    dovecot = testsupport::DovecotPeer::Start().release();
  }
  static void TearDownTestSuite() {
    delete dovecot;
    dovecot = nullptr;
    delete keyring;
    keyring = nullptr;
  }

  void SetUp() override {
    // A new SMTP peer for each test, unlike the two suite-wide peers.
    smtp = testsupport::SmtpPeer::Start();
    dir = std::make_unique<testsupport::TempDir>("quorvel-custom");
    auto opened = sqlite::Store::Open(ctx, (dir->path() / "mailbox.db").string(), "");
    ASSERT_TRUE(opened) << opened.error().Text();
    store = *opened;
    vaults = credentials::OpenVaults(dir->path().string());
    // One receiver for both protocols. It also holds the SMTP sender, because checking a custom
    // account covers the outgoing server too.
    auto receiver = std::make_shared<Receiver>(
        std::make_shared<imap::Receiver>(), std::make_shared<pop3::Receiver>(store),
        std::make_shared<smtp::Sender>(smtp::Hosts{}, std::make_shared<mime::AddressListParser>()));
    service =
        std::make_shared<accounts::Service>(store, vaults.AccountVault(vaults.passwords), receiver);
    receiving = std::make_shared<accounts::Receiving>(service);
    tasks = std::make_unique<TaskGroup>(Context::Background());
    // The callback keeps its own shared pointer to the receiver, so a running job does not depend
    // on the fixture's member.
    sync = std::make_shared<synchronization::SyncManager>(
        *tasks, [r = receiving](const Context& c, std::string_view id, const auto& onIncoming) {
          return r->Receive(c, id, onIncoming);
        });
    manager = std::make_unique<bridge::AccountManager>(tasks->context());
    // The bridge objects are constructed first and given their services afterwards through Ready,
    // which has to happen before a test calls them.
    manager->Ready(
        std::make_shared<bridge::AccountServices>(bridge::AccountServices{service, sync}));
    mailbox = std::make_unique<bridge::Mailbox>(tasks->context(), "local-mail");
    mailbox->Ready(std::make_shared<mail::Service>(store, receiving), nullptr);
  }

  void TearDown() override {
    // Running jobs are stopped first, with up to ten seconds to finish, because they still write
    // through the store that is closed last.
    tasks->Shutdown(10s);
    manager.reset();
    mailbox.reset();
    sync.reset();
    if (store) store->Close();
  }

  // A custom account of a Dovecot user with the SMTP peer as outgoing server.
  accounts::ConnectRequest Request(const std::string& user, const std::string& protocol,
                                   int incomingPort, const std::string& security = "tls") {
    accounts::ConnectRequest request;
    // A fresh identifier for every request; it is also the handle by which CancelOperation finds a
    // running check.
    request.OperationID = NewUUID();
    request.Provider = "custom";
    request.Email = user + "@example.org";
    request.Name = user;
    // With no SMTPSecret set, this one password serves both servers. Tests that need a different
    // outgoing login set SMTPSecret themselves.
    request.Secret = dovecot->user(user).password;
    request.Custom = accounts::CustomConfig{"Test",
                                            protocol,
                                            {dovecot->host(), incomingPort, security, user},
                                            {smtp->host(), smtp->tlsPort(), "tls", user}};
    return request;
  }

  // Turns the absence of a failure into an empty string, so a table can write success as "" and
  // compare it like any code.
  template <class Failure>
  static std::string Code(const std::optional<Failure>& failure) {
    return failure ? failure->Code : "";
  }

  // Starts the job and polls until it stops running, for at most about 30 seconds (3000 rounds of
  // 10 ms). An error of the job itself is left in the returned status for the caller to check; a
  // job that never ends fails the test and yields an empty status.
  synchronization::SyncStatus SyncToEnd(const std::string& accountID) {
    auto started = manager->StartSync(accountID);
    EXPECT_FALSE(started.Error) << Code(started.Error);
    for (int i = 0; i < 3000; ++i) {
      auto status = manager->SyncStatus(accountID);
      if (!status.Data.Running) return status.Data;
      std::this_thread::sleep_for(10ms);
    }
    ADD_FAILURE() << "job did not end";
    return {};
  }

  static testsupport::SecretServicePeer* keyring;
  static testsupport::DovecotPeer* dovecot;

  Context ctx = Context::Background();
  std::unique_ptr<testsupport::SmtpPeer> smtp;
  std::unique_ptr<testsupport::TempDir> dir;
  std::shared_ptr<sqlite::Store> store;
  credentials::Vaults vaults;
  std::shared_ptr<accounts::Service> service;
  std::shared_ptr<accounts::Receiving> receiving;
  std::unique_ptr<TaskGroup> tasks;
  std::shared_ptr<synchronization::SyncManager> sync;
  std::unique_ptr<bridge::AccountManager> manager;
  std::unique_ptr<bridge::Mailbox> mailbox;
};

testsupport::SecretServicePeer* CustomAccountsTest::keyring = nullptr;
testsupport::DovecotPeer* CustomAccountsTest::dovecot = nullptr;

TEST_F(CustomAccountsTest, TestConnectionChecksIncomingThenOutgoing) {
  pop3::testing::Script noUIDL;
  noUIDL.uidl = false;
  pop3::testing::ScriptedPOP3 withoutUIDL(noUIDL);
  // A port with nothing listening on it, so connecting there fails.
  const int deadSMTP = testsupport::FreePort();
  // Each case bends an otherwise valid POP3 request, then names the expected code and whether the
  // SMTP peer should see a connection. That last column proves the order of the check: a failure
  // on the incoming side must end it before SMTP is tried.
  struct Case {
    const char* name;
    std::function<void(accounts::ConnectRequest&)> bend;
    const char* want;
    bool smtpContacted;
  } cases[] = {
      {"POP3 and SMTP both fine", [](auto&) {}, "", true},
      {"IMAP and SMTP both fine",
       [](auto& r) {
         r.Custom->Protocol = "imap";
         r.Custom->Incoming.Port = dovecot->imapsPort();
       },
       "", true},
      {"POP3 with STLS",
       [](auto& r) {
         // The plain port together with starttls: the connection begins in the clear and is
         // upgraded.
         r.Custom->Incoming.Port = dovecot->pop3Port();
         r.Custom->Incoming.Security = "starttls";
       },
       "", true},
      {"a wrong incoming password", [](auto& r) { r.Secret = "wrong-password"; },
       "CUSTOM_INCOMING_FAILED", false},
      {"a wrong incoming password over IMAP",
       [](auto& r) {
         r.Custom->Protocol = "imap";
         r.Custom->Incoming.Port = dovecot->imapsPort();
         r.Secret = "wrong-password";
       },
       "CUSTOM_INCOMING_FAILED", false},
      {"a dead SMTP server", [&](auto& r) { r.Custom->Outgoing.Port = deadSMTP; },
       "CUSTOM_SMTP_FAILED", false},
      {"a dead SMTP server behind IMAP",
       [&](auto& r) {
         r.Custom->Protocol = "imap";
         r.Custom->Incoming.Port = dovecot->imapsPort();
         // The peer's count stays unchanged here because the connection goes to the dead port, not
         // because the outgoing check was skipped.
         r.Custom->Outgoing.Port = deadSMTP;
       },
       "CUSTOM_SMTP_FAILED", false},
      {"a wrong SMTP password", [](auto& r) { r.SMTPSecret = "wrong-smtp-password"; },
       "CUSTOM_SMTP_FAILED", true},
      {"a POP3 server without UIDL",
       [&](auto& r) {
         r.Custom->Incoming.Host = "127.0.0.1";
         // The login itself can succeed, but without UIDL messages cannot be recognised between
         // sessions, so the check has a code of its own for it.
         r.Custom->Incoming.Port = withoutUIDL.port();
       },
       "POP3_UIDL_REQUIRED", false},
  };
  for (const auto& c : cases) {
    auto request = Request("alice", "pop3", dovecot->pop3sPort());
    c.bend(request);
    // The peer counts across all cases, so contact is judged by growth during this case and not by
    // the total.
    const int before = smtp->Connections();
    auto result = manager->TestConnection(request);
    EXPECT_EQ(Code(result.Error), c.want) << c.name;
    EXPECT_EQ(smtp->Connections() > before, c.smtpContacted) << c.name;
  }
}

TEST_F(CustomAccountsTest, ACancelledCheckReportsTheCancellation) {
  // A server that accepts the connection and never greets.
  testsupport::ScriptedServer mute([](testsupport::ScriptedPeer& peer) { peer.ReadLine(); });
  auto request = Request("alice", "pop3", mute.port());
  // With starttls the client must first read a plain-text greeting. This server never sends one,
  // so the check hangs until it is cancelled.
  request.Custom->Incoming.Security = "starttls";
  // TestConnection blocks this thread, so the cancellation comes from another. The 300 ms give the
  // check time to register its operation and reach the server.
  std::thread canceller([&] {
    std::this_thread::sleep_for(300ms);
    manager->CancelOperation(request.OperationID);
  });
  auto result = manager->TestConnection(request);
  // Joined before request goes out of scope, since the thread holds a reference to it.
  canceller.join();
  // The cancellation must not be reported as a failed incoming server, although that is the step
  // it interrupted.
  EXPECT_EQ(Code(result.Error), "CANCELED");
}

TEST_F(CustomAccountsTest, APOP3AccountConnectsSyncsAndIsReadThroughTheMailbox) {
  for (int i = 1; i <= 3; ++i) {
    dovecot->AppendToInbox("carol", "From: Dora <dora@example.com>\r\nSubject: Note " +
                                        std::to_string(i) + "\r\n\r\nText " + std::to_string(i) +
                                        "\r\n");
  }
  auto request = Request("carol", "pop3", dovecot->pop3sPort());
  // Mail arrives as carol and leaves as alice, so Connect has to use two user names and two
  // passwords.
  request.Custom->Outgoing.Username = "alice";
  request.SMTPSecret = smtp->user("alice").password;
  auto connected = manager->Connect(request);
  ASSERT_FALSE(connected.Error) << Code(connected.Error);
  const std::string id = connected.Data.ID;

  auto status = SyncToEnd(id);
  EXPECT_FALSE(status.Error) << Code(status.Error);
  // All three appended messages arrive in one run, and HasMore confirms that nothing was left for
  // another.
  EXPECT_EQ(status.Saved, 3);
  EXPECT_FALSE(status.HasMore);

  mail::ListRequest list;
  list.Folder = "inbox";
  list.AccountID = id;
  list.Limit = 50;
  auto page = mailbox->List(list);
  ASSERT_FALSE(page.Error) << Code(page.Error);
  ASSERT_EQ(page.Data.Items.size(), 3u);
  // The key pairs the account with an id inside it; this id belongs to the second message
  // appended, as the subject confirms.
  auto message = mailbox->Get({id, "inbox-1-2"});
  ASSERT_FALSE(message.Error) << Code(message.Error);
  EXPECT_EQ(message.Data.Subject, "Note 2");
  // The body comes back as a list of text blocks without the line ending that was sent.
  EXPECT_EQ(message.Data.Body, std::vector<std::string>{"Text 2"});

  // Marking it read stays local: POP3 keeps no flags.
  mail::UpdateRequest read;
  read.Key = {id, "inbox-1-2"};
  read.Unread = false;
  auto updated = mailbox->Update(read);
  ASSERT_FALSE(updated.Error) << Code(updated.Error);
  EXPECT_FALSE(updated.Data.Unread);

  // A second run finds nothing new and keeps the local state.
  status = SyncToEnd(id);
  EXPECT_FALSE(status.Error) << Code(status.Error);
  // The messages are still on the server, so a count of zero shows that known ones are recognised
  // and not saved again.
  EXPECT_EQ(status.Saved, 0);
  // Read back from the mailbox after the second run: had the sync stored the message afresh, it
  // would be unread again.
  EXPECT_FALSE(mailbox->Get({id, "inbox-1-2"}).Data.Unread);
}

}  // namespace
}  // namespace quorvel::custom
