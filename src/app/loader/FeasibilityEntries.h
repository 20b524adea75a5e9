#pragma once

#include <vector>

#include "app/config/TargetFeasibilityEntry.h"
#include "optimizer/Feasibility.h"

namespace vesperline::loader {

// The diagnosis of one target as the feasibility row reads it: the name of its sky
// object, its schedulability and feasible time summed over the nights, and per filter
// the feasible bins over all nights with the commonest blocking reason.
TargetFeasibilityEntry::TargetOutcome outcomeOf(const optimizer::TargetFeasibility& target);

// One row per target of the report, in report order; the targets that are schedulable
// but miss their minimum imaging time mark every row sharing their name as contested.
std::vector<TargetFeasibilityEntry> feasibilityEntriesOf(const optimizer::FeasibilityReport& report);

}  // namespace vesperline::loader
