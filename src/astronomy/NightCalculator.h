#pragma once

#include <concepts>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "model/Site.h"
#include "model/TwilightRange.h"
#include "support/text/Iso8601.h"

namespace vesperline {

// The Sun, twilight and the nights of a plan. Pure; any thread.
namespace NightCalculator {

// The Sun's geocentric RA and Dec (degrees, equinox of date) at a UTC epoch second:
// Meeus 1998, Astronomical Algorithms, ch. 25 (low accuracy), truncated to
// L0 = 280.46646 + 36000.76983 T, M = 357.52911 + 35999.05029 T, the first two terms
// of the equation of centre and the mean obliquity 23.4392911 - 0.013004167 T, with no
// nutation or aberration and JD(UTC) as the time argument. Accuracy about 0.02 degree
// against the apparent position for 1950-2050.
SkyPosition sunRaDec(std::int64_t epochSec);

// The Sun's geometric altitude (no refraction) at the site, degrees.
double sunAltitudeDeg(const Location& loc, std::int64_t epochSec);

// True when a Sun altitude counts as astronomical darkness: at or below -18.0 degrees.
bool isDarkAltitude(double sunAltitudeDeg);

// isDarkAltitude of the Sun's altitude at the site and instant.
bool isAstronomicallyDark(const Location& loc, std::int64_t epochSec);

// The Sun altitude that ends a night of the twilight type: -6, -12 or -18 degrees.
double twilightAltitudeDeg(TwilightType type);

// The instant between start and end (UTC epoch seconds) at which the Sun's centre
// passes the altitude, downward when `setting`, upward otherwise: 30 evaluations of a
// bisection on whole seconds, then the midpoint of the last interval (resolution about
// 1 s for a 12 h interval). Nothing checks that a crossing exists: without one the
// result runs to an end of the interval.
std::int64_t findSunCrossing(std::int64_t startEpochSec, std::int64_t endEpochSec, const Location& loc,
                             double altitudeDeg, bool setting);

// The night whose evening falls on `date`: dusk searched between local mean noon and
// the following local mean midnight, dawn between that midnight and the next local
// mean noon (local mean time from the longitude, not the time zone). Where the Sun
// never reaches the altitude the range collapses to one second at midnight; where it
// never rises to it the range runs from noon to noon - 1 s. Agrees with rigorous
// twilight times to a few seconds at mid latitudes.
TwilightRange twilightRange(const text::LocalDate& date, const Location& loc, TwilightType type);

// The sunrise that ends the night whose evening falls on `date`: the Sun's centre rising
// through SUNRISE_ALTITUDE_DEG (geometric; the altitude stands for refraction and the
// Sun's semidiameter), searched as twilightRange searches dawn. Where the Sun does not
// rise that morning the result runs to an end of the search (its noon, or midnight).
// About 1 s of the crossing of this Sun, a minute or so of an almanac's sunrise.
std::int64_t sunriseAfterNight(const text::LocalDate& date, const Location& loc);

// The night's twilight range at the site, or none when it does not run forward (first
// not before last).
std::optional<TwilightRange> fullNightRange(const text::LocalDate& night, const Location& location,
                                            TwilightType twilightType);

// The date of the night the instant belongs to: its local date in the site's time zone
// (zoneId), one day earlier when the local hour is before 12.
text::LocalDate observingNightDate(std::int64_t epochSec, const Location& loc);

// The longest dark stretch of the range: the Sun sampled at first, first + step, ...
// and at last itself, dark at or below the twilight altitude + 0.05 degree (NaN is not
// dark); runs of dark samples, the longest (earliest on ties) from its first to its last
// sample. Absent when first >= last or no run spans two samples. A step of zero or less
// is refused with std::invalid_argument.
std::optional<TwilightRange> clampToDarkness(const TwilightRange& range, const Location& loc, TwilightType type,
                                             std::int64_t stepSec = 300);

}  // namespace NightCalculator

// The night lists of a plan.
namespace NightWindows {

// twilightRange of `nights` consecutive evenings from startDate (none for 0 or fewer),
// skipping a night that fails, starts at or before the epoch origin, or is shorter
// than 600 s.
std::vector<TwilightRange> calendarNightWindows(const text::LocalDate& startDate, int nights, const Location& loc,
                                                TwilightType type);

// The nights covered by forecast hours given as their epoch seconds (any order): one
// night per distinct UTC date among the hours, each clipped to [first hour, last hour +
// step] (step = the gap of the first two hours, or 3600 for one hour) and kept when the
// clip is not empty. With no hours: the fallback night alone, unchecked.
std::vector<TwilightRange> nightWindowsFromForecast(std::span<const std::int64_t> slotEpochSecs, const Location& loc,
                                                    TwilightType type, const text::LocalDate& fallbackNightDate);

// The same for forecast records; only their `epochSec` is read.
template <class Slot>
  requires requires(const Slot& s) {
    { s.epochSec } -> std::convertible_to<std::int64_t>;
  }
std::vector<TwilightRange> nightWindowsFromForecast(const std::vector<Slot>& slots, const Location& loc,
                                                    TwilightType type, const text::LocalDate& fallbackNightDate) {
  std::vector<std::int64_t> epochs;
  epochs.reserve(slots.size());
  for (const auto& s : slots) epochs.push_back(s.epochSec);
  return nightWindowsFromForecast(std::span<const std::int64_t>(epochs), loc, type, fallbackNightDate);
}

}  // namespace NightWindows

}  // namespace vesperline
