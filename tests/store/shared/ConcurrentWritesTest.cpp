// Writers of one working copy in two threads and in two processes: every row lands, the
// clocks are unique and rise in commit order, and the generation counts the writes; a
// writer that cannot get the write lock in time fails whole.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "store/shared/SharedTesting.h"

namespace vesperline::store::shared {
namespace {

using testing::SharedRig;

constexpr int WRITES = 20;

// Each write records how many rows it found, which is its place in commit order: each
// write adds one row, and the working copy's write lock serialises the transactions.
void writeMany(SharedStore& store, const std::string& who) {
  for (int i = 0; i < WRITES; ++i) {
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
  EXPECT_EQ(testing::metaOf(file, "generation"), std::to_string(writes));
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
  expectOrdered(a->workingFile(), 2 * WRITES);
}

TEST(ConcurrentWrites, TwoProcesses) {
  SharedRig rig;
  // Each process names its rows by its own process id.
  EXPECT_TRUE(testing::inTwoProcesses([&] { writeMany(*rig.store("pc-a"), "p" + std::to_string(::getpid())); }));
  auto store = rig.store("pc-a");
  expectOrdered(store->workingFile(), 2 * WRITES);
}

// Another process's write lock held past the store's shortened wait: the write fails with
// SQLite's busy answer, leaves the file as it was, and goes through once the lock is gone.
TEST(ConcurrentWrites, AWriteLockHeldPastTheWaitFailsTheWriteCleanly) {
  SharedRig rig;
  StoreOptions options{.clock = rig.clock, .busyBudgetMs = 300, .busyTimeoutMs = 100};
  SharedStore store(rig.key(), "config", StoreComputer("pc-a", "A"), rig.home.path(), options);
  testing::putRow(store, "a");
  int held[2];
  int release[2];
  ASSERT_EQ(::pipe(held), 0);
  ASSERT_EQ(::pipe(release), 0);
  const pid_t holder = testing::startChild([&] {
    Connection c = SharedStore::open(store.workingFile());
    c.exec("BEGIN IMMEDIATE");
    char c1 = 0;
    if (::write(held[1], "h", 1) != 1 || ::read(release[0], &c1, 1) != 1) return 2;
    c.exec("ROLLBACK");
    c.close();
    return 0;
  });
  ::close(held[1]);
  ::close(release[0]);
  char c = 0;
  ASSERT_EQ(::read(held[0], &c, 1), 1);
  ::close(held[0]);
  const auto start = std::chrono::steady_clock::now();
  try {
    store.write(false, std::nullopt, [](SharedStore::Tx& tx) {
      tx.put("overhead_record", "b", testing::record("t", "{}"));
      tx.put("overhead_record", "c", testing::record("t", "{}"));
    });
    ADD_FAILURE() << "the write went through a held write lock";
  } catch (const SqliteError& e) {
    EXPECT_EQ(e.primaryCode(), 5) << e.what();
    EXPECT_NE(std::string(e.what()).find("database is locked"), std::string::npos) << e.what();
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_EQ(::write(release[1], "r", 1), 1);
  ::close(release[1]);
  ASSERT_EQ(testing::endOf(holder), 0);

  const auto file = store.workingFile();
  EXPECT_EQ(testing::queryColumn(file, "SELECT id FROM overhead_record ORDER BY id"), std::vector<std::string>{"a"});
  EXPECT_EQ(testing::metaOf(file, "generation"), "1");
  testing::putRow(store, "b");
  EXPECT_EQ(testing::queryColumn(file, "SELECT id FROM overhead_record ORDER BY id"),
            (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(testing::queryText(file, "PRAGMA integrity_check"), "ok");
}

}  // namespace
}  // namespace vesperline::store::shared
