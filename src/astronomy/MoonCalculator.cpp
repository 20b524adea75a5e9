/*
 * Works out where the Moon stands, how much of it is lit and how far from it a target has to be.
 * An epoch second becomes a Julian date, argumentsAt gives the mean angles for it, moonEclipticDeg
 * sums a short series over them, and eclipticToEquatorial turns the result into the RA and Dec
 * that altitude and separation start from. The lit fraction uses the same angles, while the age is
 * a plain count of mean lunations. For avoidance, effectiveParams first relaxes the curve for a
 * low Moon, then requiredSeparation evaluates it at the given age.
 */
#include "astronomy/MoonCalculator.h"

#include <algorithm>
#include <cmath>

#include "astronomy/AltAzCalculator.h"
#include "astronomy/Angles.h"
#include "astronomy/EarthOrientation.h"
#include "astronomy/TimeScales.h"

namespace vesperline {

namespace {

struct Arguments {
  double lp, d, m, mp, f;  // L', D, M, M', F in degrees, folded
};

Arguments argumentsAt(double jd) {
  const double t = julianCenturiesSinceJ2000(jd);
  return {foldDeg(t * 481267.88123421 + 218.3164477), foldDeg(t * 445267.1114034 + 297.8501921),
          foldDeg(t * 35999.0502909 + 357.5291092), foldDeg(t * 477198.8675055 + 134.9633964),
          foldDeg(t * 483202.0175233 + 93.272095)};
}

double sinDeg(double x) { return std::sin(x * DEG_TO_RAD); }

}  // namespace

EclipticDeg MoonCalculator::moonEclipticDeg(double jd) {
  const Arguments a = argumentsAt(jd);
  const double d = a.d, m = a.m, mp = a.mp, f = a.f;
  double sl = 0.0;
  sl += 6288774 * sinDeg(mp);
  sl += 1274027 * sinDeg(2 * d - mp);
  sl += 658314 * sinDeg(2 * d);
  sl += 213618 * sinDeg(2 * mp);
  sl += -185116 * sinDeg(m);
  sl += -114332 * sinDeg(2 * f);
  sl += 58793 * sinDeg(2 * d - 2 * mp);
  sl += 57066 * sinDeg(2 * d - m - mp);
  sl += 53322 * sinDeg(2 * d + mp);
  sl += 45758 * sinDeg(2 * d - m);
  double sb = 0.0;
  sb += 5128122 * sinDeg(f);
  sb += 280602 * sinDeg(mp + f);
  sb += 277693 * sinDeg(mp - f);
  sb += 173237 * sinDeg(2 * d - f);
  sb += 55413 * sinDeg(2 * d - mp + f);
  sb += 46271 * sinDeg(2 * d - mp - f);
  sb += 32573 * sinDeg(2 * d + f);
  // Both sums are in millionths of a degree. The longitude needs a second fold because the series
  // can push it past either end; the latitude stays signed and within 6 degrees, the amplitudes
  // adding up to 5.993911.
  return EclipticDeg{foldDeg(a.lp + sl / 1000000.0), sb / 1000000.0};
}

SkyPosition MoonCalculator::eclipticToEquatorial(double lonDeg, double latDeg, double jd) {
  const double eps = EarthOrientation::meanObliquityDeg(julianCenturiesSinceJ2000(jd)) * DEG_TO_RAD;
  const double lambda = lonDeg * DEG_TO_RAD;
  const double beta = latDeg * DEG_TO_RAD;
  const double sinDec =
      std::clamp(std::sin(beta) * std::cos(eps) + std::cos(beta) * std::sin(eps) * std::sin(lambda), -1.0, 1.0);
  const double dec = std::asin(sinDec);
  // Both arguments are the usual ones divided by cos(beta), which is positive for latitudes inside
  // +-90 degrees, so atan2 still finds the right quadrant.
  const double ra =
      std::atan2(std::sin(lambda) * std::cos(eps) - std::tan(beta) * std::sin(eps), std::cos(lambda));
  return SkyPosition{foldDeg(ra * RAD_TO_DEG), dec * RAD_TO_DEG};
}

SkyPosition MoonCalculator::moonRaDec(std::int64_t epochSec) {
  const double jd = JulianDate::fromEpochSec(epochSec);
  const EclipticDeg ecl = moonEclipticDeg(jd);
  return eclipticToEquatorial(ecl.lonDeg, ecl.latDeg, jd);
}

double MoonCalculator::altitudeDeg(const Location& loc, std::int64_t epochSec) {
  const SkyPosition moon = moonRaDec(epochSec);
  return AltAzCalculator::altitudeDeg(moon.raDeg, moon.decDeg, loc, epochSec);
}

double MoonCalculator::angularSeparationDeg(double raDeg, double decDeg, std::int64_t epochSec) {
  return angularSeparationDeg(raDeg, decDeg, moonRaDec(epochSec));
}

double MoonCalculator::angularSeparationDeg(double raDeg, double decDeg, const SkyPosition& moon) {
  const double d1 = decDeg * DEG_TO_RAD;
  const double d2 = moon.decDeg * DEG_TO_RAD;
  const double c = std::clamp(
      std::sin(d1) * std::sin(d2) + std::cos(d1) * std::cos(d2) * std::cos((raDeg - moon.raDeg) * DEG_TO_RAD), -1.0,
      1.0);
  return std::acos(c) * RAD_TO_DEG;
}

double MoonCalculator::illuminatedFraction(std::int64_t epochSec) {
  const Arguments a = argumentsAt(JulianDate::fromEpochSec(epochSec));
  // The phase angle: leaving the small corrections aside, D = 0 gives 180 and a fraction of 0, and
  // D = 180 gives 0 and a fraction of 1.
  double i = 180.0 - a.d;
  i -= 6.289 * sinDeg(a.mp);
  i += 2.1 * sinDeg(a.m);
  i -= 1.274 * sinDeg(2 * a.d - a.mp);
  i -= 0.658 * sinDeg(2 * a.d);
  i -= 0.214 * sinDeg(2 * a.mp);
  i -= 0.11 * sinDeg(a.d);
  return (1.0 + std::cos(i * DEG_TO_RAD)) / 2.0;
}

double MoonCalculator::moonAgeDaysAtJd(double jd) {
  const double x = jd - 2451549.729;
  // The inner fmod keeps the sign of x, so dates before the reference new Moon need the added
  // lunation: x = -1 gives 28.53059.
  return std::fmod(std::fmod(x, LUNATION_DAYS) + LUNATION_DAYS, LUNATION_DAYS);
}

double MoonCalculator::moonAgeDays(std::int64_t epochSec) { return moonAgeDaysAtJd(JulianDate::fromEpochSec(epochSec)); }

double MoonCalculator::moonBrightening(double illumination, double moonAltDeg, double separationDeg) {
  if (moonAltDeg <= -5.0) return 0.0;
  const double altFactor = std::clamp(std::max(moonAltDeg, 0.0) / 90.0, 0.0, 1.0);
  const double half = (std::cos(separationDeg * DEG_TO_RAD) + 1.0) / 2.0;
  // Full illumination at altitude 45 and separation 90 gives 1 x 0.5 x 0.25 = 0.125.
  return std::clamp(illumination * altFactor * (half * half), 0.0, 1.0);
}

LorentzianParams MoonAvoidanceCalculator::effectiveParams(const MoonAvoidanceParams& p, double moonAltDeg) {
  if (p.relaxScale == 0 || moonAltDeg >= p.maxAltDeg) return {p.separationDeg, p.widthDays};
  const double f = std::clamp((moonAltDeg - p.minAltDeg) / (p.maxAltDeg - p.minAltDeg), 0.0, 1.0);
  // With separation 60, width 7, relaxScale 2 and a band of -15 to 5, a Moon at -5 has f = 0.5,
  // which gives 40 degrees and 3.5 days.
  return {p.relaxScale * (moonAltDeg - p.maxAltDeg) + p.separationDeg, f * p.widthDays};
}

double MoonAvoidanceCalculator::requiredSeparation(double moonAgeDays, const MoonAvoidanceParams& profile,
                                                  double moonAltDeg) {
  const LorentzianParams e = effectiveParams(profile, moonAltDeg);
  double w = e.widthDays / MoonCalculator::LUNATION_DAYS;
  // Without the floor, a zero width at exactly half a lunation would be 0 / 0, and the NaN would
  // reach the caller.
  if (w < 0.000001) w = 0.000001;
  const double x = (0.5 - moonAgeDays / MoonCalculator::LUNATION_DAYS) / w;
  const double r = e.distanceDeg / (x * x + 1.0);
  // The relaxed distance can fall below zero when the Moon is far under maxAltDeg; that means no
  // separation is required.
  return r < 0 ? 0.0 : r;
}

}  // namespace vesperline
