/*
 * Changes a message's unread flag on its server and in the store, and runs the pass that
 * reconciles the two for a whole account. The identifier's prefix picks the route for a single
 * change: relay, mailbox server or store alone. Where a server is involved it is asked first and
 * the store follows, under the account's read-state lease, so a refused change is not recorded
 * locally.
 */
#include <optional>

#include "core/unexpected.h"
#include "modules/accounts/providers.h"
#include "modules/accounts/receive.h"
#include "modules/accounts/validation.h"
#include "modules/mail/service.h"

namespace quorvel::accounts {

Result<mail::Message> Receiving::UpdateReadState(const Context& ctx,
                                                 const mail::UpdateRequest& request) {
  // ValidateUpdate yields an error, so true means invalid. Unread must be set because both server
  // routes dereference it.
  if (mail::ValidateUpdate(request) || !request.Unread) return kInvalidArgument;
  auto* store = dynamic_cast<ReadStateRepository*>(&service_.repository());
  if (store == nullptr) return kReadStateSyncFailed;
  auto found = store->Get(ctx, request.Key);
  if (!found) return found.error();
  const std::string& id = request.Key.ID;
  if (id.starts_with("remote-")) return updateRemoteReadState(ctx, request);
  if (!id.starts_with("inbox-")) return store->Update(ctx, request);

  auto position = ParseInboxID(id);
  if (!position) return kInvalidArgument;
  auto lease = service_.lockReadState(ctx, request.Key.AccountID);
  // Joining keeps the cause next to the general code, so later tests with Is can still find, for
  // example, a cancellation.
  if (!lease) return Error::Join({Error(kReadStateSyncFailed), lease.error()});
  auto record = service_.repository().AccountRecord(ctx, request.Key.AccountID);
  if (!record) return record.error();
  // Such an account has no server flag to set, so the stored one is the only one changed and no
  // credentials are read.
  if (record->Custom && record->Custom->Protocol == "pop3") return store->Update(ctx, request);
  auto input = service_.credentials(ctx, *record);
  if (!input) return Error::Join({Error(kReadStateSyncFailed), input.error()});
  auto* receiver = dynamic_cast<ReadStateReceiver*>(&service_.receiver());
  // A validity of 0 is accepted for naver only; for other providers the change stops before the
  // server is contacted.
  if (receiver == nullptr || (position->Validity == 0 && input->profile.Provider != "naver")) {
    return kReadStateSyncFailed;
  }
  Error refused = receiver->SetUnread(ctx, input->profile, input->secret, position->Validity,
                                      position->UID, *request.Unread);
  // A message the server no longer has can never be changed there; the
  // change applies locally so that it does not stay unread for ever.
  if (refused && !refused.Is(kNotFound)) return Error::Join({Error(kReadStateSyncFailed), refused});
  // By now the server may already have the new flag, so a failure here leaves the two sides
  // different.
  auto updated = store->Update(ctx, request);
  if (!updated) return Error::Join({Error(kReadStateSyncFailed), updated.error()});
  return updated;
}

// The instance's flag first, then the stored one, under the account's
// read-state lock so that no relay page is stored in between.
Result<mail::Message> Receiving::updateRemoteReadState(const Context& ctx,
                                                       const mail::UpdateRequest& request) {
  auto lease = service_.lockReadState(ctx, request.Key.AccountID);
  if (!lease) return lease.error();
  auto remote = service_.remoteAccount(ctx, request.Key.AccountID, request.Key.ID);
  if (!remote) return remote.error();
  if (Error err =
          remote->mail->SetRemoteUnread(ctx, remote->record, request.Key, *request.Unread)) {
    return Error::Join({Error(kReadStateSyncFailed), err});
  }
  // Used without a null check because UpdateReadState has already tested the same cast before
  // calling here.
  auto* store = dynamic_cast<ReadStateRepository*>(&service_.repository());
  return store->Update(ctx, request);
}

Error Receiving::syncReadStates(const Context& ctx, std::string_view accountID) {
  return readStatePass(ctx, accountID, nullptr);
}

Error Receiving::readStatePass(const Context& ctx, std::string_view accountID,
                               const MailReceiver::PassOnRun* onRun) {
  auto* receiver = dynamic_cast<ReadStateReceiver*>(&service_.receiver());
  // A receiver without this capability makes the pass a successful no-op, whereas a store without
  // it is an error.
  if (receiver == nullptr) return {};
  auto* store = dynamic_cast<ReadStateRepository*>(&service_.repository());
  if (store == nullptr) return kReadStateSyncFailed;
  auto lease = service_.lockReadState(ctx, accountID);
  if (!lease) return lease.error();
  auto record = service_.repository().AccountRecord(ctx, accountID);
  if (!record) return record.error();
  // A POP3 server keeps no flags.
  if (record->Custom && record->Custom->Protocol == "pop3") return {};
  // The receive's connection is already logged in; the account must still
  // be connected all the same.
  std::optional<Service::Credentials> input;
  // With onRun, input stays empty; that is sound because the last line, which dereferences it, is
  // reached only without onRun.
  if (onRun != nullptr) {
    if (record->Account.Status != kStatusConnected) return kAccountDisconnected;
  } else {
    auto found = service_.credentials(ctx, *record);
    if (!found) return found.error();
    input = std::move(*found);
  }
  const std::string account(accountID);
  // Paging cursor shared by successive localUIDs calls. If a page for validity 7 ends in UID 40,
  // the next call passes InboxID(7, 40) to the store; an empty or failed page leaves the cursor
  // where it was.
  std::string after;
  // The callbacks capture locals by reference, so the pass must not be kept or called after this
  // function returns. The lease is also held until then, which keeps other holders of the
  // account's gate out for the whole pass.
  ReadStateReceiver::Pass pass;
  pass.localUIDs = [&](std::uint32_t validity) {
    return Guard([&]() -> Result<std::vector<std::uint32_t>> {
      auto page = store->ReadStateUIDs(ctx, account, validity, after);
      if (page && !page->empty()) after = InboxID(validity, page->back());
      return page;
    });
  };
  pass.saveStates = [&](std::uint32_t validity, const std::vector<ReadState>& states) {
    return Guard([&] { return store->SaveReadStates(ctx, account, validity, states); });
  };
  pass.knownModSeq = [&](std::uint32_t validity) {
    return Guard([&] { return store->ReadStateModSeq(ctx, account, validity); });
  };
  pass.saveModSeq = [&](std::uint32_t validity, std::uint64_t modseq) {
    return Guard([&] { return store->SaveReadStateModSeq(ctx, account, validity, modseq); });
  };
  if (onRun != nullptr) return (*onRun)(pass);
  return receiver->SyncReadStates(ctx, input->profile, input->secret, pass);
}

}  // namespace quorvel::accounts
