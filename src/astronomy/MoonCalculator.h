#pragma once

#include <cstdint>

#include "astronomy/Constants.h"
#include "model/Site.h"

namespace vesperline {

// Ecliptic longitude and latitude of date, degrees.
struct EclipticDeg {
  double lonDeg = 0.0;
  double latDeg = 0.0;
};

// The Moon for Moon avoidance: position, altitude, separation, phase and age. Pure,
// allocation-free; called per bin from the optimiser's worker threads.
namespace MoonCalculator {

// Mean synodic month, days.
inline constexpr double LUNATION_DAYS = vesperline::LUNATION_DAYS;

// The Moon's geocentric ecliptic longitude and latitude of date at a Julian date:
// Meeus 1998, Astronomical Algorithms, ch. 47, cut to the first ten longitude and seven
// latitude terms of tables 47.A/B, without the eccentricity factor E, the additive
// terms A1-A3 and the T^2 terms. Accuracy about 0.2 degree in longitude and 0.1 in
// latitude (the full series gives 10").
EclipticDeg moonEclipticDeg(double jd);

// Ecliptic of date -> RA/Dec of date with the mean obliquity 23.4392911 - 0.013004167 T
// (Meeus 1998, eq. 13.3/13.4; no nutation). RA in [0, 360).
SkyPosition eclipticToEquatorial(double lonDeg, double latDeg, double jd);

// The Moon's geocentric RA/Dec of date at a UTC epoch second (JD(UTC) as the time
// argument; no parallax: topocentric positions differ by up to 1 degree).
SkyPosition moonRaDec(std::int64_t epochSec);

// The Moon's geocentric altitude at the site, degrees (no parallax or refraction).
double altitudeDeg(const Location& loc, std::int64_t epochSec);

// Great-circle distance, degrees in [0, 180], between (raDeg, decDeg) and the Moon;
// the cosine is clamped, so the Moon's own position gives exactly 0.
double angularSeparationDeg(double raDeg, double decDeg, std::int64_t epochSec);
// The same from the Moon's moonRaDec, for callers that measure many targets at one
// instant and place the Moon once.
double angularSeparationDeg(double raDeg, double decDeg, const SkyPosition& moon);

// The illuminated fraction of the disc, 0..1, from the phase angle of Meeus 1998,
// eq. 48.4 (six terms) and eq. 48.1. Accuracy about 0.003.
double illuminatedFraction(std::int64_t epochSec);

// Days since new Moon, [0, 29.53059): the mean lunation counted from the new Moon of
// JD 2451549.729 (2000 January 6, 05:30 TT). Up to a day from the true age (the real
// lunation varies); Meeus 1998, ch. 49 gives the mean period.
double moonAgeDays(std::int64_t epochSec);

// The same for a Julian date.
double moonAgeDaysAtJd(double jd);

// Sky brightening by the Moon at a target, 0..1: illumination x (altitude above the
// horizon / 90) x ((cos separation + 1) / 2)^2; 0 with the Moon at or below -5 degrees
// or below the horizon. An index for ranking, not a photometric model.
double moonBrightening(double illumination, double moonAltDeg, double separationDeg);

}  // namespace MoonCalculator

// A Lorentzian in the Moon's age centred on full Moon: its height (separation, degrees)
// and width (days).
struct LorentzianParams {
  double distanceDeg = 0.0;
  double widthDays = 0.0;
};

// The Moon-avoidance settings this calculator reads: required separation at full Moon
// (degrees), Lorentzian width (days), relaxation (degrees of separation given up per
// degree the Moon stands below maxAltDeg; 0 = none) and the altitude band (degrees).
struct MoonAvoidanceParams {
  double separationDeg = 0.0;
  double widthDays = 0.0;
  std::int32_t relaxScale = 0;
  double minAltDeg = 0.0;
  double maxAltDeg = 0.0;
};

// The separation from the Moon a filter needs: a Lorentzian in the Moon's age,
// r = d / (1 + ((0.5 - age / lunation) / (w / lunation))^2), highest at full Moon.
namespace MoonAvoidanceCalculator {

// Height and width after the low-Moon relaxation: unchanged when relaxScale is 0 or the
// Moon stands at or above maxAltDeg; otherwise distance = relaxScale x (alt - maxAlt) +
// separation and width = f x width, f the Moon's fraction of the way from minAlt to
// maxAlt clamped to [0, 1].
LorentzianParams effectiveParams(const MoonAvoidanceParams& profile, double moonAltDeg);

// The required separation in degrees, never negative; the width is floored at 1e-6
// lunations, so a zero width leaves a requirement only at full Moon.
double requiredSeparation(double moonAgeDays, const MoonAvoidanceParams& profile, double moonAltDeg);

// The same for any profile record with the five fields above.
template <class Profile>
MoonAvoidanceParams paramsOf(const Profile& p) {
  return MoonAvoidanceParams{p.separationDeg, p.widthDays, p.relaxScale, p.minAltDeg, p.maxAltDeg};
}
template <class Profile>
LorentzianParams effectiveParams(const Profile& profile, double moonAltDeg) {
  return effectiveParams(paramsOf(profile), moonAltDeg);
}
template <class Profile>
double requiredSeparation(double moonAgeDays, const Profile& profile, double moonAltDeg) {
  return requiredSeparation(moonAgeDays, paramsOf(profile), moonAltDeg);
}

}  // namespace MoonAvoidanceCalculator

}  // namespace vesperline
