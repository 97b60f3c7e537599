/*
 * Checks what opening a store does to its file: creating it, seeding it, upgrading it step by
 * step, or refusing it and leaving it as it was. The tests prepare old or odd files through a raw
 * connection or the migration scripts, open the store, and then read the result through a new raw
 * connection once the store is closed or has failed to open. A second group works on the finished
 * schema directly and checks its triggers, constraints and the clean-up of dependent rows. The
 * expected version 9 and the five triggers recur across tests, so a new migration means changing
 * them together.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "adapters/storage/sqlite/store.h"
#include "unit/store/store_fixture.h"

namespace quorvel::sqlite {
namespace {

using testing::Raw;
using testing::ReadFile;
using testing::TempDir;

// Returns null after recording a failure, because a gtest ASSERT cannot be used in a function that
// returns a value. Callers must therefore stop on null themselves. The error text is read only
// when the check fails, so error() is not called on a store that opened.
std::shared_ptr<Store> MustOpen(const std::string& path, std::string_view seed = {},
                                OpenOptions options = {}) {
  auto store = Store::Open(Context::Background(), path, seed, std::move(options));
  EXPECT_TRUE(store.has_value()) << store.error().Text();
  return store.has_value() ? *store : nullptr;
}

std::vector<Migration> Scripts() {
  auto scripts = EmbeddedMigrations();
  EXPECT_TRUE(scripts.has_value());
  // Callers get their own copy, so a test can break one script without affecting the others.
  return *scripts;
}

// Builds a file at `version` by running the first scripts as an older
// program did.
void BuildAtVersion(const std::string& path, int version) {
  Raw raw(path);
  auto scripts = Scripts();
  // Script n sits at index n - 1, so version 4 runs indexes 0 to 3. The version must not exceed
  // the number of scripts.
  for (int n = 1; n <= version; ++n) raw.Exec(scripts[n - 1].SQL);
  // The version is what tells the store where to resume: with 4 written here, script 5 is the next
  // to run. The raw connection closes on return, before the store opens the file.
  raw.Exec("PRAGMA user_version = " + std::to_string(version));
}

TEST(StoreOpen, NewDatabaseIsAtVersion9WithEmptyTables) {
  TempDir dir;
  // Neither directory exists yet, so opening has to create both levels.
  auto path = dir.File("data/nested/mailbox.db");
  auto store = MustOpen(path);
  ASSERT_TRUE(store);
  store->Close();

  struct stat info {};
  ASSERT_EQ(::stat((dir.path() / "data").c_str(), &info), 0);
  // The mask drops the file type bits from the mode and leaves the permissions. 0700 gives access
  // to the owner alone.
  EXPECT_EQ(info.st_mode & 0777, 0700u);

  Raw raw(path);
  EXPECT_EQ(raw.Int("PRAGMA user_version"), 9);
  // WAL mode is recorded in the database file, so a new connection still sees it after the store
  // has closed.
  EXPECT_EQ(raw.Text("PRAGMA journal_mode"), "wal");
  const char* tables[] = {"accounts",         "messages",    "sync_state",
                          "message_images",   "outgoing",    "attachment_catalogs",
                          "attachment_files", "ai_settings", "ai_analyses",
                          "quorvel_links",    "pop3_uids"};
  for (const char* table : tables) {
    // The type is checked as well as the name, since sqlite_master also lists indexes, views and
    // triggers.
    EXPECT_EQ(raw.Text("SELECT type FROM sqlite_master WHERE name = '" + std::string(table) + "'"),
              "table")
        << table;
    EXPECT_EQ(raw.Int("SELECT count(*) FROM " + std::string(table)), 0) << table;
  }
  for (const char* index : {"messages_received", "messages_filter", "account_identity"}) {
    EXPECT_EQ(raw.Text("SELECT type FROM sqlite_master WHERE name = '" + std::string(index) + "'"),
              "index");
  }
  EXPECT_EQ(raw.Int("SELECT count(*) FROM sqlite_master WHERE type = 'trigger'"), 5);
}

TEST(StoreOpen, PreviewDatabaseHoldsTheSeed) {
  TempDir dir;
  auto path = dir.File("mailbox.db");
  auto store = MustOpen(path, PreviewSeed());
  ASSERT_TRUE(store);

  auto accounts = store->Accounts(Context::Background());
  ASSERT_TRUE(accounts.has_value());
  ASSERT_EQ(accounts->size(), 2u);
  // The position matters here: the Gmail account must come back before the Outlook one.
  EXPECT_EQ((*accounts)[0].ID, "demo-gmail-primary");
  EXPECT_EQ((*accounts)[1].ID, "demo-outlook-work");
  EXPECT_EQ((*accounts)[1].Provider, "outlook");
  for (const auto& account : *accounts) EXPECT_EQ(account.Status, "demo");
  store->Close();

  Raw raw(path);
  EXPECT_EQ(raw.Int("SELECT count(*) FROM messages"), 11);
  // group_concat joins the ids of all matching rows, so the exact text "m1" also proves that no
  // other message is flagged.
  EXPECT_EQ(raw.Text("SELECT group_concat(id) FROM messages WHERE has_attachments = 1"), "m1");
  // These are m1, m2, m4, m6, m9, m10 and m11 in the table of the next test. Changing a category
  // there changes this count too.
  EXPECT_EQ(raw.Int("SELECT count(*) FROM messages WHERE category = '工作'"), 7);
  EXPECT_EQ(raw.Int("SELECT count(*) FROM messages WHERE search_text = ''"), 0);
  EXPECT_EQ(raw.Int("SELECT count(*) FROM messages WHERE content_version <> 0 OR html_body <> ''"),
            0);
  // The summary must not carry a second copy of the paragraphs, which belong in the body column. A
  // summary with no body key passes too, because the length is then NULL and the comparison does
  // not match.
  EXPECT_EQ(
      raw.Int("SELECT count(*) FROM messages WHERE json_array_length(summary, '$.body') <> 0"), 0);
  EXPECT_EQ(raw.Int("SELECT json_array_length(body) FROM messages WHERE id = 'm1'"), 7);
}

TEST(StoreOpen, PreviewMessagesKeepTheirStructure) {
  TempDir dir;
  auto store = MustOpen(dir.File("mailbox.db"), PreviewSeed());
  ASSERT_TRUE(store);
  // One expected message. The attachments and paragraphs fields hold counts, not contents.
  struct Row {
    const char* id;
    const char* account;
    const char* folder;
    const char* category;
    const char* color;
    bool unread;
    bool starred;
    std::size_t attachments;
    const char* receivedAt;
    std::size_t paragraphs;
  };
  const char* first = "demo-gmail-primary";
  const char* second = "demo-outlook-work";
  const Row rows[] = {
      {"m1", first, "inbox", "工作", "sage", false, true, 2, "2026-09-08T02:42:00.000Z", 7},
      {"m2", second, "inbox", "工作", "lavender", true, false, 0, "2026-09-08T01:28:00.000Z", 5},
      {"m3", first, "inbox", "订阅", "stone", true, false, 0, "2026-09-08T00:15:00.000Z", 3},
      {"m4", second, "inbox", "工作", "sand", false, true, 0, "2026-09-07T01:56:00.000Z", 4},
      {"m5", first, "inbox", "生活", "rose", false, false, 0, "2026-09-07T01:55:00.000Z", 3},
      {"m6", first, "inbox", "工作", "stone", true, false, 0, "2026-09-07T01:54:00.000Z", 3},
      {"m7", second, "inbox", "生活", "blue", false, false, 0, "2026-09-06T01:53:00.000Z", 4},
      {"m8", first, "inbox", "订阅", "lavender", false, false, 0, "2026-09-06T01:52:00.000Z", 2},
      {"m9", second, "sent", "工作", "sage", false, false, 0, "2026-09-06T01:51:00.000Z", 2},
      {"m10", first, "drafts", "工作", "sage", false, false, 0, "2026-09-06T01:50:00.000Z", 1},
      {"m11", first, "archive", "工作", "sand", false, false, 0, "2026-08-31T01:49:00.000Z", 2},
  };
  for (const auto& row : rows) {
    // A message is looked up by account and id together, so a row seeded under the wrong account
    // fails here.
    auto m = store->Get(Context::Background(), {row.account, row.id});
    ASSERT_TRUE(m.has_value()) << row.id << ": " << m.error().Text();
    EXPECT_EQ(m->Folder, row.folder) << row.id;
    EXPECT_EQ(m->Category, row.category) << row.id;
    EXPECT_EQ(m->Color, row.color) << row.id;
    EXPECT_EQ(m->Unread, row.unread) << row.id;
    EXPECT_EQ(m->Starred, row.starred) << row.id;
    // A message without an attachment list counts as having none, so both forms match an expected
    // 0.
    EXPECT_EQ(m->Attachments.value_or(std::vector<mail::Attachment>{}).size(), row.attachments)
        << row.id;
    EXPECT_EQ(m->ReceivedAt, row.receivedAt) << row.id;
    EXPECT_EQ(m->Body->size(), row.paragraphs) << row.id;
    EXPECT_FALSE(m->Sender.empty() || m->Address.empty() || m->Subject.empty() ||
                 m->Preview.empty())
        << row.id;
    // The initials must be the leading bytes of the sender's name. Taking their own length as the
    // cut keeps the check independent of how many bytes a character needs.
    EXPECT_EQ(m->Initials, m->Sender.substr(0, m->Initials.size())) << row.id;
    // The seed supplies no recipients, reply headers or delivery state, and loading must not
    // invent them.
    EXPECT_TRUE(m->Recipients.empty() && !m->ReplyHeaders && m->DeliveryState.empty()) << row.id;
  }
  // Only m1 has attachments. Their order is part of the check, the PDF first and then the PNG.
  auto m1 = store->Get(Context::Background(), {first, "m1"});
  ASSERT_TRUE(m1.has_value());
  EXPECT_EQ((*m1->Attachments)[0].Type, "PDF");
  EXPECT_EQ((*m1->Attachments)[0].Size, "2.4 MB");
  EXPECT_EQ((*m1->Attachments)[1].Type, "PNG");
  EXPECT_EQ((*m1->Attachments)[1].Size, "1.8 MB");
  store->Close();
}

TEST(StoreOpen, ABrokenSeedCreatesNothing) {
  TempDir dir;
  auto path = dir.File("mailbox.db");
  // The id is a number where the seed needs text, so reading the seed fails.
  auto store = Store::Open(Context::Background(), path, R"({"accounts":[{"id":7}]})");
  ASSERT_FALSE(store.has_value());
  // rfind with position 0 can only match at the start, which makes this a prefix check. The detail
  // after the prefix is left open.
  EXPECT_EQ(store.error().Text().rfind("invalid bundled demo data: ", 0), 0u)
      << store.error().Text();
  // SQLite treats a missing file as a new empty database, so these checks hold whether or not the
  // failed open left a file behind.
  Raw raw(path);
  EXPECT_EQ(raw.Int("PRAGMA user_version"), 0);
  EXPECT_EQ(raw.Int("SELECT count(*) FROM sqlite_master"), 0);
}

TEST(StoreOpen, RefusesARelativePath) {
  auto store = Store::Open(Context::Background(), "mailbox.db", "");
  ASSERT_FALSE(store.has_value());
  EXPECT_EQ(store.error().Text(), "database path must be absolute");
}

TEST(StoreOpen, ReportsADataDirectoryThatCannotBeMade) {
  TempDir dir;
  { std::ofstream(dir.File("occupied")) << "x"; }
  // "occupied" is a regular file, so no directory of that name can be made for the database.
  auto store = Store::Open(Context::Background(), dir.File("occupied/mailbox.db"), "");
  ASSERT_FALSE(store.has_value());
  EXPECT_EQ(store.error().Text().rfind("data directory: ", 0), 0u) << store.error().Text();
}

TEST(StoreOpen, UpgradesAVersion4File) {
  TempDir dir;
  auto path = dir.File("mailbox.db");
  BuildAtVersion(path, 4);
  {
    Raw raw(path);
    // The insert names neither custom_config nor status, so the values read after the upgrade come
    // from the schema and not from this row.
    raw.Exec(
        "INSERT INTO accounts (id, provider, name, email, subtitle) "
        "VALUES ('a', 'gmail', 'A', 'a@example.com', '')");
  }
  auto store = MustOpen(path);
  ASSERT_TRUE(store);
  store->Close();
  Raw raw(path);
  EXPECT_EQ(raw.Int("PRAGMA user_version"), 9);
  EXPECT_EQ(raw.Text("SELECT custom_config FROM accounts WHERE id = 'a'"), "");
  EXPECT_EQ(raw.Text("SELECT status FROM accounts WHERE id = 'a'"), "demo");
}

TEST(StoreOpen, UpgradeFillsTheListColumnsOfOlderMessages) {
  TempDir dir;
  auto path = dir.File("mailbox.db");
  // Only the first script has run, so the rows below are written before the later scripts add and
  // fill the list columns.
  BuildAtVersion(path, 1);
  {
    Raw raw(path);
    raw.Exec(
        "INSERT INTO accounts (id, provider, name, email, subtitle) "
        "VALUES ('a', 'gmail', 'A', 'a@example.com', '')");
    raw.Exec(
        "INSERT INTO messages (account_id, id, received_at, unread, starred, folder, summary, "
        "body) "
        "VALUES ('a', 'm1', 't', 0, 0, 'inbox', "
        "'{\"subject\":\"Hello WORLD\",\"sender\":\"Ann\",\"address\":\"ann@example.com\","
        "\"category\":\"生活\",\"attachments\":[{\"name\":\"a.pdf\"}]}', '[\"Body\"]'), "
        "('a', 'm2', 't', 0, 0, 'inbox', '{\"subject\":\"x\"}', '[]')");
  }
  auto store = MustOpen(path);
  ASSERT_TRUE(store);
  store->Close();
  Raw raw(path);
  // The text joins subject, sender, address and the body's JSON in lower case, which is why the
  // brackets and quotes of ["Body"] appear in it. The one attachment in the summary sets the flag
  // to 1.
  EXPECT_EQ(raw.Text("SELECT category || '|' || has_attachments || '|' || search_text "
                     "FROM messages WHERE id = 'm1'"),
            "生活|1|hello world ann ann@example.com [\"body\"]");
  // Missing sender and address count as empty but keep their separators. That leaves three spaces
  // between "x" and the empty body "[]", where a NULL would have wiped out the whole text.
  EXPECT_EQ(raw.Text("SELECT category || '|' || has_attachments || '|' || search_text "
                     "FROM messages WHERE id = 'm2'"),
            "|0|x   []");
}

TEST(StoreOpen, AFailedMigrationKeepsTheLastCommittedVersion) {
  TempDir dir;
  auto path = dir.File("mailbox.db");
  BuildAtVersion(path, 4);
  // Index 6 is script 7. The file starts at version 4, so scripts 5 and 6 run normally before the
  // broken one is reached.
  auto broken = Scripts();
  // A script that fails half-way: its first statement must be rolled back too.
  broken[6].SQL = "CREATE TABLE half_done (x); SELECT no_such_function();";

  auto store = Store::Open(Context::Background(), path, "", OpenOptions{broken});
  ASSERT_FALSE(store.has_value());
  EXPECT_NE(store.error().Text().find("migration 7 (007_storage_cache.sql)"), std::string::npos)
      << store.error().Text();
  {
    Raw raw(path);
    // Each script commits together with its version number. Scripts 5 and 6 therefore stay when 7
    // fails, and the version must read 6 rather than 4 or 7.
    EXPECT_EQ(raw.Int("PRAGMA user_version"), 6);
    EXPECT_EQ(raw.Int("SELECT count(*) FROM sqlite_master WHERE name IN "
                      "('attachment_files', 'ai_analyses')"),
              2);
    // The first statement had already created this table when the second one failed, so only a
    // rollback can explain its absence.
    EXPECT_EQ(raw.Int("SELECT count(*) FROM sqlite_master WHERE name = 'half_done'"), 0);
  }
  // The next start resumes from version 6.
  auto resumed = MustOpen(path);
  // This open uses the embedded scripts again, so the real script 7 runs on the file that the
  // broken one left.
  ASSERT_TRUE(resumed);
  resumed->Close();
  Raw raw(path);
  EXPECT_EQ(raw.Int("PRAGMA user_version"), 9);
  EXPECT_EQ(raw.Int("SELECT count(*) FROM sqlite_master WHERE type = 'trigger'"), 5);
}

TEST(StoreOpen, RefusesNewerOrNegativeVersionsUntouched) {
  // 10 is the first version above the supported 9, and -1 lies below any valid one.
  for (int version : {10, -1}) {
    TempDir dir;
    auto path = dir.File("mailbox.db");
    {
      Raw raw(path);
      // The table gives the file real content, so the byte comparison below has something to
      // compare.
      raw.Exec("CREATE TABLE future (x); PRAGMA user_version = " + std::to_string(version));
    }
    // Taken after the raw connection has closed, so the bytes are final before the store sees
    // them.
    auto before = ReadFile(path);
    ASSERT_FALSE(before.empty());
    auto store = Store::Open(Context::Background(), path, "");
    ASSERT_FALSE(store.has_value());
    EXPECT_EQ(store.error().Text(), "unsupported database version: " + std::to_string(version));
    // The whole file must match, not just its tables. Even a switch to WAL mode would show,
    // because it changes the file header.
    EXPECT_EQ(ReadFile(path), before) << version;
    EXPECT_FALSE(std::filesystem::exists(path + "-wal")) << version;
  }
}

TEST(StoreOpen, CallsAfterCloseFailWithCanceled) {
  TempDir dir;
  auto store = MustOpen(dir.File("mailbox.db"));
  ASSERT_TRUE(store);
  store->Close();
  // Closing twice is allowed, so owners need not track whether the store is already closed.
  store->Close();
  auto accounts = store->Accounts(Context::Background());
  ASSERT_FALSE(accounts.has_value());
  EXPECT_TRUE(accounts.error().Is(Canceled));
}

// Starts each test with a finished schema, one account "a" and its message "m1". The store is
// closed first, so the tests see the rules of the database itself and not those of the store's
// code.
class StoreSchema : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_.File("mailbox.db");
    auto store = MustOpen(path_);
    ASSERT_TRUE(store);
    store->Close();
    raw_ = std::make_unique<Raw>(path_);
    // The account goes in before the message that names it, as the raw connection enforces foreign
    // keys.
    raw_->InsertAccount("a");
    mail::Message message;
    message.AccountID = "a";
    message.ID = "m1";
    message.Folder = "inbox";
    message.ReceivedAt = "2026-01-01T00:00:00Z";
    raw_->InsertMessage(message);
  }
  TempDir dir_;
  std::string path_;
  std::unique_ptr<Raw> raw_;
};

TEST_F(StoreSchema, DeletingAMessageRemovesItsCachedRows) {
  auto& raw = *raw_;
  raw.Exec(
      "INSERT INTO message_images (account_id, message_id, source, data_url) "
      "VALUES ('a', 'm1', 'https://example.com/x.png', 'data:')");
  // There is no column list, so this relies on the table having exactly these two columns in this
  // order.
  raw.Exec("INSERT INTO attachment_catalogs VALUES ('a', 'm1')");
  raw.Exec(
      "INSERT INTO attachment_files (account_id, message_id, id, metadata, data) "
      "VALUES ('a', 'm1', 'part-1', '{}', x'00')");
  raw.Exec(
      "INSERT INTO ai_analyses (account_id, message_id, fingerprint, result) "
      "VALUES ('a', 'm1', 'f', '{}')");
  // Only the message is deleted here. The schema itself has to remove the dependent rows from all
  // four tables.
  raw.Exec("DELETE FROM messages WHERE account_id = 'a' AND id = 'm1'");
  for (const char* table :
       {"message_images", "attachment_catalogs", "attachment_files", "ai_analyses"}) {
    EXPECT_EQ(raw.Int("SELECT count(*) FROM " + std::string(table)), 0) << table;
  }
}

TEST_F(StoreSchema, TriggersStampCachedRows) {
  auto& raw = *raw_;
  // Read before the inserts, so a stamp may equal it or be later if the clock ticks in between.
  // That is why the checks below use "at least".
  auto now = raw.Int("SELECT unixepoch()");
  raw.Exec(
      "INSERT INTO message_images (account_id, message_id, source, data_url) "
      "VALUES ('a', 'm1', 's', 'data:')");
  EXPECT_GE(raw.Int("SELECT cached_at FROM message_images"), now);

  raw.Exec(
      "INSERT INTO attachment_files (account_id, message_id, id, metadata) "
      "VALUES ('a', 'm1', 'part-1', '{}')");
  // A file row without data is only a listing, so it has no cache time. Changing its metadata does
  // not give it one either.
  EXPECT_EQ(raw.Int("SELECT cached_at FROM attachment_files"), 0);
  raw.Exec("UPDATE attachment_files SET metadata = '{\"x\":1}'");
  EXPECT_EQ(raw.Int("SELECT cached_at FROM attachment_files"), 0);
  // Storing bytes in an existing row starts its cache time, just as inserting a row with bytes
  // does further down.
  raw.Exec("UPDATE attachment_files SET data = x'0102'");
  EXPECT_GE(raw.Int("SELECT cached_at FROM attachment_files"), now);
  // Removing the data must not stamp the row again, or the 5 set in the same statement would be
  // replaced by the current time.
  raw.Exec("UPDATE attachment_files SET cached_at = 5, data = NULL");
  EXPECT_EQ(raw.Int("SELECT cached_at FROM attachment_files"), 5);
  raw.Exec(
      "INSERT INTO attachment_files (account_id, message_id, id, metadata, data) "
      "VALUES ('a', 'm1', 'part-2', '{}', x'01')");
  EXPECT_GE(raw.Int("SELECT cached_at FROM attachment_files WHERE id = 'part-2'"), now);

  raw.Exec(
      "INSERT INTO ai_analyses (account_id, message_id, fingerprint, result) "
      "VALUES ('a', 'm1', 'f', '{}')");
  EXPECT_GE(raw.Int("SELECT cached_at FROM ai_analyses"), now);
  // Moves the stamp far into the past first. Without this the stamp from the insert would satisfy
  // the last check even if the update did nothing.
  raw.Exec("UPDATE ai_analyses SET cached_at = 5");
  raw.Exec("UPDATE ai_analyses SET result = '{\"x\":1}'");
  EXPECT_GE(raw.Int("SELECT cached_at FROM ai_analyses"), now);
}

TEST_F(StoreSchema, OneAccountPerProviderAndAddress) {
  auto& raw = *raw_;
  EXPECT_NE(raw.TryExec("INSERT INTO accounts (id, provider, name, email, subtitle) "
                        "VALUES ('b', 'gmail', 'B', 'a@example.com', '')"),
            "");
  EXPECT_EQ(raw.TryExec("INSERT INTO accounts (id, provider, name, email, subtitle) "
                        "VALUES ('c', 'qq', 'C', 'a@example.com', '')"),
            "");
}

TEST_F(StoreSchema, ChecksAndForeignKeysHold) {
  auto& raw = *raw_;
  // TryExec returns an empty text on success, so a non-empty one means the statement was refused.
  // Both updates need the fixture's message, because a check constraint is evaluated only for rows
  // that are written.
  EXPECT_NE(raw.TryExec("UPDATE messages SET folder = 'starred'"), "");
  EXPECT_NE(raw.TryExec("UPDATE messages SET unread = 2"), "");
  EXPECT_NE(raw.TryExec("INSERT INTO sync_state VALUES ('nobody', 1, 1)"), "");
  EXPECT_NE(raw.TryExec("INSERT INTO ai_settings VALUES (2, '{}')"), "");
  // The first insert must succeed, so that the second fails for repeating the UIDL within the
  // account.
  raw.Exec("INSERT INTO pop3_uids (account_id, uidl) VALUES ('a', 'u1')");
  EXPECT_NE(raw.TryExec("INSERT INTO pop3_uids (account_id, uidl) VALUES ('a', 'u1')"), "");
}

}  // namespace
}  // namespace quorvel::sqlite
