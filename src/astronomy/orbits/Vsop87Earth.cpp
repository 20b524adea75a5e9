/*
 * Evaluates the Earth's position from trigonometric series: the date becomes tau, each ecliptic
 * coordinate is summed at that tau, and a fixed matrix turns the result to the equator.
 */
#include "astronomy/orbits/Vsop87Earth.h"

#include <cmath>

#include "astronomy/Constants.h"

namespace vesperline {

const Vsop87Earth& Vsop87Earth::instance() {
  static const Vsop87Earth earth;
  return earth;
}

double Vsop87Earth::sum(const Vsop87Series& series, double tau) {
  double acc = 0.0;
  for (std::size_t k = series.size(); k-- > 0;) {
    double s = 0.0;
    for (const Vsop87Term& term : series[k]) s += term.a * std::cos(term.b + term.c * tau);
    // From sums s0, s1 and s2 this builds s0 + tau (s1 + tau s2), without computing powers of tau.
    acc = acc * tau + s;
  }
  return acc;
}

Vec3 Vsop87Earth::heliocentricEclipticJ2000(double jdTdb) {
  const double tau = (jdTdb - J2000_JD) / DAYS_PER_JULIAN_MILLENNIUM;
  return Vec3{sum(seriesX(), tau), sum(seriesY(), tau), sum(seriesZ(), tau)};
}

Vec3 Vsop87Earth::heliocentricEquatorialJ2000(double jdTdb) const {
  const Vec3 e = heliocentricEclipticJ2000(jdTdb);
  return Vec3{e.x + 4.4036e-07 * e.y - 1.90919e-07 * e.z, -4.79966e-07 * e.x + 0.917482137087 * e.y - 0.397776982902 * e.z,
              0.397776982902 * e.y + 0.917482137087 * e.z};
}

}  // namespace vesperline
