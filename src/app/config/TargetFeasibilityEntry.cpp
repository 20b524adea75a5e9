/*
 * Condenses the diagnosis of one target into a report row. `of` copies the plain figures, lets
 * `reasonOf` choose a single reason by a vote among the blocked filters, and looks the name up in
 * the list of insufficient targets. The vote and the list of blocked filters both rest on
 * `isBlocked`, so they cannot disagree on which filters count.
 */
#include "app/config/TargetFeasibilityEntry.h"

#include <algorithm>
#include <utility>

namespace vesperline {

bool TargetFeasibilityEntry::isBlocked(const FilterOutcome& f) {
  return f.feasibleBins <= 0 && f.primaryReason != "NO_DEMAND";
}

std::string TargetFeasibilityEntry::reasonOf(bool schedulable, const std::vector<FilterOutcome>& filters) {
  if (schedulable) return "NONE";
  // Reasons in order of first appearance, with their counts.
  std::vector<std::pair<std::string, int>> counts;
  for (const auto& f : filters) {
    if (!isBlocked(f)) continue;
    // The vector keeps the reasons in the order they were met, which the tie rule below relies on;
    // a sorted map would lose it.
    auto it = std::find_if(counts.begin(), counts.end(), [&](const auto& c) { return c.first == f.primaryReason; });
    if (it == counts.end()) {
      counts.emplace_back(f.primaryReason, 1);
    } else {
      ++it->second;
    }
  }
  // Stays "NONE" when no filter was blocked. Reasons A, MOON, MOON, A count 2 and 2: A is taken
  // first, and MOON does not replace it because 2 is not more than 2.
  std::string best = "NONE";
  int bestCount = 0;
  for (const auto& [reason, count] : counts) {
    if (count > bestCount) {  // strictly more: an equal count keeps the earlier reason
      best = reason;
      bestCount = count;
    }
  }
  return best;
}

TargetFeasibilityEntry TargetFeasibilityEntry::of(const TargetOutcome& target,
                                                  const std::vector<std::string>& insufficientNames) {
  TargetFeasibilityEntry e;
  e.name = target.name;
  e.schedulable = target.schedulable;
  e.reason = reasonOf(target.schedulable, target.filters);
  e.feasibleSeconds = target.feasibleSeconds;
  e.bestUninterruptedSeconds = target.bestUninterruptedSeconds;
  e.minimumImagingMinutes = target.minimumImagingMinutes;
  e.meetsMinimumImagingTime = target.meetsMinimumImagingTime;
  e.contested = std::find(insufficientNames.begin(), insufficientNames.end(), target.name) != insufficientNames.end();
  for (const auto& f : target.filters) {
    // Filled for schedulable targets too, so a row can have the reason "NONE" and still list
    // blocked filters.
    if (isBlocked(f)) e.blockedFilters.push_back(f.filter);
  }
  return e;
}

const codec::RecordCodec<TargetFeasibilityEntry>& TargetFeasibilityEntry::codec() {
  static const codec::RecordCodec<TargetFeasibilityEntry> c = [] {
    using E = TargetFeasibilityEntry;
    codec::RecordCodec<E> r("TargetFeasibilityEntry");
    r.required("name", &E::name)
        .required("schedulable", &E::schedulable)
        .required("reason", &E::reason)
        .required("feasibleSeconds", &E::feasibleSeconds)
        .required("bestUninterruptedSeconds", &E::bestUninterruptedSeconds)
        .required("minimumImagingMinutes", &E::minimumImagingMinutes)
        .required("meetsMinimumImagingTime", &E::meetsMinimumImagingTime)
        .required("contested", &E::contested)
        .withDefault("blockedFilters", &E::blockedFilters);
    return r;
  }();
  return c;
}

}  // namespace vesperline
