#include <gtest/gtest.h>

#include "astronomy/TimeScales.h"
#include "support/text/Iso8601.h"

namespace vesperline {
namespace {

std::int64_t epoch(const char* iso) { return text::parseInstant(iso)->epochSecond; }

TEST(JulianDate, CalendarDatesOfMeeus) {
  // Meeus 1998, Astronomical Algorithms, ch. 7: Example 7.a and the table of
  // Gregorian dates on p. 62. Exact to the printed digits.
  struct Case {
    int y, m, d;
    double hour;
    double jd;
  };
  const Case cases[] = {
      {1957, 10, 4, 0.81 * 24, 2436116.31}, {2000, 1, 1, 12, 2451545.0}, {1999, 1, 1, 0, 2451179.5},
      {1987, 1, 27, 0, 2446822.5},          {1987, 6, 19, 12, 2446966.0}, {1988, 1, 27, 0, 2447187.5},
      {1988, 6, 19, 12, 2447332.0},         {1900, 1, 1, 0, 2415020.5},  {1600, 1, 1, 0, 2305447.5},
      {1600, 12, 31, 0, 2305812.5},
  };
  for (const auto& c : cases) EXPECT_NEAR(JulianDate::fromUT(c.y, c.m, c.d, c.hour), c.jd, 1e-6) << c.y;
  // Proleptic Gregorian before the reform, not the Julian-calendar 2299159.5.
  EXPECT_EQ(JulianDate::fromUT(1582, 10, 4, 0.0), 2299149.5);
  // A negative year uses floor divisions: Julian day 0 is noon of 24 November 4714 BC in
  // the proleptic Gregorian calendar, astronomical year -4713 (Meeus 1998, ch. 7).
  EXPECT_EQ(JulianDate::fromUT(-4713, 11, 24, 12.0), 0.0);
}

TEST(JulianDate, FromEpochSecond) {
  EXPECT_EQ(JulianDate::fromEpochSec(0), 2440587.5);
  EXPECT_EQ(JulianDate::fromEpochSec(946728000), 2451545.0);
  EXPECT_EQ(JulianDate::fromEpochSec(946684800), 2451544.5);
  EXPECT_NEAR(JulianDate::fromEpochSec(-1), 2440587.5 - 1.0 / 86400, 1e-9);
  EXPECT_NEAR(JulianDate::fromEpochSec(epoch("1957-10-04T19:26:24Z")), 2436116.31, 1e-8);
  // Asked back and forth over day, month and year ends: each the calendar formula of its
  // own date, whatever was asked before.
  const std::int64_t edges[] = {0, 951782400, 951868800, 1704067200, 1709251200, -86400};
  for (int round = 0; round < 2; ++round) {
    for (std::int64_t edge : edges) {
      for (std::int64_t t : {edge - 1, edge, edge + 43210, edge - 86399}) {
        const text::LocalDate d = text::LocalDate::ofEpochDay(text::epochDayOf(t));
        const std::int64_t s = text::secondOfDay(t);
        const double hour = static_cast<int>(s / 3600) + static_cast<int>(s % 3600 / 60) / 60.0 +
                            static_cast<int>(s % 60) / 3600.0;
        EXPECT_EQ(JulianDate::fromEpochSec(t), JulianDate::fromUT(d.year, d.month, d.day, hour)) << t;
      }
    }
  }
}

TEST(TimeScales, LeapSecondTableEdges) {
  struct Case {
    double utc;
    double taiMinusUtc;
  };
  const Case cases[] = {{63071999, 10.0},   {78796799, 10.0},   {78796800, 11.0}, {-1e12, 10.0},
                        {1483228799, 36.0}, {1483228800, 37.0}, {4e9, 37.0}};
  for (const auto& c : cases) EXPECT_EQ(TimeScales::taiMinusUtcSec(c.utc), c.taiMinusUtc) << c.utc;
  // IERS Bulletin C: TAI - UTC = 32 s from 1999-01-01, 33 s from 2006-01-01.
  EXPECT_EQ(TimeScales::taiMinusUtcSec(static_cast<double>(epoch("2005-12-31T23:59:59Z"))), 32.0);
  EXPECT_EQ(TimeScales::taiMinusUtcSec(static_cast<double>(epoch("2006-01-01T00:00:00Z"))), 33.0);
  EXPECT_EQ(TimeScales::ttMinusUtcSec(2e9), 69.184);
  EXPECT_EQ(TimeScales::jdTtFromUtcEpochSec(946728000), 2451545.0 + 64.184 / 86400.0);
}

TEST(TimeScales, InverseIsOneLookupAtTheFirstGuess) {
  for (double u : {1483228800.0, 1700000000.5, 2000000000.0, 1300000000.0}) {
    EXPECT_NEAR(TimeScales::utcEpochSecFromJdTt(TimeScales::jdTtFromUtcEpochSec(u)), u, 1e-3) << u;
  }
  // Just after a step the guess falls before it: one second late.
  EXPECT_NEAR(TimeScales::utcEpochSecFromJdTt(TimeScales::jdTtFromUtcEpochSec(1435708800)), 1435708801, 1e-3);
  for (double u = 78796800; u < 78796826; u += 5) {
    EXPECT_NEAR(TimeScales::utcEpochSecFromJdTt(TimeScales::jdTtFromUtcEpochSec(u)), u + 1, 1e-3) << u;
  }
  EXPECT_NEAR(TimeScales::utcEpochSecFromJdTt(TimeScales::jdTtFromUtcEpochSec(78796830)), 78796830, 1e-3);
}

}  // namespace
}  // namespace vesperline
