// Mailbox queries over 100,000 synthetic messages in 5 accounts, each with
// about 2 KB of search text, and the store's insert rate. Reports the median
// (p50_us) of single calls. At start it prints the database size before and
// after the derived structures, the time to build them, and the query plan of
// every statement each query runs.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "adapters/storage/sqlite/store.h"
#include "core/utf8.h"
#include "modules/accounts/receiving.h"
#include "modules/mail/json.h"
#include "store/synthetic_mailbox.h"

namespace quorvel::sqlite {
namespace {

constexpr int kMessages = 100000;
constexpr int kAccounts = bench::kSyntheticAccounts;
using bench::kRareChinese;
using bench::kRareWord;

mail::Message MakeMessage(std::mt19937& random, int i, const std::string& account) {
  return bench::MakeSyntheticMessage(random, i, account);
}

// Pages of the database file, in MiB, and per table or index (dbstat).
void PrintSize(sqlite3* db, const char* when) {
  // A statement that cannot be prepared, such as one on dbstat where SQLite was built without it,
  // leaves stmt null; the step then returns an error and no row is printed.
  auto query = [&](const char* sql, auto&& row) {
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr);
    while (sqlite3_step(stmt) == SQLITE_ROW) row(stmt);
    sqlite3_finalize(stmt);
  };
  query("SELECT page_count * page_size FROM pragma_page_count, pragma_page_size",
        [&](sqlite3_stmt* stmt) {
          std::fprintf(stderr, "database size %s: %.1f MiB\n", when,
                       static_cast<double>(sqlite3_column_int64(stmt, 0)) / (1 << 20));
        });
  // dbstat has a row for each page, so the sum per name is the space taken by that table or index,
  // largest first.
  query("SELECT name, sum(pgsize) FROM dbstat GROUP BY name ORDER BY 2 DESC",
        [&](sqlite3_stmt* stmt) {
          std::fprintf(stderr, "  %-40s %8.1f MiB\n", sqlite3_column_text(stmt, 0),
                       static_cast<double>(sqlite3_column_int64(stmt, 1)) / (1 << 20));
        });
}

// The statements that ran on the store's connection while recording.
class Recorder {
 public:
  // SQLite keeps `this` as a bare pointer, so the recorder must stay at the same address for as
  // long as the connection runs statements. The callback stays installed between recordings and
  // returns early while `on_` is false.
  void Attach(sqlite3* db) {
    db_ = db;
    sqlite3_trace_v2(db, SQLITE_TRACE_STMT, &Recorder::OnStatement, this);
  }
  sqlite3* db() const { return db_; }
  void Start() {
    statements_.clear();
    on_ = true;
  }
  std::vector<std::string> Stop() {
    on_ = false;
    // The moved-from vector is left in an unspecified state, which is why Start clears it before
    // the next recording.
    return std::move(statements_);
  }

 private:
  static int OnStatement(unsigned, void* self, void* stmt, void*) {
    auto* recorder = static_cast<Recorder*>(self);
    if (!recorder->on_) return 0;
    // The expanded text has the bound values filled in, so PrintPlans can prepare it again by
    // itself. SQLite allocates it, so it is released with sqlite3_free, which accepts the null
    // returned on failure.
    char* sql = sqlite3_expanded_sql(static_cast<sqlite3_stmt*>(stmt));
    if (sql != nullptr) recorder->statements_.emplace_back(sql);
    sqlite3_free(sql);
    return 0;
  }

  sqlite3* db_ = nullptr;
  bool on_ = false;
  std::vector<std::string> statements_;
};

// The one mailbox shared by the benches: a temporary directory, the database in it, the open store
// and the recorder on its connection. It is built on the first Get, outside the timed loops, and
// rows changed or added by one bench stay there for those that follow.
class Fixture {
 public:
  static Fixture& Get() {
    static Fixture fixture;
    return fixture;
  }
  Store& store() { return *store_; }
  const std::string& path() const { return path_; }
  // UIDs above the fixture's own messages, for messages stored by a bench.
  std::uint32_t NextUID() { return nextUID_++; }
  ~Fixture() {
    // The store is closed while recorder_ still exists. Members are destroyed in reverse order, so
    // recorder_ goes before store_, and the trace callback holds a pointer to it.
    store_->Close();
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  // Prints the plan of every statement that `call` runs (once per name).
  template <class F>
  void PrintPlans(const char* name, F&& call) {
    // The benchmark library may run a bench function several times to settle its iteration count;
    // the set keeps the plans from being printed again.
    if (!printed_.insert(name).second) return;
    recorder_.Start();
    // This is one extra, untimed run of the call, so the timed loop starts with caches already
    // warmed by it.
    call();
    auto statements = recorder_.Stop();
    std::fprintf(stderr, "%s\n", name);
    for (const auto& sql : statements) {
      // rfind with position 0 tests the prefix, so writes, transaction statements and queries that
      // open with WITH get no plan.
      if (sql.rfind("SELECT", 0) != 0) continue;
      std::fprintf(stderr, "  %s\n", sql.substr(0, 160).c_str());
      sqlite3_stmt* stmt = nullptr;
      // The plan is prepared on the store's own connection, so it reflects the schema and settings
      // the query ran with. Recording has stopped by now, so these statements are not added to the
      // list.
      if (sqlite3_prepare_v2(recorder_.db(), ("EXPLAIN QUERY PLAN " + sql).c_str(), -1, &stmt,
                             nullptr) != SQLITE_OK) {
        std::fprintf(stderr, "    (no plan: %s)\n", sqlite3_errmsg(recorder_.db()));
        continue;
      }
      while (sqlite3_step(stmt) == SQLITE_ROW) {
        // Column 3 is the readable detail, after the node id, the parent id and an unused column.
        std::fprintf(stderr, "    %s\n", sqlite3_column_text(stmt, 3));
      }
      sqlite3_finalize(stmt);
    }
  }

 private:
  // The recorder that the next connection opened attaches to: SQLite's
  // auto-extension hook passes no user data.
  static Recorder*& Opening() {
    static Recorder* recorder = nullptr;
    return recorder;
  }
  // Runs inside the opening of a connection. Clearing the slot means the first connection alone
  // gets the recorder, and a result other than SQLITE_OK would make the open fail.
  static int OnOpen(sqlite3* db, const char**, const struct sqlite3_api_routines*) {
    if (Opening() != nullptr) Opening()->Attach(db);
    Opening() = nullptr;
    return SQLITE_OK;
  }

  Fixture() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "quorvel-bench-XXXXXX").string();
    dir_ = ::mkdtemp(pattern.data());
    path_ = (dir_ / "mailbox.db").string();
    // The slot has to be filled before the store opens its connection. The hook is cancelled
    // straight afterwards, so connections opened later, such as the one in BM_InsertBatched, are
    // not traced.
    Opening() = &recorder_;
    // SQLite declares the hook as a function without parameters but calls it with the three that
    // OnOpen takes, hence the cast.
    sqlite3_auto_extension(reinterpret_cast<void (*)()>(&Fixture::OnOpen));
    auto opened = Store::Open(Context::Background(), path_, "");
    sqlite3_cancel_auto_extension(reinterpret_cast<void (*)()>(&Fixture::OnOpen));
    // A constructor has no result to return, and no bench can run without the mailbox, so a
    // failure ends the process.
    if (!opened.has_value()) std::abort();
    store_ = *opened;
    if (!bench::FillSyntheticMailbox(path_, kMessages, "connected")) std::abort();
    PrintSize(recorder_.db(), "before the derived structures");
    auto start = std::chrono::steady_clock::now();
    for (;;) {
      auto complete = store_->FillIndexes(Context::Background(), 1000);
      if (!complete.has_value()) std::abort();
      if (*complete) break;
    }
    std::fprintf(stderr, "derived structures built in %.2f s\n",
                 std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    PrintSize(recorder_.db(), "after the derived structures");
  }

  std::filesystem::path dir_;
  std::string path_;
  std::shared_ptr<Store> store_;
  Recorder recorder_;
  std::set<std::string> printed_;
  std::uint32_t nextUID_ = 1000000;
};

// Times each call and reports the median as the counter p50_us.
template <class F>
void Measure(benchmark::State& state, F&& call) {
  std::vector<double> micros;
  for (auto _ : state) {
    // The clock is read around the call itself, which keeps the growth of `micros` out of each
    // sample.
    auto start = std::chrono::steady_clock::now();
    call();
    micros.push_back(
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
            .count());
  }
  std::sort(micros.begin(), micros.end());
  // With an even number of samples this takes the upper of the two middle ones: index 1000 of
  // 2000. The vector is empty if the call already failed in PrintPlans, because a bench marked
  // with an error skips its loop.
  state.counters["p50_us"] = micros.empty() ? 0 : micros[micros.size() / 2];
}

mail::ListRequest Inbox() {
  mail::ListRequest request;
  request.Folder = "inbox";
  request.Limit = 50;
  return request;
}

// One List call that must succeed (and, when `found`, find something).
void ListBench(benchmark::State& state, const char* name, const mail::ListRequest& request,
               bool found) {
  auto& fixture = Fixture::Get();
  auto call = [&] {
    auto page = fixture.store().List(Context::Background(), request);
    if (!page.has_value() || (found && page->Items.empty())) state.SkipWithError("list failed");
  };
  fixture.PrintPlans(name, call);
  Measure(state, call);
}

void BM_ListInboxFirstPage(benchmark::State& state) {
  ListBench(state, "List, inbox first page", Inbox(), true);
}

void BM_ListSubstringQuery(benchmark::State& state) {
  auto request = Inbox();
  request.Query = kRareWord;
  ListBench(state, "List, 6-letter substring", request, true);
}

void BM_ListChineseQuery(benchmark::State& state) {
  auto request = Inbox();
  request.Query = kRareChinese;
  ListBench(state, "List, 2-character Chinese substring", request, true);
}

void BM_ListRecipientQuery(benchmark::State& state) {
  auto request = Inbox();
  request.Query = "to: User17@example.com";
  ListBench(state, "List, to: search", request, true);
}

void BM_Counts(benchmark::State& state) {
  auto& fixture = Fixture::Get();
  auto call = [&] {
    auto counts = fixture.store().Counts(Context::Background(), Inbox());
    if (!counts.has_value()) state.SkipWithError("counts failed");
  };
  fixture.PrintPlans("Counts", call);
  Measure(state, call);
}

void BM_Get(benchmark::State& state) {
  auto& store = Fixture::Get().store();
  int i = 0;
  Measure(state, [&] {
    // The key must follow the naming of the filled mailbox, where message i belongs to account i %
    // kAccounts: with 5 accounts, 7919 is "inbox-1-7919" in "account-4".
    mail::MessageKey key{"account-" + std::to_string(i % kAccounts),
                         "inbox-1-" + std::to_string(i)};
    // 7919 shares no factor with 100000, so the walk reaches each message once before it repeats,
    // in jumps that avoid neighbouring rows: 0, 7919, 15838, and after 95028 it wraps to 2947.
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
    // Setting and clearing the star alternate from call to call, so the median covers both.
    starred = !starred;
    if (!store.Update(Context::Background(), request).has_value()) {
      state.SkipWithError("update failed");
    }
  });
}

// Received messages stored one call (one transaction) each, as receive runs
// store them today.
void BM_SaveIncoming(benchmark::State& state) {
  auto& store = Fixture::Get().store();
  std::mt19937 random(7);
  Measure(state, [&] {
    // The counter lives in the fixture, so a further run of this bench goes on with unused UIDs.
    // Building the message is part of the timed call.
    auto uid = Fixture::Get().NextUID();
    accounts::Incoming incoming{MakeMessage(random, static_cast<int>(uid), "account-0"), 1, uid};
    // SaveIncoming returns an Error that tests true on failure, the reverse of the has_value
    // checks in the other benches.
    if (store.SaveIncoming(Context::Background(), "account-0", incoming)) {
      state.SkipWithError("save failed");
    }
  });
  state.SetItemsProcessed(state.iterations());
}

// The same rows written 100 to a transaction on a connection of its own: the
// per-message cost of the statements and triggers without a commit each.
void BM_InsertBatched(benchmark::State& state) {
  sqlite3* db = nullptr;
  sqlite3_open(Fixture::Get().path().c_str(), &db);
  // The fixture's store has the same file open; if it holds a lock, this connection waits up to 5
  // s for it before reporting busy.
  sqlite3_busy_timeout(db, 5000);
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db,
                     "INSERT INTO messages (account_id, id, received_at, unread, starred, folder, "
                     "summary, body, category, has_attachments, search_text, content_version) "
                     "VALUES ('account-1', ?, ?, 0, 0, 'inbox', ?, ?, ?, 0, ?, 1)",
                     -1, &insert, nullptr);
  std::mt19937 random(9);
  // The 20 iterations of 100 use 2000000 to 2001999, clear of the fixture's messages, numbered
  // below 100000, and of the UIDs handed out from 1000000.
  int i = 2000000;
  for (auto _ : state) {
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    for (int k = 0; k < 100; ++k, ++i) {
      mail::Message m = MakeMessage(random, i, "account-1");
      // The body is taken out before encoding, so the summary column does not repeat it; it goes
      // into its own column as a one-element JSON array. The generated message must therefore
      // carry at least one body entry.
      std::string body = (*m.Body)[0];
      m.Body = std::vector<std::string>{};
      auto summary = mail::Encode(m);
      auto bodyJson = mail::Encode(std::vector<std::string>{body});
      auto search = utf8::Lower(m.Subject + " " + m.Sender + " " + m.Address + " " + body);
      // SQLITE_TRANSIENT makes SQLite copy the text. A reset keeps the bindings, so the statement
      // would otherwise go on pointing at strings that end with this pass.
      sqlite3_bind_text(insert, 1, m.ID.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(insert, 2, m.ReceivedAt.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(insert, 3, summary.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(insert, 4, bodyJson.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(insert, 5, m.Category.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(insert, 6, search.c_str(), -1, SQLITE_TRANSIENT);
      if (sqlite3_step(insert) != SQLITE_DONE) state.SkipWithError(sqlite3_errmsg(db));
      // A statement that has been stepped must be reset before new values can be bound to it.
      sqlite3_reset(insert);
    }
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  }
  sqlite3_finalize(insert);
  sqlite3_close(db);
  // An iteration is one transaction of 100 messages, so the reported time is for 100 while the
  // item rate is per message.
  state.SetItemsProcessed(state.iterations() * 100);
}

BENCHMARK(BM_ListInboxFirstPage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListSubstringQuery)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListChineseQuery)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListRecipientQuery)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Counts)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Get)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Update)->Unit(benchmark::kMillisecond);
// The two inserting benches have fixed counts, so together they add at most 4000 rows in one run.
// Benches run in the order registered here, so the ones above measure the mailbox before it grows.
BENCHMARK(BM_SaveIncoming)->Unit(benchmark::kMillisecond)->Iterations(2000);
BENCHMARK(BM_InsertBatched)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
}  // namespace quorvel::sqlite
