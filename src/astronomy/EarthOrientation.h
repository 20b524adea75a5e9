#pragma once

#include "astronomy/Constants.h"

namespace vesperline {

// The Earth's rotation and the tilt of its axis, as the Sun, the Moon, the hour angles
// and the orbit frames share them. Pure; any thread.
namespace EarthOrientation {

// Greenwich mean sidereal time in degrees, not folded into [0, 360), at the Julian date
// `jdUt` (UT1; we feed UTC): the IAU 1982 expression (Aoki et al. 1982, "The new
// definition of universal time", Astronomy and Astrophysics 105, 359) in the form of
// Meeus 1998, Astronomical Algorithms, eq. 12.4:
//   280.46061837 + 360.98564736629 d + 0.000387933 T^2 - T^3 / 38710000,
// d days and T Julian centuries from J2000.0. Accuracy about 0.1 s of time for
// 1950-2050 (against UT1).
inline double greenwichMeanSiderealDeg(double jdUt) {
  const double d = jdUt - J2000_JD;
  const double t = d / DAYS_PER_JULIAN_CENTURY;
  return (d * 360.98564736629 + 280.46061837) + (t * 0.000387933 * t) - (t * t * t) / 38710000.0;
}

// The mean obliquity of the ecliptic in degrees at `t` Julian centuries from J2000.0:
// 23.4392911 - 0.013004167 T, the first two terms of Meeus 1998, eq. 22.2 (IAU 1976,
// Lieske et al. 1977). Accurate to about 0.01" for 1950-2050; the low-accuracy Sun and
// Moon use it. The orbit frames keep the full cubic (OrbitFrames::meanObliquityDeg).
inline double meanObliquityDeg(double t) { return 23.4392911 - t * 0.013004167; }

}  // namespace EarthOrientation

}  // namespace vesperline
