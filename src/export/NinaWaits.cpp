#include "export/NinaWaits.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "astronomy/NightCalculator.h"

namespace vesperline::exporter {

namespace {

// The first step ends this long before the change, on the clock's first pass over that
// minute, and the span runs at most this long past it: NINA never ends a wait early, so
// the span always starts before the change and ends after it, and a minute is well above
// the few seconds NINA takes between items.
constexpr std::int64_t STEP_SEC = 60;

}  // namespace

std::int64_t ninaRolloverEpochSec(std::int64_t nightInstant, const Location& location) {
  const text::LocalDate night = NightCalculator::observingNightDate(nightInstant, location);
  const Zone zone = zoneId(location);
  const LocalDateTime sunrise = zone.localAt(NightCalculator::sunriseAfterNight(night, location));
  return zone.epochOf(night, sunrise.hour, sunrise.minute, sunrise.second);
}

std::vector<json::Value> waitUntil(IdAllocator& ids, const std::string& parentId, std::int64_t epochSec,
                                   std::int64_t reachableFromEpochSec, const Zone& zone) {
  std::vector<json::Value> items;
  const std::optional<std::int64_t> change = zone.lastOffsetChangeIn(reachableFromEpochSec, epochSec);
  if (change && firstPassEpochSec(epochSec, zone) == epochSec) {
    // The first step may itself lie after an earlier change NINA can meet.
    items = waitUntil(ids, parentId, *change - STEP_SEC, reachableFromEpochSec, zone);
    const std::int64_t past = std::clamp<std::int64_t>(epochSec - *change, 1, STEP_SEC);
    items.push_back(waitForTimeSpan(ids, parentId, STEP_SEC + past));
  }
  items.push_back(waitForTime(ids, parentId, epochSec, zone));
  return items;
}

std::int64_t firstPassEpochSec(std::int64_t epochSec, const Zone& zone) {
  const LocalDateTime local = zone.localAt(epochSec);
  return zone.epochOf(local.date, local.hour, local.minute, local.second);
}

}  // namespace vesperline::exporter
