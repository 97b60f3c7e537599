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

constexpr std::int64_t kMaxAttachmentTotal = 20971520;  // 20 MiB
constexpr std::size_t kMaxMessageID = 80;
constexpr std::string_view kReplyPrefix = "Re: ";

constexpr std::array<std::string_view, 11> kSendingProviders = {
    "qq",     "gmail",   "kakao",   "naver",   "custom",   "icloud",
    "yandex", "linuxdo", "netease", "quorvel", "microsoft"};

// RFC 5322 section 3.2.3 atext; with `utf8`, also the bytes of non-ASCII
// characters, which RFC 6532 allows in display names.
bool IsAtext(unsigned char c, bool utf8) {
  if (c >= 0x80) return utf8;
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-/=?^_`{|}~").find(static_cast<char>(c)) !=
         std::string_view::npos;
}

bool IsDotAtom(std::string_view text) {
  if (text.empty() || text.front() == '.' || text.back() == '.') return false;
  if (text.find("..") != std::string_view::npos) return false;
  for (char c : text) {
    if (c != '.' && !IsAtext(static_cast<unsigned char>(c), false)) return false;
  }
  return true;
}

// Atoms separated by single spaces read back as the same phrase unquoted.
bool IsPlainPhrase(std::string_view text) {
  if (text.empty() || text.front() == ' ' || text.back() == ' ') return false;
  if (text.find("  ") != std::string_view::npos) return false;
  for (char c : text) {
    if (c != ' ' && !IsAtext(static_cast<unsigned char>(c), true)) return false;
  }
  return true;
}

// RFC 5322 section 3.2.4 quoted-string.
std::string Quoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

// A parsed address written back as list text: the decoded display name (so
// the user reads names, not encoded words) and the address, quoted where its
// local part is not a dot-atom.
std::string FormatMailbox(const Mailbox& mailbox) {
  std::string address = mailbox.Address;
  std::size_t at = address.rfind('@');
  std::string_view local = std::string_view(address).substr(0, at);
  if (!IsDotAtom(local)) address = Quoted(local) + address.substr(at);
  if (mailbox.Name.empty()) return address;
  std::string name = IsPlainPhrase(mailbox.Name) ? mailbox.Name : Quoted(mailbox.Name);
  return name + " <" + address + ">";
}

std::string FormatList(const std::vector<Mailbox>& list) {
  std::string text;
  for (const Mailbox& mailbox : list) {
    if (!text.empty()) text += ", ";
    text += FormatMailbox(mailbox);
  }
  return text;
}

}  // namespace

bool SendingProvider(std::string_view provider) {
  for (std::string_view key : kSendingProviders) {
    if (key == provider) return true;
  }
  return false;
}

std::string replySubject(std::string_view subject) {
  if (subject.size() >= 3 && utf8::AsciiEqualFold(subject.substr(0, 3), "re:")) {
    return utf8::Clip(subject, kMaxSubject);
  }
  return utf8::Clip(std::string(kReplyPrefix) + std::string(subject), kMaxSubject);
}

Service::Service(std::shared_ptr<Repository> repo, std::shared_ptr<ReplySource> replies,
                 std::shared_ptr<const AddressParser> addresses)
    : repo_(std::move(repo)), replies_(std::move(replies)), addresses_(std::move(addresses)) {}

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

Error Service::validateFiles(const Context& ctx, const Draft& draft) const {
  const std::vector<std::string>& ids = *draft.AttachmentIDs;
  if (ids.size() > kMaxAttachments) return attachments::kAttachmentTooLarge;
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
  auto list = Addresses(*addresses_, recipients);
  if (!list) return list.error();
  // The decoded form must itself be a valid list, or the draft could not be
  // saved as it is shown.
  std::string to = FormatList(*list);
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
