/*
 * Builds the receiving side anew for each test on top of a keyring and a Dovecot that one suite
 * shares, and provides helpers to deliver mail, run sync jobs and inspect both ends. Connecting
 * and syncing go through the manager to the account service and sync manager, which work on the
 * store. StoredIDs and Exec bypass these objects with their own SQLite connection to the same
 * file, and ServerFlags and ServerStore log in to Dovecot with their own IMAP session. The
 * database is new for each test, but the mailboxes keep what earlier tests delivered.
 */
#include "integration/receive/receive_fixture.h"

#include <sqlite3.h>

#include <thread>

#include "adapters/providers/imap/client.h"
#include "core/uuid.h"

namespace quorvel::receivetest {

using namespace std::chrono_literals;

testsupport::SecretServicePeer* ReceiveFixture::keyring = nullptr;
testsupport::DovecotPeer* ReceiveFixture::dovecot = nullptr;

void ReceiveFixture::SetUpTestSuite() {
  // The static pointers own their objects by hand: release() takes them from the unique_ptr and
  // TearDownTestSuite deletes them. Suites derived from this fixture share the same two pointers,
  // one suite after another.
  keyring = testsupport::SecretServicePeer::Start().release();
  dovecot = testsupport::DovecotPeer::Start().release();
}

void ReceiveFixture::TearDownTestSuite() {
  delete dovecot;
  dovecot = nullptr;
  delete keyring;
  keyring = nullptr;
}

void ReceiveFixture::SetUp() {
  dir = std::make_unique<testsupport::TempDir>("quorvel-receive");
  auto opened = sqlite::Store::Open(ctx, (dir->path() / "mailbox.db").string(), "");
  ASSERT_TRUE(opened) << opened.error().Text();
  store = *opened;
  vaults = credentials::OpenVaults(dir->path().string());
  auto receiver = std::make_shared<imap::Receiver>();
  service =
      std::make_shared<accounts::Service>(store, vaults.AccountVault(vaults.passwords), receiver);
  receiving = std::make_shared<accounts::Receiving>(service);
  tasks = std::make_unique<TaskGroup>(Context::Background());
  // The sync manager is given the task group itself, so tasks must outlive it. The callback holds
  // its own shared pointer to the Receiving object and does not depend on the fixture's member.
  sync = std::make_shared<synchronization::SyncManager>(
      *tasks, [r = receiving](const Context& c, std::string_view id, const auto& onIncoming) {
        return r->Receive(c, id, onIncoming);
      });
  manager = std::make_unique<bridge::AccountManager>(tasks->context());
  // The manager starts with a context alone and gets its services here, as the mailbox does below;
  // both happen before a test body runs.
  manager->Ready(std::make_shared<bridge::AccountServices>(bridge::AccountServices{service, sync}));
  mailbox = std::make_unique<bridge::Mailbox>(tasks->context(), "local-mail");
  mailbox->Ready(std::make_shared<mail::Service>(store, receiving), nullptr);
}

void ReceiveFixture::TearDown() {
  // Jobs get up to ten seconds to end before the objects they use are released. The manager shares
  // ownership of sync and goes before it; the store is closed last.
  tasks->Shutdown(10s);
  manager.reset();
  mailbox.reset();
  sync.reset();
  if (store) store->Close();
}

mail::Account ReceiveFixture::ConnectUser(const std::string& user, bool startTLS) {
  const auto& mailUser = dovecot->user(user);
  accounts::ConnectRequest request;
  request.OperationID = NewUUID();
  request.Provider = "custom";
  request.Email = user + "@example.org";
  request.Name = user;
  request.Secret = mailUser.password;
  request.Custom = accounts::CustomConfig{
      "Test",
      "imap",
      {dovecot->host(), startTLS ? dovecot->imapPort() : dovecot->imapsPort(),
       startTLS ? "starttls" : "tls", user},
      {dovecot->host(), 465, "tls", user}};
  auto result = manager->Connect(request);
  EXPECT_FALSE(result.Error) << (result.Error ? result.Error->Code : "");
  return result.Data;
}

synchronization::SyncStatus ReceiveFixture::WaitForEnd(const std::string& accountID) {
  // Polls 3000 times at 10 ms, so it gives up after about 30 seconds. It returns at once when no
  // job is running, so the job has to be started first.
  for (int i = 0; i < 3000; ++i) {
    auto status = manager->SyncStatus(accountID);
    if (!status.Data.Running) return status.Data;
    std::this_thread::sleep_for(10ms);
  }
  ADD_FAILURE() << "job did not end";
  return {};
}

synchronization::SyncStatus ReceiveFixture::SyncToEnd(const std::string& accountID) {
  auto started = manager->StartSync(accountID);
  EXPECT_FALSE(started.Error) << (started.Error ? started.Error->Code : "");
  // The job must count as running as soon as StartSync returns; otherwise WaitForEnd could take a
  // job that has not begun for one that has ended. A job that fails is reported in the returned
  // status, which the caller has to check.
  EXPECT_TRUE(started.Data.Running);
  return WaitForEnd(accountID);
}

std::vector<std::string> ReceiveFixture::StoredIDs(const std::string& accountID) {
  std::vector<std::string> ids;
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open((dir->path() / "mailbox.db").c_str(), &db), SQLITE_OK);
  sqlite3_stmt* stmt = nullptr;
  // The order is that of text, not of UIDs: an identifier ending in -10 comes before one ending in
  // -2.
  sqlite3_prepare_v2(db, "SELECT id FROM messages WHERE account_id = ? ORDER BY id", -1, &stmt,
                     nullptr);
  sqlite3_bind_text(stmt, 1, accountID.c_str(), -1, SQLITE_TRANSIENT);
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    ids.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
  }
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  return ids;
}

void ReceiveFixture::Exec(const std::string& sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((dir->path() / "mailbox.db").c_str(), &db), SQLITE_OK);
  // The store keeps its own connection open, so a lock held there is waited for up to five seconds
  // instead of failing the statement.
  sqlite3_busy_timeout(db, 5000);
  char* message = nullptr;
  EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message), SQLITE_OK)
      << (message ? message : "");
  sqlite3_free(message);
  sqlite3_close(db);
}

namespace {

std::unique_ptr<imap::Client> Session(const testsupport::DovecotPeer& peer, const std::string& user,
                                      const Context& ctx) {
  net::DialOptions options;
  options.tls = true;
  auto conn = net::Dial(ctx, peer.host(), static_cast<std::uint16_t>(peer.imapsPort()), options);
  // Throws because a function returning a value cannot use ASSERT macros; GoogleTest reports the
  // exception as a failure of the test.
  if (!conn) throw std::runtime_error(conn.error().Text());
  auto client = imap::Client::Start(ctx, std::move(*conn));
  if (!client) throw std::runtime_error(client.error().Text());
  if (!(*client)->Login(ctx, user, peer.user(user).password)) throw std::runtime_error("login");
  if (!(*client)->Select(ctx, "INBOX", false)) throw std::runtime_error("select");
  return std::move(*client);
}

}  // namespace

std::string ReceiveFixture::ServerFlags(const std::string& user, std::uint32_t uid) {
  auto client = Session(*dovecot, user, ctx);
  auto fetched = client->Fetch(ctx, true, std::to_string(uid), "(UID FLAGS)");
  // "?" stands for a failed fetch or an unknown UID, while an empty string means that the message
  // has no flags.
  if (!fetched || fetched->empty()) return "?";
  std::string flags;
  if (const imap::Value* list = (*fetched)[0].Item("FLAGS")) {
    for (const auto& f : list->items) flags += f.text + " ";
  }
  return flags;
}

void ReceiveFixture::ServerStore(const std::string& user, std::uint32_t uid,
                                 const std::string& action) {
  auto client = Session(*dovecot, user, ctx);
  // Changes \Seen on the server only; the local row follows with a later sync. The action says
  // whether the flag is added or removed, as in "+FLAGS.SILENT".
  ASSERT_TRUE(client->UIDStore(ctx, std::to_string(uid), action, "(\\Seen)"));
}

void ReceiveFixture::Append(const std::string& user, const std::string& raw) {
  dovecot->AppendToInbox(user, raw);
  // Dovecot trusts a maildir folder's modification time to the second: a
  // folder changed within the current second may be read only in part by a
  // read-only session. Deliveries in tests come faster than that.
  const auto past = std::filesystem::file_time_type::clock::now() - std::chrono::seconds(5);
  // Maildir keeps fresh mail in new and moves it to cur once a session has picked it up, so both
  // folders are set back.
  for (const char* sub : {"new", "cur"}) {
    std::filesystem::last_write_time(dovecot->MaildirOf(user) / sub, past);
  }
}

std::string ReceiveFixture::Message(int n, std::size_t bodyBytes) {
  std::string raw = "From: Sender " + std::to_string(n) +
                    " <sender@example.com>\r\nTo: someone@example.org\r\nSubject: Message " +
                    std::to_string(n) + "\r\nMessage-ID: <m" + std::to_string(n) +
                    "@example.com>\r\nDate: Wed, 17 Jul 2024 09:30:00 +0200\r\n"
                    "Content-Type: text/plain; charset=utf-8\r\n\r\nBody of message " +
                    std::to_string(n) + ".\r\n";
  // bodyBytes is the size of the whole message, headers included. Message 1 has 214 bytes
  // unpadded, so the default of 200 adds nothing. For 300, a line of 76 and its CRLF give 292,
  // then a line of 6 gives exactly 300.
  while (raw.size() + 2 < bodyBytes) {
    std::size_t line = std::min<std::size_t>(76, bodyBytes - raw.size() - 2);
    raw += std::string(line, 'a') + "\r\n";
  }
  // One or two missing bytes leave no room for another line with its CRLF, so they go in before
  // the last CRLF: for 294 the loop stops at 292 and two 'b' are inserted.
  if (raw.size() < bodyBytes) raw.insert(raw.size() - 2, bodyBytes - raw.size(), 'b');
  return raw;
}

}  // namespace quorvel::receivetest
