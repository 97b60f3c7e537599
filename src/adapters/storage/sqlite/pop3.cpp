// The statements of POP3 receiving against pop3_uids: the listed UIDLs whose
// message is stored, and the local number of a UIDL, kept for good so that a
// message received again keeps its identifier.
#include "adapters/storage/sqlite/store.h"
#include "adapters/storage/sqlite/store_internal.h"
#include "core/codes.h"
#include "core/uuid.h"

namespace quorvel::sqlite {
namespace {

constexpr std::int64_t kMaxLocalNumber = 4294967295;

// The UIDLs as a JSON array for json_each; only valid UIDLs (printable
// ASCII) can have a row, so the others are left out.
std::string UIDLArray(const std::vector<std::string>& listed) {
  std::string json = "[";
  for (const std::string& uidl : listed) {
    if (!accounts::ValidPOPUID(uidl)) continue;
    if (json.size() > 1) json += ',';
    json += '"';
    for (char c : uidl) {
      if (c == '"' || c == '\\') json += '\\';
      json += c;
    }
    json += '"';
  }
  json += ']';
  return json;
}

}  // namespace

Result<std::set<std::string, std::less<>>> Store::SavedPOPUIDs(
    const Context& ctx, std::string_view accountID, const std::vector<std::string>& listed) {
  if (!ValidUUID(accountID)) return kAccountInvalid;
  const std::string array = UIDLArray(listed);
  return WithConnection(*db_, ctx, [&](Lease& lease) -> Result<std::set<std::string, std::less<>>> {
    // Only UIDLs whose message row still exists count: a message removed
    // locally is received again under its old number. Only those the server
    // lists now count against the bound, so that an account's history never
    // stops its receiving.
    Statement select(lease,
                     "SELECT p.uidl FROM pop3_uids p JOIN messages m "
                     "ON m.account_id=p.account_id AND m.id='inbox-1-' || p.id "
                     "WHERE p.account_id=? AND p.uidl IN (SELECT value FROM json_each(?)) "
                     "LIMIT 100001");
    select.BindAll(accountID, array);
    std::set<std::string, std::less<>> saved;
    for (;;) {
      auto row = select.Step();
      if (!row) return row.error();
      if (!*row) break;
      saved.insert(select.String(0));
      if (saved.size() > accounts::kMaxSavedPOPUIDs) return kMessageTooLarge;
    }
    return saved;
  });
}

Result<std::uint32_t> Store::PreparePOPUID(const Context& ctx, std::string_view accountID,
                                           std::string_view uidl) {
  if (!ValidUUID(accountID) || !accounts::ValidPOPUID(uidl)) return kAccountInvalid;
  return WithConnection(*db_, ctx, [&](Lease& lease) -> Result<std::uint32_t> {
    // Insert-or-keep makes concurrent runs agree on the number.
    Statement insert(lease,
                     "INSERT INTO pop3_uids(account_id,uidl) VALUES(?,?) ON CONFLICT DO NOTHING");
    insert.BindAll(accountID, uidl);
    if (Error err = insert.Run()) return err;
    Statement select(lease, "SELECT id FROM pop3_uids WHERE account_id=? AND uidl=?");
    select.BindAll(accountID, uidl);
    auto row = select.Step();
    if (!row) return row.error();
    if (!*row) return kNotFound;
    const std::int64_t id = select.Int(0);
    if (id < 1 || id > kMaxLocalNumber) return kMessageTooLarge;
    return static_cast<std::uint32_t>(id);
  });
}

Result<std::string> Store::POPUID(const Context& ctx, std::string_view accountID,
                                  std::uint32_t number) {
  if (!ValidUUID(accountID) || number == 0) return kAccountInvalid;
  return WithConnection(*db_, ctx, [&](Lease& lease) -> Result<std::string> {
    Statement select(lease, "SELECT uidl FROM pop3_uids WHERE account_id=? AND id=?");
    select.BindAll(accountID, static_cast<std::int64_t>(number));
    auto row = select.Step();
    if (!row) return row.error();
    if (!*row) return kNotFound;
    return select.String(0);
  });
}

}  // namespace quorvel::sqlite
