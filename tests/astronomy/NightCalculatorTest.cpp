#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

#include "astronomy/NightCalculator.h"
#include "base/Saturate.h"
#include "support/text/Iso8601.h"

namespace vesperline {
namespace {

std::int64_t epoch(const char* iso) { return text::parseInstant(iso)->epochSecond; }
text::LocalDate date(const char* iso) { return *text::parseLocalDate(iso); }

const Location LAT_50{50.0, 0.0, 0.0, std::nullopt};

TEST(NightCalculator, SunOfMeeus) {
  // Meeus 1998, Example 25.a: 1992 October 13.0 TD, apparent RA 198.38083, Dec -7.78507.
  // Our series leaves out nutation and aberration (they nearly cancel in longitude here)
  // and the third equation-of-centre term: agreement to 0.01 degree.
  const SkyPosition sun = NightCalculator::sunRaDec(epoch("1992-10-13T00:00:00Z"));
  EXPECT_NEAR(sun.raDeg, 198.38083, 0.01);
  EXPECT_NEAR(sun.decDeg, -7.78507, 0.01);
  // Equinox and solstice (Astronomical Almanac; 2024 March 20 03:06 UT, June 20 20:51 UT):
  // declination 0 and +23.44 to within the series' 0.01 degree.
  EXPECT_NEAR(NightCalculator::sunRaDec(epoch("2024-03-20T03:06:00Z")).decDeg, 0.0, 0.01);
  EXPECT_NEAR(NightCalculator::sunRaDec(epoch("2024-06-20T20:51:00Z")).decDeg, 23.4393, 0.01);
}

TEST(NightCalculator, TwilightRangesAtFiftyNorth) {
  EXPECT_EQ(NightCalculator::twilightRange(date("2024-01-15"), LAT_50, TwilightType::ASTRONOMICAL),
            (TwilightRange{1705342920, 1705384586}));
  EXPECT_EQ(NightCalculator::twilightRange(date("2024-01-15"), LAT_50, TwilightType::CIVIL),
            (TwilightRange{epoch("2024-01-15T17:02:50Z"), epoch("2024-01-16T07:15:25Z")}));
  // The ends sit at the twilight altitude.
  for (auto type : {TwilightType::CIVIL, TwilightType::NAUTICAL, TwilightType::ASTRONOMICAL}) {
    const TwilightRange r = NightCalculator::twilightRange(date("2024-03-01"), LAT_50, type);
    EXPECT_NEAR(NightCalculator::sunAltitudeDeg(LAT_50, r.first), NightCalculator::twilightAltitudeDeg(type), 0.01);
    EXPECT_NEAR(NightCalculator::sunAltitudeDeg(LAT_50, r.last), NightCalculator::twilightAltitudeDeg(type), 0.01);
  }
}

TEST(NightCalculator, TheSunriseThatEndsANight) {
  // The Sun's centre at -0.8333 degree and rising, after the night's astronomical dawn
  // (at 60 N on the solstice, where it never gets dark, after the collapsed night's
  // midnight) and within the day after dusk.
  const Location north60{60.0, 10.0, 0.0, std::nullopt};
  for (const auto& [night, site] : {std::pair{"2024-01-15", LAT_50}, std::pair{"2024-06-21", LAT_50},
                                    std::pair{"2024-06-21", north60}}) {
    SCOPED_TRACE(night);
    const std::int64_t rise = NightCalculator::sunriseAfterNight(date(night), site);
    EXPECT_NEAR(NightCalculator::sunAltitudeDeg(site, rise), -0.8333, 0.01);
    EXPECT_GT(NightCalculator::sunAltitudeDeg(site, rise + 600), NightCalculator::sunAltitudeDeg(site, rise));
    EXPECT_GT(rise, NightCalculator::twilightRange(date(night), site, TwilightType::ASTRONOMICAL).last);
    EXPECT_LT(rise, NightCalculator::twilightRange(date(night), site, TwilightType::ASTRONOMICAL).first + 86400);
  }
}

TEST(NightCalculator, NightsWithoutACrossing) {
  // The Sun never gets to -18 degrees: the range collapses onto local mean midnight.
  const Location north60{60.0, 10.0, 0.0, std::nullopt};
  EXPECT_EQ(NightCalculator::twilightRange(date("2024-06-21"), north60, TwilightType::ASTRONOMICAL),
            (TwilightRange{epoch("2024-06-21T23:19:59Z"), epoch("2024-06-21T23:20:00Z")}));
  // The Sun never rises to it: noon to noon - 1 s.
  const Location north89{89.0, 0.0, 0.0, std::nullopt};
  const TwilightRange polar = NightCalculator::twilightRange(date("2024-12-21"), north89, TwilightType::ASTRONOMICAL);
  EXPECT_EQ(polar.first, epoch("2024-12-21T12:00:00Z"));
  EXPECT_EQ(polar.last - polar.first, 86399);
  EXPECT_TRUE(NightWindows::calendarNightWindows(date("2024-06-21"), 1, north60, TwilightType::ASTRONOMICAL).empty());
}

TEST(NightCalculator, ClampToDarkness) {
  const TwilightRange civil{epoch("2024-01-15T17:02:50Z"), epoch("2024-01-16T07:15:25Z")};
  EXPECT_EQ(NightCalculator::clampToDarkness(civil, LAT_50, TwilightType::ASTRONOMICAL),
            (TwilightRange{epoch("2024-01-15T18:22:50Z"), epoch("2024-01-16T05:52:50Z")}));
  const TwilightRange astro{1705342920, 1705384586};
  EXPECT_EQ(NightCalculator::clampToDarkness(astro, LAT_50, TwilightType::ASTRONOMICAL), astro);
  EXPECT_EQ(NightCalculator::clampToDarkness(TwilightRange{astro.first, astro.first}, LAT_50,
                                             TwilightType::ASTRONOMICAL),
            std::nullopt);
  // Only the last sample is dark: a single sample is no run.
  const TwilightRange oneDark{astro.first - 1200, astro.first};
  EXPECT_EQ(NightCalculator::clampToDarkness(oneDark, LAT_50, TwilightType::ASTRONOMICAL), std::nullopt);
  // Daytime only.
  EXPECT_EQ(NightCalculator::clampToDarkness(TwilightRange{epoch("2024-01-15T10:00:00Z"), epoch("2024-01-15T14:00:00Z")},
                                             LAT_50, TwilightType::ASTRONOMICAL),
            std::nullopt);
  // A step of zero or less would sample for ever: refused.
  EXPECT_THROW(NightCalculator::clampToDarkness(civil, LAT_50, TwilightType::ASTRONOMICAL, 0), std::invalid_argument);
  EXPECT_THROW(NightCalculator::clampToDarkness(civil, LAT_50, TwilightType::ASTRONOMICAL, -300),
               std::invalid_argument);
}

// A longitude a whole turn away is the same place: the same night, not one a day off.
TEST(NightCalculator, LongitudesAWholeTurnApartGiveTheSameNight) {
  const text::LocalDate day = date("2024-06-20");
  const Location at40{50.0, 40.0, 0.0, std::nullopt};
  const TwilightRange night = NightCalculator::twilightRange(day, at40, TwilightType::NAUTICAL);
  for (double lon : {400.0, -320.0, 40.0 + 360.0 * 1000}) {
    const Location turned{50.0, lon, 0.0, std::nullopt};
    EXPECT_EQ(NightCalculator::twilightRange(day, turned, TwilightType::NAUTICAL), night) << lon;
    EXPECT_EQ(NightWindows::calendarNightWindows(day, 2, turned, TwilightType::NAUTICAL),
              NightWindows::calendarNightWindows(day, 2, at40, TwilightType::NAUTICAL))
        << lon;
  }
  // Far outside any turn the range stays finite (no epoch near the ends of the range).
  const TwilightRange far = NightCalculator::twilightRange(day, Location{50.0, -4e16, 0.0, std::nullopt},
                                                           TwilightType::NAUTICAL);
  EXPECT_LT(distanceBetween(far.first, night.first), 2u * 86400u);
}

TEST(NightCalculator, ObservingNightDateTurnsAtLocalNoon) {
  const Location berlin{52.5, 13.4, 0.0, "Europe/Berlin"};
  EXPECT_EQ(NightCalculator::observingNightDate(epoch("2024-01-16T10:59:59Z"), berlin), date("2024-01-15"));
  EXPECT_EQ(NightCalculator::observingNightDate(epoch("2024-01-16T11:00:00Z"), berlin), date("2024-01-16"));
  // Summer time moves the boundary to 10:00 UTC.
  EXPECT_EQ(NightCalculator::observingNightDate(epoch("2024-07-01T09:59:59Z"), berlin), date("2024-06-30"));
  EXPECT_EQ(NightCalculator::observingNightDate(epoch("2024-07-01T10:00:00Z"), berlin), date("2024-07-01"));
  // Without a zone id the longitude's whole-hour offset serves.
  const Location west{40.0, -75.0, 0.0, std::nullopt};
  EXPECT_EQ(NightCalculator::observingNightDate(epoch("2024-01-16T16:59:59Z"), west), date("2024-01-15"));
  EXPECT_EQ(NightCalculator::observingNightDate(epoch("2024-01-16T17:00:00Z"), west), date("2024-01-16"));
}

TEST(NightCalculator, DarknessThreshold) {
  EXPECT_FALSE(NightCalculator::isDarkAltitude(-17.99));
  EXPECT_TRUE(NightCalculator::isDarkAltitude(-18.0));
  EXPECT_FALSE(NightCalculator::isDarkAltitude(std::nan("")));
  EXPECT_TRUE(NightCalculator::isAstronomicallyDark(LAT_50, epoch("2024-01-16T00:00:00Z")));
  EXPECT_FALSE(NightCalculator::isAstronomicallyDark(LAT_50, epoch("2024-01-15T18:00:00Z")));
}

TEST(NightWindows, CalendarNights) {
  const auto nights = NightWindows::calendarNightWindows(date("2024-01-15"), 3, LAT_50, TwilightType::ASTRONOMICAL);
  ASSERT_EQ(nights.size(), 3u);
  EXPECT_EQ(nights[0], (TwilightRange{1705342920, 1705384586}));
  EXPECT_EQ(nights[1], (TwilightRange{epoch("2024-01-16T18:23:13Z"), epoch("2024-01-17T05:55:53Z")}));
  EXPECT_TRUE(NightWindows::calendarNightWindows(date("2024-01-15"), 0, LAT_50, TwilightType::ASTRONOMICAL).empty());
  EXPECT_TRUE(NightWindows::calendarNightWindows(date("2024-01-15"), -2, LAT_50, TwilightType::ASTRONOMICAL).empty());
}

struct Slot {
  std::int64_t epochSec;
};

// Instants from outside (forecast hours, a session's ranges) may lie anywhere: lengths,
// steps and clips hold at the ends of the 64-bit range.
TEST(NightWindows, EpochsAtTheEndsOfTheRangeDoNotOverflow) {
  constexpr std::int64_t MIN = std::numeric_limits<std::int64_t>::min();
  constexpr std::int64_t MAX = std::numeric_limits<std::int64_t>::max();
  const std::int64_t hours[] = {MIN, MAX - 10};
  for (const TwilightRange& r :
       NightWindows::nightWindowsFromForecast(hours, LAT_50, TwilightType::ASTRONOMICAL, date("2024-01-15"))) {
    EXPECT_LT(r.first, r.last);
  }
  EXPECT_NO_THROW(NightCalculator::clampToDarkness(TwilightRange{MIN, MAX}, LAT_50, TwilightType::ASTRONOMICAL,
                                                   MAX / 2));
}

TEST(NightWindows, ForecastNights) {
  std::vector<Slot> slots;
  // Hourly from 2024-01-15T12Z to 2024-01-17T11Z, given out of order.
  for (std::int64_t t = epoch("2024-01-17T11:00:00Z"); t >= epoch("2024-01-15T12:00:00Z"); t -= 3600) {
    slots.push_back({t});
  }
  const auto nights = NightWindows::nightWindowsFromForecast(slots, LAT_50, TwilightType::ASTRONOMICAL, date("2000-01-01"));
  ASSERT_EQ(nights.size(), 2u);  // 2024-01-17's dusk comes after the span ends at 12:00Z
  EXPECT_EQ(nights[0], (TwilightRange{1705342920, 1705384586}));
  EXPECT_EQ(nights[1], (TwilightRange{epoch("2024-01-16T18:23:13Z"), epoch("2024-01-17T05:55:53Z")}));

  // No hours: the fallback night alone.
  const auto fallback = NightWindows::nightWindowsFromForecast(std::vector<Slot>{}, LAT_50, TwilightType::ASTRONOMICAL,
                                                               date("2024-01-15"));
  EXPECT_EQ(fallback, (std::vector<TwilightRange>{{1705342920, 1705384586}}));

  // One hour inside the night: clipped to [hour, hour + 3600].
  const std::vector<std::int64_t> one{epoch("2024-01-15T22:00:00Z")};
  EXPECT_EQ(NightWindows::nightWindowsFromForecast(one, LAT_50, TwilightType::ASTRONOMICAL, date("2000-01-01")),
            (std::vector<TwilightRange>{{one[0], one[0] + 3600}}));
}

// Midpoints truncate toward zero and never overflow, also where the sum would.
constexpr std::int64_t MAX_SEC = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t MIN_SEC = std::numeric_limits<std::int64_t>::min();
static_assert(midpointTowardZero(-5, 2) == -1 && midpointTowardZero(5, -2) == 1);
static_assert(midpointTowardZero(MAX_SEC, MAX_SEC - 2) == MAX_SEC - 1);
static_assert(midpointTowardZero(MIN_SEC, MIN_SEC + 2) == MIN_SEC + 1);
static_assert(midpointTowardZero(MIN_SEC + 1, MIN_SEC) == MIN_SEC + 1);
static_assert(distanceBetween(MIN_SEC, MAX_SEC) == ~std::uint64_t{0} && distanceBetween(3, -4) == 7);

TEST(NightCalculator, CrossingSearchNearTheEndsOfTime) {
  // The bisection's midpoint never overflows, even for instants near the int64 limits;
  // with no crossing the result runs to an end of the interval.
  const std::int64_t hi = std::numeric_limits<std::int64_t>::max() - 10;
  const std::int64_t r = NightCalculator::findSunCrossing(hi - 1000, hi, LAT_50, 1000.0, true);
  EXPECT_GE(r, hi - 1000);
  EXPECT_LE(r, hi);
}

}  // namespace
}  // namespace vesperline
