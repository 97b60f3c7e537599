/*
 * Runs the accounts service against a real SQLite store and real vaults, with a Secret Service
 * peer behind them; only the mail server check is replaced. One keyring serves the whole suite,
 * while each test gets its own data directory, store and service. The tests connect and disconnect
 * through the service, then look behind it at the database files, the account records and the
 * vault entries.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>

#include "adapters/credentials/custom_vault.h"
#include "adapters/credentials/errors.h"
#include "adapters/credentials/oauth_store.h"
#include "adapters/credentials/vault.h"
#include "adapters/credentials/vaults.h"
#include "adapters/storage/sqlite/store.h"
#include "modules/accounts/failure_codes.h"
#include "modules/accounts/service.h"
#include "modules/accounts/validation.h"
#include "support/process.h"
#include "support/secret_service_peer.h"

namespace quorvel::accounts {
namespace {

// Both tests send this same identifier in all their requests, even for different accounts, so it
// does not tell accounts apart.
constexpr const char* kOperation = "5b0c6a0e-2f7d-4c1a-9a5e-0d2d6f9b7c41";

// The server test is the service's own collaborator; here it accepts everything.
class AcceptingReceiver : public Receiver {
 public:
  Error Check(const Context&, const Profile&, std::string_view) override { return {}; }
};

class ConnectWithRealStoreTest : public ::testing::Test {
 protected:
  // Ownership passes from the unique_ptr to the static pointer, and TearDownTestSuite deletes it.
  static void SetUpTestSuite() { keyring = testsupport::SecretServicePeer::Start().release(); }
  static void TearDownTestSuite() {
    delete keyring;
    keyring = nullptr;
  }

  void SetUp() override {
    // The process id and test name keep the data of parallel runs and of other tests apart.
    data = keyring->dir() / ("data-" + std::to_string(::getpid()) + "-" +
                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(data);
    auto opened = sqlite::Store::Open(ctx, (data / "mailbox.db").string(), "");
    ASSERT_TRUE(opened) << opened.error().Text();
    store = *opened;
    // One Secret Service client backs both the password vault and the protection of the custom
    // account files.
    auto secrets = std::make_shared<credentials::SecretService>();
    passwords = std::make_shared<credentials::Vault>(secrets, "Quorvel/IMAP/");
    auto protection = std::make_shared<credentials::DataProtection>(secrets);
    // A Gmail password ends up in `passwords`, and a custom account's pair in a file under
    // custom-accounts; the tests below look in both places.
    vault = std::make_shared<credentials::CustomVault>(
        passwords,
        std::make_shared<credentials::OAuthStore>(protection, (data / "custom-accounts").string()));
    service = std::make_unique<Service>(store, vault, std::make_shared<AcceptingReceiver>());
  }

  void TearDown() override {
    // The service goes first so that nothing uses the store once it is closed. The store is null
    // when SetUp stopped at a failed open.
    service.reset();
    if (store) store->Close();
  }

  // Opens its own connection to the same database, so a test can plant rows without going through
  // the store. A failed ASSERT here leaves only this helper, not the calling test.
  void Exec(const std::string& sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((data / "mailbox.db").c_str(), &db), SQLITE_OK);
    char* message = nullptr;
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message), SQLITE_OK)
        << (message ? message : "");
    sqlite3_free(message);
    sqlite3_close(db);
  }

  static testsupport::SecretServicePeer* keyring;
  Context ctx = Context::Background();
  std::filesystem::path data;
  std::shared_ptr<sqlite::Store> store;
  credentials::Vaults vaults;
  std::shared_ptr<credentials::Vault> passwords;
  std::shared_ptr<credentials::CustomVault> vault;
  std::unique_ptr<Service> service;
};

testsupport::SecretServicePeer* ConnectWithRealStoreTest::keyring = nullptr;

TEST_F(ConnectWithRealStoreTest, NoByteOfASecretReachesTheDatabaseOrItsLog) {
  ConnectRequest gmail{kOperation, "gmail", "alice@example.com", "", "wxyz qrst uvmn opkl", "", {}};
  auto first = service->Connect(ctx, gmail);
  ASSERT_TRUE(first) << first.error().Text();

  ConnectRequest custom{kOperation,
                        "custom",
                        "bob@example.org",
                        "Bob",
                        "Zebra-Incoming-Pass 42",
                        "Quokka-Outgoing-Pass 7",
                        CustomConfig{"Work",
                                     "imap",
                                     {"imap.example.org", 993, "tls", ""},
                                     {"smtp.example.org", 465, "tls", ""}}};
  auto second = service->Connect(ctx, custom);
  ASSERT_TRUE(second) << second.error().Text();

  // The password was typed in groups of four; the vault must hold its sixteen letters without the
  // spaces.
  EXPECT_EQ(*vault->Get(ctx, first->ID), "wxyzqrstuvmnopkl");
  auto pair = vault->Get(ctx, second->ID);
  ASSERT_TRUE(pair) << pair.error().Text();
  // The flag `true` selects the outgoing password of the stored pair.
  EXPECT_EQ(*CustomPassword(*pair, true), "Quokka-Outgoing-Pass 7");
  auto record = store->AccountRecord(ctx, second->ID);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->CredentialRef, second->ID);
  EXPECT_EQ(record->Account.ServiceName, "Work");
  // The request left the user name empty, and the email address is expected in its place.
  EXPECT_EQ(record->Custom->Incoming.Username, "bob@example.org");

  std::string everything;
  // Recent writes may sit only in the write-ahead log, so the main file alone would prove little.
  // The files are read while the store is open, since closing the last connection normally removes
  // the log.
  for (const char* name : {"mailbox.db", "mailbox.db-wal", "mailbox.db-shm"}) {
    if (std::filesystem::exists(data / name)) everything += testsupport::ReadFile(data / name);
  }
  // Without this check, the searches below would pass on an empty string.
  ASSERT_FALSE(everything.empty());
  // Covers the Gmail password both as stored and as typed, along with pieces of both custom
  // passwords.
  for (const char* secret :
       {"wxyzqrstuvmnopkl", "wxyz qrst", "Zebra-Incoming", "Quokka-Outgoing"}) {
    EXPECT_EQ(everything.find(secret), std::string::npos) << secret;
  }
  // The custom account's file holds the password pair, so its text must not be readable there
  // either.
  const std::string file = testsupport::ReadFile(data / "custom-accounts" / (second->ID + ".bin"));
  EXPECT_EQ(file.find("Zebra"), std::string::npos);
}

TEST_F(ConnectWithRealStoreTest, ReconnectAfterDisconnectKeepsIdentifierMessagesAndPosition) {
  ConnectRequest gmail{kOperation, "gmail", "alice@example.com", "", "abcd efgh ijkl mnop", "", {}};
  auto first = service->Connect(ctx, gmail);
  ASSERT_TRUE(first) << first.error().Text();
  // Plants a message and a sync time directly, giving the reconnect something to preserve without
  // receiving mail.
  Exec(
      "INSERT INTO messages (account_id, id, received_at, unread, starred, folder, summary, body) "
      "VALUES ('" +
      first->ID +
      "', 'inbox-7-1', '2024-05-01T08:00:00Z', 1, 0, 'inbox', "
      "'{\"id\":\"inbox-7-1\",\"accountId\":\"" +
      first->ID +
      "\",\"subject\":\"kept\"}', '[]');"
      "UPDATE accounts SET last_synced_at = '2024-05-01T08:05:00Z' WHERE id = '" +
      first->ID + "';");

  // An Error is true when something failed, so ASSERT_FALSE expects success. Disconnecting must
  // keep the account's row but remove its password.
  ASSERT_FALSE(service->Disconnect(ctx, first->ID));
  EXPECT_EQ(store->AccountRecord(ctx, first->ID)->Account.Status, "disconnected");
  EXPECT_TRUE(passwords->Get(ctx, first->ID).error().Is(credentials::kNoCredential));
  EXPECT_TRUE(service->Connect(ctx, gmail) ? true : false);

  auto record = store->FindAccount(ctx, "gmail", "alice@example.com");
  ASSERT_TRUE(record);
  // Same provider and address, so the old identifier must come back; the planted message is stored
  // under it and would otherwise be orphaned.
  EXPECT_EQ(record->Account.ID, first->ID);
  EXPECT_EQ(record->Account.Status, "connected");
  EXPECT_EQ(record->Account.LastSyncedAt, "2024-05-01T08:05:00Z");
  auto message = store->Get(ctx, mail::MessageKey{first->ID, "inbox-7-1"});
  ASSERT_TRUE(message) << message.error().Text();
  EXPECT_EQ(message->Subject, "kept");
  EXPECT_EQ(*passwords->Get(ctx, first->ID), "abcdefghijklmnop");

  // Connected again: a second attempt is a duplicate.
  EXPECT_TRUE(service->Connect(ctx, gmail).error().Is(kAccountDuplicate));
  // Renaming an account that does not exist must report kNotFound, not succeed with no row
  // changed.
  EXPECT_TRUE(store->RenameAccount(ctx, "0f8fad5b-d9cb-469f-a165-70867728950e", "x").Is(kNotFound));
}

}  // namespace
}  // namespace quorvel::accounts
