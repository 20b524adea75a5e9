#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

namespace vesperline::optimizer {

// The wall-clock budget of a genetic search: a thread named "vesperline-ga-budget" that
// sleeps in 100 ms slices until the deadline and then raises the stop flag. It keeps
// raising it every 100 ms until it is interrupted, so a stop that the search clears when
// it starts (a budget already spent by then) is not lost. Interrupting ends it at once.
class BudgetWatchdog {
 public:
  static constexpr const char* THREAD_NAME = "vesperline-ga-budget";
  static constexpr std::chrono::nanoseconds SLICE = std::chrono::milliseconds(100);

  // Starts the thread. `deadlineNanos` is a reading of steadyNanos().
  BudgetWatchdog(std::atomic<bool>& stopFlag, std::int64_t deadlineNanos);
  // Interrupts and joins.
  ~BudgetWatchdog();
  BudgetWatchdog(const BudgetWatchdog&) = delete;
  BudgetWatchdog& operator=(const BudgetWatchdog&) = delete;

  // Ends the thread without raising the flag again, and waits for it. Idempotent.
  void interrupt();

  // The monotonic clock in nanoseconds.
  static std::int64_t steadyNanos();
  // now + budgetSec x 1e9, saturated at the limits of 64 bits instead of wrapping.
  static std::int64_t deadlineAfter(std::int64_t nowNanos, std::int64_t budgetSec);

 private:
  void run();

  std::atomic<bool>& stopFlag_;
  const std::int64_t deadlineNanos_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool interrupted_ = false;
  std::thread thread_;
};

}  // namespace vesperline::optimizer
