/*
 * Builds the outgoing stack on a data directory and drives it through the dispatch table with JSON
 * requests. Every constructor reaches Open, which sets up the store, the vaults, the service and
 * the bound object in that order; those given a port go through Create, which then adds the
 * account and its password. Failures during construction throw, while the helpers record theirs as
 * gtest expectations. Drafts come back as the service answered them, so their revision fits the
 * next request, whereas Stored and Projected read the store directly.
 */
#include "integration/send/send_rig.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <stdexcept>

#include "adapters/mime/address_list_parser.h"
#include "adapters/providers/imap/receiver.h"
#include "adapters/providers/smtp/sender.h"
#include "app/reply_source.h"
#include "core/uuid.h"
#include "modules/accounts/json.h"
#include "modules/accounts/service.h"
#include "modules/attachments/json.h"
#include "support/secret_service_peer.h"
#include "support/test_ca.h"

namespace quorvel::outgoing::testing {

using nlohmann::ordered_json;

void StartKeyring() {
  // A function-local static is initialised on the first call only, so all rigs in one process
  // share a single keyring.
  static const auto keyring = testsupport::SecretServicePeer::Start();
  (void)keyring;
}

Rig::Rig(int port, const std::string& password)
    : Rig(std::make_unique<testsupport::TempDir>("quorvel-send"), port, password) {}

// owned_ is declared before data and so is initialised first; the path has to be read from owned_
// because the parameter is already moved from.
Rig::Rig(std::unique_ptr<testsupport::TempDir> owned, int port, const std::string& password)
    : owned_(std::move(owned)), data(owned_->path()) {
  Create(port, password);
}

Rig::Rig(const std::filesystem::path& dataDir, int port, const std::string& password)
    : data(dataDir) {
  Create(port, password);
}

// Adds no account: the directory must already hold the one stored under kAccount.
Rig::Rig(const std::filesystem::path& dataDir) : data(dataDir) {
  Open(true);
}

Rig::~Rig() {
  // The task group is shut down before the store closes, so that its work does not run into a
  // closed store.
  tasks.Shutdown(std::chrono::seconds(10));
  if (store) store->Close();
}

void Rig::Create(int port, const std::string& password) {
  // Open comes first because CreateAccount needs the store and PutCustom needs the vaults.
  Open(false);
  accounts::Record record;
  record.Account.ID = kAccount;
  record.Account.Provider = "custom";
  record.Account.Name = "Alice";
  record.Account.Email = "alice@example.org";
  record.Account.Status = "connected";
  // The reference is the account id itself, the same key PutCustom uses for the password pair
  // below.
  record.CredentialRef = kAccount;
  accounts::CustomConfig config;
  config.Protocol = "imap";
  config.Incoming = {"localhost", 993, "tls", "alice"};
  config.Outgoing = {"localhost", port, "tls", "alice"};
  record.Custom = config;
  if (Error err = store->CreateAccount(ctx, record)) throw std::runtime_error(err.Text());
  // As a connect leaves it: the password pair in the protected folder, its
  // key in the keyring.
  auto vault = vaults.AccountVault(vaults.passwords);
  if (Error err =
          vault->PutCustom(ctx, kAccount, accounts::EncodeCustomPasswords(password, password))) {
    throw std::runtime_error(err.Text());
  }
}

void Rig::Open(bool recover) {
  // The client trusts the test CA from here on, and the vault reaches the
  // test keyring.
  testsupport::SharedTestCA();
  StartKeyring();
  auto opened = sqlite::Store::Open(ctx, (data / "mailbox.db").string(), "");
  if (!opened) throw std::runtime_error(opened.error().Text());
  store = *opened;
  // Recovery runs before the service exists, so no Send can reach an interrupted draft whose state
  // is still unsettled.
  if (recover) {
    if (Error err = store->RecoverOutgoing(ctx)) throw std::runtime_error(err.Text());
  }
  vaults = credentials::OpenVaults(data.string());
  auto vault = vaults.AccountVault(vaults.passwords);
  auto addresses = std::make_shared<mime::AddressListParser>();
  auto accounts =
      std::make_shared<accounts::Service>(store, vault, std::make_shared<imap::Receiver>());
  service = std::make_shared<Service>(
      store, vault, std::make_shared<smtp::Sender>(smtp::Hosts{}, addresses),
      std::make_shared<app::AccountReplySource>(accounts), addresses);
  object.Register(table);
  object.Ready(service);
}

ordered_json Rig::Call(const std::string& method, const ordered_json& argument) {
  // The table takes an array of arguments, so {"id": 1} goes out as [{"id": 1}]. Ran means only
  // that the method was run: a refusal such as DRAFT_CONFLICT arrives in the body under "error",
  // for the caller to check.
  auto result = table.Call("Outgoing", method, ordered_json::array({argument}).dump());
  EXPECT_EQ(result.status, bridge::CallStatus::Ran) << result.body;
  return ordered_json::parse(result.body);
}

ordered_json Rig::Saved() {
  // The lone dot in the body is a line that would end the message data in SMTP if it were sent
  // unescaped.
  ordered_json draft = {
      {"id", "draft-" + NewUUID()},    {"accountId", kAccount}, {"revision", 0},
      {"to", "Bob <bob@example.com>"}, {"subject", "季度报告"}, {"body", "正文\n.\n末行"},
      {"attachmentIds", nullptr}};
  auto saved = Call("Save", draft);
  EXPECT_TRUE(saved["error"].is_null()) << saved.dump();
  return saved["data"];
}

ordered_json Rig::WithAttachment(ordered_json draft, std::int64_t bytes) {
  // The row goes in over a separate connection, before Save names "big". Metadata and zeroblob
  // both take their size from bytes, so they agree.
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open((data / "mailbox.db").c_str(), &db), SQLITE_OK);
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db,
                     "INSERT INTO attachment_files (account_id, message_id, id, metadata, data) "
                     "VALUES (?, ?, 'big', ?, zeroblob(?))",
                     -1, &insert, nullptr);
  const std::string id = draft["id"];
  const std::string metadata =
      attachments::FileJSON({"big", "big.bin", "application/octet-stream", bytes, true, ""});
  sqlite3_bind_text(insert, 1, kAccount.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_text(insert, 2, id.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_text(insert, 3, metadata.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_int64(insert, 4, bytes);
  EXPECT_EQ(sqlite3_step(insert), SQLITE_DONE) << sqlite3_errmsg(db);
  sqlite3_finalize(insert);
  sqlite3_close(db);
  draft["attachmentIds"] = ordered_json::array({"big"});
  auto saved = Call("Save", draft);
  EXPECT_TRUE(saved["error"].is_null()) << saved.dump();
  return saved["data"];
}

ordered_json Rig::RequestFor(const ordered_json& draft) {
  // The revision is copied from the given draft, so passing an older copy makes a stale request.
  return {{"key", {{"accountId", kAccount}, {"id", draft["id"]}}}, {"revision", draft["revision"]}};
}

std::string Rig::Stored(const ordered_json& draft) {
  auto loaded = store->LoadDraft(ctx, {kAccount, draft["id"].get<std::string>()});
  // A failed load returns its error text, which then shows up in the caller's failed comparison.
  return loaded ? loaded->State : loaded.error().Text();
}

mail::Message Rig::Projected(const ordered_json& draft) {
  auto message = store->Get(ctx, {kAccount, draft["id"].get<std::string>()});
  EXPECT_TRUE(message) << message.error().Text();
  return message ? *message : mail::Message{};
}

}  // namespace quorvel::outgoing::testing
