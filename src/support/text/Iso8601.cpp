/*
 * Converts between epoch seconds and ISO-8601 text. Writing splits the second into a day and a
 * second of that day, and LocalDate turns the day into a calendar date. Reading checks the fixed
 * columns first, then the ranges, and only then does arithmetic, so a rejected text gives none
 * rather than a partial value.
 */
#include "support/text/Iso8601.h"

#include <cstdio>

namespace vesperline::text {

namespace {

bool isLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// The month must already be known to be 1..12, since it indexes the table.
int daysInMonth(int y, int m) {
  static constexpr int DAYS[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && isLeap(y) ? 29 : DAYS[m - 1];
}

// Reads exactly n digits with no sign or blank, and leaves out unchanged on failure. The bounds
// test lets callers pass a position near or past the end of the text.
bool digits(std::string_view s, std::size_t at, std::size_t n, int& out) {
  if (at + n > s.size()) return false;
  int v = 0;
  for (std::size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  out = v;
  return true;
}

}  // namespace

std::string LocalDate::text() const {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", year, month, day);
  return buf;
}

std::optional<LocalDate> parseLocalDate(std::string_view s) {
  int y = 0, m = 0, d = 0;
  // The length is tested first, which keeps the two index reads inside the text.
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return std::nullopt;
  if (!digits(s, 0, 4, y) || !digits(s, 5, 2, m) || !digits(s, 8, 2, d)) return std::nullopt;
  if (m < 1 || m > 12 || d < 1 || d > daysInMonth(y, m)) return std::nullopt;
  return LocalDate{y, m, d};
}

std::string formatUtcMinute(std::int64_t epochSecond) {
  const std::int64_t secOfDay = secondOfDay(epochSecond);
  char buf[16];
  std::snprintf(buf, sizeof buf, " %02d:%02d", static_cast<int>(secOfDay / SECONDS_PER_HOUR), static_cast<int>(secOfDay / 60 % 60));
  return LocalDate::ofEpochDay(epochDayOf(epochSecond)).text() + buf;
}

// Times before 1970 work because the day is rounded down: second -1 is day -1 and second 86399,
// written "1969-12-31T23:59:59Z".
std::string formatInstant(std::int64_t epochSecond, std::int32_t nano) {
  const std::int64_t secOfDay = secondOfDay(epochSecond);
  const LocalDate date = LocalDate::ofEpochDay(epochDayOf(epochSecond));
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s%04d-%02d-%02dT%02d:%02d:%02d", date.year > 9999 ? "+" : "", date.year,
                date.month, date.day, static_cast<int>(secOfDay / SECONDS_PER_HOUR), static_cast<int>(secOfDay / 60 % 60),
                static_cast<int>(secOfDay % 60));
  std::string out = buf;
  if (nano > 0) {
    char frac[16];
    // The coarsest unit that loses nothing is chosen: 120000000 gives ".120", while 1500 is no
    // whole number of microseconds and gives ".000001500".
    if (nano % 1000000 == 0) {
      std::snprintf(frac, sizeof frac, ".%03d", nano / 1000000);
    } else if (nano % 1000 == 0) {
      std::snprintf(frac, sizeof frac, ".%06d", nano / 1000);
    } else {
      std::snprintf(frac, sizeof frac, ".%09d", nano);
    }
    out += frac;
  }
  return out + "Z";
}

std::optional<Instant> parseInstant(std::string_view s) {
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, se = 0;
  // Nineteen characters of date and time plus at least one for the zone; the fixed index reads
  // below rely on it.
  if (s.size() < 20) return std::nullopt;
  if (s[4] != '-' || s[7] != '-' || (s[10] != 'T' && s[10] != 't') || s[13] != ':' || s[16] != ':') return std::nullopt;
  if (!digits(s, 0, 4, y) || !digits(s, 5, 2, mo) || !digits(s, 8, 2, d) || !digits(s, 11, 2, h) ||
      !digits(s, 14, 2, mi) || !digits(s, 17, 2, se)) {
    return std::nullopt;
  }
  if (mo < 1 || mo > 12 || d < 1 || d > daysInMonth(y, mo)) return std::nullopt;
  std::int64_t extraDays = 0;
  if (h == 24 && mi == 0 && se == 0) {
    h = 0;
    // The extra day is added to the day count at the end, so 24:00:00 on 31 December needs no
    // month or year carry here.
    extraDays = 1;
  } else if (h == 23 && mi == 59 && se == 60) {
    se = 59;
  }
  if (h > 23 || mi > 59 || se > 59) return std::nullopt;
  std::size_t i = 19;
  std::int32_t nano = 0;
  if (i < s.size() && s[i] == '.') {
    ++i;
    int n = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      // A tenth digit is refused rather than cut off, which also keeps nano within 32 bits.
      if (n == 9) return std::nullopt;
      nano = nano * 10 + (s[i] - '0');
      ++n;
      ++i;
    }
    if (n == 0) return std::nullopt;
    // Scales the fraction to nanoseconds: ".5" is read as 5 with n = 1 and multiplied by ten eight
    // times, giving 500000000.
    for (int k = n; k < 9; ++k) nano *= 10;
  }
  // The zone is required; a time without one names no instant.
  if (i >= s.size()) return std::nullopt;
  std::int64_t offset = 0;
  if (s[i] == 'Z' || s[i] == 'z') {
    ++i;
  } else if (s[i] == '+' || s[i] == '-') {
    const int sign = s[i] == '-' ? -1 : 1;
    ++i;
    int oh = 0, om = 0, os = 0;
    if (!digits(s, i, 2, oh)) return std::nullopt;
    i += 2;
    if (i < s.size() && s[i] == ':') {
      if (!digits(s, i + 1, 2, om)) return std::nullopt;
      i += 3;
      if (i < s.size() && s[i] == ':') {
        if (!digits(s, i + 1, 2, os)) return std::nullopt;
        i += 3;
      }
    }
    if (oh > 18 || om > 59 || os > 59) return std::nullopt;
    offset = sign * (oh * SECONDS_PER_HOUR + om * 60 + os);
  } else {
    return std::nullopt;
  }
  if (i != s.size()) return std::nullopt;
  const std::int64_t days = LocalDate{y, mo, d}.epochDay() + extraDays;
  // The offset is how far local time runs ahead of UTC, so it is subtracted: 12:00:00+02:00
  // becomes 10:00:00 UTC.
  return Instant{days * SECONDS_PER_DAY + h * SECONDS_PER_HOUR + mi * 60 + se - offset, nano};
}

}  // namespace vesperline::text
