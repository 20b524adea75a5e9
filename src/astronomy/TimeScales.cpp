#include "astronomy/TimeScales.h"

#include <array>
#include <cmath>

namespace vesperline {

namespace {

constexpr std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant, "chrono-Compatible
// Low-Level Date Algorithms", days_from_civil).
constexpr std::int64_t daysFromCivil(std::int64_t y, int m, int d) {
  y -= m <= 2 ? 1 : 0;
  const std::int64_t era = floorDiv(y, 400);
  const std::int64_t yoe = y - era * 400;
  const std::int64_t mp = (m + 9) % 12;
  const std::int64_t doy = (153 * mp + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

struct Civil {
  std::int64_t year;
  int month;
  int day;
};

// The inverse, civil_from_days of the same paper.
constexpr Civil civilFromDays(std::int64_t z) {
  z += 719468;
  const std::int64_t era = floorDiv(z, 146097);
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const int d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  const int m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  return {yoe + era * 400 + (m <= 2 ? 1 : 0), m, d};
}

struct LeapRow {
  std::int64_t epochSec;
  double taiMinusUtc;
};

constexpr LeapRow row(int y, int m, double value) { return {daysFromCivil(y, m, 1) * 86400, value}; }

constexpr std::array<LeapRow, 28> kLeapTable{{
    row(1972, 1, 10), row(1972, 7, 11), row(1973, 1, 12), row(1974, 1, 13), row(1975, 1, 14),
    row(1976, 1, 15), row(1977, 1, 16), row(1978, 1, 17), row(1979, 1, 18), row(1980, 1, 19),
    row(1981, 7, 20), row(1982, 7, 21), row(1983, 7, 22), row(1985, 7, 23), row(1988, 1, 24),
    row(1990, 1, 25), row(1991, 1, 26), row(1992, 7, 27), row(1993, 7, 28), row(1994, 7, 29),
    row(1996, 1, 30), row(1997, 7, 31), row(1999, 1, 32), row(2006, 1, 33), row(2009, 1, 34),
    row(2012, 7, 35), row(2015, 7, 36), row(2017, 1, 37),
}};
static_assert(kLeapTable[0].epochSec == 63072000);
static_assert(kLeapTable[27].epochSec == 1483228800);

}  // namespace

double JulianDate::fromUT(int year, int month, int day, double hourUt) {
  std::int64_t y = year;
  std::int64_t m = month;
  if (m < 3) {
    m += 12;
    y -= 1;
  }
  const std::int64_t a = floorDiv(y, 100);
  const std::int64_t b = 2 - a + floorDiv(a, 4);
  return std::floor(365.25 * static_cast<double>(y + 4716)) + std::floor(30.6001 * static_cast<double>(m + 1)) +
         static_cast<double>(day) + hourUt / 24.0 + static_cast<double>(b) - 1524.5;
}

double JulianDate::fromEpochSec(std::int64_t epochSec) {
  const std::int64_t days = floorDiv(epochSec, 86400);
  const std::int64_t secOfDay = epochSec - days * 86400;
  const Civil c = civilFromDays(days);
  const auto hour = static_cast<int>(secOfDay / 3600);
  const auto minute = static_cast<int>(secOfDay % 3600 / 60);
  const auto second = static_cast<int>(secOfDay % 60);
  const double hourOfDay = hour + minute / 60.0 + second / 3600.0;
  return fromUT(static_cast<int>(c.year), c.month, c.day, hourOfDay);
}

double TimeScales::taiMinusUtcSec(double utcEpochSec) {
  // Newest row first; the oldest row is never compared, so every earlier instant
  // (and NaN) gets its 10 s.
  for (std::size_t i = kLeapTable.size() - 1; i >= 1; --i) {
    if (static_cast<double>(kLeapTable[i].epochSec) <= utcEpochSec) return kLeapTable[i].taiMinusUtc;
  }
  return kLeapTable[0].taiMinusUtc;
}

double TimeScales::ttMinusUtcSec(double utcEpochSec) { return taiMinusUtcSec(utcEpochSec) + 32.184; }

double TimeScales::jdTtFromUtcEpochSec(double utcEpochSec) {
  return (utcEpochSec + ttMinusUtcSec(utcEpochSec)) / 86400.0 + 2440587.5;
}

double TimeScales::utcEpochSecFromJdTt(double jdTt) {
  const double t = (jdTt - 2440587.5) * 86400.0;
  return t - ttMinusUtcSec(t - 69.184);
}

}  // namespace vesperline
