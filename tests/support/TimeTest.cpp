#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "support/time/Clock.h"
#include "support/time/Zone.h"

namespace vesperline {
namespace {

TEST(Zone, RegionsAndFixedOffsets) {
  struct Case {
    const char* id;
    const char* canonical;
    std::int64_t at;
    int offset;
  };
  const Case cases[] = {
      {"Europe/Berlin", "Europe/Berlin", 1746129600, 7200},  // 2025-05-01, summer time
      {"Europe/Berlin", "Europe/Berlin", 1735689600, 3600},  // 2025-01-01
      {"UTC", "UTC", 0, 0},
      {"Z", "Z", 0, 0},
      {"+02:00", "+02:00", 0, 7200},
      {"-5", "-05:00", 0, -18000},
      {"UTC+01:30", "+01:30", 0, 5400},
      {"GMT-03", "-03:00", 0, -10800},
      {"+0530", "+05:30", 0, 19800},
  };
  for (const auto& c : cases) {
    auto z = Zone::of(c.id);
    ASSERT_TRUE(z.has_value()) << c.id;
    EXPECT_EQ(z->id(), c.canonical) << c.id;
    EXPECT_EQ(z->offsetSecondsAt(c.at), c.offset) << c.id;
  }
  for (const char* bad : {"", "Mars/Olympus", "+19:00", "UTC+", "+2:00", "europe/berlin", "../../etc/passwd",
                          "/usr/share/zoneinfo/UTC", "Europe/../Europe/Berlin", "zone.tab"}) {
    EXPECT_FALSE(Zone::of(bad).has_value()) << bad;
  }
}

// Only a name of the database's form is looked up: the database's regions are files.
TEST(TimeZone, OnlyRegionNamesAreLookedUp) {
  for (const char* name : {"Europe/Berlin", "America/Argentina/Buenos_Aires", "Etc/GMT+5", "America/Port-au-Prince",
                           "UTC", "Mars/Olympus"}) {
    EXPECT_TRUE(Zone::isRegionName(name)) << name;
  }
  for (const char* path : {"", "../../etc/passwd", "/etc/localtime", "Europe//Berlin", "Europe/", "Europe/Ber lin",
                           "zone.tab", "Europe/Berlin\n"}) {
    EXPECT_FALSE(Zone::isRegionName(path)) << path;
  }
  EXPECT_FALSE(Zone::isRegionName(std::string(65, 'A')));
}

// An id that could reach the file system as a path is told apart from one that only names
// no zone (which is planned with a fallback), and is never a name the database is asked for.
TEST(TimeZone, PathShapedIdsAreNeverRegionNames) {
  struct Case {
    std::string id;
    bool pathShaped;
  };
  const Case cases[] = {
      {"../x", true},
      {"/etc/x", true},
      {"Europe/../Berlin", true},
      {"America/..", true},
      {"..", true},
      {"Europe\\Berlin", true},
      {std::string("Europe/Berlin\0x", 15), true},
      {"Europe/Berlin\n", true},
      {"Europe/Ber\tlin", true},
      {"Europe/Berlin\x7f", true},
      {"", false},
      {"Mountain Standard Time", false},
      {"America/Denver ", false},
      {"America/Denver/", false},
      {"..x", false},
      {"Europe/Berlin..", false},
      {"zone.tab", false},
      {"Europe/Berlin", false},
      {"+01:00", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Zone::isPathShaped(c.id), c.pathShaped) << c.id;
    if (c.pathShaped) {
      EXPECT_FALSE(Zone::isRegionName(c.id)) << c.id;
      EXPECT_FALSE(Zone::of(c.id).has_value()) << c.id;
    }
  }
}

TEST(Zone, LocalTimesAcrossDaylightSavingChanges) {
  const Zone berlin = *Zone::of("Europe/Berlin");
  auto local = berlin.localAt(1746129600);  // 2025-05-01T20:00:00Z
  EXPECT_EQ(local.date.text(), "2025-05-01");
  EXPECT_EQ(local.hour, 22);
  // 2025-03-30 02:30 does not exist in Berlin: it moves forward to 03:30 (01:30Z).
  EXPECT_EQ(berlin.epochOf({2025, 3, 30}, 2, 30), 1743298200);
  // 2025-10-26 02:30 happens twice: the earlier one (00:30Z) is taken.
  EXPECT_EQ(berlin.epochOf({2025, 10, 26}, 2, 30), 1761438600);
  EXPECT_EQ(Zone::fixedOffset(-3600).localAt(0).date.text(), "1969-12-31");
}

TEST(Zone, TheLastOffsetChangeOfASpan) {
  struct Row {
    const char* zone;
    std::int64_t after;
    std::int64_t upTo;
    std::optional<std::int64_t> change;
  };
  constexpr std::int64_t DENVER_FORWARD = 1772960400;  // 2026-03-08T09:00:00Z, 02:00 MST -> 03:00 MDT
  constexpr std::int64_t DENVER_BACK = 1793520000;     // 2026-11-01T08:00:00Z, 02:00 MDT -> 01:00 MST
  const Row rows[] = {
      {"America/Denver", DENVER_FORWARD - 3600, DENVER_FORWARD + 3600, DENVER_FORWARD},
      {"America/Denver", DENVER_BACK - 3600, DENVER_BACK + 3600, DENVER_BACK},
      {"America/Denver", DENVER_FORWARD - 1, DENVER_FORWARD, DENVER_FORWARD},  // the span's last second counts
      {"America/Denver", DENVER_FORWARD, DENVER_FORWARD + 3600, std::nullopt},  // its first does not
      {"America/Denver", DENVER_FORWARD - 86400, DENVER_BACK + 86400, DENVER_BACK},  // two: the later
      {"America/Denver", DENVER_FORWARD + 86400, DENVER_FORWARD + 2 * 86400, std::nullopt},
      {"Africa/Windhoek", 1565000000, 1567000000, std::nullopt},  // no daylight-saving time
      {"Europe/Berlin", 1774742400, 1774828800, 1774746000},  // 2026-03-29T01:00:00Z
      {"-07:00", DENVER_FORWARD - 3600, DENVER_FORWARD + 3600, std::nullopt},
      {"America/Denver", DENVER_FORWARD + 3600, DENVER_FORWARD - 3600, std::nullopt},  // an empty span
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.zone) + " " + std::to_string(r.after));
    EXPECT_EQ(Zone::of(r.zone)->lastOffsetChangeIn(r.after, r.upTo), r.change);
  }
}

// Instants at the ends of the 64-bit range hold there instead of overflowing.
TEST(Zone, LocalTimesSaturateAtTheEndsOfTheRange) {
  for (const char* id : {"+14:00", "-12:00", "Europe/Berlin", "America/New_York", "Z"}) {
    const Zone zone = *Zone::of(id);
    const LocalDateTime late = zone.localAt(INT64_MAX);
    const LocalDateTime early = zone.localAt(INT64_MIN);
    EXPECT_GT(late.date, early.date) << id;
    EXPECT_TRUE(late.hour >= 0 && late.hour < 24) << id;
    EXPECT_TRUE(early.hour >= 0 && early.hour < 24) << id;
    EXPECT_EQ(zone.offsetSecondsAt(INT64_MAX), zone.offsetSecondsAt(INT64_MAX - 86400 * 366)) << id;
  }
}

TEST(Clock, AnInstalledClockIsUsedUntilRemoved) {
  {
    ScopedClock fixed(std::make_shared<FixedClock>(1234));
    EXPECT_EQ(nowEpochSec(), 1234);
  }
  // The system clock again, whatever the date: its reading lies between two of the system's.
  const auto systemSecond = [] {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
  };
  const std::int64_t before = systemSecond();
  const std::int64_t now = nowEpochSec();
  EXPECT_GE(now, before);
  EXPECT_LE(now, systemSecond());
}

}  // namespace
}  // namespace vesperline
