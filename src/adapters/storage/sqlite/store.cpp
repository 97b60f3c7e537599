#include "adapters/storage/sqlite/store.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "adapters/storage/sqlite/indexes.h"
#include "adapters/storage/sqlite/seed.h"
#include "adapters/storage/sqlite/store_internal.h"
#include "core/resources.h"
#include "core/utf8.h"

namespace quorvel::sqlite {
namespace {

constexpr const char* kScripts[] = {
    "001_initial.sql",       "002_real_accounts.sql", "003_html_content.sql",
    "004_outgoing.sql",      "005_attachments.sql",   "006_assistant.sql",
    "007_storage_cache.sql", "008_quorvel.sql",       "009_custom_accounts.sql",
};

// Creates `dir` and its missing parents, owner-only.
Error makeDirectories(const std::filesystem::path& dir) {
  std::filesystem::path partial;
  for (const auto& part : dir) {
    partial /= part;
    if (::mkdir(partial.c_str(), 0700) == 0) continue;
    int code = errno;
    struct stat info {};
    if (code == EEXIST && ::stat(partial.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) continue;
    if (code == EEXIST) code = ENOTDIR;
    return Error::Message(partial.string() + ": " + std::strerror(code));
  }
  return {};
}

// unicode_lower(text): the simple per-code-point lower case that the writers
// of search text and recipients use; SQLite's own lower() folds ASCII only.
void unicodeLower(sqlite3_context* context, int, sqlite3_value** args) {
  if (sqlite3_value_type(args[0]) == SQLITE_NULL) return sqlite3_result_null(context);
  const auto* text = sqlite3_value_text(args[0]);
  auto size = static_cast<std::size_t>(sqlite3_value_bytes(args[0]));
  auto lower = utf8::Lower({reinterpret_cast<const char*>(text), size});
  sqlite3_result_text64(context, lower.data(), lower.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

Result<std::int64_t> userVersion(Lease& lease) {
  Statement pragma(lease, "PRAGMA user_version");
  auto row = pragma.Step();
  if (!row.has_value()) return row.error();
  if (!*row) return Error::Message("sqlite: no user_version");
  return pragma.Int(0);
}

Error setVersion(Lease& lease, std::size_t version) {
  // PRAGMA takes no parameters; the number is ours, never outside input.
  return lease.Exec("PRAGMA user_version = " + std::to_string(version));
}

Error runMigration(Lease& lease, const std::vector<Migration>& migrations, std::size_t n) {
  const auto& migration = migrations[n - 1];
  if (auto err = lease.Exec(migration.SQL)) {
    return Wrap("migration " + std::to_string(n) + " (" + migration.Name + ")", err);
  }
  return {};
}

// Version 0: migration 1 and the seed in one transaction.
Error create(Lease& lease, const std::vector<Migration>& migrations, std::string_view seedText) {
  Seed seed;
  if (!seedText.empty()) {
    auto decoded = decodeSeed(seedText);
    if (!decoded.has_value()) return decoded.error();
    seed = std::move(*decoded);
  }
  Transaction tx(lease);
  if (auto err = tx.Begin()) return err;
  if (auto err = runMigration(lease, migrations, 1)) return err;
  if (auto err = insertSeed(lease, seed)) return Wrap("demo data", err);
  if (auto err = setVersion(lease, 1)) return err;
  return tx.Commit();
}

Error migrate(Lease& lease, const std::vector<Migration>& migrations, std::int64_t version,
              std::string_view seed) {
  if (version == 0) {
    if (auto err = create(lease, migrations, seed)) return err;
    version = 1;
  }
  for (auto n = static_cast<std::size_t>(version) + 1; n <= migrations.size(); ++n) {
    Transaction tx(lease);
    if (auto err = tx.Begin()) return err;
    if (auto err = runMigration(lease, migrations, n)) return err;
    if (auto err = setVersion(lease, n)) return err;
    if (auto err = tx.Commit()) return err;
  }
  return {};
}

// Derived from the server, not part of the numbered schema: the modification
// sequence (RFC 7162) up to which an account's stored inbox flags are the
// server's, so that a read-state pass asks only for later changes. Losing
// it costs one full pass.
Error createReadStateMarks(Lease& lease) {
  return lease.Exec(
      "CREATE TABLE IF NOT EXISTS read_state_marks ("
      "account_id TEXT PRIMARY KEY REFERENCES accounts(id) ON DELETE CASCADE, "
      "uid_validity INTEGER NOT NULL, "
      "highest_modseq INTEGER NOT NULL)");
}

Error configure(Lease& lease, const std::vector<Migration>& migrations, std::string_view seed) {
  // Recursive triggers make a REPLACE that removes a message run the delete
  // trigger of the derived structures.
  for (const char* pragma : {"PRAGMA foreign_keys = ON", "PRAGMA busy_timeout = 5000",
                             "PRAGMA recursive_triggers = ON", "PRAGMA cache_size = -16384"}) {
    if (auto err = lease.Exec(pragma)) return err;
  }
  // Read before anything that could write (the WAL switch rewrites the
  // header), so that a file from a newer program is left exactly as it was.
  auto version = userVersion(lease);
  if (!version.has_value()) return version.error();
  if (*version < 0 || *version > static_cast<std::int64_t>(migrations.size())) {
    return Error::Message("unsupported database version: " + std::to_string(*version));
  }
  if (auto err = lease.Exec("PRAGMA journal_mode = WAL")) return err;
  // Every commit reaches the disk before it returns: the claim of a send must
  // be durable before the first byte goes to the server (under WAL the
  // default NORMAL may lose the last commits on a power cut).
  if (auto err = lease.Exec("PRAGMA synchronous = FULL")) return err;
  if (auto err = migrate(lease, migrations, *version, seed)) return err;
  if (auto err = attachIndexTerms(lease)) return err;
  return createReadStateMarks(lease);
}

}  // namespace

Result<std::vector<Migration>> EmbeddedMigrations() {
  std::vector<Migration> migrations;
  for (const char* name : kScripts) {
    auto text = Resource(std::string("migrations/") + name);
    if (!text) return Error::Message(std::string("missing schema script ") + name);
    migrations.push_back({name, std::string(*text)});
  }
  return migrations;
}

Store::Store(std::unique_ptr<Connection> connection) : db_(std::move(connection)) {}

Store::~Store() = default;

Error Store::Close() {
  return db_->Close();
}

Result<std::shared_ptr<Store>> Store::Open(const Context& ctx, const std::string& path,
                                           std::string_view seed, OpenOptions options) {
  std::filesystem::path file(path);
  if (!file.is_absolute()) return Error::Message("database path must be absolute");
  if (auto err = makeDirectories(file.parent_path())) return Wrap("data directory", err);

  auto migrations = std::move(options.Migrations);
  if (migrations.empty()) {
    auto embedded = EmbeddedMigrations();
    if (!embedded.has_value()) return embedded.error();
    migrations = std::move(*embedded);
  }

  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(
      path.c_str(), &db,
      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX | SQLITE_OPEN_EXRESCODE,
      nullptr);
  if (rc != SQLITE_OK) {
    std::string message = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    sqlite3_close_v2(db);
    return Error::Typed<SqliteError>(rc, "sqlite: " + message);
  }
  rc = sqlite3_create_function_v2(db, "unicode_lower", 1,
                                  SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS, nullptr,
                                  &unicodeLower, nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) {
    std::string message = sqlite3_errmsg(db);
    sqlite3_close_v2(db);
    return Error::Typed<SqliteError>(rc, "sqlite: " + message);
  }

  std::shared_ptr<Store> store(new Store(std::make_unique<Connection>(db, options.CloseHandle)));
  auto err = WithConnection(*store->db_, ctx,
                            [&](Lease& lease) { return configure(lease, migrations, seed); });
  if (err) {
    (void)store->Close();
    return err;
  }
  return store;
}

}  // namespace quorvel::sqlite
