// The attachments of relay messages: listed from the message's detail and
// fetched as raw bytes from the instance, one download per file.
#include "core/codes.h"
#include "modules/attachments/checks.h"
#include "modules/attachments/errors.h"
#include "modules/relay/remote.h"

namespace quorvel::relay {
namespace {

constexpr std::size_t kMaxContentType = 200;

}  // namespace

Result<std::vector<attachments::File>> Mailboxes::ListRemoteFiles(const Context& ctx,
                                                                  const mail::MessageKey& key) {
  // A key whose Get fails ends the listing with the store's own error, before detail is called.
  auto stored = store_->Get(ctx, key);
  if (!stored) return stored.error();
  auto found = detail(ctx, key.AccountID, key.ID);
  if (!found) return found.error();
  const auto& remote = found->Message.Attachments;
  // ReadJSON keeps at most 101 entries, so 101 here stands for a list of any greater length. The
  // whole list is refused, not cut to the first 100.
  if (remote.size() > kMaxRemoteFiles) return attachments::kAttachmentTooLarge;
  std::vector<attachments::File> files;
  files.reserve(remote.size());
  for (const RemoteFile& f : remote) {
    if (!attachments::ValidKey(key.AccountID, key.ID, f.ID) || f.Size < 0 ||
        f.ContentType.size() > kMaxContentType) {
      // One bad entry fails the whole listing, so a caller never gets a partial list.
      return attachments::kAttachmentInvalid;
    }
    files.push_back({f.ID, attachments::SafeName(f.Filename), f.ContentType, f.Size, false, ""});
  }
  return files;
}

Result<attachments::Content> Mailboxes::FetchRemoteFile(const Context& ctx,
                                                        const attachments::Key& key,
                                                        const attachments::File& file,
                                                        const attachments::Progress& progress) {
  // The size in file is only a declared one, so this merely spares a hopeless request; the limit
  // passed to Download bounds the actual bytes.
  if (!attachments::ValidKey(key.Message.AccountID, key.Message.ID, key.ID) || key.ID != file.ID ||
      file.Bytes > static_cast<std::int64_t>(kMaxDownload)) {
    return attachments::kAttachmentInvalid;
  }
  auto found = detail(ctx, key.Message.AccountID, key.Message.ID);
  if (!found) return found.error();
  bool listed = false;
  // The ID has to be in the message's own list before it becomes part of the request path.
  for (const RemoteFile& f : found->Message.Attachments) listed = listed || f.ID == key.ID;
  if (!listed) return attachments::kAttachmentUnavailable;
  auto data = connections_->Download(
      ctx, found->Account.Session,
      "/api/messages/" + found->UUID + "/attachments/" + EscapeComponent(key.ID), kMaxDownload);
  if (!data) return data.error();
  const auto n = static_cast<std::int64_t>(data->size());
  // Progress is reported once, after the whole body has arrived, with done and total equal. An
  // empty callback is skipped.
  if (progress) progress(n, n);
  attachments::Content content;
  content.File = file;
  // The counted length replaces the declared size that came in with file.
  content.File.Bytes = n;
  content.File.Cached = true;
  content.Data = std::move(*data);
  return content;
}

}  // namespace quorvel::relay
