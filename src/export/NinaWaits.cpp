#include "export/NinaWaits.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "astronomy/NightCalculator.h"

namespace vesperline::exporter {

namespace {

// The span of a wait in steps: from its first step, a minute before the change, to
// `pastSec` (1 to a minute) past the change.
json::Value spanPast(IdAllocator& ids, const std::string& parentId, std::int64_t pastSec) {
  return waitForTimeSpan(ids, parentId, CLOCK_STEP_SEC + std::clamp<std::int64_t>(pastSec, 1, CLOCK_STEP_SEC));
}

// How long the clock's readings repeat after the change at `changeEpochSec`: positive where
// the clocks go back there.
std::int64_t repeatedSecAt(std::int64_t changeEpochSec, const Zone& zone) {
  return zone.offsetSecondsAt(changeEpochSec - 1) - zone.offsetSecondsAt(changeEpochSec);
}

}  // namespace

std::int64_t ninaRolloverEpochSec(std::int64_t nightInstant, const Location& location) {
  const text::LocalDate night = NightCalculator::observingNightDate(nightInstant, location);
  const Zone zone = zoneId(location);
  const LocalDateTime sunrise = zone.localAt(NightCalculator::sunriseAfterNight(night, location));
  return zone.epochOf(night, sunrise.hour, sunrise.minute, sunrise.second);
}

std::vector<json::Value> waitUntil(IdAllocator& ids, const std::string& parentId, std::int64_t epochSec,
                                   const NinaReach& reach, const Zone& zone) {
  std::vector<json::Value> items;
  const std::optional<std::int64_t> change = zone.lastOffsetChangeIn(reach.earliestEpochSec, epochSec);
  // Where the clocks go back, in steps only when NINA reaches them before the change.
  const bool back = change && repeatedSecAt(*change, zone) > 0;
  if (change && (!back || reach.plannedEpochSec < *change)) {
    // The first step may itself lie after an earlier change NINA can meet.
    items = waitUntil(ids, parentId, *change - CLOCK_STEP_SEC, reach, zone);
    items.push_back(spanPast(ids, parentId, epochSec - *change));
  }
  items.push_back(waitForTime(ids, parentId, epochSec, zone));
  return items;
}

std::vector<json::Value> stepsAcross(IdAllocator& ids, const std::string& parentId, std::int64_t changeEpochSec,
                                     std::int64_t pastSec, const Zone& zone) {
  std::vector<json::Value> items;
  items.push_back(waitForTime(ids, parentId, changeEpochSec - CLOCK_STEP_SEC, zone));
  items.push_back(spanPast(ids, parentId, pastSec));
  return items;
}

std::int64_t firstPassEpochSec(std::int64_t epochSec, const Zone& zone) {
  const LocalDateTime local = zone.localAt(epochSec);
  return zone.epochOf(local.date, local.hour, local.minute, local.second);
}

std::optional<ClocksGoBack> clocksGoBackIn(std::int64_t after, std::int64_t upTo, const Zone& zone) {
  for (std::optional<std::int64_t> change = zone.lastOffsetChangeIn(after, upTo); change;
       change = zone.lastOffsetChangeIn(after, *change - 1)) {
    const std::int64_t repeated = repeatedSecAt(*change, zone);
    if (repeated > 0) return ClocksGoBack{*change, repeated};
  }
  return std::nullopt;
}

std::optional<std::int64_t> timeMetEarly(std::int64_t timeEpochSec, std::int64_t fromEpochSec,
                                         std::int64_t itemSeconds, const Zone& zone) {
  if (fromEpochSec >= timeEpochSec) return std::nullopt;
  const std::optional<ClocksGoBack> back = clocksGoBackIn(fromEpochSec, timeEpochSec, zone);
  if (!back) return std::nullopt;
  // Before the change the clock reads `repeatedSec` more than it will at the same
  // distance from the time after it: an item that starts later than this ends past the
  // time by the clock, and the watchdog meets the time's first pass here.
  const std::int64_t metOnFirstPass = timeEpochSec - back->repeatedSec;
  const std::int64_t lastHeld = metOnFirstPass - std::max<std::int64_t>(itemSeconds, 0);
  const std::int64_t firstRefused = std::max(fromEpochSec, itemSeconds > 0 ? lastHeld + 1 : lastHeld);
  if (firstRefused >= back->changeEpochSec) return std::nullopt;
  // The items taken before the first refused one end by the time's first pass.
  return firstRefused == fromEpochSec ? fromEpochSec : metOnFirstPass;
}

}  // namespace vesperline::exporter
