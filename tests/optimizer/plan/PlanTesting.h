#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "optimizer/OptimizerTesting.h"
#include "optimizer/plan/PlanStrategy.h"

// Helpers for the rule-based planner tests: bins with per-bin valid blocks, and the
// imaging spans of a schedule.
namespace vesperline::optimizer::testing {

// One night of `binsCount` bins from T0; `validAt(binIndex)` lists the blocks valid there.
inline BinList binsWhere(const ImagingSession& s, std::int32_t binsCount,
                         const std::function<std::vector<std::int32_t>(std::int32_t)>& validAt,
                         std::int32_t nightIdx = 0, std::int64_t nightStart = T0) {
  std::vector<BinInfo> bins;
  for (std::int32_t i = 0; i < binsCount; ++i) {
    bins.push_back(bin(s, nightStart + 300LL * i, nightIdx, validAt(i)));
  }
  return makeBinList(std::move(bins));
}

// Seconds of IMAGING on the target (by display name) before the first slot of `other`.
inline std::int64_t imagedBefore(const Schedule& schedule, const std::string& name, const std::string& other) {
  std::int64_t sum = 0;
  for (const ScheduleSlot& slot : schedule.slots) {
    if (slot.target->displayName == other) break;
    if (slot.isImaging() && slot.target->displayName == name) sum += slot.durationSeconds;
  }
  return sum;
}

// "name/filter@start+seconds" for each IMAGING slot, start relative to T0.
inline std::string imagingText(const Schedule& schedule) {
  std::string out;
  for (const ScheduleSlot& slot : schedule.slots) {
    if (!slot.isImaging()) continue;
    if (!out.empty()) out += ' ';
    out += slot.target->displayName + "/" + slot.block->filterPlan.filter.name() + "@" +
           std::to_string(slot.startEpochSec - T0) + "+" + std::to_string(slot.durationSeconds);
  }
  return out;
}

}  // namespace vesperline::optimizer::testing
