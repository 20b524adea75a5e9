/*
 * Computes where a body stands on its orbit at a given date. Elements are checked on construction,
 * so the propagator takes q as positive and finite; conic() then selects the solver, whose result
 * gives in-plane coordinates that are turned onto the ecliptic and, on request, the equator.
 */
#include "astronomy/orbits/TwoBody.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

#include "astronomy/Angles.h"
#include "astronomy/Constants.h"
#include "astronomy/orbits/OrbitFrames.h"
#include "support/text/NumberText.h"

namespace vesperline {

namespace {
constexpr double TOLERANCE = 1e-15;
constexpr int MAX_ITER = 100;
constexpr double BARKER_FACTOR = 0.036491162454560966;  // 3 k / sqrt(2)
}  // namespace

OsculatingElements::OsculatingElements(const OrbitalElements& values) : values_(values) {
  const double q = values.perihelionAu;
  const double e = values.eccentricity;
  if (!(q > 0 && std::isfinite(q))) {
    throw std::invalid_argument("perihelion distance must be positive: " + text::formatDouble(q));
  }
  if (!(e >= 0 && std::isfinite(e))) {
    throw std::invalid_argument("eccentricity must be >= 0: " + text::formatDouble(e));
  }
  if (!std::isfinite(values.epochJdTdb) || !std::isfinite(values.perihelionJdTdb)) {
    throw std::invalid_argument("non-finite epoch or perihelion time");
  }
}

OsculatingElements OsculatingElements::fromMeanAnomaly(double epochJdTdb, double semiMajorAxisAu, double eccentricity,
                                                       double inclinationDeg, double ascendingNodeDeg,
                                                       double argPerihelionDeg, double meanAnomalyDeg) {
  // Negated so that NaN, which fails both comparisons, is refused as well.
  if (!(eccentricity >= 0 && eccentricity < 1)) {
    throw std::invalid_argument("fromMeanAnomaly needs an ellipse, e = " + text::formatDouble(eccentricity));
  }
  if (!(semiMajorAxisAu > 0)) {
    throw std::invalid_argument("semi-major axis must be positive: " + text::formatDouble(semiMajorAxisAu));
  }
  const double n = GAUSS_K / std::pow(semiMajorAxisAu, 1.5);
  // Counts back M / n days: with a = 1 and M = 90 degrees, 1.5708 / 0.0172021 puts perihelion
  // about 91.3 days before the epoch.
  const double perihelionJd = epochJdTdb - (meanAnomalyDeg * DEG_TO_RAD) / n;
  const double q = (1 - eccentricity) * semiMajorAxisAu;
  return OsculatingElements(epochJdTdb, q, eccentricity, inclinationDeg, ascendingNodeDeg, argPerihelionDeg,
                            perihelionJd);
}

Conic OsculatingElements::conic() const {
  // The band keeps q / |1 - e| bounded: at e = 1 - 1e-10 and q = 1 the semi-major axis would be
  // 1e10 AU, whereas the parabola needs q alone.
  if (values_.eccentricity < 1.0 - PARABOLIC_TOLERANCE) return Conic::ELLIPSE;
  if (values_.eccentricity > 1.0 + PARABOLIC_TOLERANCE) return Conic::HYPERBOLA;
  return Conic::PARABOLA;
}

double KeplerSolver::solveElliptic(double meanAnomalyRad, double e) {
  if (!(e >= 0 && e < 1)) throw std::invalid_argument("elliptic Kepler needs 0 <= e < 1, got " + text::formatDouble(e));
  // fmod keeps the sign of its argument, so one turn at most is left to fold: 350 degrees becomes
  // -10. The equation is odd in M, so 10 is solved and the sign put back on return.
  double m = std::fmod(meanAnomalyRad, TWO_PI);
  if (m > PI) m -= TWO_PI;
  if (m <= -PI) m += TWO_PI;
  const double sign = m < 0 ? -1.0 : 1.0;
  const double a = std::fabs(m);
  if (a == 0) return 0.0;
  double lo = 0.0;
  double hi = PI;
  double ecc = std::clamp(a + 0.85 * e, 0.0, PI);
  for (int i = 0; i < MAX_ITER; ++i) {
    const double f = ecc - e * std::sin(ecc) - a;
    if (f > 0) {
      hi = ecc;
    } else {
      lo = ecc;
    }
    const double newton = ecc - f / (1 - e * std::cos(ecc));
    // A Newton step that leaves the bracket, as it can where 1 - e cos E is nearly 0, gives way to
    // the midpoint, so the iterate stays between lo and hi.
    const double next = (lo < newton && newton < hi) ? newton : (lo + hi) / 2;
    if (std::fabs(next - ecc) <= TOLERANCE * std::max(1.0, std::fabs(ecc))) return sign * next;
    ecc = next;
  }
  return sign * ecc;
}

double KeplerSolver::solveHyperbolic(double meanAnomalyRad, double e) {
  if (!(e > 1)) throw std::invalid_argument("hyperbolic Kepler needs e > 1, got " + text::formatDouble(e));
  const double sign = meanAnomalyRad < 0 ? -1.0 : 1.0;
  const double a = std::fabs(meanAnomalyRad);
  if (a == 0) return 0.0;
  auto f = [&](double h) { return e * std::sinh(h) - h - a; };
  // A first guess at the upper end, doubled until f is no longer negative. With a = 10 and e = 2,
  // ln 11.8 = 2.47 gives f = -0.75, so hi becomes 4.94, where f is about 124.
  double hi = std::max(std::log(2 * a / e + 1.8), 1.0);
  // Doubling stops once sinh overflows: f is then infinite or NaN, not negative.
  while (f(hi) < 0) hi *= 2;
  double lo = 0.0;
  double h = hi;
  for (int i = 0; i < MAX_ITER; ++i) {
    const double fh = f(h);
    if (fh > 0) {
      hi = h;
    } else {
      lo = h;
    }
    const double newton = h - fh / (e * std::cosh(h) - 1);
    const double next = (lo < newton && newton < hi) ? newton : (lo + hi) / 2;
    if (std::fabs(next - h) <= TOLERANCE * std::max(1.0, std::fabs(h))) return sign * next;
    h = next;
  }
  return sign * h;
}

double KeplerSolver::solveBarker(double w) {
  if (w == 0) return 0.0;
  const double b = std::fabs(w);
  // With s = y - 1/y, s^3 + 3 s equals y^3 - 1/y^3, which is b for this y. For w = 4, y^3 = 2 +
  // sqrt(5), y = 1.618 and s = 1.
  const double y = std::cbrt(b / 2 + std::sqrt(b * b / 4 + 1));
  const double s = y - 1 / y;
  return w < 0 ? -s : s;
}

std::pair<double, double> TwoBodyPropagator::orbitalPlanePosition(const OsculatingElements& el, double jdTdb) {
  const double q = el.perihelionAu();
  const double e = el.eccentricity();
  const double dt = jdTdb - el.perihelionJdTdb();
  switch (el.conic()) {
    case Conic::ELLIPSE: {
      const double a = q / (1 - e);
      const double m = GAUSS_K * dt / std::pow(a, 1.5);
      const double ecc = KeplerSolver::solveElliptic(m, e);
      return {(std::cos(ecc) - e) * a, std::sin(ecc) * (std::sqrt(1 - e * e) * a)};
    }
    case Conic::HYPERBOLA: {
      const double a = q / (e - 1);
      const double m = GAUSS_K * dt / std::pow(a, 1.5);
      const double h = KeplerSolver::solveHyperbolic(m, e);
      return {(e - std::cosh(h)) * a, std::sinh(h) * (std::sqrt(e * e - 1) * a)};
    }
    case Conic::PARABOLA: {
      const double w = dt * BARKER_FACTOR / std::pow(q, 1.5);
      const double s = KeplerSolver::solveBarker(w);
      // For q = 1 and dt = 109.6 days, w is 4 and s is 1, a quarter turn past perihelion: (0, 2).
      return {(1 - s * s) * q, s * (2 * q)};
    }
  }
  return {std::nan(""), std::nan("")};
}

Vec3 TwoBodyPropagator::heliocentricEcliptic(const OsculatingElements& el, double jdTdb) {
  const auto [x, y] = orbitalPlanePosition(el, jdTdb);
  const double w = el.argPerihelionDeg() * DEG_TO_RAD;
  const double node = el.ascendingNodeDeg() * DEG_TO_RAD;
  const double inc = el.inclinationDeg() * DEG_TO_RAD;
  const double cw = std::cos(w), sw = std::sin(w), cn = std::cos(node), sn = std::sin(node), ci = std::cos(inc),
               si = std::sin(inc);
  // The rotation's third column is left out because the body has no coordinate off its orbital
  // plane. With inc = 0 this is a plain turn by node + w.
  return Vec3{(cn * cw - sn * sw * ci) * x + (-cn * sw - sn * cw * ci) * y,
              (sn * cw + cn * sw * ci) * x + (-sn * sw + cn * cw * ci) * y, (sw * si) * x + (cw * si) * y};
}

Vec3 TwoBodyPropagator::heliocentricEquatorial(const OsculatingElements& el, double jdTdb) {
  return OrbitFrames::eclipticToEquatorialJ2000(heliocentricEcliptic(el, jdTdb));
}

}  // namespace vesperline
