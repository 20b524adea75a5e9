#pragma once

#include <array>
#include <span>

#include "astronomy/orbits/Vec3.h"

namespace vesperline {

// The Earth's heliocentric position, replaceable behind this interface.
class EarthEphemeris {
 public:
  virtual ~EarthEphemeris() = default;
  // AU, equator and equinox of J2000, at a Julian date on the TDB scale.
  virtual Vec3 heliocentricEquatorialJ2000(double jdTdb) const = 0;
};

// One VSOP87 term A cos(B + C tau).
struct Vsop87Term {
  double a;  // AU (per Julian millennium^k)
  double b;  // radians
  double c;  // radians per Julian millennium
};

// The terms of one coordinate, indexed by the power k of tau (0, 1, 2).
using Vsop87Series = std::array<std::span<const Vsop87Term>, 3>;

// The Earth from the VSOP87A solution (Bretagnon & Francou 1988, A&A 202, 309:
// heliocentric rectangular coordinates, ecliptic and equinox J2000), truncated to the
// terms of amplitude >= 2e-8 AU (tau^0), 2e-7 (tau^1) and 3.5e-6 (tau^2), powers 3 and
// above dropped: 219/21/3 terms in X, 218/21/3 in Y, 39/4/2 in Z. Rotated to the FK5
// equator of J2000 with the VSOP-to-FK5 matrix of the same paper. Accuracy about 1e-6
// AU (0.2") over 1900-2100 against the full series. Stateless.
class Vsop87Earth final : public EarthEphemeris {
 public:
  static const Vsop87Earth& instance();

  Vec3 heliocentricEquatorialJ2000(double jdTdb) const override;

  // The VSOP87A ecliptic X, Y, Z (AU, ecliptic and equinox J2000) before the rotation.
  static Vec3 heliocentricEclipticJ2000(double jdTdb);

  // One coordinate's value at tau (Julian millennia of TDB from J2000): Horner's scheme
  // over the powers, highest first, each power's terms summed in table order.
  static double sum(const Vsop87Series& series, double tau);

  static const Vsop87Series& seriesX();
  static const Vsop87Series& seriesY();
  static const Vsop87Series& seriesZ();
};

}  // namespace vesperline
