#pragma once

#include <cstdint>

// The two readings of "now" a planning command takes once, at its front end. Whenever a
// reproducible run pins the time they are different instants, so each travels as a type
// of its own: an epoch second does not become either, nor one the other, without being
// named.
namespace vesperline::loader {

// The instant the run plans for: a reproducible run's pinned second, else the clock's.
// It settles the night by the clock, --night-date's test and what of tonight is left.
struct RunInstant {
  std::int64_t epochSec = 0;

  friend bool operator==(const RunInstant&, const RunInstant&) = default;
};

// The computer's clock as the front end read it: it dates what happens now whatever a
// reproducible run pins (the forecast's fetch, a stale cache's age, the forecast
// history's row).
struct ClockReading {
  std::int64_t epochSec = 0;

  friend bool operator==(const ClockReading&, const ClockReading&) = default;
};

}  // namespace vesperline::loader
