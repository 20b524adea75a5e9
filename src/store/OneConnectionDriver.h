#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>

#include "store/Fallback.h"
#include "store/Sqlite.h"

namespace vesperline::store {

// The SQL driver over exactly one SQLite connection, opened for one use of a store and
// closed at its end. Every transaction is a write transaction from its first statement
// ("BEGIN IMMEDIATE"); a transaction begun on a thread that already has one open on this
// driver joins it, and only the outermost one commits or rolls back.
class OneConnectionDriver {
 public:
  explicit OneConnectionDriver(Connection connection);
  OneConnectionDriver(const OneConnectionDriver&) = delete;
  OneConnectionDriver& operator=(const OneConnectionDriver&) = delete;

  Connection& connection() { return connection_; }
  // Closes the connection; the driver is unusable afterwards. Throws SqliteError.
  void close();

  using Binder = std::function<void(Statement&)>;

  // Prepares, binds, runs and closes one statement; answers the rows it changed.
  std::int64_t execute(std::string_view sql, const Binder& bind = {});

  // Prepares, binds and runs one statement and hands the mapper the cursor over its
  // rows; the statement is closed after the mapper returns.
  template <class Mapper>
  auto executeQuery(std::string_view sql, const Binder& bind, Mapper&& mapper) {
    Statement s = connection_.prepare(sql);
    if (bind) bind(s);
    return mapper(s);
  }

  // Runs `body` inside a transaction (nested transactions join the open one). A failure
  // of the body rolls the outermost transaction back and passes on; so does a nested
  // body's failure that an outer body caught.
  template <class Body>
  auto transaction(Body&& body) -> std::invoke_result_t<Body> {
    using R = std::invoke_result_t<Body>;
    const bool outermost = enter();
    if (!outermost) {
      struct Leave {
        OneConnectionDriver* driver;
        ~Leave() { driver->leaveNested(); }
      } leave{this};
      try {
        return body();
      } catch (...) {
        markFailed();
        throw;
      }
    }
    try {
      beginTransaction();
    } catch (...) {
      leaveOutermost();
      throw;
    }
    if constexpr (std::is_void_v<R>) {
      try {
        body();
      } catch (...) {
        endOutermost(false);
        throw;
      }
      endOutermost(true);
    } else {
      std::optional<R> result;
      try {
        result.emplace(body());
      } catch (...) {
        endOutermost(false);
        throw;
      }
      endOutermost(true);
      return std::move(*result);
    }
  }

  // The transaction statements, each a one-off statement closed after use.
  void beginTransaction();
  void endTransaction();
  void rollbackTransaction();

 private:
  struct ThreadTransaction {
    int depth = 0;
    bool failed = false;
  };
  bool enter();  // true when this is the thread's outermost transaction
  void markFailed();
  void leaveNested();
  void leaveOutermost();
  // Commits (when `ok` and no nested body failed) or rolls back, then forgets the
  // thread's transaction. A failing COMMIT is followed by a ROLLBACK and passes on.
  void endOutermost(bool ok);

  Connection connection_;
  std::mutex mutex_;
  std::map<std::thread::id, ThreadTransaction> transactions_;
};

// The time budget of openRetryingBusy, in milliseconds.
inline constexpr std::int64_t OPEN_BUSY_BUDGET_MS = 10000;

// The clock and the pause of the busy retries; tests pass their own.
struct BusyTiming {
  std::function<std::int64_t()> nanoTime;          // monotonic, nanoseconds
  std::function<void(std::int64_t)> sleepMillis;   // pause the calling thread
};

// The system's monotonic clock and a real sleep, unless a process-wide replacement was
// installed (tests that drive a store through many injected busy failures).
BusyTiming defaultBusyTiming();
void installBusyTiming(std::optional<BusyTiming> timing);

// Whether the failure, or any cause on its chain, is SQLite's busy answer: primary
// result code 5, extended codes (261, 517, 773) included; SQLITE_LOCKED (6) is not.
bool isSqliteBusy(const std::exception_ptr& failure);

// Runs `op`, repeating it while it fails busy: pauses of 5, 10, 20, 40, 80, then 100 ms,
// no random part; a pause that would end after the deadline is not started and the busy
// failure passes on. Any other failure passes on at once.
template <class Op>
auto retryingBusy(std::int64_t budgetMs, const BusyTiming& timing, Op&& op) -> std::invoke_result_t<Op> {
  const std::int64_t deadline = timing.nanoTime() + budgetMs * 1'000'000;
  std::int64_t pause = 5;
  for (;;) {
    try {
      return op();
    } catch (...) {
      if (!isSqliteBusy(std::current_exception())) throw;
      if (timing.nanoTime() + pause * 1'000'000 > deadline) throw;
    }
    timing.sleepMillis(pause);
    pause = std::min<std::int64_t>(pause * 2, 100);
  }
}

// Opens a connection and prepares it within the busy budget: each attempt opens a new
// connection, wraps it in a driver and runs `init` on it; a failing `init` closes that
// driver before its failure goes on (or the attempt is repeated when it was busy). The
// caller owns the returned driver and must close it.
template <class Open, class Init>
auto openRetryingBusy(Open&& open, Init&& init, std::int64_t budgetMs = OPEN_BUSY_BUDGET_MS,
                      const BusyTiming& timing = defaultBusyTiming()) {
  using Value = std::invoke_result_t<Init, OneConnectionDriver&>;
  return retryingBusy(budgetMs, timing, [&]() {
    auto driver = std::make_unique<OneConnectionDriver>(open());
    try {
      Value value = init(*driver);
      return std::pair<std::unique_ptr<OneConnectionDriver>, Value>(std::move(driver), std::move(value));
    } catch (...) {
      bestEffort([&] { driver->close(); });
      throw;
    }
  });
}

}  // namespace vesperline::store
