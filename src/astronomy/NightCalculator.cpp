/*
 * Works out when the Sun is low enough for a night at a site. An approximate solar position gives
 * the altitude, and bisection over the half-days either side of local mean midnight gives dusk and
 * dawn as epoch seconds. A search returns a time even where the Sun does not reach the wanted
 * altitude, so the window builders drop or clip ranges afterwards. Darkness clamping instead
 * samples altitudes inside a range it is given.
 */
#include "astronomy/NightCalculator.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "astronomy/AltAzCalculator.h"
#include "astronomy/Constants.h"
#include "astronomy/Angles.h"
#include "astronomy/EarthOrientation.h"
#include "astronomy/TimeScales.h"
#include "base/Saturate.h"
#include "support/text/Iso8601.h"
#include "support/time/Zone.h"

namespace vesperline {

SkyPosition NightCalculator::sunRaDec(std::int64_t epochSec) {
  const double jd = JulianDate::fromEpochSec(epochSec);
  const double t = julianCenturiesSinceJ2000(jd);
  // Mean longitude, then mean anomaly, then a two-term equation of centre added to the longitude.
  // At t = 0 these are 280.466 and 357.529 degrees and about -0.084, so the Sun's longitude is
  // about 280.38.
  const double l0 = foldDeg(t * 36000.76983 + 280.46646);
  const double m = foldDeg(t * 35999.05029 + 357.52911) * DEG_TO_RAD;
  const double c = (1.914602 - t * 0.004817) * std::sin(m) + 0.019993 * std::sin(2 * m);
  const double lambda = foldDeg(l0 + c) * DEG_TO_RAD;
  const double eps = EarthOrientation::meanObliquityDeg(t) * DEG_TO_RAD;
  // The Sun is taken to lie on the ecliptic, so longitude and obliquity alone fix the direction.
  // atan2 keeps the quadrant that a plain arctangent would lose.
  const double ra = foldDeg(std::atan2(std::cos(eps) * std::sin(lambda), std::cos(lambda)) * RAD_TO_DEG);
  const double dec = std::asin(std::sin(eps) * std::sin(lambda)) * RAD_TO_DEG;
  return SkyPosition{ra, dec};
}

double NightCalculator::sunAltitudeDeg(const Location& loc, std::int64_t epochSec) {
  const SkyPosition sun = sunRaDec(epochSec);
  return AltAzCalculator::altitudeDeg(sun.raDeg, sun.decDeg, loc, epochSec);
}

// The limit itself counts as dark; NaN does not.
bool NightCalculator::isDarkAltitude(double sunAltitudeDeg) { return sunAltitudeDeg <= -18.0; }

bool NightCalculator::isAstronomicallyDark(const Location& loc, std::int64_t epochSec) {
  return isDarkAltitude(sunAltitudeDeg(loc, epochSec));
}

double NightCalculator::twilightAltitudeDeg(TwilightType type) {
  switch (type) {
    case TwilightType::CIVIL:
      return -6.0;
    case TwilightType::NAUTICAL:
      return -12.0;
    case TwilightType::ASTRONOMICAL:
      return -18.0;
  }
  throw std::logic_error("unknown twilight type");
}

// Bisects for the time the Sun passes altitudeDeg, going down when setting is true and up
// otherwise. The window should hold one such crossing. Without one the search closes on an end of
// the window: a setting Sun that stays above the altitude gives the end, one already below it
// gives the start.
std::int64_t NightCalculator::findSunCrossing(std::int64_t startEpochSec, std::int64_t endEpochSec,
                                              const Location& loc, double altitudeDeg, bool setting) {
  std::int64_t lo = startEpochSec;
  std::int64_t hi = endEpochSec;
  // Thirty halvings are more than enough for whole seconds: a half-day of 43200 s is below one
  // second after 16.
  for (int evaluation = 0; evaluation < 30; ++evaluation) {
    const std::int64_t mid = midpointTowardZero(lo, hi);
    const double alt = sunAltitudeDeg(loc, mid);
    // An altitude equal to the target, or NaN, keeps the earlier half.
    const bool later = setting ? alt > altitudeDeg : alt < altitudeDeg;
    if (later) {
      lo = mid;
    } else {
      hi = mid;
    }
  }
  return midpointTowardZero(lo, hi);
}

namespace {

// The local mean midnight that begins `date` at the site's longitude, epoch seconds.
std::int64_t localMeanMidnight(const text::LocalDate& date, const Location& loc) {
  // Local mean time of the longitude folded into one turn: 400 degrees is 40 degrees,
  // not a day and more away (a non-finite one has no local mean time: the offset is 0).
  const double longitude = std::isfinite(loc.longitudeDeg) ? foldLongitudeDeg(loc.longitudeDeg) : 0.0;
  // Fifteen degrees of longitude make one hour. A site at 30 degrees has an offset of 7200 s, so
  // its midnight comes two hours before that of longitude 0.
  const std::int64_t lonOffsetSec = truncToInt64(longitude / 15.0 * text::SECONDS_PER_HOUR);
  return date.epochDay() * text::SECONDS_PER_DAY - lonOffsetSec;
}

}  // namespace

TwilightRange NightCalculator::twilightRange(const text::LocalDate& date, const Location& loc, TwilightType type) {
  const double h = twilightAltitudeDeg(type);
  const std::int64_t base = localMeanMidnight(date, loc);
  // Dusk is sought from noon to midnight and dawn from midnight to the next noon, so `date` names
  // the evening. If the Sun stays above the altitude, both searches close on the midnight between;
  // if it stays below, the range runs from about noon to noon.
  const std::int64_t dusk = findSunCrossing(base + 43200, base + text::SECONDS_PER_DAY, loc, h, true);
  const std::int64_t dawn = findSunCrossing(base + text::SECONDS_PER_DAY, base + 129600, loc, h, false);
  return TwilightRange{dusk, dawn};
}

std::int64_t NightCalculator::sunriseAfterNight(const text::LocalDate& date, const Location& loc) {
  const std::int64_t base = localMeanMidnight(date, loc);
  // Uses the same half-day as dawn, so the result is the sunrise that ends the night of `date`.
  return findSunCrossing(base + text::SECONDS_PER_DAY, base + 129600, loc, SUNRISE_ALTITUDE_DEG, false);
}

std::optional<TwilightRange> NightCalculator::fullNightRange(const text::LocalDate& night, const Location& location,
                                                             TwilightType twilightType) {
  const TwilightRange range = twilightRange(night, location, twilightType);
  if (range.first < range.last) return range;
  return std::nullopt;
}

text::LocalDate NightCalculator::observingNightDate(std::int64_t epochSec, const Location& loc) {
  // Uses the site's civil clock, not local mean time. 01:30 on the 5th belongs to the night of the
  // 4th, while 12:00 already belongs to the 5th.
  const LocalDateTime local = zoneId(loc).localAt(epochSec);
  return local.hour < 12 ? local.date.plusDays(-1) : local.date;
}

std::optional<TwilightRange> NightCalculator::clampToDarkness(const TwilightRange& range, const Location& loc,
                                                              TwilightType type, std::int64_t stepSec) {
  if (stepSec <= 0) {
    throw std::invalid_argument("The darkness sampling step must be positive, got " + std::to_string(stepSec));
  }
  if (range.first >= range.last) return std::nullopt;
  // The margin lets a range end that sits on a crossing rounded to whole seconds still count as
  // dark. For astronomical twilight the limit becomes -17.95 degrees.
  const double threshold = twilightAltitudeDeg(type) + 0.05;

  std::optional<TwilightRange> best;
  std::optional<TwilightRange> run;
  auto endRun = [&] {
    // Strictly longer, so the earliest of equally long dark runs is kept.
    if (run && (!best || distanceBetween(run->last, run->first) > distanceBetween(best->last, best->first))) best = run;
    run.reset();
  };
  auto sample = [&](std::int64_t t) {
    if (sunAltitudeDeg(loc, t) <= threshold) {
      if (run) {
        run->last = t;
      } else {
        run = TwilightRange{t, t};
      }
    } else {
      endRun();
    }
  };
  for (std::int64_t t = range.first; t < range.last;) {
    sample(t);
    // Tested before adding, so t cannot pass range.last or overflow. For 0 to 1000 with a step of
    // 300 the samples are 0, 300, 600 and 900, and the end is sampled once after the loop.
    if (static_cast<std::uint64_t>(stepSec) > distanceBetween(range.last, t)) break;
    t += stepSec;
  }
  sample(range.last);
  endRun();
  // A run of one sample has no length and gives no range. The ends are sample times, so the result
  // can start or stop up to a step inside the real darkness.
  if (best && best->last > best->first) return best;
  return std::nullopt;
}

std::vector<TwilightRange> NightWindows::calendarNightWindows(const text::LocalDate& startDate, int nights,
                                                              const Location& loc, TwilightType type) {
  std::vector<TwilightRange> out;
  for (int i = 0; i < nights; ++i) {
    const TwilightRange r = NightCalculator::twilightRange(startDate.plusDays(i), loc, type);
    // Drops nights that begin at or before epoch 0 and those under ten minutes, which includes
    // nights where both searches closed on midnight.
    if (r.first < 1 || saturatingDifference(r.last, r.first) < 600) continue;
    out.push_back(r);
  }
  return out;
}

std::vector<TwilightRange> NightWindows::nightWindowsFromForecast(std::span<const std::int64_t> slotEpochSecs,
                                                                  const Location& loc, TwilightType type,
                                                                  const text::LocalDate& fallbackNightDate) {
  if (slotEpochSecs.empty()) return {NightCalculator::twilightRange(fallbackNightDate, loc, type)};
  std::vector<std::int64_t> epochs(slotEpochSecs.begin(), slotEpochSecs.end());
  std::stable_sort(epochs.begin(), epochs.end());
  // Only the first two sorted slots set the step; if they are equal it is 0 and the last slot adds
  // no time.
  const std::int64_t step = epochs.size() > 1 ? saturatingDifference(epochs[1], epochs[0]) : text::SECONDS_PER_HOUR;
  const std::int64_t spanStart = epochs.front();
  // A slot covers the time after it, so the span runs one step past the last one. Slots three
  // hours apart extend it by 10800 s.
  const std::int64_t spanEnd = saturatingDifference(epochs.back(), -step);  // step >= 0: held at the top

  std::vector<std::int64_t> days;
  for (std::int64_t e : epochs) {
    const std::int64_t day = text::epochDayOf(e);
    // Sorted epochs put equal days next to each other, so comparing with the last entry is enough
    // to keep days unique.
    if (days.empty() || days.back() != day) days.push_back(day);
  }
  std::vector<TwilightRange> out;
  for (std::int64_t day : days) {
    const TwilightRange r = NightCalculator::twilightRange(text::LocalDate::ofEpochDay(day), loc, type);
    if (r.first < 1) continue;
    const std::int64_t start = std::max(r.first, spanStart);
    const std::int64_t end = std::min(r.last, spanEnd);
    // Nights wholly outside the forecast span come out empty or reversed after clipping and are
    // left out.
    if (start < end) out.push_back(TwilightRange{start, end});
  }
  return out;
}

}  // namespace vesperline
