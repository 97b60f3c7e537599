// Content refresh and reply source of the account service. Neither takes the
// read-state lock nor a worker slot: they read one message and write one row,
// and the store serialises that write with everything else.
#include "modules/accounts/failure_codes.h"
#include "modules/accounts/providers.h"
#include "modules/accounts/receiving.h"
#include "modules/accounts/service.h"
#include "modules/accounts/validation.h"

namespace quorvel::accounts {
namespace {

constexpr std::size_t kMaxMessageID = 80;
constexpr std::string_view kRemotePrefix = "remote-";
// The one provider whose server may report UIDVALIDITY 0.
constexpr std::string_view kZeroValidityProvider = "naver";

// The checks before a message is fetched from the account's server.
Error fetchable(const Record& record, std::uint32_t validity) {
  if (record.Account.Status != kStatusConnected) return kAccountDisconnected;
  if (validity == 0 && record.Account.Provider != kZeroValidityProvider) return kAccountInvalid;
  return {};
}

// The reply headers of a stored inbox message, read from the server.
Result<std::optional<mail::ReplyHeaders>> fetchReplyHeaders(const Context& ctx, Service& service,
                                                            std::string_view accountID,
                                                            std::string_view id) {
  auto position = ParseInboxID(id);
  if (!position) return position.error();
  auto record = service.repository().AccountRecord(ctx, accountID);
  if (!record) return record.error();
  if (Error err = fetchable(*record, position->Validity)) return err;
  auto input = service.credentials(ctx, *record);
  if (!input) return input.error();
  // Asked before anything is fetched: a fetch whose result cannot be kept
  // would be wasted.
  if (dynamic_cast<ReplyHeadersRepository*>(&service.repository()) == nullptr) {
    return kMessageInvalid;
  }
  // Only three header fields are needed; a receiver that can read them alone
  // spares downloading the whole message.
  if (auto* reader = dynamic_cast<ReplyHeaderReceiver*>(&service.receiver())) {
    auto fetched = reader->FetchReplyHeaders(ctx, input->profile, input->secret, position->Validity,
                                             position->UID);
    if (!fetched) return fetched.error();
    return std::optional<mail::ReplyHeaders>(std::move(*fetched));
  }
  auto* receiver = dynamic_cast<ContentReceiver*>(&service.receiver());
  if (receiver == nullptr) return kMessageInvalid;
  auto fetched =
      receiver->FetchContent(ctx, input->profile, input->secret, position->Validity, position->UID);
  if (!fetched) return fetched.error();
  return std::move(fetched->ReplyHeaders);
}

}  // namespace

Result<Service::RemoteAccount> Service::remoteAccount(const Context& ctx,
                                                      std::string_view accountID,
                                                      std::string_view id) {
  if (!ValidID(accountID) || id.size() > kMaxMessageID) return kAccountInvalid;
  auto record = repository_->AccountRecord(ctx, accountID);
  if (!record) return record.error();
  RemoteAccount remote;
  remote.mail = attachedRemoteMail();
  if (record->Account.Status != kStatusConnected || remote.mail == nullptr) {
    return kAccountDisconnected;
  }
  if (record->Account.Provider != kQuorvel) return kAccountInvalid;
  remote.record = std::move(*record);
  return remote;
}

Result<mail::Message> Service::RefreshContent(const Context& ctx, std::string_view accountID,
                                              std::string_view id) {
  if (id.starts_with(kRemotePrefix)) {
    auto remote = remoteAccount(ctx, accountID, id);
    if (!remote) return remote.error();
    return remote->mail->RefreshRemote(ctx, remote->record,
                                       {std::string(accountID), std::string(id)});
  }
  if (!ValidID(accountID)) return kAccountInvalid;
  auto position = ParseInboxID(id);
  if (!position) return position.error();
  auto* store = dynamic_cast<ContentRepository*>(repository_.get());
  if (store == nullptr) return kMessageInvalid;
  const mail::MessageKey key{std::string(accountID), std::string(id)};
  auto stored = store->Get(ctx, key);
  if (!stored) return stored.error();
  if (stored->ContentVersion > 0) return stored;

  auto record = repository_->AccountRecord(ctx, accountID);
  if (!record) return record.error();
  if (Error err = fetchable(*record, position->Validity)) return err;
  auto input = credentials(ctx, *record);
  if (!input) return input.error();
  auto* receiver = dynamic_cast<ContentReceiver*>(receiver_.get());
  if (receiver == nullptr) return kMessageInvalid;
  auto fetched =
      receiver->FetchContent(ctx, input->profile, input->secret, position->Validity, position->UID);
  if (!fetched) return fetched.error();
  if (Error err = store->SaveContent(ctx, accountID, id, *fetched)) return err;
  // Read back, so that the columns the store keeps authoritative (flags,
  // folder) come from the row and not from the fetched copy.
  return store->Get(ctx, key);
}

ReplySourceOutcome Service::ReplySource(const Context& ctx, std::string_view accountID,
                                        std::string_view id) {
  ReplySourceOutcome out;
  if (id.starts_with(kRemotePrefix)) {
    auto refreshed = RefreshContent(ctx, accountID, id);
    if (!refreshed) {
      out.Err = refreshed.error();
      return out;
    }
    out.Message = std::move(*refreshed);
    return out;
  }
  if (!ValidID(accountID) || id.size() > kMaxMessageID) {
    out.Err = kAccountInvalid;
    return out;
  }
  auto* store = dynamic_cast<ContentRepository*>(repository_.get());
  if (store == nullptr) {
    out.Err = kMessageInvalid;
    return out;
  }
  auto stored = store->Get(ctx, {std::string(accountID), std::string(id)});
  if (!stored) {
    out.Err = stored.error();
    return out;
  }
  out.Message = std::move(*stored);
  if (out.Message.ReplyHeaders) return out;

  auto headers = fetchReplyHeaders(ctx, *this, accountID, id);
  if (!headers) {
    out.Err = headers.error();
    return out;
  }
  auto* saver = dynamic_cast<ReplyHeadersRepository*>(repository_.get());
  if (Error err = saver->SaveReplyHeaders(ctx, accountID, id, *headers)) {
    out.Err = err;
    return out;
  }
  out.Message.ReplyHeaders = std::move(*headers);
  return out;
}

}  // namespace quorvel::accounts
