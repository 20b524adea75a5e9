/*
 * Keeps one process-wide clock behind a mutex and swaps it on request. Readers get a plain
 * reference that they use after the lock is released, so an install first puts the outgoing clock
 * in a list that is never emptied. A scoped clock is one install on construction and another, of
 * the saved clock, on destruction, so nested scopes must end in reverse order.
 */
#include "support/time/Clock.h"

#include <chrono>
#include <mutex>
#include <vector>

namespace vesperline {

namespace {

class SystemClock final : public Clock {
 public:
  text::Instant now() const override {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
    std::int64_t sec = ns / 1000000000;
    std::int64_t rem = ns % 1000000000;
    // Division truncates toward zero, so an instant before 1970 can leave a negative remainder: -1
    // ns gives sec 0 and rem -1, which becomes sec -1 and rem 999999999.
    if (rem < 0) {
      rem += 1000000000;
      --sec;
    }
    return {sec, static_cast<std::int32_t>(rem)};
  }
};

std::mutex& clockMutex() {
  static std::mutex m;
  return m;
}

std::shared_ptr<const Clock>& installed() {
  static std::shared_ptr<const Clock> c = std::make_shared<SystemClock>();
  return c;
}

// Every clock ever installed stays alive, so references handed out by clock() never dangle.
std::vector<std::shared_ptr<const Clock>>& retained() {
  static std::vector<std::shared_ptr<const Clock>> all;
  return all;
}

std::shared_ptr<const Clock> current() {
  std::lock_guard<std::mutex> lock(clockMutex());
  return installed();
}

}  // namespace

const Clock& clock() {
  std::lock_guard<std::mutex> lock(clockMutex());
  return *installed();
}

void installClock(std::shared_ptr<const Clock> c) {
  std::lock_guard<std::mutex> lock(clockMutex());
  retained().push_back(installed());
  installed() = c ? std::move(c) : std::make_shared<SystemClock>();
}

ScopedClock::ScopedClock(std::shared_ptr<const Clock> c) : previous_(current()) { installClock(std::move(c)); }

ScopedClock::~ScopedClock() { installClock(previous_); }

}  // namespace vesperline
