// The statements behind receive runs and read-state passes: the inbox cursor,
// storing one received message with its cursor in one transaction, the finish
// mark, and the paging and saving of server read states.
#include <set>

#include "adapters/storage/sqlite/store.h"
#include "adapters/storage/sqlite/store_internal.h"
#include "core/codes.h"
#include "core/time.h"
#include "core/utf8.h"
#include "core/uuid.h"
#include "modules/mail/json.h"

namespace quorvel::sqlite {
namespace {

// Shared by both halves of a read-state pass: ReadStateUIDs returns at most this many UIDs and
// SaveReadStates accepts at most this many states, so one page always fits one save.
constexpr std::size_t kReadStatePage = 100;
constexpr std::size_t kMaxIdentifier = 80;
// SQLite integers are signed 64-bit. A larger value would turn negative in the cast of
// SaveReadStateModSeq, and ReadStateModSeq would then report it as 0.
constexpr std::uint64_t kMaxModSeq = 0x7fffffffffffffffULL;

// The account's status and provider inside the caller's transaction.
Error CheckReceiving(Lease& lease, std::string_view accountID, std::uint32_t validity) {
  // Callers run this after Begin has taken the write lock, so the status read here still holds
  // when their own writes follow in the same transaction.
  Statement select(lease, "SELECT status, provider FROM accounts WHERE id = ?");
  select.BindAll(accountID);
  auto row = select.Step();
  if (!row) return row.error();
  // A missing account and one in any other status give the same error.
  if (!*row || select.Text(0) != "connected") return kAccountDisconnected;
  // Validity 0 is accepted for this one provider; for the others it is refused before anything is
  // written.
  if (validity == 0 && select.Text(1) != "naver") return kAccountInvalid;
  return {};
}

}  // namespace

// Joins the fields with single spaces: sender "Ann", address "a@x", subject "Hi" and paragraphs
// "One", "Two" give "ann a@x hi one two". A message without a body keeps the space after its
// subject.
std::string searchText(const mail::Message& m) {
  std::string text = m.Sender + " " + m.Address + " " + m.Subject + " ";
  bool first = true;
  for (const auto& paragraph : m.Body.value_or(std::vector<std::string>{})) {
    if (!first) text += ' ';
    text += paragraph;
    first = false;
  }
  return utf8::Lower(text);
}

Result<accounts::Cursor> Store::SyncCursor(const Context& ctx, std::string_view accountID) {
  return WithConnection(*db_, ctx, [&](Lease& lease) -> Result<accounts::Cursor> {
    Statement select(lease, "SELECT uid_validity, last_uid FROM sync_state WHERE account_id = ?");
    select.BindAll(accountID);
    auto row = select.Step();
    if (!row) return row.error();
    // An account without a stored position yields a default cursor, not an error.
    if (!*row) return accounts::Cursor{};
    return accounts::Cursor{static_cast<std::uint32_t>(select.Int(0)),
                            static_cast<std::uint32_t>(select.Int(1))};
  });
}

namespace {

// The columns of one received message, prepared outside the transaction.
struct IncomingRow {
  // Borrowed, not owned: the caller's message must outlive the row. Both save methods keep their
  // argument alive until the transaction has ended.
  const accounts::Incoming* incoming = nullptr;
  std::string id;
  std::string body;
  std::string images;
  std::string summary;
  std::string search;
  bool hasAttachments = false;
};

// Validates and encodes before a lease is taken, so the single connection is not held during this
// work and a bad message fails without opening a transaction.
Result<IncomingRow> PrepareIncoming(std::string_view accountID,
                                    const accounts::Incoming& incoming) {
  const mail::Message& m = incoming.Message;
  if (m.AccountID != accountID || incoming.UID == 0) return kAccountInvalid;
  IncomingRow row;
  row.incoming = &incoming;
  // The id depends on validity and UID alone, so a message delivered again gets the same id and
  // meets the conflict clause of the insert.
  row.id = accounts::InboxID(incoming.UIDValidity, incoming.UID);
  row.body = mail::Encode(m.Body.value_or(std::vector<std::string>{}));
  row.images = mail::Encode(m.InlineImages.value_or(std::vector<mail::InlineImage>{}));
  // The summary is a copy stripped of body, HTML and inline images, which have columns of their
  // own. It carries the row's id instead of the one the message came with.
  mail::Message summary = m;
  summary.ID = row.id;
  summary.Body = std::vector<std::string>{};
  summary.HTMLBody.clear();
  summary.InlineImages.reset();
  row.summary = mail::Encode(summary);
  row.search = searchText(m);
  row.hasAttachments = m.Attachments && !m.Attachments->empty();
  return row;
}

// Stores one message and moves the cursor inside the caller's transaction.
Error InsertIncoming(Lease& lease, std::string_view accountID, const IncomingRow& row) {
  const accounts::Incoming& incoming = *row.incoming;
  const mail::Message& m = incoming.Message;
  if (Error err = CheckReceiving(lease, accountID, incoming.UIDValidity)) return err;
  // A redelivered message keeps its row: the local read, star and folder
  // state survive.
  Statement insert(lease,
                   "INSERT INTO messages (account_id, id, received_at, unread, starred, folder, "
                   "summary, body, category, has_attachments, search_text, html_body, "
                   "inline_images, content_version) "
                   "VALUES (?, ?, ?, ?, ?, 'inbox', ?, ?, ?, ?, ?, ?, ?, ?) "
                   "ON CONFLICT(account_id, id) DO NOTHING");
  // Thirteen arguments for fourteen columns, because folder is the literal 'inbox'. Their order
  // must follow the column list.
  insert.BindAll(accountID, row.id, m.ReceivedAt, m.Unread, m.Starred, row.summary, row.body,
                 m.Category, row.hasAttachments, row.search, m.HTMLBody, row.images,
                 m.ContentVersion);
  // Run is used without changed(): a conflict changes no row, yet counts as success and still lets
  // the cursor advance.
  if (Error err = insert.Run()) return err;
  // Within one validity the cursor never moves back: stored (7, 40) with incoming (7, 35) stays at
  // 40. A new validity restarts it, so (8, 3) replaces (7, 40). Both assignments see the old row,
  // so the CASE compares with the previous validity.
  Statement cursor(lease,
                   "INSERT INTO sync_state (account_id, uid_validity, last_uid) VALUES (?, ?, ?) "
                   "ON CONFLICT(account_id) DO UPDATE SET "
                   "last_uid = CASE WHEN uid_validity = excluded.uid_validity "
                   "THEN max(last_uid, excluded.last_uid) ELSE excluded.last_uid END, "
                   "uid_validity = excluded.uid_validity");
  // The explicit widening picks the 64-bit Bind overload; a plain uint32 would be ambiguous among
  // the integer and bool overloads.
  cursor.BindAll(accountID, std::int64_t{incoming.UIDValidity}, std::int64_t{incoming.UID});
  return cursor.Run();
}

}  // namespace

Error Store::SaveIncoming(const Context& ctx, std::string_view accountID,
                          const accounts::Incoming& incoming) {
  auto row = PrepareIncoming(accountID, incoming);
  if (!row) return row.error();
  return InTransaction(*db_, ctx,
                       [&](Lease& lease) { return InsertIncoming(lease, accountID, *row); });
}

Error Store::SaveIncomingBatch(const Context& ctx, std::string_view accountID,
                               const std::vector<accounts::Incoming>& batch) {
  // An empty batch succeeds without checking the account or waiting for the connection.
  if (batch.empty()) return {};
  std::vector<IncomingRow> rows;
  rows.reserve(batch.size());
  for (const auto& incoming : batch) {
    auto row = PrepareIncoming(accountID, incoming);
    if (!row) return row.error();
    rows.push_back(std::move(*row));
  }
  // The batch is all or nothing: a failure at any message rolls back the earlier rows together
  // with their cursor moves.
  return InTransaction(*db_, ctx, [&](Lease& lease) -> Error {
    for (const auto& row : rows) {
      if (Error err = InsertIncoming(lease, accountID, row)) return err;
    }
    return Error{};
  });
}

Error Store::FinishSync(const Context& ctx, std::string_view accountID) {
  return WithConnection(*db_, ctx, [&](Lease& lease) -> Error {
    Statement update(lease, "UPDATE accounts SET last_synced_at = ? WHERE id = ?");
    update.BindAll(FormatRFC3339(Now()), accountID);
    // An unknown account updates no row, which changed() reports as NOT_FOUND.
    return changed(update.Run(), lease);
  });
}

// Returns one page in text order of the ids, starting after the id `after`. Fewer than a full page
// means that no further rows matched.
Result<std::vector<std::uint32_t>> Store::ReadStateUIDs(const Context& ctx,
                                                        std::string_view accountID,
                                                        std::uint32_t validity,
                                                        std::string_view after) {
  if (!ValidUUID(accountID) || after.size() > kMaxIdentifier) return kAccountInvalid;
  // The closing dash separates validities: "inbox-7-" does not match an id that begins with
  // "inbox-71-".
  const std::string prefix = "inbox-" + std::to_string(validity) + "-";
  return WithConnection(*db_, ctx, [&](Lease& lease) -> Result<std::vector<std::uint32_t>> {
    // substr, not LIKE: the prefix is compared as plain text.
    Statement select(lease,
                     "SELECT id FROM messages WHERE account_id = ? AND substr(id, 1, ?) = ? "
                     "AND id > ? ORDER BY id LIMIT ?");
    select.BindAll(accountID, static_cast<std::int64_t>(prefix.size()), prefix, after,
                   static_cast<std::int64_t>(kReadStatePage));
    std::vector<std::uint32_t> uids;
    for (;;) {
      auto row = select.Step();
      if (!row) return row.error();
      if (!*row) break;
      auto position = accounts::ParseInboxID(select.Text(0));
      // An id that has the prefix but does not parse fails the whole call instead of being
      // skipped.
      if (!position || position->Validity != validity) return kAccountInvalid;
      uids.push_back(position->UID);
    }
    return uids;
  });
}

Error Store::SaveReadStates(const Context& ctx, std::string_view accountID, std::uint32_t validity,
                            const std::vector<accounts::ReadState>& states) {
  if (!ValidUUID(accountID) || states.size() > kReadStatePage) return kAccountInvalid;
  std::set<std::uint32_t> uids;
  for (const auto& state : states) {
    // Rejects UID 0 and repeated UIDs before the transaction, so two states for one message cannot
    // overwrite each other.
    if (state.UID == 0 || !uids.insert(state.UID).second) return kAccountInvalid;
  }
  return InTransaction(*db_, ctx, [&](Lease& lease) -> Error {
    if (Error err = CheckReceiving(lease, accountID, validity)) return err;
    for (const auto& state : states) {
      // A row that already holds the flag is not written, so a pass that
      // changes nothing commits without touching the disk.
      Statement update(lease,
                       "UPDATE messages SET unread = ? WHERE account_id = ? AND id = ? "
                       "AND unread IS NOT ?");
      // The flag is bound twice, as the new value and for the comparison. A UID without a stored
      // message matches no row and is passed over silently.
      update.BindAll(state.Unread, accountID, accounts::InboxID(validity, state.UID), state.Unread);
      if (Error err = update.Run()) return err;
    }
    return Error{};
  });
}

Result<std::uint64_t> Store::ReadStateModSeq(const Context& ctx, std::string_view accountID,
                                             std::uint32_t validity) {
  if (!ValidUUID(accountID)) return kAccountInvalid;
  return WithConnection(*db_, ctx, [&](Lease& lease) -> Result<std::uint64_t> {
    Statement select(lease,
                     "SELECT highest_modseq FROM read_state_marks "
                     "WHERE account_id = ? AND uid_validity = ?");
    select.BindAll(accountID, std::int64_t{validity});
    auto row = select.Step();
    if (!row) return row.error();
    // Zero stands for no usable mark: none stored, or one stored under another validity.
    if (!*row || select.Int(0) <= 0) return std::uint64_t{0};
    return static_cast<std::uint64_t>(select.Int(0));
  });
}

Error Store::SaveReadStateModSeq(const Context& ctx, std::string_view accountID,
                                 std::uint32_t validity, std::uint64_t modseq) {
  if (!ValidUUID(accountID) || modseq > kMaxModSeq) return kAccountInvalid;
  return InTransaction(*db_, ctx, [&](Lease& lease) -> Error {
    // Zero forgets the account's mark whatever its validity. This comes before CheckReceiving, so
    // it also works for a disconnected account, and deleting nothing is a success.
    if (modseq == 0) {
      Statement forget(lease, "DELETE FROM read_state_marks WHERE account_id = ?");
      forget.BindAll(accountID);
      return forget.Run();
    }
    if (Error err = CheckReceiving(lease, accountID, validity)) return err;
    // Each account has one mark, and the new one replaces it outright. Unlike the inbox cursor, it
    // may go down within the same validity.
    Statement keep(lease,
                   "INSERT INTO read_state_marks (account_id, uid_validity, highest_modseq) "
                   "VALUES (?, ?, ?) ON CONFLICT(account_id) DO UPDATE SET "
                   "uid_validity = excluded.uid_validity, "
                   "highest_modseq = excluded.highest_modseq");
    keep.BindAll(accountID, std::int64_t{validity}, static_cast<std::int64_t>(modseq));
    return keep.Run();
  });
}

}  // namespace quorvel::sqlite
