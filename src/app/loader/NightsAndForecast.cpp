// The planned night's date and twilight ranges, and the session's forecast with its
// stale-cache fallback.
#include <algorithm>
#include <cstdint>
#include <exception>
#include <ostream>

#include "app/loader/ConfigLoader.h"
#include "app/loader/LoaderLog.h"
#include "astronomy/NightCalculator.h"
#include "base/Saturate.h"
#include "store/Fallback.h"
#include "support/failures/Failures.h"
#include "support/text/Iso8601.h"
#include "support/text/NumberText.h"

namespace vesperline::loader {

// Picks the night a run at this moment plans: the site's observing night, or the following one
// once its twilight range has ended. The end itself counts as over, so with a range ending at
// 05:00 a run at exactly 05:00 gets the next date.
text::LocalDate upcomingNightDate(const Location& location, TwilightType twilightType, std::int64_t now) {
  const text::LocalDate date = NightCalculator::observingNightDate(now, location);
  const TwilightRange range = NightCalculator::twilightRange(date, location, twilightType);
  return now >= range.last ? date.plusDays(1) : date;
}

void requireNightDateNearTonight(const text::LocalDate& supplied, const Location& location, TwilightType twilightType,
                                 RunInstant runInstant) {
  // The night the flag is measured from is the one a run without it plans: between dawn
  // and noon that is the coming evening's, not the night just over.
  const text::LocalDate site = upcomingNightDate(location, twilightType, runInstant.epochSec);
  // The difference is signed, so the message shows the direction. One day either way is accepted:
  // against a site night of the 10th, the 9th and 11th pass, while the 12th gives 2 and is
  // refused.
  const std::int64_t days = supplied.epochDay() - site.epochDay();
  if (days >= -1 && days <= 1) return;
  throw ConfigLoadError("--night-date=" + supplied.text() + " is " + std::to_string(days) +
                        " days from the observing night at this site (" + site.text() +
                        "). Refusing to plan a night that far off; omit the flag to use the site clock, or "
                        "correct the date.");
}

// Returns tonight first, then up to planNights - 1 later nights by start time. If 4 nights are
// asked for and two later ones are found, three ranges come back and the shortfall is merely
// logged, so callers must go by the size of the result.
std::vector<TwilightRange> buildTwilightRanges(std::int32_t planNights, const text::LocalDate& nightDate,
                                               const Location& location, TwilightType twilightType,
                                               const std::vector<ForecastSlot>& forecastSlots,
                                               bool plansWithoutWeather) {
  const TwilightRange tonight = NightCalculator::twilightRange(nightDate, location, twilightType);
  // Zero and negative counts also mean tonight alone, which keeps extra at 1 or more for the
  // unsigned casts below.
  if (planNights < 2) return {tonight};
  const int extra = planNights - 1;
  std::vector<TwilightRange> candidates =
      plansWithoutWeather
          ? NightWindows::calendarNightWindows(nightDate.plusDays(1), extra, location, twilightType)
          : NightWindows::nightWindowsFromForecast(forecastSlots, location, twilightType, nightDate);
  std::vector<TwilightRange> kept;
  for (const TwilightRange& w : candidates) {
    // Requires a start strictly after tonight's end, so that tonight, or a window overlapping it,
    // cannot appear a second time.
    if (w.first > tonight.last) kept.push_back(w);
  }
  std::stable_sort(kept.begin(), kept.end(), [](const TwilightRange& a, const TwilightRange& b) { return a.first < b.first; });
  // The cut must follow the sort, so that the nights kept are the earliest ones.
  if (kept.size() > static_cast<std::size_t>(extra)) kept.resize(static_cast<std::size_t>(extra));
  if (kept.size() < static_cast<std::size_t>(extra)) {
    const std::string supported = std::to_string(kept.size() + 1);
    loaderInfo(plansWithoutWeather
                   ? "Requested " + std::to_string(planNights) + " nights; " + supported + " have usable darkness."
                   : "Requested " + std::to_string(planNights) + " nights; the forecast horizon supports " +
                         supported + ".");
  }
  std::vector<TwilightRange> out{tonight};
  out.insert(out.end(), kept.begin(), kept.end());
  return out;
}

namespace {

// The stale cached forecast a failed fetch falls back on, if it is young enough.
FetchedForecast staleForecast(const forecast::ForecastSourceBinding& binding, const Location& location,
                              const ForecastStore& store, std::int64_t now, const std::exception_ptr& failure) {
  // Needs binding.cacheTag to be set; fetchForecast returns before reaching this when there is
  // none.
  const auto entry = store.get(location.latitudeDeg, location.longitudeDeg, *binding.cacheTag);
  // Age by the computer's clock; far-off fetch times saturate instead of overflowing.
  std::int64_t age = 0;
  if (entry) {
    // The gap is taken unsigned, capped and then given its sign, since a plain subtraction could
    // overflow. With now at 1000 and a fetch at 1600 the age is -600, which the check below
    // rejects as future-dated.
    const std::uint64_t gap = distanceBetween(now, entry->fetchedAtEpochSec);
    const std::int64_t capped = gap > static_cast<std::uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<std::int64_t>(gap);
    age = entry->fetchedAtEpochSec > now ? -capped : capped;
  }
  if (entry && !entry->slots.empty() && age >= 0 && age <= MAX_STALE_FORECAST_AGE_SEC) {
    CommandStreams::err() << "WARN: forecast fetch failed (" << failures::messageOrNull(failure)
              << "); falling back to a STALE cached forecast from " << text::formatInstant(entry->fetchedAtEpochSec)
              << " (" << text::formatFixed(static_cast<double>(age) / text::SECONDS_PER_HOUR, 1)
              << "h old). Beyond the live-conditions window this plan rests on an out-of-date forecast.\n";
    // This is the one result that carries the cache tag, and its source id is "stale-cache"
    // instead of the binding's, so later steps can tell a stale load from a fresh one. The fetch
    // time is the entry's own, not now.
    return FetchedForecast{entry->slots, "stale-cache", entry->fetchedAtEpochSec, binding.cacheTag};
  }
  std::string reason;
  if (!entry || entry->slots.empty()) {
    reason = "no cached forecast is available";
  } else if (age < 0) {
    // The branches follow the failed check above: a missing or empty entry first, because its age
    // means nothing, then a negative age, which leaves only an entry that is too old.
    reason = "the cached forecast is future-dated (clock change?)";
  } else {
    reason = "the cached forecast is " + text::formatFixed(static_cast<double>(age) / text::SECONDS_PER_HOUR, 0) +
             "h old, beyond the 48h limit for planning against stale data";
  }
  throw forecast::ForecastUnavailableException(
      "Forecast fetch failed and " + reason + ": " + failures::messageOrNull(failure), failure);
}

}  // namespace

// Gets the session's forecast by one of three paths: an empty one when the binding plans without
// weather, a direct fetch when it has no cache tag, or a fetch that may fall back on a stale
// entry.
FetchedForecast fetchForecast(const forecast::ForecastSourceBinding& binding, const Location& location,
                              const text::LocalDate& nightDate, bool allowStaleCache, const ForecastStore& store,
                              ClockReading clock) {
  const std::int64_t now = clock.epochSec;
  if (binding.plansWithoutWeather()) return FetchedForecast{{}, "none", std::nullopt, std::nullopt};
  if (!binding.cacheTag) {
    // With no tag there is no cached entry to look up, so a failure here goes straight to the
    // caller and the fetch time is now.
    return FetchedForecast{binding.provider->forecast(location, nightDate), binding.id, now, std::nullopt};
  }
  // Whatever the source fails with (the network, its reply, its cache) may fall back on a
  // stale forecast; a broken check passes on.
  return store::orFallBack(
      [&] {
        std::vector<ForecastSlot> slots = binding.provider->forecast(location, nightDate);
        // The provider may have answered from the cache, so the matching entry's fetch time is
        // preferred; using now would make older slots look fresh.
        const std::int64_t fetchedAt = store.fetchedAtOf(location, *binding.cacheTag, slots, now);
        return FetchedForecast{std::move(slots), binding.id, fetchedAt, std::nullopt};
      },
      [&](const std::exception_ptr& failure) {
        // Rethrows the source's own exception unchanged when stale data is not allowed.
        if (!allowStaleCache) std::rethrow_exception(failure);
        return staleForecast(binding, location, store, now, failure);
      });
}

}  // namespace vesperline::loader
