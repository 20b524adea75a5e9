/*
 * Splits angles into whole units, minutes and seconds for both right ascension, wrapped at 24
 * hours, and signed angles, capped in degrees.
 */
#include "astronomy/Coordinates.h"

#include <algorithm>
#include <cmath>

#include "astronomy/Angles.h"
#include "base/Saturate.h"

namespace vesperline {

Coordinates::Sexagesimal Coordinates::splitSexagesimal(double value, std::int32_t wrapAt,
                                                       std::optional<std::int32_t> cap) {
  std::int32_t whole = truncToInt32(value);
  const double m = (value - whole) * 60.0;
  std::int32_t minutes = truncToInt32(m);
  double seconds = (m - minutes) * 60.0;
  // Seconds carry before minutes so that one carry can feed the next: 23.9999999 h splits into 23,
  // 59, 59.99964, becomes 24, 0, 0 and wraps to 0 h.
  if (seconds >= 59.9995) {
    seconds = 0.0;
    if (minutes < INT32_MAX) minutes += 1;
  }
  if (minutes >= 60) {
    minutes = 0;
    if (whole < INT32_MAX) whole += 1;
  }
  if (cap) {
    whole = std::min(whole, *cap);
  } else if (wrapAt >= 1 && whole >= wrapAt) {
    whole -= wrapAt;
  }
  return {whole, minutes, seconds};
}

Coordinates::Hms Coordinates::raDegToHms(double raDeg) {
  const Sexagesimal s = splitSexagesimal(foldDeg(raDeg) / 15.0, 24);
  return {s.whole, s.minutes, s.seconds};
}

Coordinates::Dms Coordinates::angleDegToDms(double angleDeg, std::int32_t maxDegrees) {
  const Sexagesimal s = splitSexagesimal(std::fabs(angleDeg), -1, maxDegrees);
  // The sign is kept apart because the whole part cannot hold it: -0.5 gives negative, 0, 30, 0.
  return {std::signbit(angleDeg), s.whole, s.minutes, s.seconds};
}

Coordinates::Dms Coordinates::decDegToDms(double decDeg) { return angleDegToDms(decDeg, 90); }

}  // namespace vesperline
