#include "astronomy/AltAzCalculator.h"

#include <algorithm>
#include <cmath>

#include "astronomy/Angles.h"
#include "astronomy/EarthOrientation.h"
#include "astronomy/TimeScales.h"

namespace vesperline {

namespace {

double gmstUnfoldedDeg(std::int64_t epochSec) {
  return EarthOrientation::greenwichMeanSiderealDeg(JulianDate::fromEpochSec(epochSec));
}

double hourAngleAt(double raDeg, const Location& loc, std::int64_t epochSec) {
  const double gmst = foldDeg(gmstUnfoldedDeg(epochSec));
  const double lst = foldDeg(gmst + loc.longitude);
  return foldDeg(lst - raDeg);
}

// The altitude in radians; `compute` and `altitudeDeg` share it so both give the same bits.
double altitudeRad(double h, double dec, double lat) {
  const double sinAlt =
      std::clamp(std::sin(dec) * std::sin(lat) + std::cos(dec) * std::cos(lat) * std::cos(h), -1.0, 1.0);
  return std::asin(sinAlt);
}

}  // namespace

double AltAzCalculator::greenwichMeanSiderealDeg(std::int64_t epochSec) { return foldDeg(gmstUnfoldedDeg(epochSec)); }

AltAz AltAzCalculator::compute(double raDeg, double decDeg, const Location& loc, std::int64_t epochSec) {
  const double h = hourAngleAt(raDeg, loc, epochSec) * DEG_TO_RAD;
  const double dec = decDeg * DEG_TO_RAD;
  const double lat = loc.latitude * DEG_TO_RAD;
  const double alt = altitudeRad(h, dec, lat);
  const double cosAz =
      std::clamp((std::sin(dec) - std::sin(alt) * std::sin(lat)) / (std::cos(alt) * std::cos(lat)), -1.0, 1.0);
  double az = std::acos(cosAz);
  if (std::sin(h) > 0) az = TWO_PI - az;
  return AltAz{alt * RAD_TO_DEG, az * RAD_TO_DEG};
}

double AltAzCalculator::altitudeDeg(double raDeg, double decDeg, const Location& loc, std::int64_t epochSec) {
  // Without the azimuth: this runs for every new imaging slot of every simulated night.
  const double h = hourAngleAt(raDeg, loc, epochSec) * DEG_TO_RAD;
  return altitudeRad(h, decDeg * DEG_TO_RAD, loc.latitude * DEG_TO_RAD) * RAD_TO_DEG;
}

double AltAzCalculator::hourAngleDeg(double raDeg, const Location& loc, std::int64_t epochSec) {
  return hourAngleAt(raDeg, loc, epochSec);
}

double AltAzCalculator::signedHourAngleDeg(double raDeg, const Location& loc, std::int64_t epochSec) {
  return foldDeg(hourAngleAt(raDeg, loc, epochSec) + 180.0) - 180.0;
}

double AirmassCalculator::airmass(double altitudeDeg) {
  if (!(altitudeDeg > 0)) return 38.0;  // NaN included: no altitude is no better than the horizon
  const double z = 90.0 - altitudeDeg;
  if (z >= 86.0) return 38.0;
  return 1.0 / (std::cos(z * DEG_TO_RAD) + 0.50572 * std::pow(96.07995 - z, -1.6364));
}

}  // namespace vesperline
