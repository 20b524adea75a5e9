#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "support/text/Iso8601.h"

namespace date {
class time_zone;
}

namespace vesperline {

struct LocalDateTime {
  text::LocalDate date;
  int hour = 0;
  int minute = 0;
  int second = 0;
};

// A time zone: a region of the tz database or a fixed offset from UTC.
class Zone {
 public:
  // "Europe/Berlin", "UTC", "Z", "+02:00", "-5", "UTC+01:30", "GMT-03"; none when the
  // id names no zone.
  static std::optional<Zone> of(std::string_view id);
  // Whether `id` has the form of a region name of the tz database: segments of ASCII
  // letters, digits, "_", "-" and "+" joined by single "/" ("America/Argentina/Buenos_Aires",
  // "Etc/GMT+5"), at most 64 bytes. Only such a name is looked up in the database, whose
  // regions are files: a name with "." or a leading "/" never reaches the file system.
  static bool isRegionName(std::string_view id);
  // Whether `id` could reach the file system if it were taken as a path: it has a ".."
  // segment, a leading "/", a backslash, or a NUL or another control character. No such
  // id is a region name, so the database is never asked for one; a config that states
  // one is refused rather than planned with a fallback zone.
  static bool isPathShaped(std::string_view id);
  static Zone fixedOffset(int offsetSeconds);
  static Zone utc() { return fixedOffset(0); }

  // The zone's id: the region name, or "Z" / "+hh:mm[:ss]" for a fixed offset.
  std::string id() const;
  bool isFixed() const { return region_ == nullptr; }

  int offsetSecondsAt(std::int64_t epochSec) const;
  // The latest instant in (after, upTo] at which the zone's offset from UTC changes (the
  // first second of the new offset); none for a fixed offset or when the offset holds.
  // Changes of a zone's name or rules that keep the offset are not changes here.
  std::optional<std::int64_t> lastOffsetChangeIn(std::int64_t after, std::int64_t upTo) const;
  LocalDateTime localAt(std::int64_t epochSec) const;
  // The instant of a local date and time. In a gap the time moves forward by the
  // gap's length; in an overlap the earlier instant is taken.
  std::int64_t epochOf(const text::LocalDate& date, int hour, int minute = 0, int second = 0) const;

  friend bool operator==(const Zone& a, const Zone& b) {
    return a.region_ == b.region_ && a.offsetSeconds_ == b.offsetSeconds_;
  }

 private:
  Zone(const date::time_zone* region, int offsetSeconds) : region_(region), offsetSeconds_(offsetSeconds) {}
  const date::time_zone* region_ = nullptr;
  int offsetSeconds_ = 0;
};

// The computer's time zone id (IANA), "UTC" when it cannot be told.
std::string systemZoneId();

}  // namespace vesperline
