#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

// A thin RAII layer over the SQLite C API: a connection, a prepared statement and the
// error that carries SQLite's extended result code. Every value reaches SQL through a
// bound parameter; statements are prepared, run and finalized per call.
namespace vesperline::store {

// An error reported by SQLite (or injected in its place by the fault plan below).
class SqliteError : public std::runtime_error {
 public:
  SqliteError(int extendedCode, const std::string& message);
  // The extended result code (SQLITE_BUSY_SNAPSHOT = 517, ...).
  int code() const { return code_; }
  // The low 8 bits: SQLITE_BUSY = 5, SQLITE_LOCKED = 6, ...
  int primaryCode() const { return code_ & 0xff; }

 private:
  int code_;
};

// How a connection is opened. URI file names are always enabled, so a name that begins
// with "file:" is read as a URI with query parameters (also inside ATTACH).
struct ConnectionProperties {
  bool readOnly = false;                   // else read-write, created when missing
  std::optional<int> busyTimeoutMs;        // unset: SQLite's default (no waiting)
  std::optional<std::string> synchronous;  // e.g. "NORMAL"
  // For files from outside: SQLite's defensive mode on, the schema not trusted, no
  // extensions, every cell's size checked and no memory mapping.
  bool defensive = false;
};

class Statement;

class Connection {
 public:
  // Opens `name` (a path or a "file:" URI). Throws SqliteError.
  static Connection open(const std::string& name, const ConnectionProperties& properties = {});

  Connection() = default;
  ~Connection();
  Connection(Connection&& other) noexcept;
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  bool isOpen() const { return db_ != nullptr; }
  sqlite3* handle() const { return db_; }

  Statement prepare(std::string_view sql);
  // Runs one statement without parameters to its end, reading no row.
  void exec(std::string_view sql);
  // Rows changed by the last INSERT, UPDATE or DELETE.
  std::int64_t changes() const;
  // Closes the connection; throws SqliteError when SQLite refuses. Closing a closed
  // connection does nothing.
  void close();

 private:
  explicit Connection(sqlite3* db) : db_(db) {}
  sqlite3* db_ = nullptr;
};

// A prepared statement; also the cursor over its result rows.
class Statement {
 public:
  Statement() = default;
  ~Statement();
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  // Parameters by position, from 1.
  void bind(int index, std::string_view text);
  void bind(int index, const std::string& text) { bind(index, std::string_view(text)); }
  void bind(int index, const char* text) { bind(index, std::string_view(text)); }
  void bind(int index, std::int64_t value);
  void bind(int index, const std::optional<std::string>& text);
  void bind(int index, const std::optional<std::int64_t>& value);
  void bindNull(int index);
  void bindReal(int index, double value);
  void bindBlob(int index, const std::vector<unsigned char>& bytes);

  // Advances to the next row: true when there is one, false when the statement is done.
  bool next();
  // Runs the statement to its end and answers the rows it changed.
  std::int64_t run();

  enum class Type { INTEGER, REAL, TEXT, BLOB, NULL_VALUE };
  // The storage class of a column of the current row, from 0.
  Type type(int column) const;
  int columnCount() const;

  // Columns of the current row by position, from 0; absent for NULL.
  std::optional<std::string> text(int column) const;
  std::optional<std::int64_t> int64(int column) const;
  std::optional<double> real(int column) const;
  std::optional<std::vector<unsigned char>> bytes(int column) const;
  // A column declared NOT NULL: a NULL there is an error of the file.
  std::string requireText(int column) const;
  std::int64_t requireInt64(int column) const;

  void finalize() noexcept;

 private:
  friend class Connection;
  Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
  void checkBind(int rc);
  sqlite3* db_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
};

// A transaction on a plain connection: begun at construction, rolled back at destruction
// unless it was committed or rolled back before (a failing ROLLBACK there is ignored:
// closing the connection ends the transaction anyway).
class Transaction {
 public:
  enum class Mode { DEFERRED, IMMEDIATE, EXCLUSIVE };
  // Runs "BEGIN", "BEGIN IMMEDIATE" or "BEGIN EXCLUSIVE". Throws SqliteError.
  explicit Transaction(Connection& connection, Mode mode = Mode::IMMEDIATE);
  ~Transaction();
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;

  // "COMMIT"; when it fails, "ROLLBACK" is tried and the commit's failure passes on.
  void commit();
  void rollback();

 private:
  Connection& connection_;
  bool open_ = true;
};

// The text between two `quote` characters, each `quote` inside doubled: an SQL string
// literal with "'", an SQL identifier with '"'.
std::string quoteSql(std::string_view text, char quote);

// The version text of the SQLite library in use.
std::string libraryVersion();

// Fault injection for tests: the Nth SQLite step from now (opening a connection,
// preparing a statement, or stepping one) fails with the chosen error instead of
// running, once or for good. Off by default; when off it costs one relaxed atomic load
// per step.
namespace faults {

enum class Kind { BUSY, IO_ERROR, DISK_FULL, CORRUPT };

// Arms the plan: the `nth` step from now (1 = the next one) fails; with `persistent`
// every later step fails too.
void arm(int nth, Kind kind, bool persistent);
void disarm();
// Steps counted since the last arm (or since counting was started with arm(0, ...)).
int stepsSeen();
// Whether an armed fault has fired.
bool fired();

// Arms for the lifetime of the object (tests).
class Scoped {
 public:
  Scoped(int nth, Kind kind, bool persistent) { arm(nth, kind, persistent); }
  ~Scoped() { disarm(); }
  Scoped(const Scoped&) = delete;
  Scoped& operator=(const Scoped&) = delete;
};

}  // namespace faults

}  // namespace vesperline::store
