// The send state machine. Everything before the claim only reads, so a
// refusal there leaves the draft as it was. The claim is committed before the
// sender opens a connection and the outcome is recorded under a deadline of
// its own, so the stored state is always one of: untouched, "sending" (the
// program stopped in between; start-up makes it "uncertain"), or the outcome.
#include <chrono>
#include <set>

#include "core/codes.h"
#include "core/crypto.h"
#include "core/uuid.h"
#include "modules/accounts/failure.h"
#include "modules/attachments/checks.h"
#include "modules/attachments/errors.h"
#include "modules/outgoing/errors.h"
#include "modules/outgoing/service.h"
#include "modules/outgoing/validation.h"

namespace quorvel::outgoing {
namespace {

constexpr auto kFinishDeadline = std::chrono::seconds(5);
constexpr std::size_t kMaxAttachmentBytes = 20971520;  // 20 MiB
constexpr std::string_view kRelayProvider = "quorvel";
constexpr std::string_view kMicrosoftProvider = "microsoft";

// Gives the send slot back on every exit.
class Slot {
 public:
  explicit Slot(Semaphore& workers) : workers_(workers) {}
  ~Slot() { workers_.Release(); }
  Slot(const Slot&) = delete;
  Slot& operator=(const Slot&) = delete;

 private:
  Semaphore& workers_;
};

// The account's secret, wiped on every exit.
struct Secret {
  Secret() = default;
  Secret(const Secret&) = delete;
  Secret& operator=(const Secret&) = delete;
  ~Secret() { Wipe(text); }
  std::string text;
};

// The state an outcome of the sender leaves: its contract is that
// SEND_UNCERTAIN (also wrapped or joined) means it may have been delivered,
// any other error that it was not.
std::string_view OutcomeState(const Error& err) {
  if (!err) return kStateSent;
  if (err.Is(kSendUncertain)) return kStateUncertain;
  return kStateFailed;
}

}  // namespace

Result<std::string> Service::secretFor(const Context& ctx, const accounts::Record& record) const {
  const std::string& provider = record.Account.Provider;
  // The relay holds the credentials of its accounts.
  if (provider == kRelayProvider) return std::string();
  Result<std::string> secret = std::string();
  if (provider == kMicrosoftProvider) {
    auto* sending = dynamic_cast<accounts::SendingVault*>(vault_.get());
    if (sending == nullptr) return accounts::CredentialError(kMicrosoftOAuthRequired);
    secret = sending->GetForSending(ctx, record.CredentialRef);
  } else {
    secret = vault_->Get(ctx, record.CredentialRef);
  }
  if (!secret) return accounts::CredentialError(secret.error());
  return secret;
}

Result<std::vector<attachments::Content>> Service::files(const Context& ctx,
                                                         const Draft& draft) const {
  std::vector<attachments::Content> contents;
  const auto ids = draft.AttachmentIDs.value_or(std::vector<std::string>{});
  if (ids.size() > kMaxAttachments) return attachments::kAttachmentTooLarge;
  std::set<std::string_view> seen;
  std::size_t total = 0;
  for (const std::string& id : ids) {
    if (!seen.insert(id).second || !attachments::ValidKey(draft.AccountID, draft.ID, id)) {
      return kOutgoingInvalid;
    }
    auto content = repo_->FileData(ctx, {{draft.AccountID, draft.ID}, id});
    if (!content) return content.error();
    total += content->Data.size();
    if (total > kMaxAttachmentBytes) return attachments::kAttachmentTooLarge;
    contents.push_back(std::move(*content));
  }
  return contents;
}

DraftOutcome Service::Send(const Context& ctx, const SendRequest& request) {
  if (!ValidID(request.Key.ID) || !ValidUUID(request.Key.AccountID) || request.Revision < 1) {
    return {{}, kOutgoingInvalid};
  }
  // A third send is refused at once rather than queued behind the others.
  if (!workers_.TryAcquire()) return {{}, kOperationBusy};
  Slot slot(workers_);
  return sendClaimed(ctx, request);
}

DraftOutcome Service::sendClaimed(const Context& ctx, const SendRequest& request) {
  auto loaded = Load(ctx, request.Key);
  if (!loaded) return {{}, loaded.error()};
  Draft stored = std::move(*loaded);
  // A repeated click after success: nothing is sent again.
  if (stored.State == kStateSent) return {std::move(stored), {}};
  // What the claim would answer, said before any secret is read or server
  // asked: a draft that is sending, uncertain or moved on is not sent.
  if (stored.Revision != request.Revision ||
      (stored.State != kStateDraft && stored.State != kStateFailed)) {
    return {std::move(stored), kDraftConflict};
  }
  if (Error err = Validate(*addresses_, true, stored)) return {std::move(stored), err};

  auto record = repo_->AccountRecord(ctx, stored.AccountID);
  if (!record) return {std::move(stored), record.error()};
  if (!SendingProvider(record->Account.Provider)) return {std::move(stored), kSendUnsupported};
  if (record->Account.Status != accounts::kStatusConnected) {
    return {std::move(stored), kAccountDisconnected};
  }

  Secret secret;
  {
    auto got = secretFor(ctx, *record);
    if (!got) return {std::move(stored), got.error()};
    secret.text = std::move(*got);
    Wipe(*got);
  }

  std::optional<mail::ReplyHeaders> reply;
  if (!stored.ReplyID.empty()) {
    auto answered = replies_->Source(ctx, {stored.AccountID, stored.ReplyID});
    if (!answered) return {std::move(stored), answered.error()};
    reply = std::move(answered->ReplyHeaders);
  }

  auto contents = files(ctx, stored);
  if (!contents) return {std::move(stored), contents.error()};

  DraftOutcome claimed = repo_->ClaimDraft(ctx, request);
  if (claimed.Err) return claimed;

  Delivery delivery{std::move(*contents), record->Account, claimed.Draft, std::move(reply),
                    record->Custom};
  const Error sent = sender_->Send(ctx, delivery, secret.text);
  Wipe(secret.text);

  // The outcome is recorded even when the caller has given up or the
  // program is shutting down.
  auto [finishCtx, release] = WithTimeout(Detached(ctx), kFinishDeadline);
  DraftOutcome finished = repo_->FinishDraft(finishCtx, claimed.Draft, OutcomeState(sent));
  release();
  // The row stays "sending" and start-up makes it "uncertain".
  if (finished.Err) return {std::move(claimed.Draft), kSendUncertain};
  // An uncertain outcome is reported as that alone: a connection failure
  // joined to it would otherwise be shown first, as if the message certainly
  // had not gone out.
  if (finished.Draft.State == kStateUncertain) return {std::move(finished.Draft), kSendUncertain};
  return {std::move(finished.Draft), sent};
}

}  // namespace quorvel::outgoing
