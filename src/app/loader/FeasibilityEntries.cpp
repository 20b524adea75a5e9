/*
 * Turns the optimizer's feasibility report into plain display rows. Each target is flattened into
 * names, seconds and reason texts, so a row keeps no reference to the report, and is then combined
 * with the names of the targets short of contiguous time.
 */
#include "app/loader/FeasibilityEntries.h"

namespace vesperline::loader {

TargetFeasibilityEntry::TargetOutcome outcomeOf(const optimizer::TargetFeasibility& target) {
  TargetFeasibilityEntry::TargetOutcome out;
  out.name = target.target->dso.displayName();
  out.schedulable = target.isSchedulable();
  out.feasibleSeconds = target.totalFeasibleSec();
  out.bestUninterruptedSeconds = target.bestUninterruptedFeasibleSec();
  out.minimumImagingMinutes = target.target->minimumImagingTimeMinutes;
  out.meetsMinimumImagingTime = target.meetsMinimumImagingTime();
  for (const optimizer::FilterFeasibility& f : target.filters) {
    out.filters.push_back({f.filterPlan.filter.name(), f.feasibleBins(), optimizer::toString(f.primaryReason())});
  }
  return out;
}

std::vector<TargetFeasibilityEntry> feasibilityEntriesOf(const optimizer::FeasibilityReport& report) {
  // Gathered before the row loop, because a row early in the report may share its name with a
  // target that comes later.
  std::vector<std::string> insufficient;
  for (const optimizer::TargetFeasibility& t : report.insufficientContiguousTime()) {
    insufficient.push_back(t.target->dso.displayName());
  }
  std::vector<TargetFeasibilityEntry> rows;
  for (const optimizer::TargetFeasibility& t : report.targets) {
    rows.push_back(TargetFeasibilityEntry::of(outcomeOf(t), insufficient));
  }
  return rows;
}

}  // namespace vesperline::loader
