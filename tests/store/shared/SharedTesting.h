#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "store/StoreTesting.h"
#include "store/shared/SharedStore.h"
#include "support/files/Files.h"
#include "testing/InChild.h"
#include "testing/TempDir.h"

namespace vesperline::testing {

// A wall clock the test sets by the millisecond.
class ManualClock final : public Clock {
 public:
  explicit ManualClock(std::int64_t ms) : ms_(ms) {}
  text::Instant now() const override {
    const std::int64_t ms = ms_.load();
    return text::Instant{ms / 1000, static_cast<std::int32_t>((ms % 1000) * 1'000'000)};
  }
  void set(std::int64_t ms) { ms_.store(ms); }

 private:
  std::atomic<std::int64_t> ms_;
};

// 2000-01-01T00:00:00Z, before the clock floor.
inline constexpr std::int64_t Y2000_MS = 946684800000;

// A per-user folder and a data folder, with stores of one key on a manual clock.
struct SharedRig {
  TempDir home;
  TempDir data;
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(Y2000_MS);

  store::StoreKey key(const std::string& id = "Ab-1") const { return store::StoreKey(data.path(), id, "night", true); }

  std::unique_ptr<store::shared::SharedStore> store(const std::string& slug = "pc-a",
                                                    const std::string& kind = "config") const {
    return std::make_unique<store::shared::SharedStore>(key(), kind, store::StoreComputer(slug, "PC " + slug),
                                                        home.path(), store::shared::StoreOptions{.clock = clock});
  }
  // A config store of another home, install id or store id, on the same clock.
  std::unique_ptr<store::shared::SharedStore> storeAt(const std::filesystem::path& at, const std::string& slug,
                                                      std::optional<std::string> installId = std::nullopt,
                                                      const std::string& id = "Ab-1") const {
    return std::make_unique<store::shared::SharedStore>(
        key(id), "config", store::StoreComputer(slug, "PC " + slug, std::move(installId)), at,
        store::shared::StoreOptions{.clock = clock});
  }
};

// Runs `work` in a forked child and in this process from the same moment on. Answers
// whether the child's run ended without a failure; the parent's own failure passes on.
inline bool inTwoProcesses(const std::function<void()>& work) {
  int go[2];
  if (::pipe(go) != 0) return false;
  const pid_t child = ::fork();
  if (child < 0) return false;
  if (child == 0) {
    ::close(go[1]);
    char c = 0;
    if (::read(go[0], &c, 1) != 1) ::_exit(3);
    int status = 0;
    try {
      work();
    } catch (...) {
      status = 1;
    }
    ::_exit(status);
  }
  ::close(go[0]);
  const bool started = ::write(go[1], "g", 1) == 1;
  std::exception_ptr failure;
  try {
    work();
  } catch (...) {
    failure = std::current_exception();
  }
  ::close(go[1]);
  int status = 0;
  const bool waited = ::waitpid(child, &status, 0) == child;
  if (failure) std::rethrow_exception(failure);
  return started && waited && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Sets one store_meta value of a store file directly.
inline void setMeta(const std::filesystem::path& file, const std::string& key, const std::string& value) {
  auto c = store::Connection::open(file.string());
  auto s = c.prepare("UPDATE store_meta SET value = ? WHERE key = ?");
  s.bind(1, value);
  s.bind(2, key);
  s.run();
}

// Runs SQL on a store file directly, as another program or a damaged copy would.
inline void execSql(const std::filesystem::path& file, const std::string& sql) {
  auto c = store::Connection::open(file.string());
  c.exec(sql);
  c.close();
}

inline store::shared::Row record(const std::string& type, const std::string& payload) {
  return {{"type", type}, {"payload_json", payload}};
}

// Writes one overhead_record row as this computer's new version.
inline void putRow(store::shared::SharedStore& store, const std::string& id, const std::string& payload = "{}") {
  store.write(false, std::nullopt,
              [&](store::shared::SharedStore::Tx& tx) { tx.put("overhead_record", id, record("t", payload)); });
}

// The rows' ids in text order.
inline std::vector<std::string> sortedIds(const std::vector<store::shared::MergedRow>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r.id);
  std::sort(out.begin(), out.end());
  return out;
}

inline std::string metaOf(const std::filesystem::path& file, const std::string& key) {
  return queryText(file, "SELECT value FROM store_meta WHERE key = '" + key + "'");
}

// A copy for the store's copy hooks that counts its calls in `count`.
inline std::function<void(const std::filesystem::path&, const std::filesystem::path&)> countingCopy(int& count) {
  return [&count](const std::filesystem::path& from, const std::filesystem::path& to) {
    ++count;
    files::copyRegularFile(from, to);
  };
}

// Moves the file's time on, as a later publish leaves it.
inline void touchLater(const std::filesystem::path& file) {
  std::filesystem::last_write_time(file, std::filesystem::last_write_time(file) + std::chrono::seconds(2));
}

}  // namespace vesperline::testing
