// The statements behind a content refresh: a message's fetched content written
// over its stored content (the row's flags, folder and the rest of its summary
// stay), and reply headers added to a stored summary.
#include "adapters/storage/sqlite/store.h"
#include "adapters/storage/sqlite/store_internal.h"
#include "core/codes.h"
#include "modules/mail/json.h"

namespace quorvel::sqlite {

Error Store::SaveContent(const Context& ctx, std::string_view accountID, std::string_view id,
                         const mail::Message& message) {
  static const std::vector<mail::InlineImage> kNoImages;
  const auto& images = message.InlineImages ? *message.InlineImages : kNoImages;
  if (message.HTMLBody.size() > accounts::kMaxContentHTML ||
      images.size() > accounts::kMaxContentImages) {
    return kInvalidArgument;
  }
  const std::string body = mail::Encode(message.Body.value_or(std::vector<std::string>{}));
  const std::string imagesText = mail::Encode(images);
  if (imagesText.size() > accounts::kMaxContentImagesJSON) return kInvalidArgument;
  // Merged into the stored summary (RFC 7396): members the fetched message
  // lacks are left out, so the stored ones stay.
  json::ObjectWriter patch;
  patch.FieldOmitEmpty("recipients", message.Recipients)
      .FieldOmitEmpty("replyHeaders", message.ReplyHeaders);
  const std::string patchText = patch.Dump();

  return WithConnection(*db_, ctx, [&](Lease& lease) -> Error {
    // The right-hand sides see the row as it was, so the search text is
    // built from the stored summary.
    Statement update(lease,
                     "UPDATE messages SET body = ?1, html_body = ?2, inline_images = ?3, "
                     "content_version = ?4, summary = json_patch(summary, ?5), "
                     "search_text = unicode_lower("
                     "coalesce(json_extract(summary, '$.sender'), '') || ' ' || "
                     "coalesce(json_extract(summary, '$.address'), '') || ' ' || "
                     "coalesce(json_extract(summary, '$.subject'), '') || ' ' || ?1) "
                     "WHERE account_id = ?6 AND id = ?7");
    update.BindAll(body, message.HTMLBody, imagesText, message.ContentVersion, patchText, accountID,
                   id);
    return changed(update.Run(), lease);
  });
}

Error Store::SaveReplyHeaders(const Context& ctx, std::string_view accountID, std::string_view id,
                              const std::optional<mail::ReplyHeaders>& headers) {
  const std::string json = headers ? mail::Encode(*headers) : "null";
  if (json.size() > accounts::kMaxReplyHeadersJSON) return kInvalidArgument;
  return WithConnection(*db_, ctx, [&](Lease& lease) -> Error {
    Statement update(lease,
                     "UPDATE messages SET summary = json_set(summary, '$.replyHeaders', json(?)) "
                     "WHERE account_id = ? AND id = ?");
    update.BindAll(json, accountID, id);
    return changed(update.Run(), lease);
  });
}

}  // namespace quorvel::sqlite
