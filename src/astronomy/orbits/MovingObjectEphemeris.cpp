/*
 * Solves where a moving object appears from the Earth and converts instants between UTC and
 * barycentric dates. The observer is fixed at the observation time while the object is stepped
 * back by the light time, and the resulting vectors feed both the sky position and the tail
 * geometry. The barycentric functions share one projection of the Earth's position on the target
 * direction, added one way and subtracted the other.
 */
#include "astronomy/orbits/MovingObjectEphemeris.h"

#include <cmath>

#include "astronomy/Angles.h"
#include "astronomy/TimeScales.h"
#include "astronomy/orbits/OrbitFrames.h"
#include "support/text/Iso8601.h"

namespace vesperline {

MovingObjectEphemeris::AstrometricGeometry MovingObjectEphemeris::astrometric(double jd, const Location* site) const {
  Vec3 observer = earth_->heliocentricEquatorialJ2000(jd);
  if (site != nullptr) observer = observer.plus(OrbitFrames::observerOffsetJ2000Au(*site, jd));
  Vec3 comet = TwoBodyPropagator::heliocentricEquatorial(elements_, jd);
  Vec3 rho = comet.minus(observer);
  double tau = 0.0;
  for (int i = 0; i < MAX_LIGHT_TIME_ITERATIONS; ++i) {
    const double next = rho.norm() / SPEED_OF_LIGHT_AU_PER_DAY;
    // Convergence is judged before tau is replaced, but the loop exits only after the object is
    // propagated again, so the returned vector, distance and light time belong together. At 1 AU
    // the first pass gives about 0.00578 d.
    const bool done = std::fabs(next - tau) < LIGHT_TIME_TOLERANCE_DAYS;
    tau = next;
    comet = TwoBodyPropagator::heliocentricEquatorial(elements_, jd - tau);
    rho = comet.minus(observer);
    if (done) break;
  }
  return AstrometricGeometry{comet, observer, AstrometricPosition{rho.raDeg(), rho.decDeg(), rho.norm(), tau}};
}

TailDirection MovingObjectEphemeris::tailDirectionOf(const AstrometricGeometry& g) {
  const Vec3 rho = g.comet.minus(g.observer);
  const Vec3 u = rho.scaled(1.0 / rho.norm());
  // Both axes have length cos Dec rather than 1; the common factor cancels inside atan2, so
  // neither is normalised.
  const Vec3 north{-u.x * u.z, -u.y * u.z, u.x * u.x + u.y * u.y};
  const Vec3 east{-u.y, u.x, 0.0};
  const double pa = foldDeg(std::atan2(east.dot(g.comet), north.dot(g.comet)) * RAD_TO_DEG);
  const Vec3 toSun = g.comet.scaled(-1.0);
  const Vec3 toObserver = g.observer.minus(g.comet);
  // The cross product's norm is never negative, which keeps the angle in 0..180, and atan2 stays
  // accurate near both ends, where acos would lose digits.
  const double phase = std::atan2(toSun.cross(toObserver).norm(), toSun.dot(toObserver)) * RAD_TO_DEG;
  return TailDirection{pa, phase};
}

Vec3 BarycentricTime::unitVector(double raDeg, double decDeg) {
  const double a = raDeg * DEG_TO_RAD;
  const double d = decDeg * DEG_TO_RAD;
  return Vec3{std::cos(d) * std::cos(a), std::cos(d) * std::sin(a), std::sin(d)};
}

double BarycentricTime::lightTimeAheadSec(double jdTt, double raDeg, double decDeg, const EarthEphemeris& earth) {
  return earth.heliocentricEquatorialJ2000(jdTt).dot(unitVector(raDeg, decDeg)) * AU_LIGHT_SEC;
}

double BarycentricTime::bjdTdbOf(double utcEpochSec, double raDeg, double decDeg, const EarthEphemeris& earth) {
  const double jdTt = TimeScales::jdTtFromUtcEpochSec(utcEpochSec);
  return jdTt + lightTimeAheadSec(jdTt, raDeg, decDeg, earth) / text::SECONDS_PER_DAY;
}

double BarycentricTime::utcEpochSecOf(double bjdTdb, double raDeg, double decDeg, const EarthEphemeris& earth) {
  // The delay is at most about 500 s, in which the Earth moves some 15000 km, or 0.05
  // light-seconds, so one evaluation is enough.
  const double jdTt = bjdTdb - lightTimeAheadSec(bjdTdb, raDeg, decDeg, earth) / text::SECONDS_PER_DAY;
  return TimeScales::utcEpochSecFromJdTt(jdTt);
}

}  // namespace vesperline
