#include "adapters/storage/sqlite/seed.h"

#include <string>

#include "core/resources.h"
#include "modules/mail/json.h"

namespace quorvel::sqlite {
namespace {

template <class T>
Error decodeList(const mail::Json& object, const char* key, std::vector<T>& out) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return {};
  if (!it->is_array()) return Error::Message(std::string(key) + ": expected a list");
  for (const auto& element : *it) {
    T value;
    if (auto err = mail::FromJSON(element, value)) return Wrap(key, err);
    out.push_back(std::move(value));
  }
  return {};
}

}  // namespace

std::string_view PreviewSeed() {
  return Resource("seed/preview.json").value_or("");
}

Result<Seed> decodeSeed(std::string_view text) {
  mail::Json json;
  Seed seed;
  auto err = mail::Parse(text, json);
  if (!err && !json.is_object()) err = Error::Message("expected an object");
  if (!err) err = decodeList(json, "accounts", seed.Accounts);
  if (!err) err = decodeList(json, "messages", seed.Messages);
  if (err) return Wrap("invalid bundled demo data", err);
  return seed;
}

Error insertSeed(Lease& lease, const Seed& seed) {
  for (const auto& account : seed.Accounts) {
    Statement insert(lease,
                     "INSERT INTO accounts (id, provider, name, email, subtitle) "
                     "VALUES (?, ?, ?, ?, ?)");
    insert.BindAll(account.ID, account.Provider, account.Name, account.Email, account.Subtitle);
    if (auto err = insert.Run()) return err;
  }
  for (const auto& message : seed.Messages) {
    mail::Message summary = message;
    summary.Body = std::vector<std::string>{};
    mail::Json body = message.Body.value_or(std::vector<std::string>{});
    Statement insert(lease,
                     "INSERT INTO messages (account_id, id, received_at, unread, starred, folder, "
                     "summary, body) VALUES (?, ?, ?, ?, ?, ?, ?, ?)");
    insert.BindAll(message.AccountID, message.ID, message.ReceivedAt, message.Unread,
                   message.Starred, message.Folder, mail::Dump(mail::Json(summary)),
                   mail::Dump(body));
    if (auto err = insert.Run()) return err;
  }
  return {};
}

}  // namespace quorvel::sqlite
