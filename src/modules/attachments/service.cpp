/*
 * Lists, downloads and imports attachments, with the repository as a cache in front of the mail
 * servers and the relay. Download looks for cached content first, then takes the file's entry from
 * List, which itself asks a server only when no catalogue is stored. "remote-" messages go to the
 * relay when there is one; the others go through ResolveSource, which turns a message key into
 * profile, secret and UIDs. What is fetched is saved before it is returned.
 */
#include "modules/attachments/service.h"

#include <charconv>

#include "core/codes.h"
#include "core/crypto.h"
#include "modules/accounts/failure.h"
#include "modules/accounts/service.h"
#include "modules/attachments/checks.h"
#include "modules/attachments/errors.h"

namespace quorvel::attachments {
namespace {

constexpr char kCheckID[] = "check";

bool StartsWith(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

// The whole text must be digits within range: "12a" stops early, and "4294967296" overflows; both
// return false.
bool ParseUint32(std::string_view text, std::uint32_t& out) {
  if (text.empty()) return false;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && ptr == text.data() + text.size();
}

// A secret read from the vault, wiped when it goes out of scope.
class Secret {
 public:
  explicit Secret(std::string text) : text_(std::move(text)) {}
  ~Secret() { Wipe(text_); }
  // Wipes the source as well, because moving a short string may copy its characters and leave them
  // behind.
  Secret(Secret&& other) noexcept : text_(std::move(other.text_)) { Wipe(other.text_); }
  Secret& operator=(Secret&&) = delete;
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

}  // namespace

// Filled by position at the end of ResolveSource. The two UID fields share a type, so swapping
// them would still compile.
struct Service::Source {
  Secret secret;
  std::uint32_t uidValidity;
  std::uint32_t uid;
  accounts::Profile profile;
};

Service::Service(std::shared_ptr<Repository> repository, std::shared_ptr<accounts::Vault> vault,
                 std::shared_ptr<Receiver> receiver, std::shared_ptr<RemoteReceiver> remote)
    : repository_(std::move(repository)),
      vault_(std::move(vault)),
      receiver_(std::move(receiver)),
      remote_(std::move(remote)) {}

bool Service::IsRemote(const mail::MessageKey& key) const {
  // Without a relay these messages take the ResolveSource path, where their prefix ends in
  // ATTACHMENT_UNAVAILABLE if the message is stored.
  return remote_ != nullptr && StartsWith(key.ID, "remote-");
}

Result<Service::Source> Service::ResolveSource(const Context& ctx, const mail::MessageKey& key) {
  if (!ValidKey(key.AccountID, key.ID, kCheckID)) return kAttachmentInvalid;
  // The message itself is not used; the read only makes sure that it exists.
  if (auto message = repository_->Get(ctx, key); !message) return message.error();
  // "inbox-<validity>-<uid>" is the only form with a server behind it.
  std::string_view id = key.ID;
  // For "inbox-7-42" first is 5 and second is 7, which gives validity 7 and UID 42. A missing or
  // an extra hyphen is refused.
  std::size_t first = id.find('-');
  std::size_t second = first == std::string_view::npos ? first : id.find('-', first + 1);
  if (second == std::string_view::npos || id.find('-', second + 1) != std::string_view::npos ||
      id.substr(0, first) != "inbox") {
    return kAttachmentUnavailable;
  }
  std::uint32_t uidValidity = 0;
  std::uint32_t uid = 0;
  // The form is right but the numbers are not, hence a different code than above. IMAP never
  // assigns UID 0.
  if (!ParseUint32(id.substr(first + 1, second - first - 1), uidValidity) ||
      !ParseUint32(id.substr(second + 1), uid) || uid == 0) {
    return kAttachmentInvalid;
  }
  Result<accounts::Record> record = repository_->AccountRecord(ctx, key.AccountID);
  if (!record) return record.error();
  // Tested before the vault is read, so no secret is fetched for a disconnected account.
  if (record->Account.Status != accounts::kStatusConnected) return kAccountDisconnected;
  Result<accounts::Profile> profile = accounts::ResolveRecord(*record);
  if (!profile) return kAttachmentInvalid;
  // Naver's IMAP server reports a UIDVALIDITY of 0.
  if (uidValidity == 0 && profile->Provider != "naver") return kAttachmentInvalid;
  Result<std::string> secret = vault_->Get(ctx, record->CredentialRef);
  if (!secret) return accounts::CredentialError(secret.error());
  return Source{Secret(std::move(*secret)), uidValidity, uid, std::move(*profile)};
}

Result<std::vector<File>> Service::List(const Context& ctx, const mail::MessageKey& key) {
  if (!ValidKey(key.AccountID, key.ID, kCheckID)) return kAttachmentInvalid;
  Result<FileListing> stored = repository_->FileList(ctx, key);
  if (!stored) return stored.error();
  // Found decides, not the number of files: a stored empty catalogue means no attachments and
  // needs no new fetch.
  if (stored->Found) return std::move(stored->Files);
  Result<std::vector<File>> files = std::vector<File>{};
  if (IsRemote(key)) {
    files = remote_->ListRemoteFiles(ctx, key);
  } else {
    Result<Source> source = ResolveSource(ctx, key);
    if (!source) return source.error();
    files = receiver_->ListFiles(ctx, source->profile, source->secret.text(), source->uidValidity,
                                 source->uid);
  }
  if (!files) return files.error();
  // A catalogue that cannot be saved fails the call, even though the server answered.
  if (Error err = repository_->SaveFileList(ctx, key, *files)) return err;
  return files;
}

Result<Content> Service::Download(const Context& ctx, const Key& key, const Progress& progress) {
  if (!ValidKey(key.Message.AccountID, key.Message.ID, key.ID)) return kAttachmentInvalid;
  // An empty std::function throws when called, so a no-op stands in and report can be called
  // freely.
  Progress report = progress ? progress : [](std::int64_t, std::int64_t) {};
  Result<Content> cached = repository_->FileData(ctx, key);
  if (cached) {
    auto n = static_cast<std::int64_t>(cached->Data.size());
    report(n, n);
    return cached;
  }
  // Only "not cached" leads to a fetch; other repository errors are returned as they are.
  if (!cached.error().Is(kAttachmentUnavailable)) return cached.error();
  Result<std::vector<File>> catalog = List(ctx, key.Message);
  if (!catalog) return catalog.error();
  // Points into catalog, which must stay alive and unchanged until the fetch has returned.
  const File* file = nullptr;
  for (const File& f : *catalog) {
    if (f.ID == key.ID) {
      file = &f;
      break;
    }
  }
  // The identifier is well formed but not in this message's catalogue.
  if (!file) return kAttachmentInvalid;
  Result<Content> content = Content{};
  if (IsRemote(key.Message)) {
    content = remote_->FetchRemoteFile(ctx, key, *file, report);
    if (!content) return content.error();
  } else {
    // Resolved again even if List has just done so, because List keeps its Source, and the secret
    // in it, to itself.
    Result<Source> source = ResolveSource(ctx, key.Message);
    if (!source) return source.error();
    content = receiver_->FetchFile(ctx, source->profile, source->secret.text(), source->uidValidity,
                                   source->uid, *file, report);
    if (!content) return content.error();
    // A fetch that outlived its caller is not stored.
    if (Error err = ctx.Err()) return err;
  }
  if (Error err = repository_->SaveFile(ctx, key, *content)) return err;
  return content;
}

Error Service::Import(const Context& ctx, const mail::MessageKey& key, const Content& content) {
  // Only "draft-" messages accept imported content, so an import cannot replace the cached file of
  // a received message.
  if (!ValidKey(key.AccountID, key.ID, content.File.ID) || !StartsWith(key.ID, "draft-")) {
    return kAttachmentInvalid;
  }
  // Exactly 20971520 bytes is still accepted.
  if (content.Data.size() > kMaxContentBytes) return kAttachmentTooLarge;
  return repository_->SaveFile(ctx, Key{key, content.File.ID}, content);
}

}  // namespace quorvel::attachments
