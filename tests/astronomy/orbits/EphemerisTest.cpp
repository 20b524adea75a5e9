#include <gtest/gtest.h>

#include <cmath>

#include "astronomy/TimeScales.h"
#include "astronomy/orbits/MovingObjectEphemeris.h"
#include "astronomy/orbits/OrbitFrames.h"
#include "astronomy/orbits/Vsop87Earth.h"
#include "support/text/Iso8601.h"

namespace vesperline {
namespace {

constexpr double ARCSEC_DEG = 1.0 / 3600;

double hms(double h, double m, double s) { return (h + m / 60 + s / 3600) * 15; }
double dms(double d, double m, double s) { return d + m / 60 + s / 3600; }

TEST(Vsop87Earth, TableKeepsThePublishedTerms) {
  struct Count {
    const Vsop87Series& series;
    std::size_t p0, p1, p2;
  };
  const Count counts[] = {{Vsop87Earth::seriesX(), 219, 21, 3},
                          {Vsop87Earth::seriesY(), 218, 21, 3},
                          {Vsop87Earth::seriesZ(), 39, 4, 2}};
  for (const auto& c : counts) {
    EXPECT_EQ(c.series[0].size(), c.p0);
    EXPECT_EQ(c.series[1].size(), c.p1);
    EXPECT_EQ(c.series[2].size(), c.p2);
  }
  auto expectTerm = [](const Vsop87Term& t, double a, double b, double c) {
    EXPECT_EQ(t.a, a);
    EXPECT_EQ(t.b, b);
    EXPECT_EQ(t.c, c);
  };
  expectTerm(Vsop87Earth::seriesX()[0][0], 0.99982928844, 1.75348568475, 6283.0758499914);
  expectTerm(Vsop87Earth::seriesX()[0][1], 0.008352573, 1.7103453945, 12566.1516999828);
  expectTerm(Vsop87Earth::seriesX()[0][2], 0.00561144206, 0, 0);
  expectTerm(Vsop87Earth::seriesY()[0][0], 0.9998921103, 0.18265890456, 6283.0758499914);
  expectTerm(Vsop87Earth::seriesY()[0][1], 0.02442699036, 3.14159265359, 0);
  expectTerm(Vsop87Earth::seriesZ()[0][0], 2.7962e-06, 3.19870156017, 84334.66158130829);
  expectTerm(Vsop87Earth::seriesZ()[0][2], 8.0461e-07, 3.88027157914, 5223.6939198022);
  expectTerm(Vsop87Earth::seriesX()[1][0], 0.00123403056, 0, 0);
  expectTerm(Vsop87Earth::seriesZ()[1][0], 0.00227822442, 3.41372504278, 6283.0758499914);
  expectTerm(Vsop87Earth::seriesX()[2][2], 9.95233e-06, 0.20790847155, 6283.0758499914);
  expectTerm(Vsop87Earth::seriesZ()[2][1], 3.49501e-06, 3.14159265359, 0);
  // Smallest kept amplitudes, and published order rather than amplitude order.
  struct Smallest {
    const Vsop87Series& series;
    double a0, a1, a2;
  };
  const Smallest smallest[] = {{Vsop87Earth::seriesX(), 2.005e-8, 2.0611e-7, 9.95233e-6},
                               {Vsop87Earth::seriesY(), 2.005e-8, 2.0618e-7, 1.020487e-5},
                               {Vsop87Earth::seriesZ(), 2.12e-8, 2.3859e-7, 3.49501e-6}};
  for (const auto& s : smallest) {
    const double want[] = {s.a0, s.a1, s.a2};
    for (std::size_t k = 0; k < 3; ++k) {
      double least = 1.0;
      for (const auto& t : s.series[k]) least = std::min(least, t.a);
      EXPECT_EQ(least, want[k]) << k;
    }
  }
  EXPECT_LT(Vsop87Earth::seriesX()[0][13].a, Vsop87Earth::seriesX()[0][14].a);  // published order kept
  EXPECT_EQ(Vsop87Earth::sum(Vsop87Series{}, 0.5), 0.0);
}

TEST(Vsop87Earth, AgreesWithThePublishedCheckValues) {
  // Bretagnon & Francou 1988, VSOP87 check file (vsop87.chk), VSOP87A Earth, ecliptic
  // J2000, full series. The truncation keeps within 2e-6 AU.
  struct Case {
    double jd, x, y, z;
  };
  const Case cases[] = {
      {2451545.0, -0.1771354586, 0.9672416237, -0.0000040},
      {2415020.0, -0.1883079649, 0.9650688844, 0.0002150},
      {2378495.0, -0.1993918002, 0.9627974368, 0.0004310},
  };
  for (const auto& c : cases) {
    const Vec3 e = Vsop87Earth::heliocentricEclipticJ2000(c.jd);
    EXPECT_NEAR(e.x, c.x, 2e-6) << c.jd;
    EXPECT_NEAR(e.y, c.y, 2e-6) << c.jd;
    EXPECT_NEAR(e.z, c.z, 3e-6) << c.jd;
  }
  // Meeus 1998, Example 26.b with the complete VSOP87 (p. 176): the Sun's geocentric
  // FK5 J2000 coordinates on 1992 October 13.0 TD are -0.93739707, -0.31316724,
  // -0.13577841 AU; the Earth's heliocentric ones are their negatives.
  const Vec3 e = Vsop87Earth::instance().heliocentricEquatorialJ2000(2448908.5);
  EXPECT_NEAR(e.x, 0.93739707, 3e-6);
  EXPECT_NEAR(e.y, 0.31316724, 3e-6);
  EXPECT_NEAR(e.z, 0.13577841, 3e-6);
}

TEST(OrbitFrames, NutationAndObliquityOfMeeus) {
  // Meeus 1998, Example 22.a: 1987 April 10, 0h TD: dpsi -3.788", deps +9.443",
  // eps0 23d26m27.407". The four-term series is good to 0.5" and 0.1".
  const double jd = JulianDate::fromUT(1987, 4, 10, 0);
  const auto [dpsi, deps] = OrbitFrames::nutationArcsec(jd);
  EXPECT_NEAR(dpsi, -3.788, 0.5);
  EXPECT_NEAR(deps, 9.443, 0.15);
  EXPECT_NEAR(OrbitFrames::meanObliquityDeg(jd), dms(23, 26, 27.407), 0.001 * ARCSEC_DEG);
}

TEST(OrbitFrames, ApparentSiderealTimeOfMeeus) {
  // Meeus 1998, Example 12.a: 1987 April 10, 0h UT: apparent sidereal time
  // 13h10m46.1351s. Universal time here is TT - 69.184 s, so we enter at UT + 69.184 s.
  const double jdTt = JulianDate::fromUT(1987, 4, 10, 0) + 69.184 / 86400;
  EXPECT_NEAR(OrbitFrames::apparentSiderealDeg(jdTt), hms(13, 10, 46.1351), 1.5e-4);
  for (double jd : {2415020.5, 2299160.5, 2451545.0, 2470000.25}) {
    const double g = OrbitFrames::apparentSiderealDeg(jd);
    EXPECT_GE(g, 0.0);
    EXPECT_LT(g, 360.0);
  }
}

TEST(OrbitFrames, PrecessionOfMeeus) {
  // Meeus 1998, Example 21.b: theta Persei, J2000 position carried by proper motion to
  // 2h44m12.975s +49d13m39.896s, precessed to JD 2462088.69: 2h46m11.331s +49d20m54.54s.
  const double a0 = hms(2, 44, 12.975) * 0.017453292519943295;
  const double d0 = dms(49, 13, 39.896) * 0.017453292519943295;
  const Vec3 p0{std::cos(d0) * std::cos(a0), std::cos(d0) * std::sin(a0), std::sin(d0)};
  const Vec3 p = OrbitFrames::precessionJ2000ToDate(2462088.69).times(p0);
  EXPECT_NEAR(p.raDeg(), hms(2, 46, 11.331), 0.002 * 15 * ARCSEC_DEG);
  EXPECT_NEAR(p.decDeg(), dms(49, 20, 54.54), 0.02 * ARCSEC_DEG);
  EXPECT_EQ(OrbitFrames::precessionJ2000ToDate(2451545.0), Mat3::identity());
  const Mat3 n = OrbitFrames::nutationMatrix(2460000.5);
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) EXPECT_LT(std::fabs(n.at(i, j) - (i == j ? 1.0 : 0.0)), 1e-4);
  }
}

TEST(OrbitFrames, SiteOffset) {
  // WGS84 polar radius 6356752.314 m (NIMA TR8350.2).
  const double au = OrbitFrames::AU_METERS;
  const Vec3 pole = OrbitFrames::observerOffsetJ2000Au(Location{90, 0, 0, std::nullopt}, 2460000.5);
  EXPECT_NEAR(pole.norm() * au, 6356752.314, 0.01);
  const Vec3 high = OrbitFrames::observerOffsetJ2000Au(Location{90, 0, 1000, std::nullopt}, 2460000.5);
  EXPECT_NEAR(high.norm() * au, 6357752.314, 0.01);
  // Equatorial site: equatorial radius, in the equator of date (declination = -nutation
  // and precession tilt only, under 0.2 degree in 2023).
  const Vec3 eq = OrbitFrames::observerOffsetJ2000Au(Location{0, 0, 0, std::nullopt}, 2460000.5);
  EXPECT_NEAR(eq.norm() * au, 6378137.0, 0.01);
  EXPECT_LT(std::fabs(eq.decDeg()), 0.2);
  // At 0 longitude the site's RA is the apparent sidereal time (to the precession of RA).
  EXPECT_NEAR(eq.raDeg(), OrbitFrames::apparentSiderealDeg(2460000.5), 0.35);
}

OsculatingElements encke() {
  // Meeus 1998, Example 33.b: periodic comet Encke, equinox J2000.
  const double a = 2.2091404, e = 0.8502196;
  const double t = JulianDate::fromUT(1990, 10, 28, 0.54502 * 24);
  return OsculatingElements(t, a * (1 - e), e, 11.94524, 334.75006, 186.23352, t);
}

TEST(MovingObjectEphemeris, EnckeOfMeeus) {
  // Meeus 1998, Example 33.b: geocentric astrometric J2000 position on 1990 October 6.0
  // TD: RA 10h34m14.2s, Dec +19d09m31s (rounded to 0.1 s and 1"). Within 2".
  const MovingObjectEphemeris eph(encke());
  const AstrometricPosition p = eph.astrometric(JulianDate::fromUT(1990, 10, 6, 0)).position;
  EXPECT_NEAR(p.raDeg, hms(10, 34, 14.2), 2 * ARCSEC_DEG);
  EXPECT_NEAR(p.decDeg, dms(19, 9, 31), 2 * ARCSEC_DEG);
  EXPECT_NEAR(p.lightTimeDays, p.distanceAu / SPEED_OF_LIGHT_AU_PER_DAY, 1e-9);
}

TEST(MovingObjectEphemeris, GeocentreSiteAndParallax) {
  const MovingObjectEphemeris eph(encke());
  const double jd = JulianDate::fromUT(1990, 10, 6, 0);
  const AstrometricPosition geo = eph.astrometric(jd).position;
  // A site at the Earth's centre.
  const AstrometricPosition centre = eph.topocentric(jd, Location{0, 0, -6378137.0, std::nullopt});
  EXPECT_NEAR(centre.raDeg, geo.raDeg, 1e-9);
  EXPECT_NEAR(centre.decDeg, geo.decDeg, 1e-9);
  // A real site shifts the comet by at most the horizontal parallax 8.794"/distance.
  const AstrometricPosition site = eph.topocentric(jd, Location{50, 10, 300, std::nullopt});
  const double shift = std::hypot((site.raDeg - geo.raDeg) * std::cos(geo.decDeg * 0.017453292519943295),
                                  site.decDeg - geo.decDeg) * 3600;
  EXPECT_LE(shift, 8.794 / geo.distanceAu * 1.01);
  EXPECT_GT(shift, 0.5);
}

TEST(MovingObjectEphemeris, LightTimeAndTail) {
  // An object 1 AU from the Earth: light time 1 / 173.1446326846693 days.
  const double jd = 2460000.5;
  const Vec3 earth = Vsop87Earth::instance().heliocentricEquatorialJ2000(jd);
  // Circular-ish orbit placing the object near 2 AU from the Sun in the Earth's direction.
  const OsculatingElements far(jd, 2.0, 0.0, 0, 0, 0, jd);
  const MovingObjectEphemeris eph(far);
  const auto g = eph.astrometric(jd);
  EXPECT_NEAR(g.position.lightTimeDays, g.position.distanceAu / SPEED_OF_LIGHT_AU_PER_DAY, 1e-10);
  EXPECT_EQ(g.observer, earth);
  const TailDirection tail = eph.tailPositionAngleDeg(jd, nullptr);
  EXPECT_GE(tail.positionAngleDeg, 0.0);
  EXPECT_LT(tail.positionAngleDeg, 360.0);
  EXPECT_GE(tail.phaseAngleDeg, 0.0);
  EXPECT_LE(tail.phaseAngleDeg, 180.0);
  EXPECT_TRUE((TailDirection{0, 4.999}.alongLineOfSight()));
  EXPECT_TRUE((TailDirection{0, 175.001}.alongLineOfSight()));
  EXPECT_FALSE((TailDirection{0, 5.0}.alongLineOfSight()));
  EXPECT_FALSE((TailDirection{0, 175.0}.alongLineOfSight()));
}

TEST(MovingObjectEphemeris, TailPointsAwayFromTheSun) {
  // A comet due north of the ecliptic pole direction seen from Earth: the anti-solar
  // direction on the sky is the projection of the Sun->comet vector.
  const double jd = 2460000.5;
  const MovingObjectEphemeris eph(OsculatingElements(jd, 1.0, 0.0, 90.0, 0.0, 90.0, jd));
  const auto g = eph.astrometric(jd);
  const TailDirection tail = eph.tailPositionAngleDeg(jd, nullptr);
  // Independent check: step along the comet's heliocentric direction and see where it
  // moves on the sky.
  const Vec3 ahead = g.comet.plus(g.comet.scaled(1e-6 / g.comet.norm()));
  const Vec3 r0 = g.comet.minus(g.observer);
  const Vec3 r1 = ahead.minus(g.observer);
  const double dra = (r1.raDeg() - r0.raDeg()) * std::cos(r0.decDeg() * 0.017453292519943295);
  const double ddec = r1.decDeg() - r0.decDeg();
  double pa = std::atan2(dra, ddec) * 57.29577951308232;
  if (pa < 0) pa += 360;
  EXPECT_NEAR(tail.positionAngleDeg, pa, 1e-3);
}

TEST(BarycentricTime, RoemerDelay) {
  const double u = static_cast<double>(text::parseInstant("2024-03-01T00:00:00Z")->epochSecond);
  const double jdTt = TimeScales::jdTtFromUtcEpochSec(u);
  const Vec3 earth = Vsop87Earth::instance().heliocentricEquatorialJ2000(jdTt);
  // Along the Earth's direction: the largest delay, |E| x 499.004783836 s.
  const double ra = earth.raDeg(), dec = earth.decDeg();
  EXPECT_NEAR(BarycentricTime::lightTimeAheadSec(jdTt, ra, dec, Vsop87Earth::instance()),
              earth.norm() * BarycentricTime::AU_LIGHT_SEC, 1e-9);
  // Perpendicular to it: no delay; BJD = JD(TT).
  const Vec3 perp = earth.cross(Vec3{0, 0, 1});
  EXPECT_NEAR(BarycentricTime::lightTimeAheadSec(jdTt, perp.raDeg(), perp.decDeg(), Vsop87Earth::instance()), 0.0,
              1e-9);
  EXPECT_NEAR(BarycentricTime::bjdTdbOf(u, perp.raDeg(), perp.decDeg()), jdTt, 1e-12);
  // Round trip to well under a second.
  for (double target : {0.0, 90.0, 200.0}) {
    const double bjd = BarycentricTime::bjdTdbOf(u, target, 20.0);
    EXPECT_NEAR(BarycentricTime::utcEpochSecOf(bjd, target, 20.0), u, 0.05) << target;
  }
  // Eastman et al. 2010 (PASP 122, 935): the Roemer delay reaches about +-499 s a year.
  EXPECT_LT(std::fabs(BarycentricTime::lightTimeAheadSec(jdTt, 83.6, 22.0, Vsop87Earth::instance())), 510);
}

}  // namespace
}  // namespace vesperline
