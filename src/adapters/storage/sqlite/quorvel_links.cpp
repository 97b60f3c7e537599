// The links of relay accounts to their connections (table quorvel_links) and
// the relay account rows they come with.
#include "adapters/storage/sqlite/store.h"
#include "adapters/storage/sqlite/store_internal.h"
#include "core/codes.h"
#include "core/utf8.h"
#include "core/uuid.h"

namespace quorvel::sqlite {

// Both rows are written in one transaction, so an account is not left without its link when the
// second statement fails. The provider, the two identifiers, the address and the connection UUID
// are checked before the database is touched, and a mismatch gives kAccountInvalid.
Error Store::CreateQuorvelAccount(const Context& ctx, const accounts::Record& record,
                                  const relay::Link& link) {
  // The address is the instance's mailbox identifier as the account service
  // normalised it, so the two agree only ignoring letter case.
  if (record.Account.Provider != "quorvel" || record.Account.ID != link.AccountID ||
      !utf8::AsciiEqualFold(record.Account.Email, link.RemoteID) || !ValidUUID(link.ConnectionID)) {
    return kAccountInvalid;
  }
  return InTransaction(*db_, ctx, [&](Lease& lease) -> Error {
    Statement account(lease,
                      "INSERT INTO accounts (id, provider, name, email, subtitle, status, "
                      "credential_ref) VALUES (?, 'quorvel', ?, ?, '', 'connected', ?) "
                      "ON CONFLICT(id) DO UPDATE SET name = excluded.name, status = 'connected'");
    // The account's own ID is bound twice, as id and as credential_ref. When the row already
    // exists only name and status change: it keeps its stored email, subtitle and credential_ref,
    // and a disconnected account becomes connected again.
    account.BindAll(record.Account.ID, record.Account.Name, record.Account.Email,
                    record.Account.ID);
    if (Error err = account.Run()) return err;
    // A re-import starts paging again from the beginning.
    Statement insert(lease,
                     "INSERT INTO quorvel_links (account_id, connection_id, remote_id, provider) "
                     "VALUES (?, ?, ?, 'quorvel') ON CONFLICT(account_id) DO UPDATE SET "
                     "connection_id = excluded.connection_id, remote_id = excluded.remote_id, "
                     "cursor = ''");
    insert.BindAll(link.AccountID, link.ConnectionID, link.RemoteID);
    return insert.Run();
  });
}

// Removes only the link; the account row stays. An account without a link is no error and gives a
// default Deleted. With two accounts on one connection, the first deletion counts 1 remaining link
// and reports Last false, the second counts 0 and reports true.
Result<relay::LinkRepository::Deleted> Store::DeleteQuorvelLink(const Context& ctx,
                                                                std::string_view accountID) {
  return InTransaction(*db_, ctx, [&](Lease& lease) -> Result<Deleted> {
    Statement select(lease, "SELECT connection_id FROM quorvel_links WHERE account_id = ?");
    select.BindAll(accountID);
    auto row = select.Step();
    if (!row.has_value()) return row.error();
    if (!*row) return Deleted{};
    // The connection identifier must be taken before the DELETE, because the row that holds it is
    // gone afterwards and the count below still needs it.
    Deleted deleted{select.String(0), false};
    Statement remove(lease, "DELETE FROM quorvel_links WHERE account_id = ?");
    remove.BindAll(accountID);
    if (Error err = remove.Run()) return err;
    Statement count(lease, "SELECT COUNT(*) FROM quorvel_links WHERE connection_id = ?");
    count.BindAll(deleted.ConnectionID);
    auto counted = count.Step();
    if (!counted.has_value()) return counted.error();
    deleted.Last = *counted && count.Int(0) == 0;
    return deleted;
  });
}

// The existence of a row is the whole answer, so Step's own result is returned and LIMIT 1 ends
// the search at the first link.
Result<bool> Store::QuorvelConnectionUsed(const Context& ctx, std::string_view connectionID) {
  return WithConnection(*db_, ctx, [&](Lease& lease) -> Result<bool> {
    Statement select(lease, "SELECT 1 FROM quorvel_links WHERE connection_id = ? LIMIT 1");
    select.BindAll(connectionID);
    auto row = select.Step();
    if (!row.has_value()) return row.error();
    return *row;
  });
}

}  // namespace quorvel::sqlite
