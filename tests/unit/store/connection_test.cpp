/*
 * Checks how work on one SQLite connection ends: through a canceled context, a deadline, a failure
 * inside a transaction, or a close. The long-running cases pair a helper thread, which acts after
 * 50 ms, with a statement that does not finish by itself, so getting an answer at all shows that
 * the interrupt arrived. A later lease, row count or refused call then shows the state the
 * connection was left in. The last two tests pass in their own close function to observe what
 * closing reports.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "adapters/storage/sqlite/store.h"
#include "adapters/storage/sqlite/store_internal.h"
#include "unit/store/store_fixture.h"

namespace quorvel::sqlite {
namespace {

using namespace std::chrono_literals;

// The recursion has no WHERE or LIMIT, and count(*) can give no row before its input ends, so the
// first step stays inside SQLite until something interrupts it.
constexpr const char* kEndless =
    "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT count(*) FROM c";

class StoreConnection : public ::testing::Test {
 protected:
  void SetUp() override {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(dir_.File("c.db").c_str(), &db), SQLITE_OK);
    connection_ = std::make_unique<Connection>(db);
  }
  // Declared before connection_ and therefore destroyed after it, so the directory outlives the
  // connection to the file in it.
  testing::TempDir dir_;
  std::unique_ptr<Connection> connection_;
};

TEST_F(StoreConnection, AnEndingContextInterruptsARunningStatement) {
  auto [ctx, cancel] = WithCancel(Context::Background());
  // The thread holds its own copy of the cancel function. The 50 ms give the main thread time to
  // get into the endless statement, so that the cancel hits a running step.
  std::thread canceller([cancel = cancel] {
    std::this_thread::sleep_for(50ms);
    cancel();
  });
  auto err = WithConnection(*connection_, ctx, [](Lease& lease) -> Error {
    Statement endless(lease, kEndless);
    return endless.Run();
  });
  // Joined before the expectations: destroying a std::thread that is still joinable terminates the
  // process.
  canceller.join();
  EXPECT_TRUE(err.Is(Canceled)) << err.Text();

  // The next lease is not disturbed by the earlier interrupt.
  auto ok = WithConnection(*connection_, Context::Background(), [](Lease& lease) -> Error {
    Statement one(lease, "SELECT 1");
    return one.Run();
  });
  // An Error tests true when it holds a failure, so EXPECT_FALSE means the call succeeded.
  EXPECT_FALSE(ok) << ok.Text();
}

TEST_F(StoreConnection, WaitingForTheConnectionEndsWithTheDeadline) {
  // `held` stays in scope to the end of the test, and this same thread would have to give it back.
  // The second Acquire can therefore end only through its 30 ms deadline.
  auto held = connection_->Acquire(Context::Background());
  ASSERT_TRUE(held.has_value());
  auto [ctx, stop] = WithTimeout(Context::Background(), 30ms);
  auto waiting = connection_->Acquire(ctx);
  ASSERT_FALSE(waiting.has_value());
  EXPECT_TRUE(waiting.error().Is(DeadlineExceeded));
  stop();
}

TEST_F(StoreConnection, ATransactionRollsBackOnFailureAndOnCancel) {
  auto setup = WithConnection(*connection_, Context::Background(),
                              [](Lease& lease) { return lease.Exec("CREATE TABLE t (x)"); });
  ASSERT_FALSE(setup);
  // The insert itself succeeds; the error returned after it is what has to undo it, and it must
  // reach the caller unchanged.
  auto failed = InTransaction(*connection_, Context::Background(), [](Lease& lease) -> Error {
    Statement insert(lease, "INSERT INTO t VALUES (1)");
    if (auto err = insert.Run()) return err;
    return Error::Message("later step failed");
  });
  EXPECT_EQ(failed.Text(), "later step failed");

  auto [ctx, cancel] = WithCancel(Context::Background());
  std::thread canceller([cancel = cancel] {
    std::this_thread::sleep_for(50ms);
    cancel();
  });
  auto canceled = InTransaction(*connection_, ctx, [](Lease& lease) -> Error {
    Statement insert(lease, "INSERT INTO t VALUES (2)");
    if (auto err = insert.Run()) return err;
    // By now the second insert has run inside the open transaction, so the cancel has a finished
    // change to undo.
    Statement endless(lease, kEndless);
    return endless.Run();
  });
  canceller.join();
  EXPECT_TRUE(canceled.Is(Canceled)) << canceled.Text();

  // One count covers both transactions: a missing rollback in either of them would leave at least
  // one row.
  auto count =
      WithConnection(*connection_, Context::Background(), [](Lease& lease) -> Result<std::int64_t> {
        Statement select(lease, "SELECT count(*) FROM t");
        auto row = select.Step();
        if (!row.has_value()) return row.error();
        return select.Int(0);
      });
  ASSERT_TRUE(count.has_value()) << count.error().Text();
  EXPECT_EQ(*count, 0);
}

TEST_F(StoreConnection, CloseInterruptsTheRunningCallAndRefusesLaterOnes) {
  std::thread closer([this] {
    std::this_thread::sleep_for(50ms);
    connection_->Close();
  });
  // The background context does not end, so Canceled can come only from the Close on the other
  // thread.
  auto err = WithConnection(*connection_, Context::Background(), [](Lease& lease) -> Error {
    Statement endless(lease, kEndless);
    return endless.Run();
  });
  closer.join();
  EXPECT_TRUE(err.Is(Canceled)) << err.Text();
  auto later = connection_->Acquire(Context::Background());
  ASSERT_FALSE(later.has_value());
  EXPECT_TRUE(later.error().Is(Canceled));
}

// Folds a failed step and the end of the rows into the same false.
bool HasRow(Statement& statement) {
  auto row = statement.Step();
  return row.has_value() && *row;
}

// Statements are kept prepared between uses: a kept one comes back reset and
// unbound, two live statements of the same text are independent, and closing
// finalizes every kept one (sqlite3_close refuses a handle with statements).
TEST(StoreConnectionKept, ReusedStatementsAreResetIndependentAndFinalizedOnClose) {
  testing::TempDir dir;
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(dir.File("c.db").c_str(), &db), SQLITE_OK);
  Connection connection(db, &sqlite3_close);
  auto err = WithConnection(connection, Context::Background(), [](Lease& lease) -> Error {
    if (auto failed = lease.Exec("CREATE TABLE t (x); INSERT INTO t VALUES (1), (2)")) {
      return failed;
    }
    // Stepping outer once and inner twice must leave them on 1 and 2; a shared handle would put
    // both on the same row. The second round repeats the texts: a kept inner that was not reset
    // would go on after row 2 and find no row.
    for (int round = 0; round < 2; ++round) {
      Statement outer(lease, "SELECT x FROM t ORDER BY x");
      Statement inner(lease, "SELECT x FROM t ORDER BY x");
      EXPECT_TRUE(HasRow(outer));
      EXPECT_TRUE(HasRow(inner));
      EXPECT_TRUE(HasRow(inner));
      EXPECT_EQ(outer.Int(0), 1) << "round " << round;
      EXPECT_EQ(inner.Int(0), 2) << "round " << round;
    }
    {
      // The block ends the life of `bound`, so its text can be reused just below. SQLite reads a
      // parameter without a value as NULL, so a leftover 5 would show up there.
      Statement bound(lease, "SELECT ?");
      bound.BindAll(std::int64_t{5});
      EXPECT_TRUE(HasRow(bound));
    }
    {
      Statement unbound(lease, "SELECT ?");
      EXPECT_TRUE(HasRow(unbound));
      EXPECT_TRUE(unbound.IsNull(0));
    }
    // Left mid-read above, the kept selects no longer hold the table.
    return lease.Exec("DROP TABLE t");
  });
  EXPECT_FALSE(err) << err.Text();
  Error closed = connection.Close();
  EXPECT_FALSE(closed) << closed.Text();
}

// sqlite3_close_v2 reports success even when a flush on close fails; the
// injected close really closes and then reports an I/O error.
int CloseWithIOError(sqlite3* db) {
  sqlite3_close_v2(db);
  return SQLITE_IOERR;
}

TEST(StoreClose, AFailedCloseIsReportedOnce) {
  testing::TempDir dir;
  OpenOptions options;
  options.CloseHandle = &CloseWithIOError;
  auto store = Store::Open(Context::Background(), dir.File("mailbox.db"), "", std::move(options));
  ASSERT_TRUE(store.has_value()) << store.error().Text();
  Error closed = (*store)->Close();
  ASSERT_TRUE(closed);
  EXPECT_TRUE(IsSqlite(closed, SQLITE_IOERR)) << closed.Text();
  // The handle is gone although its close reported an error, so there is nothing left to retry.
  // The store then refuses calls with Canceled, as a closed Connection does.
  EXPECT_FALSE((*store)->Close()) << "closing again does nothing";
  auto later = (*store)->Accounts(Context::Background());
  ASSERT_FALSE(later.has_value());
  EXPECT_TRUE(later.error().Is(Canceled));
}

}  // namespace
}  // namespace quorvel::sqlite
