#pragma once

#include <cstdint>

#include "base/Doubles.h"
#include "model/Site.h"
#include "support/text/Iso8601.h"

namespace vesperline {

// The sidereal rate: degrees of hour angle per second of time (360.98564736629 per day,
// 360 per sidereal day).
inline constexpr double SIDEREAL_DEG_PER_SEC = 360.98564736629 / text::SECONDS_PER_DAY;

// Altitude above the mathematical horizon (degrees, -90..90) and azimuth from north
// through east (degrees, 0..360).
struct AltAz {
  double altitudeDeg = 0.0;
  double azimuthDeg = 0.0;

  friend bool operator==(const AltAz& a, const AltAz& b) {
    return sameDouble(a.altitudeDeg, b.altitudeDeg) && sameDouble(a.azimuthDeg, b.azimuthDeg);
  }
};

// Where an RA/Dec stands on a site's sky at a UTC instant. The coordinates are used as
// given: no refraction, precession, nutation or aberration (a catalogue J2000 position
// is taken as of date, about 0.35 degrees off in 2025 - deliberate). UTC serves as
// UT1. Pure, allocation-free and safe from any thread; the hottest path of the planner.
namespace AltAzCalculator {

// Greenwich mean sidereal time in degrees, [0, 360], of a UTC epoch second: Meeus
// 1998, Astronomical Algorithms, eq. 12.4 (IAU 1982 GMST), with JD(UTC) as UT.
// Accuracy about 1e-6 degree against IAU 1982 with UT1 = UTC (|UT1 - UTC| < 0.9 s
// adds up to 0.004 degree).
double greenwichMeanSiderealDeg(std::int64_t epochSec);

// Altitude and azimuth of (raDeg, decDeg) seen from the site (its latitude and
// longitude, east positive) at the UTC epoch second: the hour-angle formulas of Meeus
// 1998, ch. 13 (eq. 13.5/13.6 in the north-based azimuth form), asin/acos arguments
// clamped to [-1, 1]. A star exactly north of the zenith gets azimuth 0, not 360.
AltAz compute(double raDeg, double decDeg, const Location& loc, std::int64_t epochSec);

// The altitude of compute, degrees.
double altitudeDeg(double raDeg, double decDeg, const Location& loc, std::int64_t epochSec);

// Local hour angle of the RA at the site and instant, degrees, [0, 360).
double hourAngleDeg(double raDeg, const Location& loc, std::int64_t epochSec);

// Local hour angle folded into [-180, 180): negative east of the meridian (before the
// upper culmination), positive west of it.
double signedHourAngleDeg(double raDeg, const Location& loc, std::int64_t epochSec);

}  // namespace AltAzCalculator

// AltAzCalculator::altitudeDeg of one fixed RA/Dec from one site at many instants, with
// the declination's and the latitude's sines and cosines taken once: the same bits.
class FixedAltitude {
 public:
  FixedAltitude() = default;
  FixedAltitude(double raDeg, double decDeg, const Location& loc);

  double altitudeDeg(std::int64_t epochSec) const;

 private:
  double raDeg_ = 0.0;
  double longitudeDeg_ = 0.0;
  double sinDecSinLat_ = 0.0;
  double cosDecCosLat_ = 0.0;
};

// Relative air mass of an altitude in degrees (apparent altitude; we feed the
// geometric one): Kasten and Young 1989, "Revised optical air mass tables and
// approximation formula", Applied Optics 28, 4735:
//   X = 1 / (cos z + 0.50572 (96.07995 - z)^-1.6364), z = 90 - altitude in degrees.
// Capped at 38.0 (the formula's horizon value) when the altitude is not above 0 (NaN
// included) or the zenith distance is 86 degrees or more. Accuracy better than 0.1 % below z = 86.
namespace AirmassCalculator {

double airmass(double altitudeDeg);

}  // namespace AirmassCalculator

}  // namespace vesperline
