// Shared internals of the Store's feature files: the one connection and its
// lease, prepared statements with bound parameters, transactions that roll back
// on every exit path, and the helpers that turn SQLite outcomes into errors.
// Every store .cpp works through these; nothing else in the program includes it.
#pragma once

#include <sqlite3.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "core/result.h"
#include "modules/mail/records.h"

namespace quorvel::sqlite {

// A failure reported by SQLite, with its extended result code (for example
// SQLITE_CONSTRAINT_UNIQUE) for callers that must tell constraint failures apart.
class SqliteError final : public ErrorPayload {
 public:
  SqliteError(int code, std::string message) : Code(code), Message(std::move(message)) {}
  std::string Text() const override { return Message; }

  int Code;
  std::string Message;
};

// True when `err` carries a SQLite failure with this extended (or primary) code.
bool IsSqlite(const Error& err, int code);

class Lease;

// The single handle to the database. Every statement of every task runs on it,
// one lease at a time; a lease is waited for under the caller's context.
class Connection {
 public:
  // `close` ends the handle (sqlite3_close_v2 when null).
  explicit Connection(sqlite3* db, int (*close)(sqlite3*) = nullptr);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Waits until the connection is free; the context's error when it ends
  // first, Canceled once the connection is closed.
  Result<Lease> Acquire(const Context& ctx);
  // Interrupts the running statement, waits for its lease to end and closes
  // the handle; later Acquire calls fail with Canceled. Idempotent: only the
  // call that closed the handle reports a failure of the close.
  Error Close();

 private:
  friend class Lease;
  friend class Statement;
  static int OnProgress(void* self);
  void Release(std::uint64_t lease);
  void Interrupt(std::uint64_t lease);
  // The kept statement prepared from `sql`, taken out of the cache, or null.
  sqlite3_stmt* TakeKept(std::string_view sql);
  // Resets `stmt` and keeps it for the next statement of the same text,
  // finalizing the least recently kept one when the cache is full.
  void Keep(std::string sql, sqlite3_stmt* stmt);

  sqlite3* db_;
  int (*close_)(sqlite3*);
  // Prepared statements for reuse, least recently kept first. Only the lease
  // holder touches them; Close finalizes them.
  std::vector<std::pair<std::string, sqlite3_stmt*>> kept_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool busy_ = false;
  bool closed_ = false;
  // Guards the interrupt of one lease against a late context hook.
  std::mutex interruptMu_;
  std::uint64_t currentLease_ = 0;
  std::uint64_t nextLease_ = 1;
  std::atomic<bool> interrupted_{false};
  bool closing_ = false;
};

// Exclusive use of the connection for one call, bound to the caller's
// context: when the context ends, the running statement is interrupted.
class Lease {
 public:
  Lease(Lease&& other) noexcept;
  Lease& operator=(Lease&&) = delete;
  ~Lease();

  sqlite3* db() const { return connection_->db_; }
  const Context& context() const { return ctx_; }
  // Error for a failed SQLite call: the context's error once it has ended
  // (or Canceled when the store is closing), else the SQLite failure.
  Error Fail(int rc) const;
  // Gives `err` the context's error instead when the context has ended.
  Error Conclude(Error err) const;
  // Runs a script of statements without parameters (schema scripts only).
  Error Exec(std::string_view script);
  // Stops interrupting for this lease (for a rollback that must complete).
  void Disarm();

 private:
  friend class Connection;
  friend class Statement;
  Lease(Connection* connection, Context ctx, std::uint64_t id);

  Connection* connection_;
  Context ctx_;
  std::uint64_t id_;
  AfterFuncHandle hook_;
};

// A prepared statement. Parameters are bound by position from 1; text is bound
// as a copy, so arguments may be temporaries. The connection keeps recently
// used statements prepared, so that a statement run once per call (and the
// triggers it fires) is compiled once, not on every call.
class Statement {
 public:
  Statement(Lease& lease, std::string_view sql);
  ~Statement();
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  Statement& Bind(int index, std::string_view value);
  Statement& Bind(int index, const char* value) { return Bind(index, std::string_view(value)); }
  Statement& Bind(int index, const std::string& value) {
    return Bind(index, std::string_view(value));
  }
  Statement& Bind(int index, std::int64_t value);
  Statement& Bind(int index, int value) { return Bind(index, static_cast<std::int64_t>(value)); }
  Statement& Bind(int index, bool value) { return Bind(index, std::int64_t{value ? 1 : 0}); }
  Statement& Bind(int index, std::nullptr_t);
  Statement& BindBlob(int index, std::span<const std::byte> value);
  template <class T>
  Statement& Bind(int index, const std::optional<T>& value) {
    return value ? Bind(index, *value) : Bind(index, nullptr);
  }
  // Binds the arguments to parameters 1, 2, ... in order.
  template <class... Args>
  Statement& BindAll(const Args&... args) {
    int index = 0;
    (Bind(++index, args), ...);
    return *this;
  }

  // Advances to the next row: true for a row, false when done.
  Result<bool> Step();
  // Steps until done (statements that return no rows).
  Error Run();
  // The first error of preparing or binding, if any.
  const Error& error() const { return err_; }

  bool IsNull(int column) const;
  std::int64_t Int(int column) const;
  bool Bool(int column) const { return Int(column) != 0; }
  std::string_view Text(int column) const;
  std::string String(int column) const { return std::string(Text(column)); }
  std::span<const std::byte> Blob(int column) const;

 private:
  Lease& lease_;
  std::string sql_;
  sqlite3_stmt* stmt_ = nullptr;
  Error err_;
};

// One transaction on a lease. Begin starts it (IMMEDIATE: the write lock is
// taken at once); the destructor rolls back unless Commit succeeded.
class Transaction {
 public:
  explicit Transaction(Lease& lease) : lease_(lease) {}
  ~Transaction();
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;

  Error Begin();
  Error Commit();

 private:
  Lease& lease_;
  bool open_ = false;
};

// The outcome of a data-changing statement that must touch a row: the
// statement's error if any, else NOT_FOUND when no row changed.
Error changed(const Error& statementError, const Lease& lease);

// Reads one message as a single message (summary, body, HTML, inline images
// and the authoritative columns); NOT_FOUND when no row has the key.
Result<mail::Message> readMessage(Lease& lease, const mail::MessageKey& key);

// The search column of a received message: sender, address, subject and body
// paragraphs, lower-cased (sync.cpp).
std::string searchText(const mail::Message& m);

namespace detail {
template <class T>
struct IsResult : std::false_type {};
template <class T>
struct IsResult<Result<T>> : std::true_type {};

template <class R>
R Concluded(const Lease& lease, R outcome) {
  if constexpr (IsResult<R>::value) {
    if (outcome.has_value()) return outcome;
    return R(lease.Conclude(outcome.error()));
  } else {
    return lease.Conclude(std::move(outcome));
  }
}
}  // namespace detail

// Runs `fn(Lease&)` with the connection; it returns Error or Result<T>.
template <class F>
auto WithConnection(Connection& connection, const Context& ctx, F&& fn)
    -> std::invoke_result_t<F, Lease&> {
  using R = std::invoke_result_t<F, Lease&>;
  auto lease = connection.Acquire(ctx);
  if (!lease.has_value()) return R(lease.error());
  return detail::Concluded(*lease, fn(*lease));
}

// Runs `fn(Lease&)` inside one transaction, committed when it succeeds and
// rolled back otherwise.
template <class F>
auto InTransaction(Connection& connection, const Context& ctx, F&& fn)
    -> std::invoke_result_t<F, Lease&> {
  using R = std::invoke_result_t<F, Lease&>;
  return WithConnection(connection, ctx, [&](Lease& lease) -> R {
    Transaction tx(lease);
    if (auto err = tx.Begin()) return R(err);
    R outcome = fn(lease);
    if constexpr (detail::IsResult<R>::value) {
      if (!outcome.has_value()) return outcome;
    } else {
      if (outcome) return outcome;
    }
    if (auto err = tx.Commit()) return R(err);
    return outcome;
  });
}

}  // namespace quorvel::sqlite
