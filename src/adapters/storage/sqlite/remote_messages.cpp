// The statements of relay accounts: an account's link to its connection,
// messages stored from relay pages (a page that lists a stored message again
// changes only its unread flag) and the paging cursor kept on the link.
#include "adapters/storage/sqlite/store.h"
#include "adapters/storage/sqlite/store_internal.h"
#include "core/codes.h"
#include "core/uuid.h"
#include "modules/mail/json.h"
#include "modules/relay/remote_message.h"

namespace quorvel::sqlite {

// An account without a link gives kNotFound here, whereas DeleteQuorvelLink takes the same case as
// an empty success. The selected columns must keep the order of Link's members, which are filled
// by position.
Result<relay::Link> Store::QuorvelLink(const Context& ctx, std::string_view accountID) {
  return WithConnection(*db_, ctx, [&](Lease& lease) -> Result<relay::Link> {
    Statement select(lease,
                     "SELECT account_id, connection_id, remote_id, provider, cursor "
                     "FROM quorvel_links WHERE account_id = ?");
    select.BindAll(accountID);
    auto row = select.Step();
    if (!row) return row.error();
    if (!*row) return kNotFound;
    return relay::Link{select.String(0), select.String(1), select.String(2), select.String(3),
                       select.String(4)};
  });
}

// Splits the message over several columns: the body and the HTML each get their own, and the
// summary is the encoded message without them. All of this is prepared before the connection is
// taken, so the lease covers just the one statement.
Error Store::SaveRemoteMessage(const Context& ctx, const mail::Message& message) {
  // The UUID parsed from the message ID serves only as a check; the row is stored under message.ID
  // itself.
  auto uuid = relay::RemoteUUID(message.ID);
  if (!ValidUUID(message.AccountID) || !uuid) return kAccountInvalid;
  const std::string body = mail::Encode(message.Body.value_or(std::vector<std::string>{}));
  mail::Message summary = message;
  summary.Body = std::vector<std::string>{};
  summary.HTMLBody.clear();
  const std::string summaryText = mail::Encode(summary);
  // Taken from the full message, not from the summary, whose body has already been emptied.
  const std::string search = searchText(message);
  const bool hasAttachments = message.Attachments && !message.Attachments->empty();
  return WithConnection(*db_, ctx, [&](Lease& lease) -> Error {
    // Stored content and the local star and folder survive a later page.
    Statement insert(lease,
                     "INSERT INTO messages (account_id, id, received_at, unread, starred, folder, "
                     "summary, body, category, has_attachments, search_text, html_body, "
                     "inline_images, content_version) "
                     "SELECT ?1, ?2, ?3, ?4, ?5, 'inbox', ?6, ?7, '', ?8, ?9, ?10, '[]', ?11 "
                     "WHERE EXISTS (SELECT 1 FROM accounts WHERE id = ?1 AND provider = 'quorvel' "
                     "AND status = 'connected') "
                     "ON CONFLICT(account_id, id) DO UPDATE SET unread = excluded.unread");
    // The numbered parameters let the account ID serve both as a column value and in the EXISTS
    // test. If the account is absent, not connected or of another provider, the SELECT yields no
    // row, so nothing is stored and Run still reports success.
    insert.BindAll(message.AccountID, message.ID, message.ReceivedAt, message.Unread,
                   message.Starred, summaryText, body, hasAttachments, search, message.HTMLBody,
                   message.ContentVersion);
    return insert.Run();
  });
}

// A cursor of exactly kMaxCursor bytes is accepted and a longer one is refused before the database
// is used. The statement is an UPDATE, so it does not create a link that is missing.
Error Store::SaveQuorvelCursor(const Context& ctx, std::string_view accountID,
                               std::string_view cursor) {
  if (cursor.size() > relay::kMaxCursor) return kAccountInvalid;
  return WithConnection(*db_, ctx, [&](Lease& lease) -> Error {
    Statement update(lease, "UPDATE quorvel_links SET cursor = ? WHERE account_id = ?");
    update.BindAll(cursor, accountID);
    return changed(update.Run(), lease);
  });
}

}  // namespace quorvel::sqlite
