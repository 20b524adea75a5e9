/*
 * Runs statements on one connection and tracks open transactions per thread. The transaction
 * template calls enter() first; the outermost level begins and later ends through endOutermost,
 * while nested levels just count and flag failures. The busy helpers supply the clock and the
 * error test for the retry loop that opens connections.
 */
#include "store/OneConnectionDriver.h"

#include <chrono>

#include "support/failures/Failures.h"

namespace vesperline::store {

OneConnectionDriver::OneConnectionDriver(Connection connection) : connection_(std::move(connection)) {}

void OneConnectionDriver::close() { connection_.close(); }

std::int64_t OneConnectionDriver::execute(std::string_view sql, const Binder& bind) {
  Statement s = connection_.prepare(sql);
  // An empty std::function throws when called, so statements without parameters skip binding.
  if (bind) bind(s);
  return s.run();
}

// IMMEDIATE takes the write lock up front, so a busy database fails here, before the body has run.
void OneConnectionDriver::beginTransaction() { connection_.exec("BEGIN IMMEDIATE"); }
void OneConnectionDriver::endTransaction() { connection_.exec("COMMIT"); }
void OneConnectionDriver::rollbackTransaction() { connection_.exec("ROLLBACK"); }

bool OneConnectionDriver::enter() {
  std::lock_guard lock(mutex_);
  // The first call on a thread creates an entry at depth 0 and raises it to 1, the outermost
  // level; a nested call reaches 2 and answers false.
  ThreadTransaction& t = transactions_[std::this_thread::get_id()];
  return ++t.depth == 1;
}

void OneConnectionDriver::markFailed() {
  std::lock_guard lock(mutex_);
  transactions_[std::this_thread::get_id()].failed = true;
}

void OneConnectionDriver::leaveNested() {
  std::lock_guard lock(mutex_);
  --transactions_[std::this_thread::get_id()].depth;
}

void OneConnectionDriver::leaveOutermost() {
  std::lock_guard lock(mutex_);
  // Erasing the entry also drops the failed flag, so the thread's next transaction does not
  // inherit it.
  transactions_.erase(std::this_thread::get_id());
}

void OneConnectionDriver::endOutermost(bool ok) {
  bool failed = false;
  {
    std::lock_guard lock(mutex_);
    failed = transactions_[std::this_thread::get_id()].failed;
  }
  // The thread has no open transaction again however the end goes.
  struct Leave {
    OneConnectionDriver* driver;
    ~Leave() { driver->leaveOutermost(); }
  } leave{this};
  if (ok && !failed) {
    try {
      endTransaction();
      return;
    } catch (...) {
      // A failed COMMIT can leave the transaction open; end it before passing on.
      bestEffort([&] { rollbackTransaction(); });
      throw;
    }
  }
  if (ok) {
    // A nested body failed but the outer one returned normally. Nothing is committed, and a
    // failing ROLLBACK may pass on because no earlier failure is under way.
    rollbackTransaction();
    return;
  }
  // The body's failure is what the caller must see, not a failing ROLLBACK.
  bestEffort([&] { rollbackTransaction(); });
}

namespace {

std::mutex timingMutex;
std::optional<BusyTiming> installedTiming;

}  // namespace

BusyTiming defaultBusyTiming() {
  {
    std::lock_guard lock(timingMutex);
    if (installedTiming) return *installedTiming;
  }
  return BusyTiming{
      [] {
        return static_cast<std::int64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                             std::chrono::steady_clock::now().time_since_epoch())
                                             .count());
      },
      [](std::int64_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }};
}

void installBusyTiming(std::optional<BusyTiming> timing) {
  std::lock_guard lock(timingMutex);
  // Affects later calls of defaultBusyTiming; a retry loop already running keeps the copy it was
  // given.
  installedTiming = std::move(timing);
}

bool isSqliteBusy(const std::exception_ptr& failure) {
  return failures::anyInChain(failure, [](const std::exception_ptr& e) {
    try {
      std::rethrow_exception(e);
    } catch (const SqliteError& s) {
      return s.primaryCode() == 5;
    } catch (...) {
      return false;
    }
  });
}

}  // namespace vesperline::store
