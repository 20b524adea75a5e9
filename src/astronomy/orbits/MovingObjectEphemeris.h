#pragma once

#include "astronomy/orbits/TwoBody.h"
#include "astronomy/orbits/Vec3.h"
#include "astronomy/orbits/Vsop87Earth.h"
#include "model/Site.h"
#include "base/Doubles.h"

namespace vesperline {

// What an observer sees of a comet or asteroid: astrometric RA/Dec (degrees, equator
// and equinox of J2000), distance (AU) at the emission time and the light time (days).
struct AstrometricPosition {
  double raDeg = 0.0;
  double decDeg = 0.0;
  double distanceAu = 0.0;
  double lightTimeDays = 0.0;

  friend bool operator==(const AstrometricPosition& a, const AstrometricPosition& b) {
    return sameDouble(a.raDeg, b.raDeg) && sameDouble(a.decDeg, b.decDeg) && sameDouble(a.distanceAu, b.distanceAu) &&
           sameDouble(a.lightTimeDays, b.lightTimeDays);
  }
};

// The direction of a comet's anti-solar tail on the sky: position angle from north
// through east (degrees, [0, 360)) and the Sun-object-observer phase angle (0..180).
struct TailDirection {
  double positionAngleDeg = 0.0;
  double phaseAngleDeg = 0.0;

  // The tail points nearly along the line of sight: phase below 5 or above 175 degrees.
  bool alongLineOfSight() const { return phaseAngleDeg < 5.0 || phaseAngleDeg > 175.0; }

  friend bool operator==(const TailDirection& a, const TailDirection& b) {
    return sameDouble(a.positionAngleDeg, b.positionAngleDeg) && sameDouble(a.phaseAngleDeg, b.phaseAngleDeg);
  }
};

// The light-time corrected ephemeris of one comet or asteroid on two-body motion
// (Meeus 1998, Astronomical Algorithms, ch. 33, with the Earth from VSOP87A and the
// site from WGS84). Astrometric: no aberration, light deflection or precession to date.
// Accuracy: the two-body model itself (perturbations grow with the distance from the
// osculation epoch) plus about 1" from the truncated Earth series. Immutable; any thread.
// jd is a Julian date the elements and the Earth take as TDB and the site as TT;
// callers pass JD(TT).
class MovingObjectEphemeris {
 public:
  static constexpr double LIGHT_TIME_TOLERANCE_DAYS = 1e-9;
  static constexpr int MAX_LIGHT_TIME_ITERATIONS = 8;

  struct AstrometricGeometry {
    Vec3 comet;     // heliocentric, AU, at the emission time, equatorial J2000
    Vec3 observer;  // heliocentric, AU, at the observation time, equatorial J2000
    AstrometricPosition position;
  };

  explicit MovingObjectEphemeris(OsculatingElements elements, const EarthEphemeris& earth = Vsop87Earth::instance())
      : elements_(elements), earth_(&earth) {}

  const OsculatingElements& elements() const { return elements_; }
  const EarthEphemeris& earth() const { return *earth_; }

  // Seen from the Earth's centre (site null) or from the site: at most eight light-time
  // iterations (tolerance 1e-9 d), the position always re-evaluated at the last light
  // time, so at most nine propagations.
  AstrometricGeometry astrometric(double jd, const Location* site) const;
  AstrometricGeometry astrometric(double jd) const { return astrometric(jd, nullptr); }
  AstrometricGeometry astrometric(double jd, const Location& site) const { return astrometric(jd, &site); }

  // The position seen from the site.
  AstrometricPosition topocentric(double jd, const Location& site) const { return astrometric(jd, &site).position; }

  // The tail direction: position angle of the heliocentric radius vector at the object
  // and the phase angle, seen from the site or (null) the Earth's centre.
  TailDirection tailPositionAngleDeg(double jd, const Location* site) const {
    return tailDirectionOf(astrometric(jd, site));
  }
  // The same from a geometry already solved, for callers that also want the position.
  static TailDirection tailDirectionOf(const AstrometricGeometry& g);

 private:
  OsculatingElements elements_;
  const EarthEphemeris* earth_;
};

// Barycentric Julian dates for transit timing: TT plus the Roemer delay with the
// Earth's heliocentric position standing in for its barycentric one and TDB = TT. This
// is in effect HJD(TT): within about 8 s of a rigorous BJD(TDB) (Eastman et al. 2010,
// PASP 122, 935, sec. 2). Pure.
namespace BarycentricTime {

inline constexpr double AU_LIGHT_SEC = 499.004783836;

// (cos dec cos ra, cos dec sin ra, sin dec).
Vec3 unitVector(double raDeg, double decDeg);

// The Roemer delay in seconds: (Earth . direction) x 499.004783836 s/AU; positive when
// the Earth is on the target's side of the Sun.
double lightTimeAheadSec(double jdTt, double raDeg, double decDeg, const EarthEphemeris& earth);

// BJD for a UTC instant (epoch seconds, fractions allowed) from a target direction
// (J2000 degrees).
double bjdTdbOf(double utcEpochSec, double raDeg, double decDeg,
                const EarthEphemeris& earth = Vsop87Earth::instance());

// The inverse: the delay evaluated once at the barycentric date itself, so the round
// trip is good to the change of the delay over the delay (well under a second).
double utcEpochSecOf(double bjdTdb, double raDeg, double decDeg,
                     const EarthEphemeris& earth = Vsop87Earth::instance());

}  // namespace BarycentricTime

}  // namespace vesperline
