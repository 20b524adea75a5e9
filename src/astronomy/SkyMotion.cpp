/*
 * Moves a position over the sphere in two independent ways. Proper motion steps a unit vector
 * along the local east and north axes and reads the new angles off it, while an offset solves the
 * spherical triangle for a separation and position angle. Both clamp the sine before asin, so
 * rounding just past 1 cannot produce NaN.
 */
#include "astronomy/SkyMotion.h"

#include <algorithm>
#include <cmath>

#include "astronomy/Angles.h"
#include "astronomy/Constants.h"

namespace vesperline {

namespace {
constexpr double MAS_TO_RAD = 4.8481368110953594e-09;
}

std::optional<StellarMotion> StellarMotion::of(std::optional<double> pmRaMasYr, std::optional<double> pmDecMasYr,
                                               std::optional<double> epochYear) {
  if (!pmRaMasYr || !pmDecMasYr || !epochYear) return std::nullopt;
  if (!std::isfinite(*pmRaMasYr) || !std::isfinite(*pmDecMasYr) || !std::isfinite(*epochYear)) return std::nullopt;
  return StellarMotion{*pmRaMasYr, *pmDecMasYr, *epochYear};
}

SkyPosition ProperMotion::propagate(double raDeg, double decDeg, const StellarMotion& motion, double toEpochYear) {
  const double dt = toEpochYear - motion.epochYear;
  // The rate already contains cos Dec, so nothing here divides by it and the poles need no special
  // case. For example, 1000 mas/yr over 20 years gives about 9.7e-5 rad.
  const double e = MAS_TO_RAD * motion.pmRaMasYr * dt;
  const double n = motion.pmDecMasYr * MAS_TO_RAD * dt;
  const double a = raDeg * DEG_TO_RAD;
  const double d = decDeg * DEG_TO_RAD;
  const double x = std::cos(d) * std::cos(a) - e * std::sin(a) - n * std::sin(d) * std::cos(a);
  const double y = std::cos(d) * std::sin(a) + e * std::cos(a) - n * std::sin(d) * std::sin(a);
  const double z = std::sin(d) + n * std::cos(d);
  const double r = std::sqrt(x * x + y * y + z * z);
  double ra = std::atan2(y, x) * RAD_TO_DEG;
  // atan2 can return -10, which becomes 350. A tiny negative value can round to exactly 360 here,
  // and the next test turns that into 0.
  if (ra < 0) ra += 360.0;
  if (ra >= 360.0) ra -= 360.0;
  const double dec = std::asin(std::clamp(z / r, -1.0, 1.0)) * RAD_TO_DEG;
  return SkyPosition{ra, dec};
}

SkyPosition SkyOffset::applyOffset(double raDeg, double decDeg, double separationArcsec, double positionAngleDeg) {
  if (separationArcsec == 0.0) return SkyPosition{raDeg, decDeg};
  const double d = separationArcsec / ARCSEC_PER_DEG * DEG_TO_RAD;
  const double theta = positionAngleDeg * DEG_TO_RAD;
  const double d1 = decDeg * DEG_TO_RAD;
  const double s = std::clamp(std::sin(d1) * std::cos(d) + std::cos(d1) * std::sin(d) * std::cos(theta), -1.0, 1.0);
  const double d2 = std::asin(s);
  const double dAlpha = std::atan2(std::sin(theta) * std::sin(d) * std::cos(d1), std::cos(d) - s * std::sin(d1));
  return SkyPosition{foldDegBelow360((raDeg * DEG_TO_RAD + dAlpha) * RAD_TO_DEG), d2 * RAD_TO_DEG};
}

}  // namespace vesperline
