/*
 * Gives the store tests a temporary directory and a plain SQLite connection that bypasses the
 * store. Tests use the connection to plant rows, run statements that should fail, and read back
 * single values. Failures inside the helpers are recorded as non-fatal gtest failures, so a test
 * goes on after them. The directory must outlive the connections to files in it.
 */
#include "unit/store/store_fixture.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <sstream>

#include "core/utf8.h"
#include "modules/mail/json.h"

namespace quorvel::sqlite::testing {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "quorvel-store-XXXXXX").string();
  // mkdtemp replaces the six X characters in place, so afterwards the pattern itself holds the
  // path of the new directory.
  char* made = ::mkdtemp(pattern.data());
  EXPECT_NE(made, nullptr);
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // The overload with an error code reports trouble without throwing, which matters in a
  // destructor.
  std::filesystem::remove_all(path_, ignored);
}

Raw::Raw(const std::string& path) {
  EXPECT_EQ(sqlite3_open(path.c_str(), &db_), SQLITE_OK);
  // SQLite sets both per connection, so the store's own settings do not apply here. The timeout
  // waits up to 5 seconds for a lock held by the store instead of failing at once.
  Exec("PRAGMA foreign_keys = ON; PRAGMA busy_timeout = 5000;");
}

Raw::~Raw() {
  sqlite3_close_v2(db_);
}

std::string Raw::TryExec(const std::string& sql) {
  char* message = nullptr;
  if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message) == SQLITE_OK) return {};
  // The fallback text keeps a failure without a message distinct from success, which returns an
  // empty string. The message is copied first because SQLite owns the buffer and needs it back
  // through sqlite3_free.
  std::string text = message != nullptr ? message : "error";
  sqlite3_free(message);
  return text;
}

void Raw::Exec(const std::string& sql) {
  EXPECT_EQ(TryExec(sql), "") << sql;
}

std::string Raw::Text(const std::string& sql) {
  sqlite3_stmt* stmt = nullptr;
  EXPECT_EQ(sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr), SQLITE_OK) << sql;
  std::string out;
  // Reads only the first column of the first row. No row, a NULL and an empty text all come back
  // as an empty string.
  if (sqlite3_step(stmt) == SQLITE_ROW && sqlite3_column_text(stmt, 0) != nullptr) {
    out = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
  }
  sqlite3_finalize(stmt);
  return out;
}

long long Raw::Int(const std::string& sql) {
  // The leading zero lets an empty result read as 0, while "42" becomes "042" and still parses as
  // decimal 42.
  return std::stoll("0" + Text(sql));
}

void Raw::InsertAccount(const std::string& id, const std::string& provider) {
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(db_,
                     "INSERT INTO accounts (id, provider, name, email, subtitle, status) "
                     "VALUES (?, ?, ?, ?, '', 'connected')",
                     -1, &stmt, nullptr);
  std::string email = id + "@example.com";
  sqlite3_bind_text(stmt, 1, id.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_text(stmt, 2, provider.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_text(stmt, 3, id.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_text(stmt, 4, email.c_str(), -1, SQLITE_TRANSIENT);
  EXPECT_EQ(sqlite3_step(stmt), SQLITE_DONE) << sqlite3_errmsg(db_);
  sqlite3_finalize(stmt);
}

void Raw::InsertMessage(const mail::Message& message) {
  mail::Message summary = message;
  // The summary column holds the message without its heavy parts. The body becomes an empty list
  // here, as the paragraphs go into their own column.
  summary.Body = std::vector<std::string>{};
  summary.HTMLBody.clear();
  summary.InlineImages.reset();
  std::string bodyText;
  for (const auto& paragraph : message.Body.value_or(std::vector<std::string>{})) {
    // Paragraphs are joined by single spaces, so "a" and "b" give "a b" with no space in front.
    bodyText += (bodyText.empty() ? "" : " ") + paragraph;
  }
  std::string search =
      utf8::Lower(message.Subject + " " + message.Sender + " " + message.Address + " " + bodyText);
  // A missing list and an empty one both store 0.
  bool hasAttachments = message.Attachments && !message.Attachments->empty();
  auto summaryText = mail::Encode(summary);
  auto bodyJson = mail::Encode(message.Body.value_or(std::vector<std::string>{}));
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(db_,
                     "INSERT INTO messages (account_id, id, received_at, unread, starred, folder, "
                     "summary, body, category, has_attachments, search_text, content_version) "
                     "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                     -1, &stmt, nullptr);
  // Parameters count from 1 and follow the column list above, so a new column has to be added in
  // both places. SQLITE_TRANSIENT makes SQLite copy each text.
  sqlite3_bind_text(stmt, 1, message.AccountID.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_text(stmt, 2, message.ID.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_text(stmt, 3, message.ReceivedAt.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_int(stmt, 4, message.Unread ? 1 : 0);
  sqlite3_bind_int(stmt, 5, message.Starred ? 1 : 0);
  sqlite3_bind_text(stmt, 6, message.Folder.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_text(stmt, 7, summaryText.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_text(stmt, 8, bodyJson.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_text(stmt, 9, message.Category.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_int(stmt, 10, hasAttachments ? 1 : 0);
  sqlite3_bind_text(stmt, 11, search.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_int64(stmt, 12, message.ContentVersion);
  EXPECT_EQ(sqlite3_step(stmt), SQLITE_DONE) << sqlite3_errmsg(db_);
  sqlite3_finalize(stmt);
}

std::string ReadFile(const std::string& path) {
  // Binary mode keeps the bytes exact for comparison. A file that cannot be opened gives an empty
  // string, so callers check for that.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

}  // namespace quorvel::sqlite::testing
