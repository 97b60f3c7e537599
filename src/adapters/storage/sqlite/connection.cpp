/*
 * Serialises the use of one sqlite3 handle and turns its failures into Error values. Acquire waits
 * for the connection to be free and hands out a Lease, whose destructor lets the next waiter in.
 * mu_ guards who holds the connection, interruptMu_ which lease an interrupt may hit; where both
 * are held, mu_ comes first. A Statement stores its first failure and returns it from Step, so
 * binds can be chained unchecked; it must end before its lease, because it goes back to the
 * connection's cache.
 */
#include <limits>

#include "adapters/storage/sqlite/store_internal.h"
#include "core/codes.h"

namespace quorvel::sqlite {
namespace {

// VM instructions between checks of a cancelled lease: frequent enough to stop
// a long scan within well under a millisecond, rare enough to cost nothing.
constexpr int kProgressInstructions = 1000;
// Prepared statements kept: more than the store's fixed statements that run
// often, few enough that looking one up costs nothing next to preparing it.
constexpr std::size_t kKeptStatements = 64;

Error FromSqlite(int rc, sqlite3* db) {
  std::string message = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  int code = db != nullptr ? sqlite3_extended_errcode(db) : rc;
  return Error::Typed<SqliteError>(code, "sqlite: " + message);
}

}  // namespace

// An extended code carries the primary one in its low byte: 2067 (SQLITE_CONSTRAINT_UNIQUE) & 0xff
// is 19, so it matches SQLITE_CONSTRAINT as well as itself.
bool IsSqlite(const Error& err, int code) {
  const auto* failure = err.As<SqliteError>();
  if (failure == nullptr) return false;
  return failure->Code == code || (failure->Code & 0xff) == code;
}

Connection::Connection(sqlite3* db, int (*close)(sqlite3*))
    : db_(db), close_(close != nullptr ? close : &sqlite3_close_v2) {
  sqlite3_progress_handler(db_, kProgressInstructions, &Connection::OnProgress, this);
}

Connection::~Connection() {
  (void)Close();
}

// A non-zero result makes SQLite abort the running statement with SQLITE_INTERRUPT. The flag also
// stops a statement started after sqlite3_interrupt was called, which that call alone would miss.
int Connection::OnProgress(void* self) {
  return static_cast<Connection*>(self)->interrupted_.load(std::memory_order_relaxed) ? 1 : 0;
}

Result<Lease> Connection::Acquire(const Context& ctx) {
  if (auto err = ctx.Err()) return err;
  // Wakes the waiter below when the context ends; registered before taking
  // mu_ because AfterFunc runs the hook at once for an ended context.
  auto wake = AfterFunc(ctx, [this] {
    // Passing through mu_ keeps the notification from falling between the waiter's check of its
    // condition and its sleep, where it would be lost.
    std::lock_guard lock(mu_);
    cv_.notify_all();
  });
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return closed_ || !busy_ || ctx.Done(); });
  if (closed_) {
    lock.unlock();
    wake.Stop();
    return Error(Canceled);
  }
  if (auto err = ctx.Err()) {
    lock.unlock();
    wake.Stop();
    return err;
  }
  busy_ = true;
  std::uint64_t id = 0;
  {
    // Done with mu_ still held, so that Close, once it has the mutex, finds the id of a busy
    // connection's lease already set and can interrupt it.
    std::lock_guard guard(interruptMu_);
    id = nextLease_++;
    currentLease_ = id;
    interrupted_ = false;
  }
  lock.unlock();
  wake.Stop();
  return Lease(this, ctx, id);
}

void Connection::Interrupt(std::uint64_t lease) {
  std::lock_guard guard(interruptMu_);
  // A hook that fires late carries an old id and must not stop the next lease's work.
  if (lease != currentLease_ || db_ == nullptr) return;
  interrupted_ = true;
  sqlite3_interrupt(db_);
}

// Clears the lease before busy_: the other way round, a new holder could get in first and have its
// interrupt flag wiped.
void Connection::Release(std::uint64_t lease) {
  {
    std::lock_guard guard(interruptMu_);
    if (currentLease_ == lease) currentLease_ = 0;
    interrupted_ = false;
  }
  {
    std::lock_guard lock(mu_);
    busy_ = false;
  }
  cv_.notify_all();
}

// Turns away waiting and new acquirers, interrupts the current lease and waits for its release
// before touching the handle. A later call finds db_ null and returns no error.
Error Connection::Close() {
  std::unique_lock lock(mu_);
  if (db_ == nullptr) return {};
  closed_ = true;
  {
    std::lock_guard guard(interruptMu_);
    closing_ = true;
    if (currentLease_ != 0) {
      interrupted_ = true;
      sqlite3_interrupt(db_);
    }
  }
  cv_.notify_all();
  cv_.wait(lock, [&] { return !busy_; });
  std::lock_guard guard(interruptMu_);
  for (auto& [sql, stmt] : kept_) sqlite3_finalize(stmt);
  kept_.clear();
  int rc = close_(db_);
  db_ = nullptr;
  if (rc != SQLITE_OK) return FromSqlite(rc, nullptr);
  return {};
}

// Searches from the newest and removes the entry, so two live statements with the same text don't
// share one sqlite3_stmt. std::next(it).base() is the forward iterator to the element that it
// refers to.
sqlite3_stmt* Connection::TakeKept(std::string_view sql) {
  for (auto it = kept_.rbegin(); it != kept_.rend(); ++it) {
    if (it->first != sql) continue;
    sqlite3_stmt* stmt = it->second;
    kept_.erase(std::next(it).base());
    return stmt;
  }
  return nullptr;
}

void Connection::Keep(std::string sql, sqlite3_stmt* stmt) {
  // Reset ends the statement's read of the database; its outcome was
  // reported by Step already.
  sqlite3_reset(stmt);
  sqlite3_clear_bindings(stmt);
  // The list runs from least to most recently used; at 64 entries the front one makes room.
  if (kept_.size() == kKeptStatements) {
    sqlite3_finalize(kept_.front().second);
    kept_.erase(kept_.begin());
  }
  kept_.emplace_back(std::move(sql), stmt);
}

Lease::Lease(Connection* connection, Context ctx, std::uint64_t id)
    : connection_(connection), ctx_(std::move(ctx)), id_(id) {
  // Captures the connection and the id rather than this, as the Lease may be moved.
  hook_ = AfterFunc(ctx_, [connection, id] { connection->Interrupt(id); });
}

Lease::Lease(Lease&& other) noexcept
    : connection_(other.connection_),
      ctx_(std::move(other.ctx_)),
      id_(other.id_),
      hook_(std::move(other.hook_)) {
  other.connection_ = nullptr;
}

Lease::~Lease() {
  if (connection_ == nullptr) return;
  hook_.Stop();
  connection_->Release(id_);
}

// With the id cleared, neither the context nor Close can interrupt what follows, and the reset
// flag lets the progress handler pass it.
void Lease::Disarm() {
  hook_.Stop();
  std::lock_guard guard(connection_->interruptMu_);
  if (connection_->currentLease_ == id_) connection_->currentLease_ = 0;
  connection_->interrupted_ = false;
}

Error Lease::Fail(int rc) const {
  return Conclude(FromSqlite(rc, db()));
}

// Work stopped from outside fails in SQLite as an interrupt; the caller gets the reason instead,
// the context's error first, then Canceled for a closing connection.
Error Lease::Conclude(Error err) const {
  if (!err) return err;
  if (auto ended = ctx_.Err()) return ended;
  bool closing = false;
  {
    std::lock_guard guard(connection_->interruptMu_);
    closing = connection_->closing_;
  }
  if (closing) return Canceled;
  return err;
}

Error Lease::Exec(std::string_view script) {
  if (auto err = ctx_.Err()) return err;
  std::string text(script);
  char* message = nullptr;
  int rc = sqlite3_exec(db(), text.c_str(), nullptr, nullptr, &message);
  if (rc == SQLITE_OK) return {};
  std::string detail = message != nullptr ? message : sqlite3_errstr(rc);
  sqlite3_free(message);
  return Conclude(Error::Typed<SqliteError>(sqlite3_extended_errcode(db()), "sqlite: " + detail));
}

Statement::Statement(Lease& lease, std::string_view sql) : lease_(lease) {
  if (sql.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
    err_ = Error::Message("sqlite: statement too long");
    return;
  }
  sql_ = sql;
  stmt_ = lease_.connection_->TakeKept(sql_);
  if (stmt_ != nullptr) return;
  int rc = sqlite3_prepare_v3(lease_.db(), sql.data(), static_cast<int>(sql.size()),
                              SQLITE_PREPARE_PERSISTENT, &stmt_, nullptr);
  if (rc != SQLITE_OK) err_ = lease_.Fail(rc);
}

Statement::~Statement() {
  if (stmt_ == nullptr) return;
  lease_.connection_->Keep(std::move(sql_), stmt_);
}

Statement& Statement::Bind(int index, std::string_view value) {
  if (err_) return *this;
  if (value.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
    err_ = Error::Message("sqlite: value too long");
    return *this;
  }
  // An empty view may carry a null pointer, which SQLite would bind as NULL.
  const char* data = value.data() != nullptr ? value.data() : "";
  int rc = sqlite3_bind_text(stmt_, index, data, static_cast<int>(value.size()), SQLITE_TRANSIENT);
  if (rc != SQLITE_OK) err_ = lease_.Fail(rc);
  return *this;
}

Statement& Statement::Bind(int index, std::int64_t value) {
  if (err_) return *this;
  int rc = sqlite3_bind_int64(stmt_, index, value);
  if (rc != SQLITE_OK) err_ = lease_.Fail(rc);
  return *this;
}

Statement& Statement::Bind(int index, std::nullptr_t) {
  if (err_) return *this;
  int rc = sqlite3_bind_null(stmt_, index);
  if (rc != SQLITE_OK) err_ = lease_.Fail(rc);
  return *this;
}

Statement& Statement::BindBlob(int index, std::span<const std::byte> value) {
  if (err_) return *this;
  // A zero-length blob with a null pointer would be bound as NULL.
  const void* data = value.data() != nullptr ? static_cast<const void*>(value.data()) : "";
  int rc = sqlite3_bind_blob64(stmt_, index, data, value.size(), SQLITE_TRANSIENT);
  if (rc != SQLITE_OK) err_ = lease_.Fail(rc);
  return *this;
}

Result<bool> Statement::Step() {
  if (err_) return err_;
  // An interrupt that arrives while no statement runs is dropped by SQLite;
  // checking here closes that gap.
  if (auto ended = lease_.context().Err()) return err_ = ended;
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  err_ = lease_.Fail(rc);
  return err_;
}

Error Statement::Run() {
  for (;;) {
    auto row = Step();
    if (!row.has_value()) return row.error();
    if (!*row) return {};
  }
}

// Ask before reading the column: Text and Blob may convert the value, and they return the same
// empty result for NULL and for zero length.
bool Statement::IsNull(int column) const {
  return sqlite3_column_type(stmt_, column) == SQLITE_NULL;
}

std::int64_t Statement::Int(int column) const {
  return sqlite3_column_int64(stmt_, column);
}

// The bytes belong to SQLite and last until the next Step or the end of the Statement. The length
// is read after the text, since conversion to UTF-8 can change it.
std::string_view Statement::Text(int column) const {
  const auto* text = sqlite3_column_text(stmt_, column);
  if (text == nullptr) return {};
  return {reinterpret_cast<const char*>(text),
          static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column))};
}

std::span<const std::byte> Statement::Blob(int column) const {
  const void* data = sqlite3_column_blob(stmt_, column);
  if (data == nullptr) return {};
  return {static_cast<const std::byte*>(data),
          static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column))};
}

Transaction::~Transaction() {
  if (!open_) return;
  // The rollback must run even when the context that interrupted the work
  // has ended; after an interrupt SQLite may already have rolled back.
  lease_.Disarm();
  sqlite3_exec(lease_.db(), "ROLLBACK", nullptr, nullptr, nullptr);
}

Error Transaction::Begin() {
  // IMMEDIATE takes the write lock now, so a busy file shows here rather than at the first write
  // after a read.
  if (auto err = lease_.Exec("BEGIN IMMEDIATE")) return err;
  open_ = true;
  return {};
}

Error Transaction::Commit() {
  // If this fails open_ stays true, and the destructor rolls back.
  if (auto err = lease_.Exec("COMMIT")) return err;
  open_ = false;
  return {};
}

// Call it right after the statement, as sqlite3_changes64 counts the rows of the latest write. An
// UPDATE counts a matched row even if its values stay the same, so 0 means that no row met the
// condition.
Error changed(const Error& statementError, const Lease& lease) {
  if (statementError) return statementError;
  if (sqlite3_changes64(lease.db()) == 0) return kNotFound;
  return {};
}

}  // namespace quorvel::sqlite
