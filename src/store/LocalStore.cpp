/*
 * Runs blocks of work against one SQLite file per folder and stops using a file once it has
 * failed. The header's templates all funnel into use(), which refuses a given-up file, creates the
 * folder, opens a connection, sets WAL, runs ensureSchema, calls the block and closes. A failure
 * that isStoreFailure accepts puts the file's key into a process-wide set and warns through the
 * process-wide sink. An object holds just its folder, so separate LocalStore objects for the same
 * path share that verdict.
 */
#include "store/LocalStore.h"

#include <fstream>
#include <ostream>
#include <memory>
#include <mutex>
#include <set>
#include <system_error>

#include "model/ThisComputer.h"
#include "store/Fallback.h"
#include "store/SqliteNative.h"
#include "support/failures/Failures.h"
#include "support/files/Files.h"
#include "support/settings/Settings.h"
#include "support/text/Iso8601.h"
#include "support/time/Clock.h"
#include "support/version/AppVersion.h"

namespace vesperline::store {

namespace {

// Process-wide sets that are only ever added to.
class AddOnlySet {
 public:
  // True when the text was new.
  bool add(const std::string& text) {
    std::lock_guard lock(mutex_);
    return items_.insert(text).second;
  }
  bool contains(const std::string& text) const {
    std::lock_guard lock(mutex_);
    return items_.count(text) > 0;
  }

 private:
  mutable std::mutex mutex_;
  std::set<std::string> items_;
};

AddOnlySet& brokenStores() {
  // Allocated once and not destroyed, so code that still runs during static destruction can use
  // the set.
  static auto& s = *new AddOnlySet;
  return s;
}

AddOnlySet& warned() {
  static auto& s = *new AddOnlySet;
  return s;
}

std::mutex sinkMutex;

std::shared_ptr<const LocalStore::Sink>& currentSink() {
  // Nothing is printed until a command gives its error stream (writingTo).
  static auto& sink =
      *new std::shared_ptr<const LocalStore::Sink>(std::make_shared<const LocalStore::Sink>([](const std::string&) {}));
  return sink;
}

}  // namespace

std::optional<LocalStore> LocalStore::at(const std::filesystem::path& folder) {
  if (disabled()) return std::nullopt;
  return LocalStore(folder);
}

std::filesystem::path LocalStore::homeFolder() { return ThisComputer::defaultIdDir(); }

bool LocalStore::disabled() {
  auto v = settings::get(DISABLED_SETTING);
  // Exactly four characters are needed, so "TRUE" switches the store off while "1" or "true " with
  // a trailing space leaves it on. Lower-casing is ASCII only and does not depend on the locale.
  if (!v || v->size() != 4) return false;
  std::string lower;
  for (char c : *v) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return lower == "true";
}

ConnectionProperties LocalStore::connectionProperties() {
  return ConnectionProperties{.readOnly = false, .busyTimeoutMs = 10000, .synchronous = "NORMAL"};
}

bool LocalStore::isStoreFailure(const std::exception_ptr& failure) {
  if (failureIs<GivenUp>(failure) || failureIs<ReadOnlyStore>(failure)) return false;
  return failures::anyInChain(failure, [](const std::exception_ptr& e) {
    // std::system_error: file-system and stream errors.
    return failureIs<SqliteError>(e) || failureIs<files::FileError>(e) || failureIs<std::system_error>(e);
  });
}

// These names become rows only when ensureSchema creates or upgrades a file. A file already at the
// current schema version does not receive a newly added name until that version is raised.
const std::vector<std::pair<std::string, std::string>>& LocalStore::features() {
  static const std::vector<std::pair<std::string, std::string>> list = {
      {"local-caches", version::appVersion()},
      {"sub-index", version::appVersion()},
      {"rows-truth", version::appVersion()},
  };
  return list;
}

bool LocalStore::isKnownFeature(const std::string& name) {
  for (const auto& [known, addedIn] : features()) {
    if (known == name) return true;
  }
  return false;
}

LocalStore::Sink LocalStore::warningSink() {
  std::lock_guard lock(sinkMutex);
  return *currentSink();
}

LocalStore::Sink LocalStore::replaceWarningSink(Sink sink) {
  // Built before the lock is taken, so a failing allocation leaves the current sink in place.
  auto next = std::make_shared<const Sink>(std::move(sink));
  std::lock_guard lock(sinkMutex);
  Sink previous = *currentSink();
  currentSink() = std::move(next);
  return previous;
}

void LocalStore::warn(const std::string& text) {
  std::shared_ptr<const Sink> sink;
  {
    std::lock_guard lock(sinkMutex);
    // Only the pointer is copied under the lock. The sink runs after it is released, so a sink may
    // itself call warn or replace the sink without deadlock, and a sink replaced meanwhile stays
    // alive until its call ends.
    sink = currentSink();
  }
  (*sink)(text);
}

LocalStore::Sink LocalStore::writingTo(std::ostream& err) {
  // The stream is held by reference and must outlive the sink and its copies. The set of warned
  // texts is shared with appendingTo, so a text shown by one kind of sink is not repeated by the
  // other.
  return [&err](const std::string& text) {
    if (!warned().add(text)) return;
    err << ("Vesperline local store: " + text + "\n") << std::flush;
  };
}

LocalStore::Sink LocalStore::appendingTo(std::filesystem::path logFile) {
  return [logFile = std::move(logFile)](const std::string& text) {
    if (!warned().add(text)) return;
    // A line that cannot be written is lost; the text still counts as warned.
    bestEffort([&] {
      if (logFile.has_parent_path()) std::filesystem::create_directories(logFile.parent_path());
      std::ofstream out(logFile, std::ios::binary | std::ios::app);
      out << text::formatInstant(clock().now()) << " Vesperline local store (CLI): " << text << "\r\n";
    });
  };
}

// Normalizing is lexical: "/a/x/../b" and "/a/b" give one key, but symbolic links are not
// resolved. A relative folder is resolved against the current directory at each call.
std::string LocalStore::key() const { return std::filesystem::absolute(file()).lexically_normal().string(); }

bool LocalStore::givenUp() const { return brokenStores().contains(key()); }

bool LocalStore::isWritable() const {
  return withDriver([](OneConnectionDriver&, bool writable) { return writable; });
}

void LocalStore::throwReadOnly() const {
  throw ReadOnlyStore(file().string() + " names a feature this Vesperline does not know; it is read-only to this version");
}

std::int64_t LocalStore::userVersion(OneConnectionDriver& driver) {
  return driver.executeQuery("PRAGMA user_version", {}, [](Statement& c) -> std::int64_t {
    if (!c.next()) return 0;
    return c.int64(0).value_or(0);
  });
}

bool LocalStore::ensureSchema(OneConnectionDriver& driver) {
  // This first look needs no write lock, so opening an up-to-date file does not wait for writers.
  // The version is read again inside the transaction before anything is changed.
  if (userVersion(driver) < local::Schema::VERSION) {
    local::LocalStoreDatabase db(driver);
    db.transaction([&] {
      const std::int64_t version = userVersion(driver);  // another process may have upgraded meanwhile
      if (version >= local::Schema::VERSION) return;
      // SQLite reports user version 0 for a database that never set one, which is how a new file
      // is recognized.
      if (version == 0) {
        local::Schema::create(driver);
        db.queries().insertMeta("store_kind", "local");
        db.queries().insertMeta("created_by_version", version::appVersion());
      } else {
        local::Schema::migrate(driver, version, local::Schema::VERSION);
      }
      for (const auto& [name, addedIn] : features()) db.queries().insertFeature(name, addedIn);
      driver.execute("PRAGMA user_version = " + std::to_string(local::Schema::VERSION));
    });
  }
  local::LocalStoreQueries queries(driver);
  // Also reached for files with a higher version number: the number alone does not make a file
  // read-only, an unknown feature name does.
  for (const auto& feature : queries.features()) {
    if (!isKnownFeature(feature.name)) return false;
  }
  return true;
}

void LocalStore::use(const std::function<void(OneConnectionDriver&, bool)>& block) const {
  if (givenUp()) {
    throw GivenUp(file().string() + " failed earlier in this process; it is not opened again until the next start");
  }
  try {
    std::filesystem::create_directories(folder_);
    auto [driver, writable] = openRetryingBusy(
        [&] { return SqliteNative::connect(file(), connectionProperties()); },
        [](OneConnectionDriver& d) {
          // Must come before ensureSchema, because SQLite cannot switch to WAL inside a
          // transaction. When either step fails busy, the next attempt repeats both on a new
          // connection.
          d.executeQuery("PRAGMA journal_mode=WAL", {}, [](Statement& c) { return c.next(); });
          return ensureSchema(d);
        });
    try {
      block(*driver, writable);
    } catch (...) {
      const std::exception_ptr blockFailure = std::current_exception();
      driver->close();  // a failing close passes on instead of the block's failure
      std::rethrow_exception(blockFailure);
    }
    driver->close();
  } catch (...) {
    const std::exception_ptr failure = std::current_exception();
    // The block's own exceptions pass here too, so a file or SQL error thrown by the caller's code
    // gives the store up as well, as does a busy failure that outlasts the retries. add() is true
    // for just one thread, which keeps the warning single.
    if (isStoreFailure(failure) && brokenStores().add(key())) {
      warn("giving up on " + file().string() +
           " for the rest of this process (the JSON files are read and written as before): " +
           failures::failureText(failure));
    }
    throw;
  }
}

}  // namespace vesperline::store
