#pragma once

// The constants of the astronomy, each written once. Angles in degrees unless named.
namespace vesperline {

// pi and 2 pi, rounded to the nearest double.
inline constexpr double PI = 3.141592653589793;
inline constexpr double TWO_PI = 6.283185307179586;

// Degrees to radians and back; every conversion of the astronomy multiplies by one of
// these two constants, so results stay bit-identical wherever they are computed.
inline constexpr double DEG_TO_RAD = 0.017453292519943295;
inline constexpr double RAD_TO_DEG = 57.29577951308232;

// The Julian date of the standard epoch J2000.0, 2000 January 1 at 12 h (IAU 1976;
// Meeus 1998, Astronomical Algorithms, ch. 21), on whichever scale the caller's date is.
inline constexpr double J2000_JD = 2451545.0;
// The Julian date of the Unix epoch, 1970 January 1 at 0 h UTC.
inline constexpr double UNIX_EPOCH_JD = 2440587.5;
// Days of a Julian century and of a Julian millennium (Meeus 1998, ch. 21 and 32).
inline constexpr double DAYS_PER_JULIAN_CENTURY = 36525.0;
inline constexpr double DAYS_PER_JULIAN_MILLENNIUM = 365250.0;

// Arcseconds of a degree.
inline constexpr double ARCSEC_PER_DEG = 3600.0;

// The Sun's geometric altitude at sunrise and sunset: -50', the horizon's refraction of
// 34' and the Sun's semidiameter of 16' (Meeus 1998, ch. 15, h0).
inline constexpr double SUNRISE_ALTITUDE_DEG = -0.8333;

// The constant of annual aberration, arcseconds (IAU 1976; Meeus 1998, ch. 23).
inline constexpr double ABERRATION_CONSTANT_ARCSEC = 20.49552;
// Arcseconds per radian / 1000 (648000 / pi / 1000): a pixel of p micrometres behind f
// millimetres of focal length spans p / f times this many arcseconds (the plate scale).
inline constexpr double ARCSEC_PER_RADIAN_PER_1000 = 206.26480624709635;

// The mean synodic month in days (Meeus 1998, ch. 49: 29.530589 d), as the Moon
// profiles and the Moon age use it.
inline constexpr double LUNATION_DAYS = 29.53059;

// Julian centuries from J2000.0 to the Julian date `jd`.
constexpr double julianCenturiesSinceJ2000(double jd) { return (jd - J2000_JD) / DAYS_PER_JULIAN_CENTURY; }

}  // namespace vesperline
