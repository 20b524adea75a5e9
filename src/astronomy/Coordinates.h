#pragma once

#include <cstdint>
#include <optional>

#include "base/Doubles.h"

namespace vesperline {

// Sexagesimal splitting of right ascensions and declinations for sequence files.
namespace Coordinates {

// Hours (0..23), minutes (0..59) and seconds (0 <= s < 59.9995).
struct Hms {
  std::int32_t hours = 0;
  std::int32_t minutes = 0;
  double seconds = 0.0;
  friend bool operator==(const Hms& a, const Hms& b) {
    return a.hours == b.hours && a.minutes == b.minutes && sameDouble(a.seconds, b.seconds);
  }
};

// Sign (from the sign bit, so -0.0 is negative), whole degrees (never negative),
// minutes and seconds (0 <= s < 59.9995).
struct Dms {
  bool negative = false;
  std::int32_t degrees = 0;
  std::int32_t minutes = 0;
  double seconds = 0.0;
  friend bool operator==(const Dms& a, const Dms& b) {
    return a.negative == b.negative && a.degrees == b.degrees && a.minutes == b.minutes &&
           sameDouble(a.seconds, b.seconds);
  }
};

struct Sexagesimal {
  std::int32_t whole = 0;
  std::int32_t minutes = 0;
  double seconds = 0.0;
  friend bool operator==(const Sexagesimal& a, const Sexagesimal& b) {
    return a.whole == b.whole && a.minutes == b.minutes && sameDouble(a.seconds, b.seconds);
  }
};

// Splits a non-negative value into whole units, minutes and seconds. Truncations
// saturate (NaN gives 0). Seconds that would print as 60.000 (>= 59.9995) carry into
// the minutes and 60 minutes into the whole; then the whole is capped at `cap` when
// one is given, or else wrapped once by `wrapAt` when wrapAt >= 1 (24 h -> 0 h).
Sexagesimal splitSexagesimal(double value, std::int32_t wrapAt, std::optional<std::int32_t> cap = std::nullopt);

// RA in degrees (any value; reduced into [0, 360)) -> hours, minutes, seconds; 24 h wraps to 0.
Hms raDegToHms(double raDeg);

// An angle in degrees -> sign, degrees, minutes, seconds, degrees capped at maxDegrees.
Dms angleDegToDms(double angleDeg, std::int32_t maxDegrees);

// A declination -> angleDegToDms with the cap 90 (89.99999999 gives 90 0 0, not 91).
Dms decDegToDms(double decDeg);

}  // namespace Coordinates

}  // namespace vesperline
