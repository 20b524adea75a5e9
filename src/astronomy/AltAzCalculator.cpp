/*
 * Converts a sky position, a site and a UTC second into hour angle, altitude and azimuth, and an
 * altitude into air mass. Every position goes through the same chain: sidereal time at Greenwich,
 * plus longitude, minus right ascension, gives the hour angle, which one shared formula turns into
 * altitude. Angles enter and leave in degrees, while the trigonometry works in radians.
 */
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

double hourAngleAt(double raDeg, double longitudeDeg, std::int64_t epochSec) {
  // Each step is folded back into one turn. With Greenwich at 350, longitude 20 east and right
  // ascension 30, the local time is 370, folded to 10, and the hour angle is -20, folded to 340.
  const double gmst = foldDeg(gmstUnfoldedDeg(epochSec));
  const double lst = foldDeg(gmst + longitudeDeg);
  return foldDeg(lst - raDeg);
}

double hourAngleAt(double raDeg, const Location& loc, std::int64_t epochSec) {
  return hourAngleAt(raDeg, loc.longitudeDeg, epochSec);
}

// The altitude in radians from the hour angle and sin(dec) sin(lat), cos(dec) cos(lat);
// `compute`, `altitudeDeg` and FixedAltitude share it so all give the same bits.
double altitudeRadFrom(double h, double sinDecSinLat, double cosDecCosLat) {
  // Rounding can carry the sum slightly past 1 for a star at the zenith, and asin would then
  // return NaN.
  return std::asin(std::clamp(sinDecSinLat + cosDecCosLat * std::cos(h), -1.0, 1.0));
}

// The altitude in radians.
double altitudeRad(double h, double dec, double lat) {
  return altitudeRadFrom(h, std::sin(dec) * std::sin(lat), std::cos(dec) * std::cos(lat));
}

}  // namespace

double AltAzCalculator::greenwichMeanSiderealDeg(std::int64_t epochSec) { return foldDeg(gmstUnfoldedDeg(epochSec)); }

AltAz AltAzCalculator::compute(double raDeg, double decDeg, const Location& loc, std::int64_t epochSec) {
  const double h = hourAngleAt(raDeg, loc, epochSec) * DEG_TO_RAD;
  const double dec = decDeg * DEG_TO_RAD;
  const double lat = loc.latitudeDeg * DEG_TO_RAD;
  const double alt = altitudeRad(h, dec, lat);
  const double cosAz =
      std::clamp((std::sin(dec) - std::sin(alt) * std::sin(lat)) / (std::cos(alt) * std::cos(lat)), -1.0, 1.0);
  double az = std::acos(cosAz);
  // acos only covers 0 to 180 degrees, the eastern half. A positive sine of the hour angle means
  // the star is west of the meridian, so the angle is mirrored: 90 becomes 270.
  if (std::sin(h) > 0) az = TWO_PI - az;
  return AltAz{alt * RAD_TO_DEG, az * RAD_TO_DEG};
}

double AltAzCalculator::altitudeDeg(double raDeg, double decDeg, const Location& loc, std::int64_t epochSec) {
  // Without the azimuth: this runs for every new imaging slot of every simulated night.
  const double h = hourAngleAt(raDeg, loc, epochSec) * DEG_TO_RAD;
  return altitudeRad(h, decDeg * DEG_TO_RAD, loc.latitudeDeg * DEG_TO_RAD) * RAD_TO_DEG;
}

FixedAltitude::FixedAltitude(double raDeg, double decDeg, const Location& loc)
    : raDeg_(raDeg), longitudeDeg_(loc.longitudeDeg) {
  const double dec = decDeg * DEG_TO_RAD;
  const double lat = loc.latitudeDeg * DEG_TO_RAD;
  // These products must match those in altitudeRad, operand for operand, or the two paths could
  // differ in the last bits.
  sinDecSinLat_ = std::sin(dec) * std::sin(lat);
  cosDecCosLat_ = std::cos(dec) * std::cos(lat);
}

double FixedAltitude::altitudeDeg(std::int64_t epochSec) const {
  const double h = hourAngleAt(raDeg_, longitudeDeg_, epochSec) * DEG_TO_RAD;
  return altitudeRadFrom(h, sinDecSinLat_, cosDecCosLat_) * RAD_TO_DEG;
}

double AltAzCalculator::hourAngleDeg(double raDeg, const Location& loc, std::int64_t epochSec) {
  return hourAngleAt(raDeg, loc, epochSec);
}

double AltAzCalculator::signedHourAngleDeg(double raDeg, const Location& loc, std::int64_t epochSec) {
  // Shifting by half a turn before folding moves the jump to 180: 350 becomes 530, folds to 170
  // and gives -10, while exactly 180 gives -180.
  return foldDeg(hourAngleAt(raDeg, loc, epochSec) + 180.0) - 180.0;
}

double AirmassCalculator::airmass(double altitudeDeg) {
  if (!(altitudeDeg > 0)) return 38.0;  // NaN included: no altitude is no better than the horizon
  const double z = 90.0 - altitudeDeg;
  if (z >= 86.0) return 38.0;
  // Here z is below 86, so the base of the power stays above 10 and the result is real. At
  // altitude 30, z is 60 and the air mass about 1.994.
  return 1.0 / (std::cos(z * DEG_TO_RAD) + 0.50572 * std::pow(96.07995 - z, -1.6364));
}

}  // namespace vesperline
