/*
 * Turns the bundled demo JSON into a Seed and writes it as account and message rows. PreviewSeed
 * supplies the text, or an empty view when the resource is absent. decodeSeed parses it completely
 * before insertSeed writes the first row, so malformed text leaves the tables untouched.
 */
#include "adapters/storage/sqlite/seed.h"

#include <cstddef>
#include <string>

#include "core/json.h"
#include "core/resources.h"
#include "modules/mail/json.h"

namespace quorvel::sqlite {
namespace {

// The bundled demo data is a few hundred kilobytes.
constexpr std::size_t kMaxSeed = 4 << 20;

}  // namespace

std::string_view PreviewSeed() {
  return Resource("seed/preview.json").value_or("");
}

Result<Seed> decodeSeed(std::string_view text) {
  Seed seed;
  // The limit passed to the decoder is 4 << 20, or 4194304, well above the size of the bundled
  // data.
  Error err = json::DecodeWith(text, kMaxSeed, [&seed](json::ObjectReader& value) {
    if (!value.Has("")) value.Fail("", Error::Message("expected an object"));
    value.Object("", [&seed](json::ObjectReader& object) {
      object.Get("accounts", seed.Accounts).Get("messages", seed.Messages);
    });
  });
  if (err) return Wrap("invalid bundled demo data", err);
  return seed;
}

// Opens no transaction and stops at the first failure, so the caller must hold one to undo the
// rows already inserted. Accounts go in before the messages that refer to them.
Error insertSeed(Lease& lease, const Seed& seed) {
  for (const auto& account : seed.Accounts) {
    Statement insert(lease,
                     "INSERT INTO accounts (id, provider, name, email, subtitle) "
                     "VALUES (?, ?, ?, ?, ?)");
    insert.BindAll(account.ID, account.Provider, account.Name, account.Email, account.Subtitle);
    if (auto err = insert.Run()) return err;
  }
  for (const auto& message : seed.Messages) {
    // The body has its own column, so the summary carries an empty list in its place.
    mail::Message summary = message;
    summary.Body = std::vector<std::string>{};
    Statement insert(lease,
                     "INSERT INTO messages (account_id, id, received_at, unread, starred, folder, "
                     "summary, body) VALUES (?, ?, ?, ?, ?, ?, ?, ?)");
    insert.BindAll(message.AccountID, message.ID, message.ReceivedAt, message.Unread,
                   message.Starred, message.Folder, mail::Encode(summary),
                   mail::Encode(message.Body.value_or(std::vector<std::string>{})));
    if (auto err = insert.Run()) return err;
  }
  return {};
}

}  // namespace quorvel::sqlite
