// The storage statements: cache sizes, clearing the caches of connected
// accounts, and compacting the database file.
#include "adapters/storage/sqlite/compaction_vfs.h"
#include "adapters/storage/sqlite/store.h"
#include "adapters/storage/sqlite/store_internal.h"
#include "modules/storage/errors.h"

namespace quorvel::sqlite {

namespace {

// Cached entries of connected accounts only: a disconnected account's cache
// stays until it is connected again. Drafts and mail with an outgoing record
// keep their attachment bytes, which are the only copy.
constexpr std::string_view kCleanableAttachment =
    "account_id IN (SELECT id FROM accounts WHERE status = 'connected') "
    "AND substr(message_id, 1, 6) <> 'draft-' "
    "AND NOT EXISTS (SELECT 1 FROM outgoing o "
    "WHERE o.account_id = attachment_files.account_id AND o.id = attachment_files.message_id)";
// StorageUsage and ClearStorageCache share these conditions, so the cleanable sizes cover the same
// accounts as the cleaning. The sizes ignore the age cutoff, so a cleaning may free less than they
// show.
constexpr std::string_view kConnectedImage =
    "account_id IN (SELECT id FROM accounts WHERE status = 'connected')";

// The approximate number of SQLite virtual machine instructions between two looks at the context;
// a larger value makes cancellation slower to take effect.
constexpr int kCheckpointInstructions = 1000;

// Joins the parts without separators, so each must bring its own spaces. Pass only constant SQL
// text; values belong in bound parameters.
std::string Sql(std::initializer_list<std::string_view> parts) {
  std::string sql;
  for (auto part : parts) sql += part;
  return sql;
}

// Reads the code and message from the handle, so it must run before the handle is closed and
// before another call on it replaces the error.
Error Failed(sqlite3* db, int rc) {
  return Error::Typed<SqliteError>(
      sqlite3_extended_errcode(db),
      std::string("sqlite: ") + sqlite3_errmsg(db) + " (" + sqlite3_errstr(rc) + ")");
}

// The rebuild on a connection of its own whose temporary files go to
// `directory`, interrupted when `ctx` ends.
Error Compact(const Context& ctx, const std::string& path, const std::string& directory) {
  // Declared before the closer so that it is destroyed after it: the connection is closed while
  // its VFS still exists.
  auto vfs = CompactionVfs::Register(directory);
  if (!vfs) return vfs.error();
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX,
                           (*vfs)->Name());
  struct Closer {
    sqlite3* db;
    ~Closer() { sqlite3_close_v2(db); }
  } closer{db};
  // SQLite can hand out a handle even when opening fails. The closer therefore already owns it at
  // this point, and the error text can still be read from it.
  if (rc != SQLITE_OK) return Failed(db, rc);
  // A nonzero return interrupts the running statement. The handler stays set for the checkpoint
  // too, and the context outlives the connection, which is closed before this function returns.
  sqlite3_progress_handler(
      db, kCheckpointInstructions,
      [](void* c) { return static_cast<const Context*>(c)->Done() ? 1 : 0; },
      const_cast<Context*>(&ctx));
  // In WAL mode the rebuilt pages go to the log first. The file itself shrinks only when the
  // checkpoint below copies them back.
  if (rc = sqlite3_exec(db, "VACUUM", nullptr, nullptr, nullptr); rc != SQLITE_OK) {
    return Failed(db, rc);
  }
  sqlite3_stmt* checkpoint = nullptr;
  rc = sqlite3_prepare_v2(db, "PRAGMA wal_checkpoint(TRUNCATE)", -1, &checkpoint, nullptr);
  if (rc != SQLITE_OK) return Failed(db, rc);
  rc = sqlite3_step(checkpoint);
  // A checkpoint held up by another connection still returns a row, with a nonzero first column,
  // so the step result alone does not show it. The column must be read before the statement is
  // finalized.
  const bool blocked = rc == SQLITE_ROW && sqlite3_column_int(checkpoint, 0) != 0;
  sqlite3_finalize(checkpoint);
  if (rc != SQLITE_ROW) return Failed(db, rc);
  if (blocked) return storage::kOperationInProgress;
  return {};
}

// "/data/a.db" gives "/data", "/a.db" gives "/" and "a.db" gives ".".
std::string Parent(std::string_view path) {
  auto slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  if (slash == 0) return "/";
  return std::string(path.substr(0, slash));
}

}  // namespace

// One statement computes all six figures, so they describe the same state of the database. The
// casts to BLOB make length count bytes instead of characters, and COALESCE turns the NULL sum of
// an empty table into 0. The last figure is the space held by free pages: 10 pages of 4096 bytes
// give 40960.
Result<storage::CacheUsage> Store::StorageUsage(const Context& ctx) {
  return WithConnection(*db_, ctx, [](Lease& lease) -> Result<storage::CacheUsage> {
    Statement select(
        lease,
        Sql({"SELECT "
             "(SELECT COALESCE(SUM(length(CAST(data_url AS BLOB))), 0) FROM message_images), "
             "(SELECT COALESCE(SUM(length(data)), 0) FROM attachment_files), "
             "(SELECT COALESCE(SUM(length(CAST(data_url AS BLOB))), 0) FROM message_images WHERE ",
             kConnectedImage,
             "), "
             "(SELECT COALESCE(SUM(length(data)), 0) FROM attachment_files WHERE ",
             kCleanableAttachment,
             "), "
             "(SELECT COALESCE(SUM(length(CAST(result AS BLOB))), 0) FROM ai_analyses), "
             "(SELECT freelist_count FROM pragma_freelist_count()) * "
             "(SELECT page_size FROM pragma_page_size())"}));
    auto row = select.Step();
    if (!row) return row.error();
    if (!*row) return Error::Message("storage usage: no row");
    return storage::CacheUsage{select.Int(0), select.Int(1), select.Int(2),
                               select.Int(3), select.Int(4), select.Int(5)};
  });
}

// The cutoff is exclusive: an entry cached exactly at it stays. With kAll the three steps share
// one transaction, so a failure in a later one also undoes the earlier ones.
Result<void> Store::ClearStorageCache(const Context& ctx, std::string_view category,
                                      std::int64_t cutoff) {
  if (cutoff <= 0 || !storage::ValidCategory(category)) return storage::kInvalidSettings;
  const bool all = category == storage::kAll;
  Error err = InTransaction(*db_, ctx, [&](Lease& lease) -> Error {
    if (all || category == storage::kImages) {
      Statement images(
          lease, Sql({"DELETE FROM message_images WHERE cached_at < ? AND ", kConnectedImage}));
      if (Error e = images.BindAll(cutoff).Run()) return e;
    }
    if (all || category == storage::kAttachments) {
      // The rows stay, so the message still lists its attachments.
      Statement files(lease, Sql({"UPDATE attachment_files SET data = NULL "
                                  "WHERE cached_at < ? AND data IS NOT NULL AND ",
                                  kCleanableAttachment}));
      if (Error e = files.BindAll(cutoff).Run()) return e;
    }
    if (all || category == storage::kTemporary) {
      Statement analyses(lease, "DELETE FROM ai_analyses WHERE cached_at < ?");
      if (Error e = analyses.BindAll(cutoff).Run()) return e;
    }
    return {};
  });
  if (err) return err;
  return {};
}

Result<void> Store::CompactStorage(const Context& ctx) {
  // The lease keeps every other statement off the file while it is rebuilt.
  Error err = WithConnection(*db_, ctx, [&](Lease& lease) -> Error {
    // An in-memory or temporary database has an empty file name and cannot be reopened by path.
    const char* file = sqlite3_db_filename(lease.db(), "main");
    if (file == nullptr || *file == '\0') return Error::Message("compaction: database has no file");
    const std::string path(file);
    return Compact(ctx, path, Parent(path));
  });
  if (err) return err;
  return {};
}

}  // namespace quorvel::sqlite
