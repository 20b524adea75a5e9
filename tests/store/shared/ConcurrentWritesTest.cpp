// Writers of one working copy in two threads and in two processes: every row lands, the
// clocks are unique and rise in commit order, and the generation counts the writes.
#include <gtest/gtest.h>

#include <thread>

#include "store/shared/SharedTesting.h"

namespace vesperline::store::shared {
namespace {

using testing::SharedRig;

constexpr int kWrites = 20;

// Each write records how many rows it found, which is its place in commit order: each
// write adds one row, and the working copy's write lock serialises the transactions.
void writeMany(SharedStore& store, const std::string& who) {
  for (int i = 0; i < kWrites; ++i) {
    store.write(false, std::nullopt, [&](SharedStore::Tx& tx) {
      const auto place = tx.own("overhead_record").size();
      tx.put("overhead_record", who + "-" + std::to_string(i), testing::record(who, std::to_string(place)));
    });
  }
}

void expectOrdered(const std::filesystem::path& file, int writes) {
  const auto rows = testing::queryColumn(
      file, "SELECT payload_json || ' ' || updated_hlc FROM overhead_record ORDER BY CAST(payload_json AS INTEGER)");
  ASSERT_EQ(static_cast<int>(rows.size()), writes);
  std::int64_t previous = 0;
  for (int i = 0; i < writes; ++i) {
    const auto space = rows[i].find(' ');
    EXPECT_EQ(rows[i].substr(0, space), std::to_string(i)) << "two writes saw the same rows";
    const std::int64_t hlc = std::stoll(rows[i].substr(space + 1));
    EXPECT_GT(hlc, previous) << "clocks do not rise in commit order at " << i;
    previous = hlc;
  }
  EXPECT_EQ(testing::queryText(file, "SELECT value FROM store_meta WHERE key = 'generation'"), std::to_string(writes));
  EXPECT_EQ(testing::queryText(file, "SELECT value FROM store_meta WHERE key = 'hlc'"), std::to_string(previous));
  EXPECT_EQ(testing::queryText(file, "PRAGMA integrity_check"), "ok");
}

TEST(ConcurrentWrites, TwoThreads) {
  SharedRig rig;
  rig.clock->set(1700000000000);  // a clock that stands still: only the logical part moves
  auto a = rig.store("pc-a");
  auto b = rig.store("pc-a");
  std::thread ta([&] { writeMany(*a, "a"); });
  std::thread tb([&] { writeMany(*b, "b"); });
  ta.join();
  tb.join();
  expectOrdered(a->workingFile(), 2 * kWrites);
}

TEST(ConcurrentWrites, TwoProcesses) {
  SharedRig rig;
  // Each process names its rows by its own process id.
  EXPECT_TRUE(testing::inTwoProcesses([&] { writeMany(*rig.store("pc-a"), "p" + std::to_string(::getpid())); }));
  auto store = rig.store("pc-a");
  expectOrdered(store->workingFile(), 2 * kWrites);
}

}  // namespace
}  // namespace vesperline::store::shared
