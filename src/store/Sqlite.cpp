/*
 * Wraps SQLite handles in owning C++ objects and turns failed opens, prepares, binds and steps
 * into SqliteError. A Connection prepares a Statement, which is bound first, then stepped with
 * next() and read column by column while a row is current. Transaction sends its BEGIN, COMMIT and
 * ROLLBACK through Connection::exec, so these take the same path as other SQL. Opening, preparing
 * and stepping first pass a fault point, where a process-wide plan can make a chosen step fail.
 */
#include "store/Sqlite.h"

#include <sqlite3.h>

#include <atomic>
#include <mutex>
#include <utility>

#include "store/Fallback.h"

namespace vesperline::store {

namespace {

// The mutex guards the other fields. nth counts from 1, and 0 means that no step is due.
struct FaultPlan {
  std::mutex mutex;
  int nth = 0;
  int seen = 0;
  int code = SQLITE_OK;
  bool persistent = false;
  bool fired = false;
};

std::atomic<bool> faultsArmed{false};

FaultPlan& plan() {
  // The plan is never destroyed, so steps that run during static destruction can still reach it.
  static auto& p = *new FaultPlan;
  return p;
}

// Called before every step that SQLite could fail; throws the injected error when due.
void faultPoint(const char* what) {
  if (!faultsArmed.load(std::memory_order_relaxed)) return;
  FaultPlan& p = plan();
  int code = SQLITE_OK;
  {
    std::lock_guard lock(p.mutex);
    ++p.seen;
    // With nth = 3, steps 1 and 2 pass and step 3 fails; step 4 fails too only if the plan is
    // persistent.
    if (p.nth > 0 && (p.seen == p.nth || (p.persistent && p.seen > p.nth))) {
      p.fired = true;
      code = p.code;
    }
  }
  if (code != SQLITE_OK) {
    throw SqliteError(code, std::string("injected fault at ") + what + ": " + sqlite3_errstr(code));
  }
}

[[noreturn]] void fail(sqlite3* db, int rc, const std::string& what) {
  const int extended = db != nullptr ? sqlite3_extended_errcode(db) : rc;
  // The low byte of an extended code is its primary code. For rc 10 and extended 778, 778 & 0xff
  // is 10, so the more exact 778 is used; if the bytes differ, the handle's code belongs to
  // another error and rc stands.
  const int code = (extended & 0xff) == (rc & 0xff) ? extended : rc;
  std::string message = what + ": ";
  message += db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  throw SqliteError(code, message + " (code " + std::to_string(code) + ")");
}

}  // namespace

SqliteError::SqliteError(int extendedCode, const std::string& message)
    : std::runtime_error(message), code_(extendedCode) {}

Connection Connection::open(const std::string& name, const ConnectionProperties& properties) {
  faultPoint("open");
  // NOMUTEX leaves out SQLite's own locking of the connection, so two threads must not use it at
  // the same time. URI lets the name be a "file:" URI.
  const int flags = SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX |
                    (properties.readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(name.c_str(), &db, flags, nullptr);
  Connection c(db);  // closes the handle on every way out
  if (rc != SQLITE_OK) fail(db, rc, "cannot open " + name);
  sqlite3_extended_result_codes(db, 1);
  if (properties.busyTimeoutMs) sqlite3_busy_timeout(db, *properties.busyTimeoutMs);
  if (properties.defensive) {
    // As SQLite advises for database files that may have been crafted by someone else.
    int ignored = 0;
    sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, &ignored);
    sqlite3_db_config(db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, &ignored);
    sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, &ignored);
    c.exec("PRAGMA trusted_schema = OFF");
    c.exec("PRAGMA cell_size_check = ON");
    c.exec("PRAGMA mmap_size = 0");
  }
  if (properties.synchronous) {
    // The value comes from our own constants, never from outside input.
    c.exec("PRAGMA synchronous = " + *properties.synchronous);
  }
  return c;
}

Connection::~Connection() {
  // close_v2 puts off the real close while statements remain, so a Statement destroyed after its
  // Connection can still be finalized.
  if (db_ != nullptr) sqlite3_close_v2(db_);
}

Connection::Connection(Connection&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    if (db_ != nullptr) sqlite3_close_v2(db_);
    db_ = std::exchange(other.db_, nullptr);
  }
  return *this;
}

Statement Connection::prepare(std::string_view sql) {
  faultPoint("prepare");
  sqlite3_stmt* stmt = nullptr;
  // The explicit length means the view needs no terminating zero. Only the first statement is
  // compiled; SQL after its semicolon is silently ignored.
  const int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(stmt);
    fail(db_, rc, "cannot prepare a statement");
  }
  return Statement(db_, stmt);
}

void Connection::exec(std::string_view sql) {
  Statement s = prepare(sql);
  while (s.next()) {
  }
}

std::int64_t Connection::changes() const { return sqlite3_changes64(db_); }

void Connection::close() {
  if (db_ == nullptr) return;
  // The member is emptied first, so the destructor does not close the handle again when this
  // method throws.
  sqlite3* db = std::exchange(db_, nullptr);
  const int rc = sqlite3_close(db);
  if (rc != SQLITE_OK) {
    // Statements left open: let SQLite finish the close once they are finalized.
    sqlite3_close_v2(db);
    throw SqliteError(rc, std::string("cannot close the connection: ") + sqlite3_errstr(rc));
  }
}

Statement::~Statement() { finalize(); }

Statement::Statement(Statement&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), stmt_(std::exchange(other.stmt_, nullptr)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    finalize();
    db_ = std::exchange(other.db_, nullptr);
    stmt_ = std::exchange(other.stmt_, nullptr);
  }
  return *this;
}

void Statement::finalize() noexcept {
  if (stmt_ != nullptr) sqlite3_finalize(stmt_);
  stmt_ = nullptr;
}

void Statement::checkBind(int rc) {
  if (rc != SQLITE_OK) fail(db_, rc, "cannot bind a parameter");
}

void Statement::bind(int index, std::string_view text) {
  // SQLITE_TRANSIENT makes SQLite copy the text before returning, so the view may point to a
  // temporary. Parameter indexes start at 1, column indexes at 0.
  checkBind(sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
}

void Statement::bind(int index, std::int64_t value) { checkBind(sqlite3_bind_int64(stmt_, index, value)); }

void Statement::bind(int index, const std::optional<std::string>& text) {
  if (text) {
    bind(index, std::string_view(*text));
  } else {
    bindNull(index);
  }
}

void Statement::bind(int index, const std::optional<std::int64_t>& value) {
  if (value) {
    bind(index, *value);
  } else {
    bindNull(index);
  }
}

void Statement::bindNull(int index) { checkBind(sqlite3_bind_null(stmt_, index)); }

void Statement::bindReal(int index, double value) { checkBind(sqlite3_bind_double(stmt_, index, value)); }

void Statement::bindBlob(int index, const std::vector<unsigned char>& bytes) {
  // A zero-length blob stays a blob (not NULL): the pointer must not be null.
  static const unsigned char EMPTY = 0;
  checkBind(sqlite3_bind_blob64(stmt_, index, bytes.empty() ? &EMPTY : bytes.data(), bytes.size(), SQLITE_TRANSIENT));
}

// Ask for the type before reading the value: once a read has converted it, SQLite leaves the
// reported type undefined.
Statement::Type Statement::type(int column) const {
  switch (sqlite3_column_type(stmt_, column)) {
    case SQLITE_INTEGER:
      return Type::INTEGER;
    case SQLITE_FLOAT:
      return Type::REAL;
    case SQLITE_TEXT:
      return Type::TEXT;
    case SQLITE_BLOB:
      return Type::BLOB;
    default:
      return Type::NULL_VALUE;
  }
}

int Statement::columnCount() const { return sqlite3_column_count(stmt_); }

bool Statement::next() {
  faultPoint("step");
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  // Stop at false: stepping a finished statement again makes SQLite run it from the start.
  if (rc == SQLITE_DONE) return false;
  fail(db_, rc, "statement failed");
}

std::int64_t Statement::run() {
  while (next()) {
  }
  // The count is that of the latest INSERT, UPDATE or DELETE on the connection, so after other
  // statements it is left over from an earlier one.
  return sqlite3_changes64(db_);
}

std::optional<std::string> Statement::text(int column) const {
  if (sqlite3_column_type(stmt_, column) == SQLITE_NULL) return std::nullopt;
  const auto* p = sqlite3_column_text(stmt_, column);
  // The length is asked for after the text, since reading may convert the value and change its
  // size. It also keeps embedded zero bytes.
  const int n = sqlite3_column_bytes(stmt_, column);
  return std::string(reinterpret_cast<const char*>(p), static_cast<std::size_t>(n));
}

std::optional<std::int64_t> Statement::int64(int column) const {
  // SQLite reads NULL as 0 here, so this check is what tells the two apart.
  if (sqlite3_column_type(stmt_, column) == SQLITE_NULL) return std::nullopt;
  return sqlite3_column_int64(stmt_, column);
}

std::optional<double> Statement::real(int column) const {
  if (sqlite3_column_type(stmt_, column) == SQLITE_NULL) return std::nullopt;
  return sqlite3_column_double(stmt_, column);
}

std::optional<std::vector<unsigned char>> Statement::bytes(int column) const {
  if (sqlite3_column_type(stmt_, column) == SQLITE_NULL) return std::nullopt;
  const auto* p = static_cast<const unsigned char*>(sqlite3_column_blob(stmt_, column));
  const int n = sqlite3_column_bytes(stmt_, column);
  // SQLite returns a null pointer for a zero-length blob; that is an empty vector, not nullopt.
  if (p == nullptr || n <= 0) return std::vector<unsigned char>();
  return std::vector<unsigned char>(p, p + n);
}

std::string Statement::requireText(int column) const {
  auto v = text(column);
  if (!v) throw SqliteError(SQLITE_MISMATCH, "a NOT NULL text column read NULL");
  return *v;
}

std::int64_t Statement::requireInt64(int column) const {
  auto v = int64(column);
  if (!v) throw SqliteError(SQLITE_MISMATCH, "a NOT NULL integer column read NULL");
  return *v;
}

// IMMEDIATE claims the write lock at once, so a busy database shows up here, while DEFERRED takes
// locks only when statements need them. If BEGIN throws, the destructor does not run and nothing
// is rolled back.
Transaction::Transaction(Connection& connection, Mode mode) : connection_(connection) {
  switch (mode) {
    case Mode::DEFERRED: connection_.exec("BEGIN"); break;
    case Mode::IMMEDIATE: connection_.exec("BEGIN IMMEDIATE"); break;
    case Mode::EXCLUSIVE: connection_.exec("BEGIN EXCLUSIVE"); break;
  }
}

Transaction::~Transaction() {
  if (!open_) return;
  // A destructor lets nothing out (the fall-back helper would let a broken check through).
  try {
    rollback();
  } catch (...) {
  }
}

void Transaction::commit() {
  open_ = false;
  try {
    connection_.exec("COMMIT");
  } catch (...) {
    // A COMMIT that fails as busy leaves the transaction open, and a later BEGIN on this
    // connection would fail. After the rollback, a retry must repeat all the work, not just the
    // commit.
    bestEffort([&] { connection_.exec("ROLLBACK"); });
    throw;
  }
}

void Transaction::rollback() {
  // Cleared first, so a ROLLBACK that throws is not tried again by the destructor.
  open_ = false;
  connection_.exec("ROLLBACK");
}

std::string quoteSql(std::string_view text, char quote) {
  std::string out(1, quote);
  for (char c : text) {
    // Doubling the quote keeps it inside the literal: it's with a single quote becomes 'it''s'.
    if (c == quote) out += quote;
    out += c;
  }
  out += quote;
  return out;
}

std::string libraryVersion() { return sqlite3_libversion(); }

namespace faults {

// Counting restarts here. Arming with nth = 0 injects nothing but still counts, so stepsSeen() can
// tell how many steps a piece of work has.
void arm(int nth, Kind kind, bool persistent) {
  FaultPlan& p = plan();
  std::lock_guard lock(p.mutex);
  p.nth = nth;
  p.seen = 0;
  p.persistent = persistent;
  p.fired = false;
  switch (kind) {
    case Kind::BUSY: p.code = SQLITE_BUSY; break;
    case Kind::IO_ERROR: p.code = SQLITE_IOERR_WRITE; break;
    case Kind::DISK_FULL: p.code = SQLITE_FULL; break;
    case Kind::CORRUPT: p.code = SQLITE_CORRUPT; break;
  }
  faultsArmed.store(true, std::memory_order_relaxed);
}

void disarm() {
  faultsArmed.store(false, std::memory_order_relaxed);
  FaultPlan& p = plan();
  std::lock_guard lock(p.mutex);
  // A step already past the flag check now finds nothing due. seen and fired stay readable until
  // the next arm().
  p.nth = 0;
}

int stepsSeen() {
  FaultPlan& p = plan();
  std::lock_guard lock(p.mutex);
  return p.seen;
}

bool fired() {
  FaultPlan& p = plan();
  std::lock_guard lock(p.mutex);
  return p.fired;
}

}  // namespace faults

}  // namespace vesperline::store
