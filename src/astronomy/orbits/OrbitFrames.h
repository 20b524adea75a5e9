#pragma once

#include <utility>

#include "astronomy/orbits/Vec3.h"
#include "model/Site.h"

namespace vesperline {

// Frames that carry a site on the Earth into the equator and equinox of J2000. Julian
// dates are on the TT scale; T is Julian centuries of TT from J2000. Pure.
namespace OrbitFrames {

inline constexpr double ARCSEC_RAD = 4.84813681109536e-06;  // pi / 648000
inline constexpr double WGS84_A_METERS = 6378137.0;
inline constexpr double WGS84_FLATTENING = 1.0 / 298.257223563;
inline constexpr double AU_METERS = 149597870700.0;
// The fixed lag of universal time behind TT used for sidereal time, seconds.
inline constexpr double TT_MINUS_UTC_SEC = 69.184;

// Ecliptic -> equator of J2000: r1(-eps) v with eps = 84381.448" (IAU 1976).
Vec3 eclipticToEquatorialJ2000(const Vec3& v);

// Nutation in longitude and obliquity, arcseconds: the four-term low-accuracy series
// of Meeus 1998, Astronomical Algorithms, ch. 22 (from the IAU 1980 theory). Accuracy
// 0.5" in longitude and 0.1" in obliquity.
std::pair<double, double> nutationArcsec(double jdTt);

// Mean obliquity of the ecliptic, degrees: IAU 1980 (Lieske et al. 1977; Meeus 1998,
// eq. 22.2). Valid for centuries around 2000.
double meanObliquityDeg(double jdTt);

// Universal time taken as TT - 69.184 s, whatever the date (no leap-second table, no UT1).
double jdUtFromTt(double jdTt);

// Greenwich apparent sidereal time, degrees in [0, 360): mean sidereal time of Meeus
// 1998, eq. 12.4 at jdUtFromTt, plus the equation of the equinoxes dpsi cos(eps0).
// Accuracy about 1e-4 degree given the 69.184 s assumption.
double apparentSiderealDeg(double jdTt);

// Precession from J2000 to the mean equator and equinox of date: the IAU 1976 angles
// zeta, z, theta (Lieske et al. 1977; Meeus 1998, eq. 21.3), P = r3(-z) r2(theta) r3(-zeta).
Mat3 precessionJ2000ToDate(double jdTt);

// Mean of date -> true of date: N = r1(-eps) r3(-dpsi) r1(eps0) with the series above.
Mat3 nutationMatrix(double jdTt);

// The geocentric position of the site (geodetic latitude and longitude, height over
// the WGS84 ellipsoid) in AU on the equator and equinox of J2000: Earth-fixed WGS84
// position turned by the apparent sidereal time, then back through nutation and
// precession (no polar motion). Accuracy a few metres.
Vec3 observerOffsetJ2000Au(const Location& site, double jdTt);

}  // namespace OrbitFrames

}  // namespace vesperline
