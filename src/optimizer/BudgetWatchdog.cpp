/*
 * Raises a shared stop flag from a background thread once a steady-clock deadline has passed. The
 * constructor starts the thread, which holds the mutex except while waiting; interrupt, also run
 * by the destructor, wakes and joins it.
 */
#include "optimizer/BudgetWatchdog.h"

#include <limits>

#include "geneloom/Log.h"

namespace vesperline::optimizer {

BudgetWatchdog::BudgetWatchdog(std::atomic<bool>& stopFlag, std::int64_t deadlineNanos)
    : stopFlag_(stopFlag), deadlineNanos_(deadlineNanos) {
  thread_ = std::thread([this] { run(); });
}

BudgetWatchdog::~BudgetWatchdog() { interrupt(); }

void BudgetWatchdog::interrupt() {
  {
    // Setting the flag under the mutex keeps the wake-up from falling between the thread's test of
    // it and its sleep.
    std::lock_guard<std::mutex> lock(mutex_);
    interrupted_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

std::int64_t BudgetWatchdog::steadyNanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::int64_t BudgetWatchdog::deadlineAfter(std::int64_t nowNanos, std::int64_t budgetSec) {
  constexpr std::int64_t MAX = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t MIN = std::numeric_limits<std::int64_t>::min();
  std::int64_t budgetNanos = 0;
  // The sign of the budget picks the limit, so a huge positive budget becomes a deadline that is
  // practically never reached.
  if (__builtin_mul_overflow(budgetSec, std::int64_t{1'000'000'000}, &budgetNanos)) return budgetSec > 0 ? MAX : MIN;
  std::int64_t deadline = 0;
  if (__builtin_add_overflow(nowNanos, budgetNanos, &deadline)) return budgetNanos > 0 ? MAX : MIN;
  return deadline;
}

void BudgetWatchdog::run() {
  geneloom::setCurrentThreadName(THREAD_NAME);
  std::unique_lock<std::mutex> lock(mutex_);
  while (!interrupted_) {
    if (steadyNanos() >= deadlineNanos_) stopFlag_.store(true);
    wake_.wait_for(lock, SLICE, [this] { return interrupted_; });
  }
}

}  // namespace vesperline::optimizer
