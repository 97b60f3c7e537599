/*
 * Carries out inbox paging, content loading and read-state changes for relay accounts. A call
 * starts from a local account identifier, which linked() turns into a record, a link and an
 * authorised bearer; detail() adds the instance's copy of one message and checks it against the
 * link. The link's stored cursor is what one receiving run passes to the next, so it moves only
 * after a page has been saved in full. Answers are decoded into locals that the reader lambdas
 * hold by reference, so those locals must outlive the JSON call.
 */
#include "modules/relay/remote.h"

#include "core/codes.h"
#include "core/crypto.h"
#include "core/utf8.h"
#include "core/uuid.h"

namespace quorvel::relay {
namespace {

constexpr std::string_view kMessagesPath = "/api/messages";

}  // namespace

Bearer::~Bearer() {
  Wipe(AccessToken);
}

std::string EscapeComponent(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  // Unsigned, because a negative char would shift to a negative index into kHex. For example,
  // "a+b@x" becomes "a%2Bb%40x".
  for (unsigned char c : text) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '.' || c == '_' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0x0F]);
    }
  }
  return out;
}

Mailboxes::Mailboxes(std::shared_ptr<RemoteStore> store, std::shared_ptr<Connections> connections,
                     std::shared_ptr<const outgoing::AddressParser> addresses)
    : store_(std::move(store)),
      connections_(std::move(connections)),
      addresses_(std::move(addresses)) {}

// The local checks come first and Authorize last, since it may refresh the session; a disconnected
// account returns before that.
Result<Mailboxes::Linked> Mailboxes::linked(const Context& ctx, std::string_view accountID) {
  if (!ValidUUID(accountID)) return kAccountInvalid;
  auto record = store_->AccountRecord(ctx, accountID);
  if (!record) return record.error();
  if (record->Account.Status != accounts::kStatusConnected ||
      record->Account.Provider != kProvider) {
    return kAccountDisconnected;
  }
  auto link = store_->QuorvelLink(ctx, accountID);
  // An error from this lookup becomes kAccountDisconnected, whereas an error from the record
  // lookup above is passed on unchanged.
  if (!link || link->Provider != kProvider) return kAccountDisconnected;
  auto session = connections_->Authorize(ctx, link->ConnectionID);
  if (!session) return session.error();
  return Linked{std::move(*record), std::move(*link), std::move(*session)};
}

Result<Mailboxes::Detail> Mailboxes::detail(const Context& ctx, std::string_view accountID,
                                            std::string_view localID) {
  auto uuid = RemoteUUID(localID);
  if (!uuid) return uuid.error();
  auto account = linked(ctx, accountID);
  if (!account) return account.error();
  RemoteMessage message;
  const AnswerReader read = [&message](json::ObjectReader& r) { ReadDetail(r, message); };
  if (Error err = connections_->JSON(ctx, account->Session, "GET",
                                     std::string(kMessagesPath) + "/" + *uuid, nullptr, &read)) {
    return err;
  }
  if (message.ID != *uuid || utf8::Lower(message.Mailbox) != utf8::Lower(account->Link.RemoteID)) {
    return kMessageInvalid;
  }
  return Detail{std::move(message), std::move(*uuid), std::move(*account)};
}

// Handles one page per call and does not loop; HasMore tells the caller whether to call again.
accounts::ReceiveOutcome Mailboxes::ReceiveRemote(const Context& ctx,
                                                  const accounts::Record& record,
                                                  const Deliver& deliver) {
  accounts::ReceiveOutcome out;
  auto account = linked(ctx, record.Account.ID);
  if (!account) {
    out.Err = account.error();
    return out;
  }
  const std::string& accountID = account->Record.Account.ID;
  const std::string& address = account->Record.Account.Email;
  const std::string& cursor = account->Link.Cursor;
  std::string path = std::string(kMessagesPath) + "?";
  // The first run has no cursor and leaves the parameter out; with cursor "c1" the query begins
  // "?cursor=c1&folder=inbox".
  if (!cursor.empty()) path += "cursor=" + EscapeComponent(cursor) + "&";
  path += "folder=inbox&limit=100&mailbox=" + EscapeComponent(address);
  MessagePage page;
  const AnswerReader read = [&page](json::ObjectReader& r) { ReadPage(r, page); };
  if (Error err = connections_->JSON(ctx, account->Session, "GET", path, nullptr, &read)) {
    out.Err = err;
    return out;
  }
  // Checked before the loop, so a refused page stores nothing and leaves the cursor alone.
  if (Error err = CheckPage(page, cursor)) {
    out.Err = err;
    return out;
  }
  // Messages before a bad one stay stored and delivered; the cursor stays
  // where it was, so the next run asks for the same page again.
  for (const RemoteMessage& remote : page.Messages) {
    auto message = MapMessage(remote, accountID, address, false);
    if (!message) {
      out.Err = message.error();
      return out;
    }
    // Must come before the move into `incoming` below, which empties the message; it also means a
    // delivered message is already stored. When a page is repeated, its messages are delivered and
    // counted again.
    if (Error err = store_->SaveRemoteMessage(ctx, *message)) {
      out.Err = err;
      return out;
    }
    ++out.Result.Total;
    accounts::Incoming incoming;
    incoming.Message = std::move(*message);
    if (deliver) deliver(incoming);
  }
  out.Result.HasMore = page.HasMore;
  if (Error err = store_->SaveQuorvelCursor(ctx, accountID, page.NextCursor)) {
    out.Err = err;
    return out;
  }
  // Runs after a completed page even when HasMore is true, but not after an earlier failure.
  out.Err = store_->FinishSync(ctx, accountID);
  return out;
}

Result<mail::Message> Mailboxes::RefreshRemote(const Context& ctx, const accounts::Record& record,
                                               const mail::MessageKey& key) {
  auto stored = store_->Get(ctx, key);
  if (!stored) return stored.error();
  // Content already stored is returned without a request to the instance.
  if (stored->ContentVersion > 0) return stored;
  auto found = detail(ctx, key.AccountID, key.ID);
  if (!found) return found.error();
  auto message = MapMessage(found->Message, key.AccountID, record.Account.Email, true);
  if (!message) return message.error();
  if (Error err = store_->SaveContent(ctx, key.AccountID, key.ID, *message)) return err;
  // Read back so that the caller gets the row as stored, not the mapped answer.
  return store_->Get(ctx, key);
}

// Fetches the message first, so the change is sent only for one that passed detail()'s checks. The
// local store is not written here.
Error Mailboxes::SetRemoteUnread(const Context& ctx, const accounts::Record&,
                                 const mail::MessageKey& key, bool unread) {
  auto found = detail(ctx, key.AccountID, key.ID);
  if (!found) return found.error();
  json::ObjectWriter body;
  // The instance keeps the opposite flag: unread true sends isRead false.
  body.Field("isRead", !unread);
  return connections_->JSON(ctx, found->Account.Session, "PATCH",
                            std::string(kMessagesPath) + "/" + found->UUID, &body, nullptr);
}

}  // namespace quorvel::relay
