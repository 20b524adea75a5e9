/*
 * Builds the rotations that take an Earth-fixed site to the J2000 equator. Nutation and mean
 * obliquity feed both the sidereal angle and the nutation matrix, so the two must use the same
 * series to stay consistent. The site vector is first turned by sidereal time into the true frame
 * of date, then taken back through nutation and precession.
 */
#include "astronomy/orbits/OrbitFrames.h"

#include <cmath>

#include "astronomy/Angles.h"
#include "astronomy/Constants.h"
#include "astronomy/EarthOrientation.h"
#include "support/text/Iso8601.h"

namespace vesperline {

namespace {
double centuries(double jdTt) { return julianCenturiesSinceJ2000(jdTt); }
}  // namespace

Vec3 OrbitFrames::eclipticToEquatorialJ2000(const Vec3& v) {
  // Cosine and sine of the fixed J2000 obliquity; x is unchanged because both frames share the
  // equinox direction.
  constexpr double c = 0.9174820620691818;
  constexpr double s = 0.3977771559319137;
  return Vec3{v.x, c * v.y - s * v.z, s * v.y + c * v.z};
}

std::pair<double, double> OrbitFrames::nutationArcsec(double jdTt) {
  const double t = centuries(jdTt);
  const double om = (125.04452 - 1934.136261 * t) * DEG_TO_RAD;
  const double l = (280.4665 + 36000.7698 * t) * DEG_TO_RAD;
  const double lp = (218.3165 + 481267.8813 * t) * DEG_TO_RAD;
  // The terms are in arcseconds while their arguments are in radians. At t = 0 they sum to about
  // -14.0 in longitude.
  const double dpsi = -17.20 * std::sin(om) - 1.32 * std::sin(2 * l) - 0.23 * std::sin(2 * lp) + 0.21 * std::sin(2 * om);
  const double deps = 9.20 * std::cos(om) + 0.57 * std::cos(2 * l) + 0.10 * std::cos(2 * lp) - 0.09 * std::cos(2 * om);
  return {dpsi, deps};
}

double OrbitFrames::meanObliquityDeg(double jdTt) {
  const double t = centuries(jdTt);
  return (84381.448 - 46.815 * t - 0.00059 * t * t + 0.001813 * t * t * t) / ARCSEC_PER_DEG;
}

double OrbitFrames::jdUtFromTt(double jdTt) { return jdTt - TT_MINUS_UTC_SEC / text::SECONDS_PER_DAY; }

double OrbitFrames::apparentSiderealDeg(double jdTt) {
  const double dpsi = nutationArcsec(jdTt).first;
  const double r = foldDeg(EarthOrientation::greenwichMeanSiderealDeg(jdUtFromTt(jdTt)));
  const double eps = meanObliquityDeg(jdTt) * DEG_TO_RAD;
  const double a = r + (dpsi / ARCSEC_PER_DEG) * std::cos(eps);
  // The correction can push the folded angle out of range: 0.001 - 0.0036 gives -0.0026, which
  // wraps to 359.9974.
  return std::fmod(std::fmod(a, 360.0) + 360.0, 360.0);
}

Mat3 OrbitFrames::precessionJ2000ToDate(double jdTt) {
  const double t = centuries(jdTt);
  const double zeta = (2306.2181 * t + 0.30188 * t * t + 0.017998 * t * t * t) * ARCSEC_RAD;
  const double z = (2306.2181 * t + 1.09468 * t * t + 0.018203 * t * t * t) * ARCSEC_RAD;
  const double theta = (2004.3109 * t - 0.42665 * t * t - 0.041833 * t * t * t) * ARCSEC_RAD;
  // The rightmost rotation acts first, so the order matters. At t = 0 all three angles vanish and
  // the result is the identity.
  return Mat3::r3(-z).times(Mat3::r2(theta)).times(Mat3::r3(-zeta));
}

Mat3 OrbitFrames::nutationMatrix(double jdTt) {
  const double eps0 = meanObliquityDeg(jdTt) * DEG_TO_RAD;
  const auto [dpsi, deps] = nutationArcsec(jdTt);
  const double eps = eps0 + deps * ARCSEC_RAD;
  // Turns from the mean equator to the ecliptic, shifts the equinox along it, then returns with
  // the true obliquity, which is why the two outer angles differ.
  return Mat3::r1(-eps).times(Mat3::r3(-dpsi * ARCSEC_RAD)).times(Mat3::r1(eps0));
}

Vec3 OrbitFrames::observerOffsetJ2000Au(const Location& site, double jdTt) {
  constexpr double e2 = WGS84_FLATTENING * (2 - WGS84_FLATTENING);
  const double phi = site.latitudeDeg * DEG_TO_RAD;
  const double lambda = site.longitudeDeg * DEG_TO_RAD;
  const double h = site.elevationMeters;
  const double sinPhi = std::sin(phi);
  // Radius of curvature in the prime vertical. The factor 1 - e2 on the z axis below accounts for
  // the flattening: at sea level a pole lies about 6356752 m from the centre, the equator 6378137
  // m.
  const double n = WGS84_A_METERS / std::sqrt(1 - e2 * sinPhi * sinPhi);
  const Vec3 fixed{(n + h) * std::cos(phi) * std::cos(lambda), (n + h) * std::cos(phi) * std::sin(lambda),
                   (n * (1 - e2) + h) * sinPhi};
  const double theta = apparentSiderealDeg(jdTt) * DEG_TO_RAD;
  Vec3 v = Mat3::r3(-theta).times(fixed);
  // A rotation's transpose is its inverse, so these two steps undo nutation and then precession,
  // the reverse of the order in which they lead from J2000 to date.
  v = nutationMatrix(jdTt).transpose().times(v);
  v = precessionJ2000ToDate(jdTt).transpose().times(v);
  // Metres to AU, the reciprocal of AU_METERS; an equatorial site comes out about 4.26e-5 AU from
  // the centre.
  return v.scaled(6.684587122268445e-12);
}

}  // namespace vesperline
