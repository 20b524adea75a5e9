// Every SQLite step of a write into a working copy fails in turn (busy, I/O error, full
// disk, corruption; once or for good). Afterwards nothing has crashed, the working copy
// holds the rows of before or all of the write's rows and never a part, its meta values
// match its rows, and it passes SQLite's integrity check.
#include <gtest/gtest.h>

#include "store/shared/SharedTesting.h"

namespace vesperline::store::shared {
namespace {

using testing::queryText;
using testing::record;

struct Scenario {
  faults::Kind kind;
  bool persistent;
};

class SharedFaultInjection : public ::testing::TestWithParam<Scenario> {};

TEST_P(SharedFaultInjection, AWriteLandsWholeOrNotAtAll) {
  const Scenario scenario = GetParam();
  for (int nth = 1;; ++nth) {
    testing::SharedRig rig;
    std::int64_t fakeNanos = 0;
    StoreOptions options{.clock = rig.clock,
                         .busyTiming = BusyTiming{[&] { return fakeNanos; },
                                                  [&](std::int64_t ms) { fakeNanos += ms * 1'000'000; }}};
    SharedStore store(rig.key(), "config", StoreComputer("pc-a", "A"), rig.home.path(), options);
    store.write(false, std::nullopt, [](SharedStore::Tx& tx) { tx.put("overhead_record", "a", record("t", "{}")); });
    bool fired = false;
    {
      faults::Scoped armed(nth, scenario.kind, scenario.persistent);
      try {
        store.write(false, std::nullopt, [](SharedStore::Tx& tx) {
          tx.put("overhead_record", "b", record("t", "{}"));
          tx.put("overhead_record", "c", record("t", "{}"));
        });
      } catch (const SqliteError&) {
        // The failure reaches the caller; what matters is the file afterwards.
      }
      fired = faults::fired();
    }
    const auto file = store.workingFile();
    const std::string ids = queryText(file, "SELECT group_concat(id, ',') FROM (SELECT id FROM overhead_record ORDER BY id)");
    EXPECT_TRUE(ids == "a" || ids == "a,b,c") << "step " << nth << ": " << ids;
    EXPECT_EQ(queryText(file, "SELECT value FROM store_meta WHERE key = 'generation'"), ids == "a" ? "1" : "2")
        << "step " << nth;
    EXPECT_EQ(queryText(file, "SELECT value FROM store_meta WHERE key = 'hlc'"),
              queryText(file, "SELECT max(updated_hlc) FROM overhead_record"))
        << "step " << nth;
    EXPECT_EQ(queryText(file, "PRAGMA integrity_check"), "ok") << "step " << nth;
    if (!fired) {  // the write ran to its end before the nth step
      EXPECT_GT(nth, 10) << "the write took fewer SQLite steps than expected";
      break;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(EveryStep, SharedFaultInjection,
                         ::testing::Values(Scenario{faults::Kind::BUSY, false}, Scenario{faults::Kind::BUSY, true},
                                           Scenario{faults::Kind::IO_ERROR, false},
                                           Scenario{faults::Kind::IO_ERROR, true},
                                           Scenario{faults::Kind::DISK_FULL, false},
                                           Scenario{faults::Kind::CORRUPT, true}));

}  // namespace
}  // namespace vesperline::store::shared
