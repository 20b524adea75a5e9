#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vesperline::text {

// A calendar date (proleptic Gregorian).
struct LocalDate {
  int year = 1970;
  int month = 1;  // 1..12
  int day = 1;    // 1..31

  friend bool operator==(const LocalDate&, const LocalDate&) = default;
  friend auto operator<=>(const LocalDate&, const LocalDate&) = default;

  // Days since 1970-01-01.
  std::int64_t epochDay() const;
  static LocalDate ofEpochDay(std::int64_t day);
  LocalDate plusDays(std::int64_t n) const { return ofEpochDay(epochDay() + n); }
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

// Reads "YYYY-MM-DDTHH:MM:SS[.fraction](Z|+HH[:MM[:SS]])" (letter case ignored); a leap
// second 23:59:60 reads as 23:59:59 and 24:00:00 as the next midnight.
std::optional<Instant> parseInstant(std::string_view s);

}  // namespace vesperline::text
