/*
 * Keeps attachment catalogues and cached contents in attachment_files, one row per file, whose
 * data column is NULL until content is cached. SaveFileList records a fetched catalogue together
 * with the message's display list and leaves a marker in attachment_catalogs. From that marker
 * FileList can tell a message without files from one whose catalogue was not yet saved. SaveFile
 * fills in content, and FileData returns it only where it is present. The Store methods forward to
 * a short-lived AttachmentStore.
 */
#include "adapters/storage/sqlite/attachments.h"

#include <charconv>
#include <cstring>

#include "adapters/storage/sqlite/store.h"
#include "adapters/storage/sqlite/store_internal.h"
#include "core/json.h"
#include "modules/attachments/checks.h"
#include "modules/attachments/errors.h"
#include "modules/attachments/json.h"

namespace quorvel::sqlite {
namespace {

using attachments::Content;
using attachments::File;
using attachments::FileListing;
using attachments::kAttachmentInvalid;
using attachments::kAttachmentUnavailable;

// "约 %.1f KB" with the size in KiB, one decimal, whatever the locale.
std::string CatalogSizeText(std::int64_t bytes) {
  // Large enough for any 64-bit size: the greatest gives 9007199254740992.0, 18 characters, so the
  // conversion cannot run out of room and its error code can be ignored.
  char buffer[64];
  double kib = static_cast<double>(bytes) / 1024.0;
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, kib, std::chars_format::fixed, 1);
  (void)ec;
  // to_chars writes no terminating zero, so the text is bounded by `end`. 1,536 bytes become "约
  // 1.5 KB".
  return "约 " + std::string(buffer, end) + " KB";
}

std::string DisplayList(const std::vector<File>& files) {
  json::ArrayWriter list;
  for (const File& f : files) {
    json::ObjectWriter line;
    line.Field("name", attachments::SafeName(f.Name))
        .Field("size", CatalogSizeText(f.Bytes))
        .Field("type", f.Type);
    list.Add(std::move(line));
  }
  return list.Dump();
}

// Borrows the string's memory, so `data` must outlive the span.
std::span<const std::byte> Bytes(const std::string& data) {
  return {reinterpret_cast<const std::byte*>(data.data()), data.size()};
}

}  // namespace

Result<FileListing> AttachmentStore::FileList(const Context& ctx, const mail::MessageKey& key) {
  return WithConnection(db_, ctx, [&](Lease& lease) -> Result<FileListing> {
    FileListing listing;
    {
      // The inner block ends this statement before the file rows are queried.
      Statement count(lease,
                      "SELECT count(*) FROM attachment_catalogs WHERE account_id = ? AND "
                      "message_id = ?");
      count.BindAll(key.AccountID, key.ID);
      Result<bool> row = count.Step();
      if (!row) return row.error();
      // The count is positive even for a catalogue saved with no files, which gives Found with an
      // empty list.
      listing.Found = *row && count.Int(0) > 0;
    }
    // A draft's list is whatever has been imported into it.
    if (key.ID.rfind("draft-", 0) == 0) listing.Found = true;
    Statement rows(lease,
                   "SELECT metadata, data IS NOT NULL FROM attachment_files WHERE account_id = ? "
                   "AND message_id = ? ORDER BY id");
    rows.BindAll(key.AccountID, key.ID);
    for (;;) {
      Result<bool> row = rows.Step();
      if (!row) return row.error();
      if (!*row) break;
      Result<File> file = attachments::ParseFileJSON(rows.Text(0));
      // One row with unreadable metadata fails the whole listing instead of being skipped.
      if (!file) return Wrap("attachment metadata", file.error());
      // Whether a file is cached is taken from the data column, overriding what the stored
      // metadata says.
      file->Cached = rows.Bool(1);
      listing.Files.push_back(std::move(*file));
    }
    return listing;
  });
}

Error AttachmentStore::SaveFileList(const Context& ctx, const mail::MessageKey& key,
                                    const std::vector<File>& files) {
  if (files.size() > attachments::kMaxCatalogEntries) return kAttachmentInvalid;
  // File rows, summary and marker share one transaction, so the marker is not stored without the
  // rows it stands for.
  return InTransaction(db_, ctx, [&](Lease& lease) -> Error {
    for (const File& entry : files) {
      if (!attachments::ValidKey(key.AccountID, key.ID, entry.ID)) return kAttachmentInvalid;
      File stored = entry;
      stored.Name = attachments::SafeName(entry.Name);
      // A row that already holds cached data keeps it.
      Statement insert(lease,
                       "INSERT INTO attachment_files (account_id, message_id, id, metadata) "
                       "VALUES (?, ?, ?, ?) ON CONFLICT (account_id, message_id, id) DO NOTHING");
      // On a conflict the stored metadata stays too, so saving a catalogue again does not change
      // the name or size of a known file.
      insert.BindAll(key.AccountID, key.ID, entry.ID, attachments::FileJSON(stored));
      if (Error err = insert.Run()) return err;
    }
    // json(?) makes SQLite take the bound text as a JSON array; without it the list would be
    // embedded as one quoted string. A message that has no row is no error here.
    Statement summary(lease,
                      "UPDATE messages SET summary = json_set(summary, '$.attachments', json(?)), "
                      "has_attachments = ? WHERE account_id = ? AND id = ?");
    summary.BindAll(DisplayList(files), !files.empty(), key.AccountID, key.ID);
    if (Error err = summary.Run()) return err;
    // Written for an empty list as well, and left alone if already there.
    Statement catalog(lease,
                      "INSERT INTO attachment_catalogs (account_id, message_id) VALUES (?, ?) "
                      "ON CONFLICT (account_id, message_id) DO NOTHING");
    catalog.BindAll(key.AccountID, key.ID);
    return catalog.Run();
  });
}

Result<Content> AttachmentStore::FileData(const Context& ctx, const attachments::Key& key) {
  return WithConnection(db_, ctx, [&](Lease& lease) -> Result<Content> {
    Statement select(lease,
                     "SELECT metadata, data FROM attachment_files WHERE account_id = ? AND "
                     "message_id = ? AND id = ? AND data IS NOT NULL");
    select.BindAll(key.Message.AccountID, key.Message.ID, key.ID);
    Result<bool> row = select.Step();
    if (!row) return row.error();
    // A file that is unknown and one that is listed but not cached give the same error, as the
    // query admits only rows with data.
    if (!*row) return kAttachmentUnavailable;
    Result<File> file = attachments::ParseFileJSON(select.Text(0));
    if (!file) return Wrap("attachment metadata", file.error());
    Content content;
    content.File = std::move(*file);
    content.File.Cached = true;
    std::span<const std::byte> data = select.Blob(1);
    // Copies the blob while the statement still holds the row, so the returned content owns its
    // bytes.
    content.Data.assign(reinterpret_cast<const char*>(data.data()), data.size());
    return content;
  });
}

Error AttachmentStore::SaveFile(const Context& ctx, const attachments::Key& key,
                                const Content& content) {
  if (!attachments::ValidKey(key.Message.AccountID, key.Message.ID, key.ID) ||
      content.Data.size() > attachments::kMaxContentBytes) {
    return kAttachmentInvalid;
  }
  File stored = content.File;
  // Id and size come from the key and the actual data, not from the caller's record: 3 bytes of
  // data are stored as size 3 even if the record says 10.
  stored.ID = key.ID;
  stored.Name = attachments::SafeName(content.File.Name);
  stored.Bytes = static_cast<std::int64_t>(content.Data.size());
  stored.Cached = true;
  return WithConnection(db_, ctx, [&](Lease& lease) -> Error {
    // Empty content is stored as an empty blob, never NULL, so that it
    // counts as cached.
    Statement upsert(lease,
                     "INSERT INTO attachment_files (account_id, message_id, id, metadata, data) "
                     "VALUES (?, ?, ?, ?, ?) ON CONFLICT (account_id, message_id, id) DO UPDATE "
                     "SET metadata = excluded.metadata, data = excluded.data");
    upsert.BindAll(key.Message.AccountID, key.Message.ID, key.ID, attachments::FileJSON(stored));
    // BindAll has filled the first four placeholders. SQLite counts parameters from 1, so the blob
    // is the fifth.
    upsert.BindBlob(5, Bytes(content.Data));
    // Unlike SaveFileList, this replaces the metadata of an existing row. It writes no catalogue
    // marker, so caching a file does not by itself make a message's list count as found.
    return upsert.Run();
  });
}

// The temporary holds only a reference to the connection, so building one for each call costs next
// to nothing.
Result<FileListing> Store::FileList(const Context& ctx, const mail::MessageKey& key) {
  return AttachmentStore(*db_).FileList(ctx, key);
}

Result<Content> Store::FileData(const Context& ctx, const attachments::Key& key) {
  return AttachmentStore(*db_).FileData(ctx, key);
}

Error Store::SaveFileList(const Context& ctx, const mail::MessageKey& key,
                          const std::vector<File>& files) {
  return AttachmentStore(*db_).SaveFileList(ctx, key, files);
}

Error Store::SaveFile(const Context& ctx, const attachments::Key& key, const Content& content) {
  return AttachmentStore(*db_).SaveFile(ctx, key, content);
}

}  // namespace quorvel::sqlite
