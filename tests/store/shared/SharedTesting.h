#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "store/StoreTesting.h"
#include "store/shared/SharedStore.h"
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
inline constexpr std::int64_t kY2000Ms = 946684800000;

// A per-user folder and a data folder, with stores of one key on a manual clock.
struct SharedRig {
  TempDir home;
  TempDir data;
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(kY2000Ms);

  store::StoreKey key(const std::string& id = "Ab-1") const { return store::StoreKey(data.path(), id, "night", true); }

  std::unique_ptr<store::shared::SharedStore> store(const std::string& slug = "pc-a",
                                                    const std::string& kind = "config") const {
    return std::make_unique<store::shared::SharedStore>(key(), kind, store::StoreComputer(slug, "PC " + slug),
                                                        home.path(), store::shared::StoreOptions{.clock = clock});
  }
};

// Sets one store_meta value of a store file directly.
inline void setMeta(const std::filesystem::path& file, const std::string& key, const std::string& value) {
  auto c = store::Connection::open(file.string());
  auto s = c.prepare("UPDATE store_meta SET value = ? WHERE key = ?");
  s.bind(1, value);
  s.bind(2, key);
  s.run();
}

inline store::shared::Row record(const std::string& type, const std::string& payload) {
  return {{"type", type}, {"payload_json", payload}};
}

}  // namespace vesperline::testing
