#pragma once

#include <cstdint>
#include <string>

#include <vector>

#include "model/TwilightRange.h"
#include "model/Schedule.h"
#include "model/Target.h"
#include "model/plan/ManualPlan.h"

namespace vesperline::optimizer {

// Turns a simulated schedule back into a plan: one block per lock run, nights in start
// order, blocks numbered "block-0", "block-1", ... across the nights. A block spans its
// run from the first slot's start (a leading slew included) to the last slot's end and
// names no filters.
namespace ManualPlanDecompiler {

ManualPlan decompile(const Schedule& schedule, const std::vector<TwilightRange>& twilightRanges);
// The same, each block also carrying its target's position in `targets` (the session's
// targets, matched by object), so that a compile finds that very target even when
// another one shares its display name.
ManualPlan decompile(const Schedule& schedule, const std::vector<TwilightRange>& twilightRanges,
                            const std::vector<TargetRef>& targets);

}  // namespace ManualPlanDecompiler

// Block i of a plan made from a simulation: "block-" followed by i.
std::string planBlockId(std::int32_t index);

}  // namespace vesperline::optimizer
