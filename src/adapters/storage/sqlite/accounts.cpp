/*
 * Reads and writes the accounts table for the Store. The two lookups share one column list and one
 * row reader, which turns an absent row into kNotFound and unpacks the optional custom
 * configuration. CreateAccount both adds an account and reconnects a known one, while renaming and
 * disconnecting each update a single column. Every statement runs on a lease obtained through
 * WithConnection.
 */
#include "adapters/storage/sqlite/store.h"
#include "adapters/storage/sqlite/store_internal.h"
#include "core/codes.h"
#include "modules/accounts/json.h"

namespace quorvel::sqlite {
namespace {

// readRecord addresses these columns by position, 0 to 7, so a change of order here must be
// matched there. The trailing space lets a WHERE clause be appended.
constexpr std::string_view kSelectRecord =
    "SELECT id, provider, email, name, status, last_synced_at, credential_ref, custom_config "
    "FROM accounts ";

// Expects a statement that is bound but not yet stepped, and reads only its first row.
Result<accounts::Record> readRecord(Statement& select) {
  auto row = select.Step();
  if (!row.has_value()) return row.error();
  if (!*row) return kNotFound;
  accounts::Record record;
  record.Account.ID = select.String(0);
  record.Account.Provider = select.String(1);
  record.Account.Email = select.String(2);
  record.Account.Name = select.String(3);
  record.Account.Status = select.String(4);
  record.Account.LastSyncedAt = select.String(5);
  record.CredentialRef = select.String(6);
  // An empty column leaves `Custom` unset; text that does not decode fails the whole lookup.
  if (auto config = select.Text(7); !config.empty()) {
    accounts::CustomConfig custom;
    if (Error err = accounts::DecodeCustomConfig(config, custom)) {
      return Wrap("custom_config", err);
    }
    // These two are copied into the account before `custom` is moved from below.
    record.Account.ServiceName = custom.ServiceName;
    record.Account.ReceiveProtocol = custom.Protocol;
    record.Custom = std::move(custom);
  }
  return record;
}

}  // namespace

Result<accounts::Record> Store::AccountRecord(const Context& ctx, std::string_view id) {
  return WithConnection(*db_, ctx, [&](Lease& lease) -> Result<accounts::Record> {
    Statement select(lease, std::string(kSelectRecord) + "WHERE id = ?");
    select.BindAll(id);
    return readRecord(select);
  });
}

Result<accounts::Record> Store::FindAccount(const Context& ctx, std::string_view provider,
                                            std::string_view email) {
  return WithConnection(*db_, ctx, [&](Lease& lease) -> Result<accounts::Record> {
    Statement select(lease, std::string(kSelectRecord) + "WHERE provider = ? AND email = ?");
    select.BindAll(provider, email);
    return readRecord(select);
  });
}

Error Store::CreateAccount(const Context& ctx, const accounts::Record& record) {
  const std::string config = record.Custom ? accounts::EncodeCustomConfig(*record.Custom) : "";
  return WithConnection(*db_, ctx, [&](Lease& lease) -> Error {
    // A reconnect keeps the row's provider, address and synchronisation time.
    Statement insert(lease,
                     "INSERT INTO accounts (id, provider, name, email, subtitle, status, "
                     "credential_ref, custom_config) VALUES (?, ?, ?, ?, '', 'connected', ?, ?) "
                     "ON CONFLICT(id) DO UPDATE SET name = excluded.name, status = 'connected', "
                     "credential_ref = excluded.credential_ref, "
                     "custom_config = excluded.custom_config");
    // Six values for six placeholders, in column order with name before email; subtitle and status
    // are literals in the statement.
    insert.BindAll(record.Account.ID, record.Account.Provider, record.Account.Name,
                   record.Account.Email, record.CredentialRef, config);
    return insert.Run();
  });
}

Error Store::RenameAccount(const Context& ctx, std::string_view id, std::string_view name) {
  return WithConnection(*db_, ctx, [&](Lease& lease) -> Error {
    Statement update(lease, "UPDATE accounts SET name = ? WHERE id = ?");
    update.BindAll(name, id);
    // SQLite does not treat an update that matches no row as an error, so the result goes through
    // `changed` together with the lease.
    return changed(update.Run(), lease);
  });
}

Error Store::DisconnectAccount(const Context& ctx, std::string_view id) {
  return WithConnection(*db_, ctx, [&](Lease& lease) -> Error {
    // The row keeps its credential reference and custom configuration; a later CreateAccount with
    // the same id sets it to connected again.
    Statement update(lease, "UPDATE accounts SET status = 'disconnected' WHERE id = ?");
    update.BindAll(id);
    return changed(update.Run(), lease);
  });
}

}  // namespace quorvel::sqlite
