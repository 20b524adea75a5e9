#include "astronomy/TimeScales.h"

#include <array>
#include <cmath>
#include <limits>

#include "astronomy/Constants.h"
#include "support/text/Iso8601.h"

namespace vesperline {

namespace {

struct LeapRow {
  std::int64_t epochSec;
  double taiMinusUtc;
};

constexpr LeapRow row(int y, int m, double value) { return {text::LocalDate{y, m, 1}.epochDay() * text::SECONDS_PER_DAY, value}; }

constexpr std::array<LeapRow, 28> LEAP_TABLE{{
    row(1972, 1, 10), row(1972, 7, 11), row(1973, 1, 12), row(1974, 1, 13), row(1975, 1, 14),
    row(1976, 1, 15), row(1977, 1, 16), row(1978, 1, 17), row(1979, 1, 18), row(1980, 1, 19),
    row(1981, 7, 20), row(1982, 7, 21), row(1983, 7, 22), row(1985, 7, 23), row(1988, 1, 24),
    row(1990, 1, 25), row(1991, 1, 26), row(1992, 7, 27), row(1993, 7, 28), row(1994, 7, 29),
    row(1996, 1, 30), row(1997, 7, 31), row(1999, 1, 32), row(2006, 1, 33), row(2009, 1, 34),
    row(2012, 7, 35), row(2015, 7, 36), row(2017, 1, 37),
}};
static_assert(LEAP_TABLE[0].epochSec == 63072000);
static_assert(LEAP_TABLE[27].epochSec == 1483228800);

}  // namespace

namespace {

// The calendar date's share of a Julian date in Meeus 1998, eq. 7.1: the whole days
// floor(365.25 (Y + 4716)) + floor(30.6001 (M + 1)) + D (exact in a double) and the
// Gregorian correction B.
struct DatePart {
  double days = 0.0;
  double b = 0.0;
};

DatePart datePartOf(int year, int month, int day) {
  std::int64_t y = year;
  std::int64_t m = month;
  if (m < 3) {
    m += 12;
    y -= 1;
  }
  const std::int64_t a = text::floorDiv(y, 100);
  const std::int64_t b = 2 - a + text::floorDiv(a, 4);
  return DatePart{std::floor(365.25 * static_cast<double>(y + 4716)) + std::floor(30.6001 * static_cast<double>(m + 1)) +
                      static_cast<double>(day),
                  static_cast<double>(b)};
}

// eq. 7.1 with the date's part, in the formula's order of additions.
double julianDateOf(const DatePart& date, double hourUt) { return date.days + hourUt / 24.0 + date.b - 1524.5; }

}  // namespace

double JulianDate::fromUT(int year, int month, int day, double hourUt) {
  return julianDateOf(datePartOf(year, month, day), hourUt);
}

double JulianDate::fromEpochSec(std::int64_t epochSec) {
  const std::int64_t epochDay = text::epochDayOf(epochSec);
  // Successive calls (a simulated night, a slot's frames) mostly fall on one UTC day:
  // its date part is kept for the thread's next call rather than worked out again.
  thread_local std::int64_t lastEpochDay = std::numeric_limits<std::int64_t>::min();
  thread_local DatePart lastDate;
  if (epochDay != lastEpochDay) {
    const text::LocalDate c = text::LocalDate::ofEpochDay(epochDay);
    lastDate = datePartOf(c.year, c.month, c.day);
    lastEpochDay = epochDay;
  }
  const std::int64_t secOfDay = text::secondOfDay(epochSec);
  const auto hour = static_cast<int>(secOfDay / text::SECONDS_PER_HOUR);
  const auto minute = static_cast<int>(secOfDay % text::SECONDS_PER_HOUR / 60);
  const auto second = static_cast<int>(secOfDay % 60);
  const double hourOfDay = hour + minute / 60.0 + static_cast<double>(second) / text::SECONDS_PER_HOUR;
  return julianDateOf(lastDate, hourOfDay);
}

double TimeScales::taiMinusUtcSec(double utcEpochSec) {
  // Newest row first; the oldest row is never compared, so every earlier instant
  // (and NaN) gets its 10 s.
  for (std::size_t i = LEAP_TABLE.size() - 1; i >= 1; --i) {
    if (static_cast<double>(LEAP_TABLE[i].epochSec) <= utcEpochSec) return LEAP_TABLE[i].taiMinusUtc;
  }
  return LEAP_TABLE[0].taiMinusUtc;
}

double TimeScales::ttMinusUtcSec(double utcEpochSec) { return taiMinusUtcSec(utcEpochSec) + 32.184; }

double TimeScales::jdTtFromUtcEpochSec(double utcEpochSec) {
  return (utcEpochSec + ttMinusUtcSec(utcEpochSec)) / text::SECONDS_PER_DAY + UNIX_EPOCH_JD;
}

double TimeScales::utcEpochSecFromJdTt(double jdTt) {
  const double t = (jdTt - UNIX_EPOCH_JD) * text::SECONDS_PER_DAY;
  return t - ttMinusUtcSec(t - 69.184);
}

}  // namespace vesperline
