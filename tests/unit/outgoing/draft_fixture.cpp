/*
 * Sets up the store, accounts and service that the outgoing tests share, and implements the
 * in-memory vault and the scripted sender. The service works through the store while a second, raw
 * connection to the same file arranges and inspects rows without the service's checks. The store
 * is opened first because the raw inserts need its tables. Vault and sender guard their records
 * with a mutex, since tests send from several threads at once.
 */
#include "unit/outgoing/draft_fixture.h"

#include <sqlite3.h>

#include "core/uuid.h"
#include "modules/attachments/json.h"

namespace quorvel::outgoing::testing {

void DraftStore::SetUp() {
  path_ = dir_.File("mailbox.db");
  auto opened = sqlite::Store::Open(ctx_, path_, "");
  // A fatal failure in SetUp keeps the test body from running.
  ASSERT_TRUE(opened) << opened.error().Text();
  store_ = *opened;
  raw_ = std::make_unique<sqlite::testing::Raw>(path_);
  raw_->InsertAccount(kAccount, "gmail");
  raw_->InsertAccount(kRelayAccount, "quorvel");
  raw_->InsertAccount(kFaxAccount, "fax");
  // The vault is keyed by credential reference, so with the reference equal to the account ID a
  // test can write secrets[kAccount]. The other two accounts have a reference but no secret behind
  // it.
  raw_->Exec("UPDATE accounts SET credential_ref = id");
  vault_->secrets[kAccount] = "app-password-1";
  service_ =
      std::make_unique<Service>(store_, vault_, sender_, std::make_shared<StoredReplies>(store_),
                                std::make_shared<mime::AddressListParser>());
}

// The read is counted before the lookup, so a failed one counts too and an unchanged counter
// proves that no secret was asked for.
Result<std::string> MemoryVault::Get(const Context&, std::string_view ref) {
  std::lock_guard lock(mu);
  ++reads;
  auto it = secrets.find(ref);
  if (it == secrets.end()) return Error::Message("no such secret");
  return it->second;
}

Error MemoryVault::Put(const Context&, std::string_view ref, std::string_view secret) {
  std::lock_guard lock(mu);
  secrets[std::string(ref)] = std::string(secret);
  return {};
}

// Deleting an unknown reference succeeds.
Error MemoryVault::Delete(const Context&, std::string_view ref) {
  std::lock_guard lock(mu);
  secrets.erase(std::string(ref));
  return {};
}

// A set sendingError is returned without counting a read. The mutex is not held here because Get
// locks it itself and std::mutex is not recursive.
Result<std::string> MemoryVault::GetForSending(const Context& ctx, std::string_view ref) {
  if (sendingError) return sendingError;
  return Get(ctx, ref);
}

// Records the call and copies the script under the lock, then runs the script after releasing it.
// A script may block on a gate, and with the lock held a second Send or Count() would wait for it.
Error ScriptedSender::Send(const Context& ctx, const Delivery& delivery, std::string_view secret) {
  std::function<Error(const Context&, const Delivery&)> run;
  {
    std::lock_guard lock(mu);
    calls.push_back({delivery, std::string(secret)});
    if (!script) return outcome;
    run = script;
  }
  return run(ctx, delivery);
}

std::size_t ScriptedSender::Count() {
  std::lock_guard lock(mu);
  return calls.size();
}

// Closes the store that store_ points at by then, which may be one the test reopened.
void DraftStore::TearDown() {
  store_->Close();
}

// A fresh ID per call lets one test save several drafts side by side.
Draft NewDraft() {
  Draft draft;
  draft.ID = "draft-" + NewUUID();
  draft.AccountID = kAccount;
  draft.To = "Ann <ann@example.com>";
  draft.Subject = "Quarterly figures";
  draft.Body = "Attached.\n\nBest";
  return draft;
}

// Written through the raw connection. Without replyHeaders the message is stored as one whose
// headers are not known, which differs from headers with empty fields.
void DraftStore::InsertReceived(const std::string& id, const std::string& subject,
                                const std::string& address,
                                std::optional<mail::ReplyHeaders> replyHeaders) {
  mail::Message m;
  m.AccountID = kAccount;
  m.ID = id;
  m.Sender = "Sender";
  m.Address = address;
  m.Subject = subject;
  m.ReceivedAt = "2025-03-01T08:00:00Z";
  m.Folder = "inbox";
  m.Body = std::vector<std::string>{"Hello"};
  m.ReplyHeaders = std::move(replyHeaders);
  m.ContentVersion = 1;
  raw_->InsertMessage(m);
}

// The file is attached under the draft's ID as message_id. The CASE has no ELSE, so an uncached
// file gets NULL data, and zeroblob makes a blob of the wanted size, such as 10 MiB, without
// building it in memory here.
void DraftStore::InsertFile(const std::string& draftID, const std::string& fileID,
                            std::int64_t bytes, bool cached) {
  attachments::File file{fileID, fileID + ".pdf", "application/pdf", bytes, cached, ""};
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(raw_->db(),
                     "INSERT INTO attachment_files (account_id, message_id, id, metadata, data) "
                     "VALUES (?, ?, ?, ?, CASE WHEN ? THEN zeroblob(?) END)",
                     -1, &stmt, nullptr);
  std::string metadata = attachments::FileJSON(file);
  sqlite3_bind_text(stmt, 1, kAccount.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_text(stmt, 2, draftID.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_text(stmt, 3, fileID.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_text(stmt, 4, metadata.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_int(stmt, 5, cached ? 1 : 0);
  sqlite3_bind_int64(stmt, 6, bytes);
  // Not an ASSERT, which would return before the statement is finalized.
  EXPECT_EQ(sqlite3_step(stmt), SQLITE_DONE) << sqlite3_errmsg(raw_->db());
  sqlite3_finalize(stmt);
}

// A table name cannot be bound as a parameter, so it is pasted into the SQL; pass fixed names.
long long DraftStore::Count(const std::string& table) {
  return raw_->Int("SELECT count(*) FROM " + table);
}

}  // namespace quorvel::outgoing::testing
