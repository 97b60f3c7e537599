// Mailbox queries over 100,000 synthetic messages in 5 accounts, each with
// about 2 KB of search text. Reports the median (p50_us) of single calls.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "adapters/storage/sqlite/store.h"
#include "core/utf8.h"
#include "modules/mail/json.h"

namespace quorvel::sqlite {
namespace {

constexpr int kMessages = 100000;
constexpr int kAccounts = 5;
constexpr std::size_t kSearchBytes = 2000;
// Appears in about one message in a hundred.
constexpr const char* kRareWord = "qzxkvw";

const char* const kWords[] = {"meeting", "report",   "invoice", "project", "schedule", "review",
                              "budget",  "travel",   "family",  "weekend", "update",   "design",
                              "release", "contract", "offer",   "order",   "payment",  "shipping",
                              "会议",    "报告",     "项目",    "周末",    "合同",     "付款"};

class Fixture {
 public:
  static Fixture& Get() {
    static Fixture fixture;
    return fixture;
  }
  Store& store() { return *store_; }
  ~Fixture() {
    store_->Close();
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

 private:
  Fixture() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "quorvel-bench-XXXXXX").string();
    dir_ = ::mkdtemp(pattern.data());
    auto path = (dir_ / "mailbox.db").string();
    auto opened = Store::Open(Context::Background(), path, "");
    if (!opened.has_value()) std::abort();
    store_ = *opened;
    Fill(path);
  }

  static void Fill(const std::string& path) {
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    for (int a = 0; a < kAccounts; ++a) {
      auto id = "account-" + std::to_string(a);
      auto sql = "INSERT INTO accounts (id, provider, name, email, subtitle, status) VALUES ('" +
                 id + "', 'gmail', 'User', '" + id + "@example.com', '', 'connected')";
      sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
    }
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db,
                       "INSERT INTO messages (account_id, id, received_at, unread, starred, "
                       "folder, summary, body, category, has_attachments, search_text, "
                       "content_version) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 1)",
                       -1, &insert, nullptr);
    std::mt19937 random(42);
    const char* folders[] = {"inbox", "inbox", "inbox", "inbox", "archive", "sent", "trash"};
    const char* categories[] = {"", "工作", "生活", "订阅"};
    for (int i = 0; i < kMessages; ++i) {
      mail::Message m;
      m.AccountID = "account-" + std::to_string(i % kAccounts);
      m.ID = "inbox-1-" + std::to_string(i);
      char at[32];
      int seconds = 1700000000 + i * 37;
      std::snprintf(at, sizeof at, "2026-%02d-%02dT%02d:%02d:%02dZ", 1 + seconds / 2592000 % 12,
                    1 + seconds / 86400 % 28, seconds / 3600 % 24, seconds / 60 % 60, seconds % 60);
      m.ReceivedAt = at;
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
      m.Subject = "Subject " + std::to_string(i) + " " + kWords[random() % std::size(kWords)];
      m.Preview = body.substr(0, 120);
      m.Body = std::vector<std::string>{};
      m.Attachments = std::vector<mail::Attachment>{};
      if (random() % 10 == 0) m.Attachments->push_back({"a.pdf", "1 KB", "PDF"});
      auto summary = mail::Dump(mail::Json(m));
      auto bodyJson = mail::Dump(mail::Json(std::vector<std::string>{body}));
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
      sqlite3_step(insert);
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
  }

  std::filesystem::path dir_;
  std::shared_ptr<Store> store_;
};

// Times each call and reports the median as the counter p50_us.
template <class F>
void Measure(benchmark::State& state, F&& call) {
  std::vector<double> micros;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    call();
    micros.push_back(
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
            .count());
  }
  std::sort(micros.begin(), micros.end());
  state.counters["p50_us"] = micros.empty() ? 0 : micros[micros.size() / 2];
}

mail::ListRequest Inbox() {
  mail::ListRequest request;
  request.Folder = "inbox";
  request.Limit = 50;
  return request;
}

void BM_ListInboxFirstPage(benchmark::State& state) {
  auto& store = Fixture::Get().store();
  Measure(state, [&] {
    auto page = store.List(Context::Background(), Inbox());
    if (!page.has_value() || page->Items.empty()) state.SkipWithError("list failed");
  });
}

void BM_ListSubstringQuery(benchmark::State& state) {
  auto& store = Fixture::Get().store();
  auto request = Inbox();
  request.Query = kRareWord;
  Measure(state, [&] {
    auto page = store.List(Context::Background(), request);
    if (!page.has_value()) state.SkipWithError("search failed");
  });
}

void BM_ListRecipientQuery(benchmark::State& state) {
  auto& store = Fixture::Get().store();
  auto request = Inbox();
  request.Query = "to: User17@example.com";
  Measure(state, [&] {
    auto page = store.List(Context::Background(), request);
    if (!page.has_value() || page->Items.empty()) state.SkipWithError("search failed");
  });
}

void BM_Counts(benchmark::State& state) {
  auto& store = Fixture::Get().store();
  Measure(state, [&] {
    auto counts = store.Counts(Context::Background(), Inbox());
    if (!counts.has_value()) state.SkipWithError("counts failed");
  });
}

void BM_Get(benchmark::State& state) {
  auto& store = Fixture::Get().store();
  int i = 0;
  Measure(state, [&] {
    mail::MessageKey key{"account-" + std::to_string(i % kAccounts),
                         "inbox-1-" + std::to_string(i)};
    i = (i + 7919) % kMessages;
    if (!store.Get(Context::Background(), key).has_value()) state.SkipWithError("get failed");
  });
}

void BM_Update(benchmark::State& state) {
  auto& store = Fixture::Get().store();
  int i = 0;
  bool starred = true;
  Measure(state, [&] {
    mail::UpdateRequest request;
    request.Key = {"account-" + std::to_string(i % kAccounts), "inbox-1-" + std::to_string(i)};
    request.Starred = starred;
    i = (i + 7919) % kMessages;
    starred = !starred;
    if (!store.Update(Context::Background(), request).has_value()) {
      state.SkipWithError("update failed");
    }
  });
}

BENCHMARK(BM_ListInboxFirstPage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListSubstringQuery)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListRecipientQuery)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Counts)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Get)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Update)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quorvel::sqlite
