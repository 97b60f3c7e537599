/*
 * Saves drafts and prepares replies; the steps of sending are in send.cpp. Save checks the draft's
 * own fields first, then the account, the attachment listing and the answered message, and writes
 * to the repository once they all pass. Reply reads a received message from the reply source and
 * builds a draft in memory, which reaches the store when it is passed to Save. Both go through
 * sendingAccount, so an account whose provider cannot send gets no draft.
 */
#include "modules/outgoing/service.h"

#include <array>
#include <set>

#include "core/utf8.h"
#include "core/uuid.h"
#include "modules/attachments/errors.h"
#include "modules/outgoing/errors.h"
#include "modules/outgoing/validation.h"

namespace quorvel::outgoing {
namespace {

// Keep equal to kMaxAttachmentBytes in send.cpp: with a higher value here, a draft could be saved
// that Send then refuses.
constexpr std::int64_t kMaxAttachmentTotal = 20971520;  // 20 MiB
constexpr std::size_t kMaxMessageID = 80;
constexpr std::string_view kReplyPrefix = "Re: ";

constexpr std::array<std::string_view, 11> kSendingProviders = {
    "qq",     "gmail",   "kakao",   "naver",   "custom",   "icloud",
    "yandex", "linuxdo", "netease", "quorvel", "microsoft"};

}  // namespace

bool SendingProvider(std::string_view provider) {
  for (std::string_view key : kSendingProviders) {
    if (key == provider) return true;
  }
  return false;
}

// The test looks at three bytes and needs no space after the colon: "RE:Lunch" is kept, "Lunch"
// becomes "Re: Lunch". Clipping comes after the prefix is added, so a 199-character subject grows
// to 203 and is cut back to 200.
std::string replySubject(std::string_view subject) {
  if (subject.size() >= 3 && utf8::AsciiEqualFold(subject.substr(0, 3), "re:")) {
    return utf8::Clip(subject, kMaxSubject);
  }
  return utf8::Clip(std::string(kReplyPrefix) + std::string(subject), kMaxSubject);
}

Service::Service(std::shared_ptr<Repository> repo, std::shared_ptr<accounts::Vault> vault,
                 std::shared_ptr<Sender> sender, std::shared_ptr<ReplySource> replies,
                 std::shared_ptr<const AddressParser> addresses)
    : repo_(std::move(repo)),
      vault_(std::move(vault)),
      sender_(std::move(sender)),
      replies_(std::move(replies)),
      addresses_(std::move(addresses)) {}

Result<Draft> Service::Load(const Context& ctx, const mail::MessageKey& key) const {
  if (!ValidID(key.ID) || !ValidUUID(key.AccountID)) return kOutgoingInvalid;
  return repo_->LoadDraft(ctx, key);
}

Error Service::sendingAccount(const Context& ctx, std::string_view accountID) const {
  auto record = repo_->AccountRecord(ctx, accountID);
  if (!record) return record.error();
  // The status is not checked: a disconnected account's draft is kept.
  if (!SendingProvider(record->Account.Provider)) return kSendUnsupported;
  return {};
}

// Compares the draft's IDs with the store's listing and adds up the recorded sizes; the data
// itself is read at send time. AttachmentIDs must hold a value, which Save checks before calling.
Error Service::validateFiles(const Context& ctx, const Draft& draft) const {
  // Validate has bounded the count.
  const std::vector<std::string>& ids = *draft.AttachmentIDs;
  auto listing = repo_->FileList(ctx, {draft.AccountID, draft.ID});
  if (!listing) return listing.error();
  std::set<std::string_view> seen;
  std::int64_t total = 0;
  for (const std::string& id : ids) {
    if (!seen.insert(id).second) return kOutgoingInvalid;
    const attachments::File* file = nullptr;
    for (const auto& candidate : listing->Files) {
      if (candidate.ID == id) file = &candidate;
    }
    if (file == nullptr || !file->Cached) return attachments::kAttachmentUnavailable;
    if (file->Bytes < 0) return kOutgoingInvalid;
    total += file->Bytes;
    // Exactly 20971520 bytes in all still pass; one more is refused.
    if (total > kMaxAttachmentTotal) return attachments::kAttachmentTooLarge;
  }
  return {};
}

DraftOutcome Service::Save(const Context& ctx, const Draft& draft) const {
  if (Error err = Validate(*addresses_, false, draft)) return {{}, err};
  if (Error err = sendingAccount(ctx, draft.AccountID)) return {{}, err};
  if (draft.AttachmentIDs && !draft.AttachmentIDs->empty()) {
    if (Error err = validateFiles(ctx, draft)) return {{}, err};
  }
  if (!draft.ReplyID.empty()) {
    // An existence check: the message's content is not used.
    if (auto answered = repo_->Get(ctx, {draft.AccountID, draft.ReplyID}); !answered) {
      return {{}, answered.error()};
    }
  }
  return repo_->SaveDraft(ctx, draft);
}

Result<Draft> Service::Reply(const Context& ctx, const mail::MessageKey& key) const {
  if (!ValidUUID(key.AccountID) || key.ID.size() > kMaxMessageID) return kOutgoingInvalid;
  if (Error err = sendingAccount(ctx, key.AccountID)) return err;
  auto message = replies_->Source(ctx, key);
  if (!message) return message.error();
  std::string recipients = message->Address;
  if (message->ReplyHeaders && !message->ReplyHeaders->ReplyTo.empty()) {
    recipients = message->ReplyHeaders->ReplyTo;
  }
  // Blank text gives an empty list, not an error, so the draft may start without a recipient; it
  // can be saved like that, but Validate refuses it when sending.
  auto list = Addresses(*addresses_, recipients);
  if (!list) return list.error();
  // The decoded form must itself be a valid list, or the draft could not be
  // saved as it is shown.
  std::string to = AddressText(*list);
  if (auto check = Addresses(*addresses_, to); !check) return check.error();

  Draft draft;
  draft.ID = std::string(kDraftPrefix) + NewUUID();
  draft.AccountID = key.AccountID;
  draft.ReplyID = key.ID;
  draft.To = std::move(to);
  draft.Subject = replySubject(message->Subject);
  draft.State = std::string(kStateDraft);
  return draft;
}

}  // namespace quorvel::outgoing
