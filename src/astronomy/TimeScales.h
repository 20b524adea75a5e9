#pragma once

#include <cstdint>

namespace vesperline {

// Julian dates on the UTC calendar. The Julian date of the UTC calendar serves as
// Universal Time in the low-precision Sun, Moon and sidereal-time formulas (no UT1 and
// no Delta T anywhere). Proleptic Gregorian calendar for every year.
namespace JulianDate {

// UTC epoch second (1970-01-01T00:00:00Z, no leap seconds) -> Julian date (days) of
// that instant on the UTC calendar: fromUT of the calendar date and the hour of the
// day. Exact for whole seconds to the double's resolution (about 4e-5 s near 2000).
// Allocation-free integer civil-date arithmetic; valid for any int64 second whose
// year fits in an int.
double fromEpochSec(std::int64_t epochSec);

// Calendar date and hour of the day (fractions allowed) -> Julian date, the calendar
// formula of Meeus 1998, Astronomical Algorithms, ch. 7 (eq. 7.1), always with the
// Gregorian correction (floor divisions, so negative years get the calendar's
// correction). fromUT(2000, 1, 1, 12.0) = 2451545.0; fromUT(1582, 10, 4, 0) = 2299149.5.
double fromUT(int year, int month, int day, double hourUt);

}  // namespace JulianDate

// UTC <-> Terrestrial Time through the leap-second table (TAI - UTC from 1972-01-01,
// 10 s, to 2017-01-01, 37 s, frozen after that; 10 s for every instant before
// 1972-07-01) and TT - TAI = 32.184 s (IERS Conventions 2010, ch. 1; IERS Bulletin C).
// Instants are UTC epoch seconds as doubles (fractions allowed).
namespace TimeScales {

// TAI - UTC in seconds at the UTC instant.
double taiMinusUtcSec(double utcEpochSec);

// TT - UTC in seconds: taiMinusUtcSec + 32.184.
double ttMinusUtcSec(double utcEpochSec);

// Julian date on the TT scale of a UTC instant: (u + ttMinusUtcSec(u)) / 86400 + 2440587.5.
double jdTtFromUtcEpochSec(double utcEpochSec);

// UTC epoch seconds of a Julian date in TT. One table lookup at the first guess
// t - 69.184 s, no iteration: exact (to the double's resolution) from 2017 on and
// within a table row; one second late for the first 26 s after a step before 2017.
double utcEpochSecFromJdTt(double jdTt);

}  // namespace TimeScales

}  // namespace vesperline
