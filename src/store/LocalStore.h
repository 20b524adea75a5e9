#pragma once

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "store/OneConnectionDriver.h"
#include "store/Sqlite.h"
#include "store/local/db/LocalStoreDatabase.h"

namespace vesperline::store {

// A store that failed earlier in this process is used again (a state error, no store
// failure: it gives nothing up and warns nothing). An expected outcome, not a broken
// check: the fall-backs absorb it.
class GivenUp : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A write asked of a file that names a schema feature this version does not know.
class ReadOnlyStore : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The per-user SQLite file "vesperline.db" that holds the JSON cache documents row by
// row. Each use opens a connection, switches it to WAL, checks and upgrades the schema,
// runs the caller's block and closes again. A file that fails with a SQL, input/output
// or library error is given up for the rest of the process, with one warning; callers
// then read and write their JSON files as a program without a store would.
class LocalStore {
 public:
  static constexpr const char* FILE_NAME = "vesperline.db";
  // The log beside it that the command line's warning sink (appendingTo) keeps.
  static constexpr const char* ERROR_LOG_FILE = "vesperline-err.log";
  static constexpr const char* DISABLED_SETTING = "vesperline.localStore.disabled";

  using Sink = std::function<void(const std::string&)>;

  explicit LocalStore(std::filesystem::path folder) : folder_(std::move(folder)) {}

  // The store in that folder, or none when the store is switched off. Touches nothing.
  static std::optional<LocalStore> at(const std::filesystem::path& folder);
  // The per-user folder: the user's configuration folder ($XDG_CONFIG_HOME when set to an
  // absolute path, else ".config" in the home folder) joined with "vesperline".
  static std::filesystem::path homeFolder();
  // True when the named setting vesperline.localStore.disabled is "true" in any case.
  static bool disabled();
  // Busy timeout 10000 ms and synchronous NORMAL; read-write, created when missing.
  static ConnectionProperties connectionProperties();
  // Whether the failure gives a store up: a SQL, input/output or library-load error
  // anywhere on its cause chain, unless the failure itself is GivenUp or ReadOnlyStore.
  static bool isStoreFailure(const std::exception_ptr& failure);

  // The schema features this version writes, in order, each with the version text.
  static const std::vector<std::pair<std::string, std::string>>& features();
  static bool isKnownFeature(const std::string& name);

  // The process-wide warning sink. Every use reads the current sink.
  static Sink warningSink();
  // Replaces the sink and answers the one it replaced.
  static Sink replaceWarningSink(Sink sink);
  // Sends a text to the current sink.
  static void warn(const std::string& text);
  // "Vesperline local store: " + text on the command's error stream, once per text. Until
  // a command gives its stream, the default sink prints nothing (a lower layer names no
  // process stream of its own).
  static Sink writingTo(std::ostream& err);
  // A sink that appends "<ISO instant> Vesperline local store (CLI): <text>\r\n" to the log
  // file (creating its folder), once per text; failures to write are ignored.
  static Sink appendingTo(std::filesystem::path logFile);

  const std::filesystem::path& folder() const { return folder_; }
  std::filesystem::path file() const { return folder_ / FILE_NAME; }
  // The file's absolute, normalized path: what the given-up set holds.
  std::string key() const;
  bool givenUp() const;

  // The one way into the file: `block(driver, writable)` on a freshly opened connection.
  template <class Block>
  auto withDriver(Block&& block) const -> std::invoke_result_t<Block&, OneConnectionDriver&, bool> {
    using R = std::invoke_result_t<Block&, OneConnectionDriver&, bool>;
    if constexpr (std::is_void_v<R>) {
      use([&](OneConnectionDriver& d, bool writable) { block(d, writable); });
    } else {
      std::optional<R> result;
      use([&](OneConnectionDriver& d, bool writable) { result.emplace(block(d, writable)); });
      return std::move(*result);
    }
  }

  // Runs `block(database)` in one transaction; ReadOnlyStore when the file is not writable.
  template <class Block>
  auto write(Block&& block) const {
    return withDriver([&](OneConnectionDriver& d, bool writable) {
      if (!writable) throwReadOnly();
      local::LocalStoreDatabase db(d);
      return db.transaction([&] { return block(db); });
    });
  }

  // Runs `block(database)` in one transaction (which holds the write lock), writable or not.
  template <class Block>
  auto readConsistent(Block&& block) const {
    return withDriver([&](OneConnectionDriver& d, bool) {
      local::LocalStoreDatabase db(d);
      return db.transaction([&] { return block(db); });
    });
  }

  // The writable flag of one use (which creates or upgrades the file like any use).
  bool isWritable() const;

  // Read on an open driver: the file's user version, 0 when absent.
  static std::int64_t userVersion(OneConnectionDriver& driver);
  // Brings the schema to version 5 when below it; answers whether every feature row
  // names a known feature.
  static bool ensureSchema(OneConnectionDriver& driver);

 private:
  void use(const std::function<void(OneConnectionDriver&, bool)>& block) const;
  [[noreturn]] void throwReadOnly() const;

  std::filesystem::path folder_;
};

}  // namespace vesperline::store
