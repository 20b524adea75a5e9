#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vesperline::text {

// Seconds of a UTC day (no leap seconds) and of an hour; ints, as the literals they name.
inline constexpr int SECONDS_PER_DAY = 86400;
inline constexpr int SECONDS_PER_HOUR = 3600;

// a / b rounded toward minus infinity (b not zero).
constexpr std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
  const std::int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// The day since 1970-01-01 that holds a UTC epoch second (earlier days for negative
// seconds), and the second within that day, 0..86399.
constexpr std::int64_t epochDayOf(std::int64_t epochSec) { return floorDiv(epochSec, SECONDS_PER_DAY); }
constexpr std::int64_t secondOfDay(std::int64_t epochSec) {
  const std::int64_t r = epochSec % SECONDS_PER_DAY;  // never overflows, unlike day * 86400 at the range's ends
  return r < 0 ? r + SECONDS_PER_DAY : r;
}

// A calendar date (proleptic Gregorian).
struct LocalDate {
  int year = 1970;
  int month = 1;  // 1..12
  int day = 1;    // 1..31

  friend bool operator==(const LocalDate&, const LocalDate&) = default;
  friend auto operator<=>(const LocalDate&, const LocalDate&) = default;

  // Days since 1970-01-01 and back (H. Hinnant, "chrono-Compatible Low-Level Date
  // Algorithms": days_from_civil, civil_from_days).
  constexpr std::int64_t epochDay() const {
    const std::int64_t y = static_cast<std::int64_t>(year) - (month <= 2 ? 1 : 0);
    const std::int64_t era = floorDiv(y, 400);
    const std::int64_t yoe = y - era * 400;
    const std::int64_t mp = month > 2 ? month - 3 : month + 9;
    const std::int64_t doy = (153 * mp + 2) / 5 + day - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
  }
  static constexpr LocalDate ofEpochDay(std::int64_t epochDay) {
    const std::int64_t z = epochDay + 719468;
    const std::int64_t era = floorDiv(z, 146097);
    const std::int64_t doe = z - era * 146097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    const std::int64_t d = doy - (153 * mp + 2) / 5 + 1;
    const std::int64_t m = mp < 10 ? mp + 3 : mp - 9;
    return LocalDate{static_cast<int>(yoe + era * 400 + (m <= 2 ? 1 : 0)), static_cast<int>(m), static_cast<int>(d)};
  }
  constexpr LocalDate plusDays(std::int64_t n) const { return ofEpochDay(epochDay() + n); }
  // "YYYY-MM-DD".
  std::string text() const;
};

// Reads "YYYY-MM-DD" exactly (four-digit year, two-digit month and day, a real date).
std::optional<LocalDate> parseLocalDate(std::string_view s);

// An instant with nanoseconds, for the ISO-8601 forms that carry a fraction.
struct Instant {
  std::int64_t epochSecond = 0;
  std::int32_t nano = 0;  // 0..999'999'999
  friend bool operator==(const Instant&, const Instant&) = default;
  friend auto operator<=>(const Instant&, const Instant&) = default;
};

// "2025-05-01T20:00:00Z"; a non-zero fraction is written in groups of three digits
// ("...:00.500Z", "...:00.000001Z").
std::string formatInstant(std::int64_t epochSecond, std::int32_t nano = 0);
inline std::string formatInstant(const Instant& i) { return formatInstant(i.epochSecond, i.nano); }

// "2024-10-01 19:30": the UTC date, a blank, hour and minute; seconds are dropped, never
// rounded, and no zone letter follows. The form of every window time users read.
std::string formatUtcMinute(std::int64_t epochSecond);

// Reads "YYYY-MM-DDTHH:MM:SS[.fraction](Z|+HH[:MM[:SS]])" (letter case ignored); a leap
// second 23:59:60 reads as 23:59:59 and 24:00:00 as the next midnight.
std::optional<Instant> parseInstant(std::string_view s);

}  // namespace vesperline::text
