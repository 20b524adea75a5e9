#include <gtest/gtest.h>

#include "support/text/Iso8601.h"

namespace vesperline::text {
namespace {

TEST(Iso8601, InstantsAreWrittenWithFractionGroupsOfThreeOnlyWhenNonZero) {
  EXPECT_EQ(formatInstant(0), "1970-01-01T00:00:00Z");
  EXPECT_EQ(formatInstant(1746129600), "2025-05-01T20:00:00Z");
  EXPECT_EQ(formatInstant(1746129600, 500000000), "2025-05-01T20:00:00.500Z");
  EXPECT_EQ(formatInstant(1746129600, 1000), "2025-05-01T20:00:00.000001Z");
  EXPECT_EQ(formatInstant(1746129600, 1), "2025-05-01T20:00:00.000000001Z");
  EXPECT_EQ(formatInstant(-1), "1969-12-31T23:59:59Z");
  EXPECT_EQ(formatInstant(951782400), "2000-02-29T00:00:00Z");
}

TEST(Iso8601, UtcMinutesDropTheSeconds) {
  EXPECT_EQ(formatUtcMinute(1727811045), "2024-10-01 19:30");  // 19:30:45
  EXPECT_EQ(formatUtcMinute(1727842545), "2024-10-02 04:15");  // 04:15:45
  EXPECT_EQ(formatUtcMinute(1727827199), "2024-10-01 23:59");
  EXPECT_EQ(formatUtcMinute(-1), "1969-12-31 23:59");
}

TEST(Iso8601, InstantsReadBackAndAcceptOffsets) {
  struct Case {
    const char* text;
    std::int64_t sec;
    std::int32_t nano;
  };
  const Case ok[] = {
      {"2025-05-01T20:00:00Z", 1746129600, 0},
      {"2025-05-01t20:00:00z", 1746129600, 0},
      {"2025-05-01T20:00:00.5Z", 1746129600, 500000000},
      {"2025-05-01T22:00:00+02:00", 1746129600, 0},
      {"2025-05-01T15:00:00-05", 1746129600, 0},
      {"2025-05-01T23:59:60Z", 1746143999, 0},
      {"2025-05-01T24:00:00Z", 1746144000, 0},
  };
  for (const auto& c : ok) {
    auto i = parseInstant(c.text);
    ASSERT_TRUE(i.has_value()) << c.text;
    EXPECT_EQ(i->epochSecond, c.sec) << c.text;
    EXPECT_EQ(i->nano, c.nano) << c.text;
  }
  for (const char* bad : {"", "2025-05-01", "2025-05-01T20:00Z", "2025-02-30T00:00:00Z", "2025-05-01T20:00:00",
                          "2025-05-01T20:00:00.Z", "2025-05-01T20:00:00.1234567891Z", "2025-05-01T25:00:00Z",
                          "2025-05-01T20:00:00Zjunk", "2025-05-01 20:00:00Z"}) {
    EXPECT_FALSE(parseInstant(bad).has_value()) << bad;
  }
}

TEST(Iso8601, LocalDatesAreStrict) {
  auto d = parseLocalDate("2024-02-29");
  ASSERT_TRUE(d);
  EXPECT_EQ(d->text(), "2024-02-29");
  EXPECT_EQ(d->plusDays(1).text(), "2024-03-01");
  EXPECT_EQ(LocalDate::ofEpochDay(0).text(), "1970-01-01");
  EXPECT_EQ((LocalDate{2000, 1, 1}.epochDay()), 10957);
  for (const char* bad : {"2023-02-29", "2024-13-01", "2024-1-01", "24-01-01", "2024/01/01", "2024-01-01 "}) {
    EXPECT_FALSE(parseLocalDate(bad).has_value()) << bad;
  }
}

// The one floor division and calendar of the system, also usable in constant tables.
static_assert(floorDiv(-1, 86400) == -1 && floorDiv(86399, 86400) == 0 && floorDiv(-86400, 86400) == -1);
static_assert(LocalDate{1972, 1, 1}.epochDay() * 86400 == 63072000);

TEST(Iso8601, EpochDaysRoundTripAcrossEras) {
  EXPECT_EQ(epochDayOf(-1), -1);
  EXPECT_EQ(secondOfDay(-1), 86399);
  EXPECT_EQ(secondOfDay(86400), 0);
  // Leap years of the Gregorian rules, before and after 1970 and before year 0.
  EXPECT_EQ((LocalDate{1600, 2, 29}.plusDays(1)), (LocalDate{1600, 3, 1}));
  EXPECT_EQ((LocalDate{1900, 2, 28}.plusDays(1)), (LocalDate{1900, 3, 1}));
  EXPECT_EQ((LocalDate{1969, 12, 31}.epochDay()), -1);
  EXPECT_EQ((LocalDate{0, 3, 1}.epochDay()), -719468);
  for (std::int64_t day : {-800000LL, -719469LL, -1LL, 0LL, 59LL, 10957LL, 2932896LL}) {
    EXPECT_EQ(LocalDate::ofEpochDay(day).epochDay(), day) << day;
  }
}

}  // namespace
}  // namespace vesperline::text
