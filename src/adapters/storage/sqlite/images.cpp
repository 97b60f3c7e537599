// The remote image cache of the store (table message_images).
#include "adapters/storage/sqlite/store.h"
#include "adapters/storage/sqlite/store_internal.h"
#include "core/codes.h"

namespace quorvel::sqlite {
namespace {

// Bounds of one message's cache, the image being saved included.
constexpr std::int64_t kMaxImagesPerMessage = 48;
// Compared with > below, so a total of exactly 33554432 still fits.
constexpr std::int64_t kMaxImageTextPerMessage = 32 * 1024 * 1024;

}  // namespace

// An empty string means the image isn't cached; a failed query comes back as an error, so the two
// stay distinct.
Result<std::string> Store::CachedImage(const Context& ctx, const mail::ImageRequest& request) {
  return WithConnection(*db_, ctx, [&](Lease& lease) -> Result<std::string> {
    Statement select(lease,
                     "SELECT data_url FROM message_images WHERE account_id = ? AND message_id = ? "
                     "AND source = ?");
    select.BindAll(request.Key.AccountID, request.Key.ID, request.Source);
    Result<bool> row = select.Step();
    if (!row) return row.error();
    if (!*row) return std::string();
    return select.String(0);
  });
}

// Adds up what the message already holds and inserts in the same transaction, so no other write
// can slip in between the check and the new row.
Error Store::SaveImage(const Context& ctx, const mail::ImageRequest& request,
                       const std::string& dataURL) {
  return InTransaction(*db_, ctx, [&](Lease& lease) -> Error {
    Statement usage(lease,
                    "SELECT coalesce(sum(length(data_url)), 0), count(*) FROM message_images "
                    "WHERE account_id = ? AND message_id = ?");
    usage.BindAll(request.Key.AccountID, request.Key.ID);
    Result<bool> row = usage.Step();
    if (!row) return row.error();
    // An aggregate without GROUP BY yields one row even when nothing matches, and coalesce makes
    // its sum 0 instead of NULL.
    const std::int64_t text = *row ? usage.Int(0) : 0;
    const std::int64_t count = *row ? usage.Int(1) : 0;
    // With 47 images stored the 48th is admitted; with 48 the save is refused.
    if (text + static_cast<std::int64_t>(dataURL.size()) > kMaxImageTextPerMessage ||
        count >= kMaxImagesPerMessage) {
      return Wrap("image cache of the message is full", kInvalidArgument);
    }
    // A source that is already cached keeps its first data URL, and the call still succeeds.
    Statement insert(lease,
                     "INSERT INTO message_images (account_id, message_id, source, data_url) "
                     "VALUES (?, ?, ?, ?) ON CONFLICT (account_id, message_id, source) DO NOTHING");
    insert.BindAll(request.Key.AccountID, request.Key.ID, request.Source, dataURL);
    return insert.Run();
  });
}

}  // namespace quorvel::sqlite
