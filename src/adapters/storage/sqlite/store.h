// The local database: one SQLite file holding accounts, messages and every
// cache, reached through a single shared connection. Open brings the schema up
// to date; each feature's statements live in their own .cpp (messages.cpp, ...)
// as members of Store, built on the helpers of store_internal.h.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "core/result.h"
#include "modules/accounts/content.h"
#include "modules/accounts/interfaces.h"
#include "modules/accounts/pop_repository.h"
#include "modules/accounts/receiving.h"
#include "modules/assistant/interfaces.h"
#include "modules/attachments/interfaces.h"
#include "modules/mail/records.h"
#include "modules/mail/repository.h"
#include "modules/outgoing/interfaces.h"
#include "modules/relay/imports.h"
#include "modules/relay/remote_api.h"
#include "modules/storage/interfaces.h"

struct sqlite3;

namespace quorvel::sqlite {

class Connection;

// One numbered schema script; migration n is the n-th of a list.
struct Migration {
  std::string Name;
  std::string SQL;
};

// The nine scripts compiled into the program, in order.
Result<std::vector<Migration>> EmbeddedMigrations();

// The bundled demo data of the preview mode.
std::string_view PreviewSeed();

struct OpenOptions {
  // The schema scripts; empty means EmbeddedMigrations(). Their number is the
  // current schema version.
  std::vector<Migration> Migrations;
  // Closes the handle; null means sqlite3_close_v2 (tests inject a failure).
  int (*CloseHandle)(sqlite3*) = nullptr;
};

class Store : public mail::Repository,
              public mail::ImageRepository,
              public accounts::Repository,
              public accounts::SyncRepository,
              public accounts::ReadStateRepository,
              public accounts::ContentRepository,
              public accounts::ReplyHeadersRepository,
              public accounts::POPRepository,
              public outgoing::Repository,
              public attachments::Repository,
              public storage::Repository,
              public relay::RemoteStore,
              public assistant::ConfigRepository,
              public assistant::AnalysisRepository,
              public relay::LinkRepository {
 public:
  // Opens (creating when missing) the database at the absolute `path`,
  // refuses a schema newer than this program, and migrates. A non-empty
  // `seed` is loaded when the file is created.
  static Result<std::shared_ptr<Store>> Open(const Context& ctx, const std::string& path,
                                             std::string_view seed, OpenOptions options = {});
  ~Store() override;
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // Closes the handle once the running call has ended; every later call
  // fails with Canceled. The first call reports a failed close, later ones
  // do nothing.
  Error Close();

  // A feature adds its operations here under its own heading (and the module
  // interface it implements to the bases), defined in its own .cpp as
  //   return InTransaction(*db_, ctx, [&](Lease& lease) -> Error {
  //     Statement s(lease, "UPDATE ... WHERE id = ?");
  //     s.BindAll(id);
  //     return changed(s.Run(), lease);
  //   });
  // with WithConnection for reads (store_internal.h).

  // The assistant's configuration row and cached analyses (assistant.cpp).
  Result<assistant::StoredConfig> AIConfig(const Context& ctx) override;
  Error SaveAIConfig(const Context& ctx, const assistant::StoredConfig& config) override;
  Result<std::optional<assistant::Analysis>> AIAnalysis(const Context& ctx,
                                                        const mail::MessageKey& key,
                                                        std::string_view fingerprint) override;
  Error SaveAIAnalysis(const Context& ctx, const mail::MessageKey& key,
                       std::string_view fingerprint, const assistant::Analysis& analysis) override;

  // Mailbox queries (messages.cpp).
  Result<std::vector<mail::Account>> Accounts(const Context& ctx) override;
  Result<mail::Counts> Counts(const Context& ctx, const mail::ListRequest& request) override;
  Result<mail::Message> Get(const Context& ctx, const mail::MessageKey& key) override;
  Result<mail::Page> List(const Context& ctx, const mail::ListRequest& request) override;
  Result<mail::Message> Update(const Context& ctx, const mail::UpdateRequest& request) override;

  // Derived structures behind the mailbox queries (indexes.cpp): counters, the
  // recipient index and the search index. Queries scan whatever they do not
  // reflect yet, with equal results.
  // Builds them batch by batch, letting other calls in between, then indexes
  // newly stored messages as they come; returns when `ctx` ends.
  Error MaintainIndexes(const Context& ctx);
  // One batch of at most `rows` messages, in one transaction; true once every
  // message is counted and indexed.
  Result<bool> FillIndexes(const Context& ctx, std::int64_t rows);

  // Account statements (accounts.cpp).
  Result<accounts::Record> AccountRecord(const Context& ctx, std::string_view id) override;
  Result<accounts::Record> FindAccount(const Context& ctx, std::string_view provider,
                                       std::string_view email) override;
  Error CreateAccount(const Context& ctx, const accounts::Record& record) override;
  Error RenameAccount(const Context& ctx, std::string_view id, std::string_view name) override;
  Error DisconnectAccount(const Context& ctx, std::string_view id) override;

  // Relay account links (quorvel_links.cpp); FindAccount above and QuorvelLink
  // (remote_messages.cpp) serve them too.
  Error CreateQuorvelAccount(const Context& ctx, const accounts::Record& record,
                             const relay::Link& link) override;
  Result<Deleted> DeleteQuorvelLink(const Context& ctx, std::string_view accountID) override;
  Result<bool> QuorvelConnectionUsed(const Context& ctx, std::string_view connectionID) override;

  // Receive and read-state statements (sync.cpp).
  Result<accounts::Cursor> SyncCursor(const Context& ctx, std::string_view accountID) override;
  Error SaveIncoming(const Context& ctx, std::string_view accountID,
                     const accounts::Incoming& incoming) override;
  Error SaveIncomingBatch(const Context& ctx, std::string_view accountID,
                          const std::vector<accounts::Incoming>& batch) override;
  Error FinishSync(const Context& ctx, std::string_view accountID) override;
  Result<std::vector<std::uint32_t>> ReadStateUIDs(const Context& ctx, std::string_view accountID,
                                                   std::uint32_t validity,
                                                   std::string_view after) override;
  Error SaveReadStates(const Context& ctx, std::string_view accountID, std::uint32_t validity,
                       const std::vector<accounts::ReadState>& states) override;
  Result<std::uint64_t> ReadStateModSeq(const Context& ctx, std::string_view accountID,
                                        std::uint32_t validity) override;
  Error SaveReadStateModSeq(const Context& ctx, std::string_view accountID, std::uint32_t validity,
                            std::uint64_t modseq) override;

  // POP3 numbering by UIDL (pop3.cpp).
  Result<std::set<std::string, std::less<>>> SavedPOPUIDs(
      const Context& ctx, std::string_view accountID,
      const std::vector<std::string>& listed) override;
  Result<std::uint32_t> PreparePOPUID(const Context& ctx, std::string_view accountID,
                                      std::string_view uidl) override;
  Result<std::string> POPUID(const Context& ctx, std::string_view accountID,
                             std::uint32_t number) override;

  // Content refresh statements (content.cpp).
  Error SaveContent(const Context& ctx, std::string_view accountID, std::string_view id,
                    const mail::Message& message) override;
  Error SaveReplyHeaders(const Context& ctx, std::string_view accountID, std::string_view id,
                         const std::optional<mail::ReplyHeaders>& headers) override;

  // Drafts and their projection into the drafts folder (outgoing.cpp).
  Result<outgoing::Draft> LoadDraft(const Context& ctx, const mail::MessageKey& key) override;
  outgoing::DraftOutcome SaveDraft(const Context& ctx, const outgoing::Draft& draft) override;
  // The send state machine's transitions.
  outgoing::DraftOutcome ClaimDraft(const Context& ctx,
                                    const outgoing::SendRequest& request) override;
  outgoing::DraftOutcome FinishDraft(const Context& ctx, const outgoing::Draft& draft,
                                     std::string_view state) override;
  // Start-up: every draft still "sending" (the program stopped during its
  // send) becomes "uncertain", its projection too, in one transaction.
  Error RecoverOutgoing(const Context& ctx);

  // The remote image cache (images.cpp).
  Result<std::string> CachedImage(const Context& ctx, const mail::ImageRequest& request) override;
  Error SaveImage(const Context& ctx, const mail::ImageRequest& request,
                  const std::string& dataURL) override;

  // Cache sizes, cleaning and compaction (storage.cpp).
  Result<storage::CacheUsage> StorageUsage(const Context& ctx) override;
  Result<void> ClearStorageCache(const Context& ctx, std::string_view category,
                                 std::int64_t cutoff) override;
  // VACUUM on a connection of its own while this one is held, its temporary
  // files in the database's directory, then the log truncated.
  Result<void> CompactStorage(const Context& ctx) override;

  // Relay accounts: links, relay messages and the paging cursor
  // (remote_messages.cpp).
  Result<relay::Link> QuorvelLink(const Context& ctx, std::string_view accountID) override;
  Error SaveRemoteMessage(const Context& ctx, const mail::Message& message) override;
  Error SaveQuorvelCursor(const Context& ctx, std::string_view accountID,
                          std::string_view cursor) override;

  // The attachment catalogue (attachments.cpp).
  Result<attachments::FileListing> FileList(const Context& ctx,
                                            const mail::MessageKey& key) override;
  Result<attachments::Content> FileData(const Context& ctx, const attachments::Key& key) override;
  Error SaveFileList(const Context& ctx, const mail::MessageKey& key,
                     const std::vector<attachments::File>& files) override;
  Error SaveFile(const Context& ctx, const attachments::Key& key,
                 const attachments::Content& content) override;

 private:
  explicit Store(std::unique_ptr<Connection> connection);

  std::unique_ptr<Connection> db_;
};

}  // namespace quorvel::sqlite
