#include "astronomy/ApparentPlace.h"

#include <cmath>

#include "astronomy/Angles.h"
#include "astronomy/Constants.h"
#include "astronomy/TimeScales.h"
#include "astronomy/orbits/OrbitFrames.h"
#include "astronomy/orbits/Vec3.h"

namespace vesperline {

namespace {

Vec3 unitOf(double raDeg, double decDeg) {
  const double a = raDeg * DEG_TO_RAD;
  const double d = decDeg * DEG_TO_RAD;
  return Vec3{std::cos(d) * std::cos(a), std::cos(d) * std::sin(a), std::sin(d)};
}

SkyPosition positionOf(const Vec3& v) { return SkyPosition{foldDegBelow360(v.raDeg()), v.decDeg()}; }

// The Earth's orbital velocity over the speed of light on the true equator of date: in
// the ecliptic of date k (sin L - e sin p, -(cos L - e cos p), 0), L the Sun's true
// longitude, e the orbit's eccentricity and p the longitude of its perihelion (Meeus
// 1998, eqs. 23.3, 25.2-25.4; the form whose displacement is eq. 23.3's), turned by the
// true obliquity.
Vec3 earthVelocityOverC(double jdTt) {
  const double t = julianCenturiesSinceJ2000(jdTt);
  const double l0 = 280.46646 + 36000.76983 * t + 0.0003032 * t * t;
  const double m = (357.52911 + 35999.05029 * t - 0.0001537 * t * t) * DEG_TO_RAD;
  const double c = (1.914602 - 0.004817 * t - 0.000014 * t * t) * std::sin(m) +
                   (0.019993 - 0.000101 * t) * std::sin(2 * m) + 0.000289 * std::sin(3 * m);
  const double sunLongitude = (l0 + c) * DEG_TO_RAD;
  const double e = 0.016708634 - 0.000042037 * t - 0.0000001267 * t * t;
  const double perihelion = (102.93735 + 1.71946 * t + 0.00046 * t * t) * DEG_TO_RAD;
  const double k = ABERRATION_CONSTANT_ARCSEC * OrbitFrames::ARCSEC_RAD;
  const Vec3 ecliptic{k * (std::sin(sunLongitude) - e * std::sin(perihelion)),
                      -k * (std::cos(sunLongitude) - e * std::cos(perihelion)), 0.0};
  const double eps = OrbitFrames::meanObliquityDeg(jdTt) * DEG_TO_RAD +
                     OrbitFrames::nutationArcsec(jdTt).second * OrbitFrames::ARCSEC_RAD;
  return Mat3::r1(-eps).times(ecliptic);
}

// The direction u moved by the velocity v (over c), to first order: u + v - (u.v) u,
// normalised.
Vec3 aberrate(const Vec3& u, double jdTt) {
  const Vec3 v = earthVelocityOverC(jdTt);
  const Vec3 moved = u.plus(v).minus(u.scaled(u.dot(v)));
  return moved.scaled(1.0 / moved.norm());
}

}  // namespace

SkyPosition ApparentPlace::aberrated(const SkyPosition& trueOfDate, double jdTt) {
  return positionOf(aberrate(unitOf(trueOfDate.raDeg, trueOfDate.decDeg), jdTt));
}

SkyPosition ApparentPlace::ofDate(double raDeg, double decDeg, double jdTt) {
  const Mat3 toTrue = OrbitFrames::nutationMatrix(jdTt).times(OrbitFrames::precessionJ2000ToDate(jdTt));
  return positionOf(aberrate(toTrue.times(unitOf(raDeg, decDeg)), jdTt));
}

double ApparentPlace::altitudeDeg(double raDeg, double decDeg, const Location& site, std::int64_t epochSec) {
  const double jdTt = TimeScales::jdTtFromUtcEpochSec(static_cast<double>(epochSec));
  const SkyPosition apparent = ofDate(raDeg, decDeg, jdTt);
  const double hourAngle = (OrbitFrames::apparentSiderealDeg(jdTt) + site.longitudeDeg - apparent.raDeg) * DEG_TO_RAD;
  const double lat = site.latitudeDeg * DEG_TO_RAD;
  const double dec = apparent.decDeg * DEG_TO_RAD;
  const double s = std::sin(lat) * std::sin(dec) + std::cos(lat) * std::cos(dec) * std::cos(hourAngle);
  return std::asin(std::fmax(-1.0, std::fmin(1.0, s))) * RAD_TO_DEG;
}

}  // namespace vesperline
