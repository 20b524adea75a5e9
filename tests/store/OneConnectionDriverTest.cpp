/*
 * Tests the busy-retry loop, the recognition of busy errors and the nested transactions of
 * OneConnectionDriver. The retry tests pass in a fake clock whose sleep moves its own time
 * forward, so ten seconds of waiting take no real time and the pauses can be checked exactly. The
 * driver tests use a real file and compare what the driver's connection sees with what a second
 * connection sees, which tells committed rows from uncommitted ones.
 */
#include "store/OneConnectionDriver.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "store/SqliteNative.h"
#include "store/StoreTesting.h"
#include "testing/TempDir.h"

namespace vesperline::store {
namespace {

// A clock that only moves when the retry loop sleeps (instant attempts).
struct FakeTiming {
  std::int64_t nowNs = 0;
  std::vector<std::int64_t> attemptsAtMs;
  BusyTiming timing() {
    // Both functions capture this object, so it must outlive the timing it hands out. Pauses
    // arrive in milliseconds and the clock counts nanoseconds.
    return BusyTiming{[this] { return nowNs; }, [this](std::int64_t ms) { nowNs += ms * 1'000'000; }};
  }
};

std::exception_ptr busy(int code = SQLITE_BUSY) { return std::make_exception_ptr(SqliteError(code, "busy")); }

TEST(RetryingBusy, AttemptsFollowTheDoublingPausesAndGiveUpBeforeTheDeadline) {
  FakeTiming fake;
  auto timing = fake.timing();
  EXPECT_THROW(retryingBusy(OPEN_BUSY_BUDGET_MS, timing,
                            [&]() -> int {
                              fake.attemptsAtMs.push_back(fake.nowNs / 1'000'000);
                              throw SqliteError(SQLITE_BUSY, "database is locked");
                            }),
               SqliteError);
  // Pauses of 5, 10, 20, 40 and 80 ms add up to 155; the next doubling is capped at 100 ms.
  const std::vector<std::int64_t> first = {0, 5, 15, 35, 75, 155, 255, 355, 455};
  // Stops the test here if there are too few attempts, because the range below reads nine
  // elements.
  ASSERT_GT(fake.attemptsAtMs.size(), first.size());
  EXPECT_EQ(std::vector<std::int64_t>(fake.attemptsAtMs.begin(), fake.attemptsAtMs.begin() + 9), first);
  // Then every 100 ms; the last attempt is the last one whose pause still ended by 10000 ms.
  EXPECT_EQ(fake.attemptsAtMs.back(), 9955);
  // The attempt at 9955 would be followed by one at 10055, past the budget, so the loop gives up
  // without that pause.
  EXPECT_LE(fake.nowNs, 10'000'000'000);
}

TEST(RetryingBusy, ReturnsOnTheFirstSuccessAndPassesOtherFailuresAtOnce) {
  FakeTiming fake;
  int calls = 0;
  EXPECT_EQ(retryingBusy(1000, fake.timing(),
                         [&] {
                           // An extended busy code is retried just like the plain one; the third
                           // call succeeds.
                           if (++calls < 3) throw SqliteError(SQLITE_BUSY_SNAPSHOT, "snapshot");
                           return 42;
                         }),
            42);
  EXPECT_EQ(calls, 3);
  calls = 0;
  EXPECT_THROW(retryingBusy(1000, fake.timing(),
                            [&]() -> int {
                              ++calls;
                              // A locked error is not a busy one, so it passes through after a
                              // single call.
                              throw SqliteError(SQLITE_LOCKED, "locked");
                            }),
               SqliteError);
  EXPECT_EQ(calls, 1);
}

// SQLite keeps the primary code in the low eight bits of an extended code: SQLITE_BUSY_SNAPSHOT is
// 517, and 517 & 255 is 5. The locked codes reduce to 6 and do not match, and neither does an
// exception that merely has "busy" as its text.
TEST(IsSqliteBusy, PrimaryCodeFiveOnTheCauseChainOnly) {
  EXPECT_TRUE(isSqliteBusy(busy(SQLITE_BUSY)));
  EXPECT_TRUE(isSqliteBusy(busy(SQLITE_BUSY_RECOVERY)));
  EXPECT_TRUE(isSqliteBusy(busy(SQLITE_BUSY_SNAPSHOT)));
  EXPECT_TRUE(isSqliteBusy(busy(SQLITE_BUSY_TIMEOUT)));
  EXPECT_FALSE(isSqliteBusy(busy(SQLITE_LOCKED)));
  EXPECT_FALSE(isSqliteBusy(busy(SQLITE_LOCKED_SHAREDCACHE)));
  EXPECT_FALSE(isSqliteBusy(std::make_exception_ptr(std::runtime_error("busy"))));
  // A busy error as the cause of a cause.
  std::exception_ptr wrapped;
  try {
    try {
      try {
        throw SqliteError(SQLITE_BUSY, "inner");
      } catch (...) {
        // throw_with_nested attaches the exception being handled, so it has to be called inside
        // the catch block. The result is a chain from outer through middle to inner.
        std::throw_with_nested(std::runtime_error("middle"));
      }
    } catch (...) {
      std::throw_with_nested(std::logic_error("outer"));
    }
  } catch (...) {
    wrapped = std::current_exception();
  }
  EXPECT_TRUE(isSqliteBusy(wrapped));
}

TEST(OpenRetryingBusy, ClosesEachFailedAttemptAndReturnsTheLastDriver) {
  testing::TempDir dir;
  FakeTiming fake;
  // The handles are kept just to be counted and compared; earlier ones must not be used.
  std::vector<sqlite3*> opened;
  int attempts = 0;
  auto [driver, value] = openRetryingBusy(
      [&] {
        auto c = Connection::open((dir / "a.db").string());
        opened.push_back(c.handle());
        return c;
      },
      [&](OneConnectionDriver&) {
        // A busy failure in the initialisation repeats the opening too, so two failures lead to
        // three connections.
        if (++attempts < 3) throw SqliteError(SQLITE_BUSY, "busy in init");
        return std::string("ready");
      },
      OPEN_BUSY_BUDGET_MS, fake.timing());
  EXPECT_EQ(value, "ready");
  EXPECT_EQ(opened.size(), 3u);
  EXPECT_EQ(driver->connection().handle(), opened.back());
  EXPECT_EQ(fake.nowNs, 15'000'000);  // paused 5 and 10 ms
  driver->close();
}

class DriverTest : public ::testing::Test {
 protected:
  DriverTest() : driver(Connection::open((dir / "d.db").string())) {
    driver.execute("CREATE TABLE t (v INTEGER NOT NULL)");
  }
  // Reads through the driver's own connection, so it would also see rows not yet committed.
  std::int64_t count() {
    return driver.executeQuery("SELECT count(*) FROM t", {}, [](Statement& s) {
      s.next();
      return *s.int64(0);
    });
  }
  // Commits by itself when no transaction is open and otherwise becomes part of the open one.
  void insert(std::int64_t v) {
    driver.execute("INSERT INTO t (v) VALUES (?)", [v](Statement& s) { s.bind(1, v); });
  }
  // Must come before the driver, whose initialiser already opens a file in this folder.
  testing::TempDir dir;
  OneConnectionDriver driver;
};

TEST_F(DriverTest, NestedTransactionsJoinAndOnlyTheOutermostCommits) {
  driver.transaction([&] {
    insert(1);
    driver.transaction([&] { insert(2); });
    // Still inside: a second connection cannot see the rows yet.
    EXPECT_EQ(testing::queryText(dir / "d.db", "SELECT count(*) FROM t"), "0");
  });
  EXPECT_EQ(count(), 2);
  EXPECT_EQ(testing::queryText(dir / "d.db", "SELECT count(*) FROM t"), "2");
}

// The inner call has no transaction of its own to undo, so its failure marks the outermost one for
// rollback. The outer body catches the error and ends normally, yet row 1 is gone as well as row
// 2.
TEST_F(DriverTest, ACaughtNestedFailureStillRollsTheOutermostBack) {
  driver.transaction([&] {
    insert(1);
    try {
      driver.transaction([&] {
        insert(2);
        throw std::runtime_error("nested");
      });
    } catch (const std::runtime_error&) {
    }
  });
  EXPECT_EQ(count(), 0);
  // The thread has no open transaction afterwards: a new one begins and commits.
  driver.transaction([&] { insert(3); });
  EXPECT_EQ(count(), 1);
}

TEST_F(DriverTest, ABodyFailurePassesOnAfterTheRollbackAndStatementsLeaveTheConnectionOpen) {
  EXPECT_THROW(driver.transaction([&]() -> int {
    insert(1);
    throw std::invalid_argument("no");
  }),
               std::invalid_argument);
  // Counting succeeds right after the failure, so the rollback has finished and the connection is
  // still open.
  EXPECT_EQ(count(), 0);
  insert(5);
  insert(6);  // the connection stays usable statement after statement
  EXPECT_EQ(count(), 2);
  // The body's return value is handed on to the caller after the commit.
  EXPECT_EQ(driver.transaction([] { return 7; }), 7);
}

}  // namespace
}  // namespace vesperline::store
