#pragma once

#include <optional>
#include <utility>

#include "model/Site.h"
#include "base/Doubles.h"

namespace vesperline {

// A star's proper motion: pmRaMasYr along the local east direction (already
// multiplied by cos Dec), pmDecMasYr northward, both milliarcseconds per year, and the
// epoch of the catalogue position as a decimal year.
struct StellarMotion {
  double pmRaMasYr = 0.0;
  double pmDecMasYr = 0.0;
  double epochYear = 0.0;

  // The record when all three numbers are present and finite, else absent.
  static std::optional<StellarMotion> of(std::optional<double> pmRaMasYr, std::optional<double> pmDecMasYr,
                                         std::optional<double> epochYear);

  friend bool operator==(const StellarMotion& a, const StellarMotion& b) {
    return sameDouble(a.pmRaMasYr, b.pmRaMasYr) && sameDouble(a.pmDecMasYr, b.pmDecMasYr) &&
           sameDouble(a.epochYear, b.epochYear);
  }
};

namespace ProperMotion {

// The position at toEpochYear: linear motion in the tangent plane at the start
// position, renormalised onto the sphere (no parallax, radial velocity or perspective
// acceleration; cf. the space-motion treatment of Meeus 1998, ch. 21). Accuracy a few
// mas over decades for |pm| < 2"/yr. Works at the poles. RA in [0, 360).
SkyPosition propagate(double raDeg, double decDeg, const StellarMotion& motion, double toEpochYear);

}  // namespace ProperMotion

namespace SkyOffset {

// The point at separationArcsec from (raDeg, decDeg) in position angle
// positionAngleDeg (north through east): the exact spherical destination formula (the
// direct geodesic problem on the unit sphere; e.g. Smart, Textbook on Spherical
// Astronomy, ch. 1). A separation of exactly 0 returns the input untouched (no
// normalisation); otherwise RA in [0, 360).
SkyPosition applyOffset(double raDeg, double decDeg, double separationArcsec, double positionAngleDeg);

}  // namespace SkyOffset

}  // namespace vesperline
