#include <gtest/gtest.h>

#include <cmath>

#include "astronomy/AltAzCalculator.h"
#include "support/text/Iso8601.h"

namespace vesperline {
namespace {

std::int64_t epoch(const char* iso) { return text::parseInstant(iso)->epochSecond; }

const Location LAT_50{50.0, 0.0, 0.0, std::nullopt};

TEST(AltAzCalculator, MeanSiderealTimeOfMeeus) {
  // Meeus 1998, Example 12.a: 1987 April 10, 0h UT -> 13h10m46.3668s = 197.693195 deg;
  // Example 12.b: 19h21m00s UT -> 8h34m57.0896s = 128.7378734 deg. UTC stands for UT here.
  EXPECT_NEAR(AltAzCalculator::greenwichMeanSiderealDeg(epoch("1987-04-10T00:00:00Z")), 197.693195, 1e-6);
  EXPECT_NEAR(AltAzCalculator::greenwichMeanSiderealDeg(epoch("1987-04-10T19:21:00Z")), 128.7378734, 1e-6);
  EXPECT_NEAR(AltAzCalculator::greenwichMeanSiderealDeg(946728000), 280.46061837, 1e-9);
}

TEST(AltAzCalculator, HorizontalCoordinatesOfMeeus) {
  // Meeus 1998, Example 13.b: Venus (apparent RA 347.3193375, Dec -6.719892) from the
  // US Naval Observatory (38d55m17s N, 77d03m56s W) at 1987 April 10, 19h21m UT:
  // altitude 15.1249, azimuth 68.0337 from the south = 248.0337 from the north.
  // Meeus uses apparent sidereal time; our mean time differs by 0.001 deg here.
  const Location usno{38.0 + 55.0 / 60 + 17.0 / 3600, -(77.0 + 3.0 / 60 + 56.0 / 3600), 0.0, std::nullopt};
  const AltAz a = AltAzCalculator::compute(347.3193375, -6.719892, usno, epoch("1987-04-10T19:21:00Z"));
  EXPECT_NEAR(a.altitudeDeg, 15.1249, 0.002);
  EXPECT_NEAR(a.azimuthDeg, 248.0337, 0.002);
}

TEST(AltAzCalculator, MeridianAndHorizonCases) {
  const double gmst = 280.46061837;
  struct Case {
    double ra, dec, alt, az;
  };
  const Case cases[] = {
      {gmst, 20.0, 60.0, 180.0},       // on the meridian south of the zenith
      {gmst - 90.0, 0.0, 0.0, 270.0},  // hour angle 90: setting in the west
      {gmst + 90.0, 0.0, 0.0, 90.0},   // hour angle 270: rising in the east
      {gmst, 80.0, 60.0, 0.0},         // culminating north of the zenith: 0, not 360
  };
  for (const auto& c : cases) {
    const AltAz a = AltAzCalculator::compute(c.ra, c.dec, LAT_50, 946728000);
    EXPECT_NEAR(a.altitudeDeg, c.alt, 1e-6) << c.ra << " " << c.dec;
    EXPECT_NEAR(a.azimuthDeg, c.az, 1e-5) << c.ra << " " << c.dec;
    EXPECT_EQ(AltAzCalculator::altitudeDeg(c.ra, c.dec, LAT_50, 946728000), a.altitudeDeg);
  }
  EXPECT_LT(AltAzCalculator::compute(gmst, 80.0, LAT_50, 946728000).azimuthDeg, 1.0);
}

TEST(AltAzCalculator, HourAngles) {
  const double gmst = 280.46061837;
  struct Case {
    double hourAngle, signedHourAngle;
  };
  const Case cases[] = {{180.0, -180.0}, {359.0, -1.0}, {10.0, 10.0}, {90.0, 90.0}};
  for (const auto& c : cases) {
    const double ra = gmst - c.hourAngle;
    EXPECT_NEAR(AltAzCalculator::hourAngleDeg(ra, LAT_50, 946728000), c.hourAngle, 1e-6);
    EXPECT_NEAR(AltAzCalculator::signedHourAngleDeg(ra, LAT_50, 946728000), c.signedHourAngle, 1e-6);
  }
  // Longitude east adds to the sidereal time.
  const Location east{50.0, 15.0, 0.0, std::nullopt};
  EXPECT_NEAR(AltAzCalculator::hourAngleDeg(gmst, east, 946728000), 15.0, 1e-6);
}

TEST(AltAzCalculator, AFixedAltitudeGivesTheBitsOfTheFullFormula) {
  const Location sites[] = {LAT_50, {48.1, 11.6, 520.0, std::nullopt}, {-33.9, -70.7, 0.0, std::nullopt}};
  for (const Location& site : sites) {
    for (double dec : {-89.0, -20.5, 0.0, 5.0, 48.1, 75.25}) {
      for (double ra : {0.0, 83.6, 201.3, 359.9}) {
        const FixedAltitude fixed(ra, dec, site);
        for (std::int64_t t = 1710950400; t < 1710950400 + 2 * 86400; t += 4321) {
          EXPECT_EQ(fixed.altitudeDeg(t), AltAzCalculator::altitudeDeg(ra, dec, site, t)) << ra << " " << dec << " " << t;
        }
      }
    }
  }
}

TEST(AirmassCalculator, KastenYoungWithItsHorizonCap) {
  // Near the zenith the air mass is the plane-parallel sec z to within 0.1 %; at
  // z = 60 Kasten & Young 1989 (Applied Optics 28, 4735) gives 1.994.
  for (double z : {0.0, 10.0, 20.0, 30.0}) {
    const double x = AirmassCalculator::airmass(90.0 - z);
    EXPECT_NEAR(x, 1.0 / std::cos(z * 0.017453292519943295), 1e-3 * x) << z;
  }
  EXPECT_NEAR(AirmassCalculator::airmass(30.0), 1.994, 0.001);
  struct Case {
    double alt, airmass;
  };
  const Case caps[] = {{0.0, 38.0}, {-10.0, 38.0}, {4.0, 38.0}, {3.9, 38.0}, {std::nan(""), 38.0}};
  for (const auto& c : caps) EXPECT_EQ(AirmassCalculator::airmass(c.alt), c.airmass) << c.alt;
  EXPECT_LT(AirmassCalculator::airmass(4.001), 13.0);
  EXPECT_GT(AirmassCalculator::airmass(4.001), 12.0);
}

}  // namespace
}  // namespace vesperline
