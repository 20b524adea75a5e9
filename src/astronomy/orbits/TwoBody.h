#pragma once

#include <cstddef>
#include <functional>
#include <tuple>
#include <utility>

#include "astronomy/Constants.h"
#include "astronomy/orbits/Vec3.h"
#include "base/Fields.h"

namespace vesperline {

// Gaussian gravitational constant, radians per day for a = 1 AU (IAU 1976).
inline constexpr double GAUSS_K = 0.01720209895;
// Half-width of the band of eccentricities around 1 treated as parabolic.
inline constexpr double PARABOLIC_TOLERANCE = 1e-9;
// The speed of light in AU per day (IAU 2012 astronomical unit).
inline constexpr double SPEED_OF_LIGHT_AU_PER_DAY = 173.1446326846693;
// Obliquity of the ecliptic at J2000, degrees: 84381.448" (IAU 1976).
inline constexpr double OBLIQUITY_J2000_DEG = 84381.448 / ARCSEC_PER_DEG;

enum class Conic { ELLIPSE, PARABOLA, HYPERBOLA };

// The seven heliocentric osculating elements of a comet or asteroid as given, unchecked:
// ecliptic and equinox of J2000; distances in AU, times Julian dates on the TDB scale,
// angles in degrees.
struct OrbitalElements {
  double epochJdTdb = 0.0;
  double perihelionAu = 0.0;
  double eccentricity = 0.0;
  double inclinationDeg = 0.0;
  double ascendingNodeDeg = 0.0;
  double argPerihelionDeg = 0.0;
  double perihelionJdTdb = 0.0;

  // Every field, once: equality and hash follow (bit for bit).
  auto fields() const {
    return std::tie(epochJdTdb, perihelionAu, eccentricity, inclinationDeg, ascendingNodeDeg, argPerihelionDeg,
                    perihelionJdTdb);
  }
  friend bool operator==(const OrbitalElements& a, const OrbitalElements& b) {
    return sameFields(a.fields(), b.fields());
  }
};

// Orbital elements an orbit can be computed from.
class OsculatingElements {
 public:
  // Refuses, in this order: a perihelion distance that is not positive and finite
  // ("perihelion distance must be positive: q"), an eccentricity that is negative or not
  // finite ("eccentricity must be >= 0: e"), a non-finite epoch or perihelion time
  // ("non-finite epoch or perihelion time"). The angles are not checked.
  explicit OsculatingElements(const OrbitalElements& values);
  OsculatingElements(double epochJdTdb, double perihelionAu, double eccentricity, double inclinationDeg,
                     double ascendingNodeDeg, double argPerihelionDeg, double perihelionJdTdb)
      : OsculatingElements(OrbitalElements{epochJdTdb, perihelionAu, eccentricity, inclinationDeg, ascendingNodeDeg,
                                           argPerihelionDeg, perihelionJdTdb}) {}

  // Elliptic elements from the semi-major axis (AU) and the mean anomaly at the epoch
  // (degrees, used as given, not reduced): T = epoch - M / n with n = k / a^1.5,
  // q = (1 - e) a. Refuses e outside [0, 1) ("fromMeanAnomaly needs an ellipse, e = e")
  // and then a <= 0 ("semi-major axis must be positive: a"); the constructor's checks
  // follow.
  static OsculatingElements fromMeanAnomaly(double epochJdTdb, double semiMajorAxisAu, double eccentricity,
                                            double inclinationDeg, double ascendingNodeDeg, double argPerihelionDeg,
                                            double meanAnomalyDeg);

  const OrbitalElements& values() const { return values_; }
  double epochJdTdb() const { return values_.epochJdTdb; }
  double perihelionAu() const { return values_.perihelionAu; }
  double eccentricity() const { return values_.eccentricity; }
  double inclinationDeg() const { return values_.inclinationDeg; }
  double ascendingNodeDeg() const { return values_.ascendingNodeDeg; }
  double argPerihelionDeg() const { return values_.argPerihelionDeg; }
  double perihelionJdTdb() const { return values_.perihelionJdTdb; }

  // ELLIPSE below 1 - 1e-9, HYPERBOLA above 1 + 1e-9, PARABOLA within (both ends).
  Conic conic() const;

  friend bool operator==(const OsculatingElements& a, const OsculatingElements& b) { return a.values_ == b.values_; }

 private:
  OrbitalElements values_;
};

// Kepler's equation for the three conics (Danby 1988, Fundamentals of Celestial
// Mechanics, ch. 6; Meeus 1998, ch. 30 and 34). Never report non-convergence: after
// 100 steps they return the last iterate; non-finite input gives NaN.
namespace KeplerSolver {

// Eccentric anomaly E in (-pi, pi] with E - e sin E = M: bracketed Newton with a
// bisection fallback, relative tolerance 1e-15. Refuses e outside [0, 1)
// ("elliptic Kepler needs 0 <= e < 1, got e").
double solveElliptic(double meanAnomalyRad, double e);

// Hyperbolic anomaly H with e sinh H - H = M, the same scheme on a doubled bracket.
// Refuses e <= 1 ("hyperbolic Kepler needs e > 1, got e").
double solveHyperbolic(double meanAnomalyRad, double e);

// s = tan(nu / 2) with s^3 + 3 s = w: the closed form of Barker's equation (Meeus 1998,
// ch. 34, solved in closed form).
double solveBarker(double w);

}  // namespace KeplerSolver

// Two-body positions about the Sun; nothing cached.
namespace TwoBodyPropagator {

// (x, y) in AU in the orbital plane at jdTdb: x toward perihelion, y 90 degrees ahead.
// Inside the parabolic band the exact eccentricity is not used.
std::pair<double, double> orbitalPlanePosition(const OsculatingElements& el, double jdTdb);

// Heliocentric position, AU, ecliptic and equinox of J2000 (Meeus 1998, ch. 33).
Vec3 heliocentricEcliptic(const OsculatingElements& el, double jdTdb);

// The same on the equator and equinox of J2000.
Vec3 heliocentricEquatorial(const OsculatingElements& el, double jdTdb);

}  // namespace TwoBodyPropagator

}  // namespace vesperline

template <>
struct std::hash<vesperline::OrbitalElements> {
  std::size_t operator()(const vesperline::OrbitalElements& e) const noexcept { return vesperline::hashFields(e.fields()); }
};
