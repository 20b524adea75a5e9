#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "astronomy/AltAzCalculator.h"
#include "astronomy/ApparentPlace.h"
#include "astronomy/Constants.h"
#include "astronomy/TimeScales.h"
#include "astronomy/orbits/OrbitFrames.h"
#include "astronomy/orbits/Vec3.h"

namespace vesperline {
namespace {

constexpr double ARCSEC_DEG = 1.0 / 3600;

double hms(double h, double m, double s) { return (h + m / 60 + s / 3600) * 15; }
double dms(double d, double m, double s) { return d + m / 60 + s / 3600; }

Vec3 unit(double raDeg, double decDeg) {
  const double a = raDeg * DEG_TO_RAD;
  const double d = decDeg * DEG_TO_RAD;
  return Vec3{std::cos(d) * std::cos(a), std::cos(d) * std::sin(a), std::sin(d)};
}

double separationDeg(double ra1, double dec1, double ra2, double dec2) {
  const Vec3 a = unit(ra1, dec1);
  const Vec3 b = unit(ra2, dec2);
  return std::atan2(a.cross(b).norm(), a.dot(b)) * RAD_TO_DEG;
}

// Meeus 1998, Example 23.a: theta Persei on 2028 November 13.19 TD (JDE 2462088.69), its
// J2000 place carried by proper motion to 2h44m12.975s +49d13m39.896s (Example 21.b).
constexpr double THETA_PERSEI_JDE = 2462088.69;

TEST(ApparentPlace, ThetaPerseiOfMeeus) {
  const double ra0 = hms(2, 44, 12.975);
  const double dec0 = dms(49, 13, 39.896);
  // The apparent place: 2h46m14.390s +49d21m07.45s. The four-term nutation series is
  // good to 0.5" in longitude (0.04 s of RA at this star, 0.2" in Dec); the example's own
  // nutation is the full IAU 1980 series.
  const SkyPosition apparent = ApparentPlace::ofDate(ra0, dec0, THETA_PERSEI_JDE);
  EXPECT_NEAR(apparent.raDeg, hms(2, 46, 14.390), 0.04 * 15 * ARCSEC_DEG);
  EXPECT_NEAR(apparent.decDeg, dms(49, 21, 7.45), 0.2 * ARCSEC_DEG);

  // The aberration alone, from the example's true place of date (mean place 2h46m11.331s
  // +49d20m54.54s plus its nutation, +15.843" in RA and +6.218" in Dec): +30.045" in RA
  // and +6.697" in Dec: the same formula with the same Sun, to 0.01".
  const SkyPosition trueOfDate{hms(2, 46, 11.331) + 15.843 * ARCSEC_DEG, dms(49, 20, 54.54) + 6.218 * ARCSEC_DEG};
  const SkyPosition moved = ApparentPlace::aberrated(trueOfDate, THETA_PERSEI_JDE);
  EXPECT_NEAR((moved.raDeg - trueOfDate.raDeg) / ARCSEC_DEG, 30.045, 0.01);
  EXPECT_NEAR((moved.decDeg - trueOfDate.decDeg) / ARCSEC_DEG, 6.697, 0.01);
}

TEST(ApparentPlace, PrecessionMovesTheEquinoxAsTheEclipticAnglesSay) {
  // The J2000 equinox (RA 0, Dec 0, on the ecliptic) carried to the mean equator and
  // equinox of date stands at the ecliptic longitude p, the general precession, and at
  // the latitude asin(sin eta sin Pi), where eta and Pi place the ecliptic of date on that
  // of J2000: Meeus 1998, eq. 21.5 and 21.7 (IAU 1976), from J2000
  //   p = 5029.0966" t + 1.11113" t^2 - 0.000006" t^3,
  //   eta = 47.0029" t - 0.03302" t^2 + 0.000060" t^3,
  //   Pi = 174.876384 deg - 869.8089" t + 0.03536" t^2;
  // at 1950.0, 2027.8, 2050.0 and 2051.0 (p = -2514.3", 1396.9", 2514.5", 2564.8").
  for (const double jdTt : {2433282.5, 2461690.0, 2469807.5, 2470172.5}) {
    const double t = julianCenturiesSinceJ2000(jdTt);
    const double p = 5029.0966 * t + 1.11113 * t * t - 0.000006 * t * t * t;
    const double eta = (47.0029 * t - 0.03302 * t * t + 0.000060 * t * t * t) * ARCSEC_DEG * DEG_TO_RAD;
    const double pi = (174.876384 + (-869.8089 * t + 0.03536 * t * t) * ARCSEC_DEG) * DEG_TO_RAD;
    const Vec3 ofDate = OrbitFrames::precessionJ2000ToDate(jdTt).times(Vec3{1.0, 0.0, 0.0});
    const Vec3 ecliptic = Mat3::r1(OrbitFrames::meanObliquityDeg(jdTt) * DEG_TO_RAD).times(ofDate);
    SCOPED_TRACE(jdTt);
    EXPECT_NEAR(std::atan2(ecliptic.y, ecliptic.x) * RAD_TO_DEG / ARCSEC_DEG, p, 0.02);
    EXPECT_NEAR(std::asin(ecliptic.z) * RAD_TO_DEG / ARCSEC_DEG,
                std::asin(std::sin(eta) * std::sin(pi)) * RAD_TO_DEG / ARCSEC_DEG, 0.02);
  }
}

TEST(ApparentPlace, NoPlaceMovesFurtherThanTheStatedBoundUntil2051) {
  // Over a grid of the whole sky (the poles, the ecliptic and its poles among the points)
  // and dates from 2000 to 2051, every 73 days: the largest shift comes at the end, on
  // the ecliptic, at the precession's 0.7125 degree and a few arcseconds more.
  double largest = 0.0;
  for (double jd = 2451545.0; jd <= 2470172.5; jd += 73.0) {
    for (double dec = -90.0; dec <= 90.0; dec += 7.5) {
      for (double ra = 0.0; ra < 360.0; ra += 7.5) {
        const SkyPosition p = ApparentPlace::ofDate(ra, dec, jd);
        largest = std::max(largest, separationDeg(ra, dec, p.raDeg, p.decDeg));
      }
    }
    for (const double lambda : {0.0, 90.0, 180.0, 270.0}) {
      const Vec3 onEcliptic = OrbitFrames::eclipticToEquatorialJ2000(unit(lambda, 0.0));
      const SkyPosition p = ApparentPlace::ofDate(onEcliptic.raDeg(), onEcliptic.decDeg(), jd);
      largest = std::max(largest, separationDeg(onEcliptic.raDeg(), onEcliptic.decDeg(), p.raDeg, p.decDeg));
    }
  }
  EXPECT_LT(largest, ApparentPlace::MAX_SHIFT_DEG_UNTIL_2051);
  EXPECT_GT(largest, 0.712);
  // At J2000 itself only nutation and aberration are left: under 40".
  for (double dec = -90.0; dec <= 90.0; dec += 15.0) {
    const SkyPosition p = ApparentPlace::ofDate(100.0, dec, 2451545.0);
    EXPECT_LT(separationDeg(100.0, dec, p.raDeg, p.decDeg), 40.0 * ARCSEC_DEG);
  }
}

TEST(ApparentPlace, TheApparentAltitudeDiffersFromThePlansByAtMostTheShift) {
  // A place and its apparent place seen from the same site at the same instant: the two
  // altitudes differ by no more than the angle between them (plus the apparent sidereal
  // time's equation of the equinoxes, under 1.2 s of time, 0.005 degree).
  const Location site{39.74, -104.99, 1610.0, std::nullopt};
  struct Row {
    double raDeg, decDeg;
    std::int64_t epochSec;
  };
  const Row rows[] = {{283.396, 33.029, 1772964300},  // M 57, 2026-03-08T10:05Z
                      {0.0, 0.0, 946728000},          // the J2000 equinox at J2000 itself
                      {37.95, 89.26, 2556057600},     // Polaris, 2050-12-31
                      {270.0, -23.44, 2556057600}};   // the ecliptic's southernmost point, 2050
  for (const Row& r : rows) {
    const double jdTt = TimeScales::jdTtFromUtcEpochSec(static_cast<double>(r.epochSec));
    const SkyPosition p = ApparentPlace::ofDate(r.raDeg, r.decDeg, jdTt);
    const double shift = separationDeg(r.raDeg, r.decDeg, p.raDeg, p.decDeg);
    const double plan = AltAzCalculator::altitudeDeg(r.raDeg, r.decDeg, site, r.epochSec);
    const double apparent = ApparentPlace::altitudeDeg(r.raDeg, r.decDeg, site, r.epochSec);
    SCOPED_TRACE(r.epochSec);
    EXPECT_LE(std::fabs(apparent - plan), shift + 0.005);
  }
}

}  // namespace
}  // namespace vesperline
