#pragma once

#include <cstdint>

#include "model/Site.h"

namespace vesperline {

// Where a catalogue position of the equator and equinox of J2000 stands on the sky of a
// date, as planetarium and observatory software reckon it: the apparent place, and the
// altitude it gives. The planner itself uses the coordinates as given (AltAzCalculator);
// this is the yardstick for how far a program that takes the apparent place sees the same
// target from it. Pure; any thread.
namespace ApparentPlace {

// The J2000 mean place (degrees) carried to the true equator and equinox of the Julian
// date (TT): precession by the IAU 1976 angles (Meeus 1998, Astronomical Algorithms,
// eq. 21.3), nutation by the four-term series of ch. 22, then annual aberration (eq. 23.3,
// written as the Earth's velocity added to the direction, with the Sun's true longitude
// of ch. 25 and the eccentricity and perihelion terms); no proper motion, light deflection,
// diurnal aberration or refraction. RA in [0, 360). Accuracy about 0.6" against the full
// IAU 1980 reduction for 1900-2100 (the nutation series' 0.5" dominates); valid at the
// poles.
SkyPosition ofDate(double raDeg, double decDeg, double jdTt);

// Annual aberration alone: a direction of the true equator and equinox of the date
// (degrees) moved by the Earth's orbital velocity as above. RA in [0, 360).
SkyPosition aberrated(const SkyPosition& trueOfDate, double jdTt);

// The geometric altitude (degrees, no refraction) of the J2000 position's apparent place
// at the site and UTC instant, on the apparent sidereal time (OrbitFrames; UT taken as
// TT - 69.184 s). Differs from AltAzCalculator::altitudeDeg of the same coordinates by
// at most the angle between the two places (see MAX_SHIFT_DEG_UNTIL_2051).
double altitudeDeg(double raDeg, double decDeg, const Location& site, std::int64_t epochSec);

// An upper bound, degrees, on the angle between any J2000 mean place and its apparent
// place of any instant from 2000-01-01 to 2051-01-01: the precession's rotation at the
// end (0.7125 degree, the general precession in longitude of 51 years), plus the largest
// nutation (17.2" in longitude and 9.2" in obliquity: at most 19.6") and the largest
// aberration (20.5" and its eccentricity term, 0.35"), rounded up. The difference of two
// altitudes is at most the angle between the two directions, for any site and instant.
inline constexpr double MAX_SHIFT_DEG_UNTIL_2051 = 0.725;

}  // namespace ApparentPlace

}  // namespace vesperline
