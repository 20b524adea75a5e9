#pragma once

#include <cstdint>
#include <memory>

#include "support/text/Iso8601.h"

namespace vesperline {

// The one source of "now". Tests and reproducible runs install a fixed clock.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual text::Instant now() const = 0;
};

class FixedClock final : public Clock {
 public:
  explicit FixedClock(text::Instant at) : at_(at) {}
  explicit FixedClock(std::int64_t epochSecond) : at_{epochSecond, 0} {}
  text::Instant now() const override { return at_; }

 private:
  text::Instant at_;
};

// The clock in use (the system clock unless one was installed).
const Clock& clock();
// Installs a clock for the whole process; nullptr restores the system clock.
void installClock(std::shared_ptr<const Clock> c);

inline std::int64_t nowEpochSec() { return clock().now().epochSecond; }

// Installs a clock for the lifetime of the object (tests).
class ScopedClock {
 public:
  explicit ScopedClock(std::shared_ptr<const Clock> c);
  ~ScopedClock();
  ScopedClock(const ScopedClock&) = delete;
  ScopedClock& operator=(const ScopedClock&) = delete;

 private:
  std::shared_ptr<const Clock> previous_;
};

}  // namespace vesperline
