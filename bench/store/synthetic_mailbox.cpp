/*
 * Generates repeatable fake mail and writes it into an existing SQLite store. The fill opens its
 * own connection, inserts the accounts, then generates, encodes and inserts one message at a time
 * through a single prepared statement. One random generator runs through the whole loop, so each
 * message depends on the draws made for those before it. A shared success flag stops the later
 * steps after the first failure, and the commit comes last.
 */
#include "store/synthetic_mailbox.h"

#include <sqlite3.h>

#include <cstdio>
#include <iterator>
#include <vector>

#include "core/utf8.h"
#include "modules/mail/json.h"

namespace quorvel::bench {
namespace {

// Lower bound for a body: words are added until it is reached, so a body can end a few bytes above
// it.
constexpr std::size_t kSearchBytes = 2000;

const char* const kWords[] = {"meeting", "report",   "invoice", "project", "schedule", "review",
                              "budget",  "travel",   "family",  "weekend", "update",   "design",
                              "release", "contract", "offer",   "order",   "payment",  "shipping",
                              "会议",    "报告",     "项目",    "周末",    "合同",     "付款"};

bool Exec(sqlite3* db, const std::string& sql) {
  return sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
}

}  // namespace

mail::Message MakeSyntheticMessage(std::mt19937& random, int i, const std::string& account) {
  // Repeated entries act as weights: four of seven draws give inbox. The moduli used below must
  // match the lengths of these two arrays.
  const char* folders[] = {"inbox", "inbox", "inbox", "inbox", "archive", "sent", "trash"};
  const char* categories[] = {"", "工作", "生活", "订阅"};
  mail::Message m;
  m.AccountID = account;
  m.ID = "inbox-1-" + std::to_string(i);
  char at[32];
  // Fits a 32-bit int up to i = 12,094,152.
  int seconds = 1700000000 + i * 37;
  // Taking the day modulo 28 keeps it valid in every month. For i = 0 the result is
  // 2026-08-20T22:13:20Z.
  std::snprintf(at, sizeof at, "2026-%02d-%02dT%02d:%02d:%02dZ", 1 + seconds / 2592000 % 12,
                1 + seconds / 86400 % 28, seconds / 3600 % 24, seconds / 60 % 60, seconds % 60);
  m.ReceivedAt = at;
  // The order and number of draws from here on fix the data: adding or moving one changes what
  // follows for the same seed.
  m.Unread = random() % 4 == 0;
  m.Starred = random() % 20 == 0;
  m.Folder = folders[random() % 7];
  m.Category = categories[random() % 4];
  m.Sender = "Sender " + std::to_string(random() % 1000);
  m.Address = "sender" + std::to_string(random() % 1000) + "@example.com";
  m.Initials = "S";
  m.Color = "sage";
  m.Recipients = {"user" + std::to_string(random() % 200) + "@example.com"};
  std::string body;
  while (body.size() < kSearchBytes) {
    body += kWords[random() % std::size(kWords)];
    body += ' ';
  }
  if (random() % 100 == 0) body += kRareWord;
  // Needs its own leading space, because the other rare word may have just been added without a
  // trailing one.
  if (random() % 100 == 0) body += std::string(" ") + kRareChinese;
  m.Subject = "Subject " + std::to_string(i) + " " + kWords[random() % std::size(kWords)];
  m.Preview = body.substr(0, 120);
  m.Body = std::vector<std::string>{body};
  // Must hold a list, even an empty one, since the code below and the fill dereference it.
  m.Attachments = std::vector<mail::Attachment>{};
  if (random() % 10 == 0) m.Attachments->push_back({"a.pdf", "1 KB", "PDF"});
  return m;
}

bool FillSyntheticMailbox(const std::string& path, int messages, const char* status) {
  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) {
    // SQLite can hand back a handle even when opening fails, and it still has to be closed.
    sqlite3_close(db);
    return false;
  }
  bool ok = Exec(db, "BEGIN");
  for (int a = 0; a < kSyntheticAccounts && ok; ++a) {
    auto id = "account-" + std::to_string(a);
    ok = Exec(db, "INSERT INTO accounts (id, provider, name, email, subtitle, status) VALUES ('" +
                      id + "', 'gmail', 'User', '" + id + "@example.com', '', '" + status + "')");
  }
  sqlite3_stmt* insert = nullptr;
  ok = ok && sqlite3_prepare_v2(db,
                                "INSERT INTO messages (account_id, id, received_at, unread, "
                                "starred, folder, summary, body, category, has_attachments, "
                                "search_text, content_version) "
                                "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 1)",
                                -1, &insert, nullptr) == SQLITE_OK;
  // The fixed seed gives the same messages on every run.
  std::mt19937 random(42);
  for (int i = 0; i < messages && ok; ++i) {
    mail::Message m =
        MakeSyntheticMessage(random, i, "account-" + std::to_string(i % kSyntheticAccounts));
    std::string body = (*m.Body)[0];
    // Emptied before encoding so the summary column does not repeat the text stored in the body
    // column.
    m.Body = std::vector<std::string>{};
    auto summary = mail::Encode(m);
    auto bodyJson = mail::Encode(std::vector<std::string>{body});
    auto search = utf8::Lower(m.Subject + " " + m.Sender + " " + m.Address + " " + body);
    sqlite3_bind_text(insert, 1, m.AccountID.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(insert, 2, m.ID.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(insert, 3, m.ReceivedAt.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(insert, 4, m.Unread);
    sqlite3_bind_int(insert, 5, m.Starred);
    sqlite3_bind_text(insert, 6, m.Folder.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(insert, 7, summary.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(insert, 8, bodyJson.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(insert, 9, m.Category.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(insert, 10, m.Attachments->empty() ? 0 : 1);
    sqlite3_bind_text(insert, 11, search.c_str(), -1, SQLITE_TRANSIENT);
    ok = sqlite3_step(insert) == SQLITE_DONE;
    // The statement must be reset before the next round can bind new values to it.
    sqlite3_reset(insert);
  }
  // Finalized before closing, as an open statement would keep the connection alive. After a
  // failure there is no commit, so closing rolls everything back.
  sqlite3_finalize(insert);
  ok = ok && Exec(db, "COMMIT");
  sqlite3_close(db);
  return ok;
}

}  // namespace quorvel::bench
