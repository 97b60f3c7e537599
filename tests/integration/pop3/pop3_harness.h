// A POP3 receiver over a real store in a temporary folder, with one custom
// POP3 account whose incoming server is a loopback peer, and receive runs
// whose deliveries are stored as the account service stores them.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <memory>
#include <string>
#include <vector>

#include "adapters/providers/pop3/receiver.h"
#include "adapters/storage/sqlite/store.h"
#include "modules/accounts/json.h"
#include "support/process.h"
#include "support/test_ca.h"

namespace quorvel::pop3::testing {

// Used as the account's ID, as its credential reference and as the account of every stored
// message, so all three must keep agreeing for StoredIDs to find rows.
inline constexpr char kAccount[] = "7d1e6c52-3a4b-4f8e-9c0d-1e2f3a4b5c6d";

// delivered holds only messages whose batch was saved, so it can be read even when outcome carries
// an error.
struct Run {
  accounts::ReceiveOutcome outcome;
  std::vector<accounts::Incoming> delivered;
};

class POP3Harness {
 public:
  POP3Harness() {
    testsupport::SharedTestCA();
    auto opened = sqlite::Store::Open(ctx, (dir.path() / "mailbox.db").string(), "");
    EXPECT_TRUE(opened) << opened.error().Text();
    store = *opened;
    accounts::Record record;
    record.Account.ID = kAccount;
    record.Account.Provider = "custom";
    record.Account.Name = "Alice";
    record.Account.Email = "alice@example.org";
    record.Account.Status = "connected";
    record.CredentialRef = kAccount;
    // Port 1 is only a filler for the stored record. The port a test really dials comes from the
    // profile it builds with Profile().
    record.Custom = Config(1, "tls", "alice");
    EXPECT_FALSE(store->CreateAccount(ctx, record));
  }
  ~POP3Harness() { store->Close(); }

  // Only the first endpoint, the incoming one, follows the arguments; the second is fixed, as
  // these tests send no mail.
  static accounts::CustomConfig Config(int port, std::string security, std::string user) {
    return accounts::CustomConfig{"Test",
                                  "pop3",
                                  {"127.0.0.1", port, std::move(security), std::move(user)},
                                  {"127.0.0.1", 1, "tls", "alice"}};
  }

  accounts::Profile Profile(int port, std::string security = "tls", std::string user = "alice") {
    accounts::Profile profile;
    profile.Provider = "custom";
    profile.Email = "alice@example.org";
    profile.Name = "Alice";
    profile.Host = "127.0.0.1";
    profile.ID = kAccount;
    profile.Custom = Config(port, std::move(security), std::move(user));
    return profile;
  }

  // The encoded secret has two password slots, and the same password fills both.
  static std::string Secret(const std::string& password) {
    return accounts::EncodeCustomPasswords(password, password);
  }

  Receiver NewReceiver(std::chrono::milliseconds conversation = kConversation) {
    Options options;
    options.conversation = conversation;
    return Receiver(store, options);
  }

  // The receiver hands over messages one by one to the first callback, which collects them in
  // pending; the second callback saves the batch, adds it to delivered and clears pending for the
  // next one.
  Run Receive(Receiver& receiver, const accounts::Profile& profile, const std::string& secret,
              const Context& within) {
    Run run;
    std::vector<accounts::Incoming> pending;
    run.outcome = receiver.Receive(
        within, profile, secret, accounts::Cursor{},
        [&](accounts::Incoming& incoming) -> Error {
          // Set before the copy below, so the saved message carries the account that StoredIDs
          // filters by.
          incoming.Message.AccountID = kAccount;
          pending.push_back(incoming);
          return {};
        },
        [&]() -> Error {
          // Saves with the harness's own context, not with within, so a test that cancels the run
          // does not also cancel the storing of mail already received. On an error nothing is
          // added to delivered.
          if (Error err = store->SaveIncomingBatch(ctx, kAccount, pending)) return err;
          run.delivered.insert(run.delivered.end(), pending.begin(), pending.end());
          pending.clear();
          return {};
        },
        [&](const accounts::MailReceiver::PassOnRun&) -> Error {
          ADD_FAILURE() << "a POP3 run offered its connection for a read-state pass";
          return {};
        });
    // Holds for failed runs too: a message handed over but never followed by a save would be lost,
    // and is reported here.
    EXPECT_TRUE(pending.empty());
    return run;
  }
  Run Receive(Receiver& receiver, const accounts::Profile& profile, const std::string& secret) {
    return Receive(receiver, profile, secret, ctx);
  }

  // The account's message identifiers, or runs SQL on the database itself.
  std::vector<std::string> StoredIDs() {
    std::vector<std::string> ids;
    Query("SELECT id FROM messages WHERE account_id = '" + std::string(kAccount) + "' ORDER BY id",
          &ids);
    return ids;
  }
  // Opens a connection of its own to the database file and collects the first column of each row
  // when rows is given. It returns void because the ASSERT macros need that, hence the output
  // parameter.
  void Query(const std::string& sql, std::vector<std::string>* rows = nullptr) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((dir.path() / "mailbox.db").c_str(), &db), SQLITE_OK);
    sqlite3_stmt* stmt = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr), SQLITE_OK) << sql;
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      if (rows) rows->emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
    }
    sqlite3_finalize(stmt);
    sqlite3_close(db);
  }

  Context ctx = Context::Background();
  // Declared before store, so the folder is destroyed after the store has been let go.
  testsupport::TempDir dir{"quorvel-pop3"};
  std::shared_ptr<sqlite::Store> store;
};

}  // namespace quorvel::pop3::testing
