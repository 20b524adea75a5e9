/*
 * Converts the lock runs of a schedule into manual blocks, one per run. Both public overloads
 * share one helper and differ only in whether a target list is passed for filling in targetIndex.
 */
#include "optimizer/manual/ManualPlanDecompiler.h"


namespace vesperline::optimizer {

namespace {

ManualPlan decompileWith(const Schedule& schedule, const std::vector<TwilightRange>& twilightRanges,
                         const std::vector<TargetRef>* targets) {
  ManualPlan plan;
  // Counts across nights and is not reset, which keeps ids unique within the plan; the compiler
  // would merge the diagnostics of blocks sharing an id.
  std::int32_t next = 0;
  for (const std::vector<LockRun>& night : lockRunsByNight(schedule, twilightRanges)) {
    for (const LockRun& run : night) {
      ManualBlock block{.id = planBlockId(next++),
                        .targetName = run.target->displayName,
                        .filterNames = std::nullopt,
                        .startEpochSec = run.startEpochSec(),
                        .durationSec = run.endEpochSec() - run.startEpochSec()};
      // The first matching entry wins. If none matches, targetIndex stays unset and a later
      // compile has to find the target by its name.
      if (targets != nullptr) {
        for (std::size_t i = 0; i < targets->size(); ++i) {
          if ((*targets)[i] == run.target) {
            block.targetIndex = static_cast<std::int32_t>(i);
            break;
          }
        }
      }
      plan.blocks.push_back(std::move(block));
    }
  }
  return plan;
}

}  // namespace

ManualPlan ManualPlanDecompiler::decompile(const Schedule& schedule, const std::vector<TwilightRange>& twilightRanges) {
  return decompileWith(schedule, twilightRanges, nullptr);
}

ManualPlan ManualPlanDecompiler::decompile(const Schedule& schedule, const std::vector<TwilightRange>& twilightRanges,
                                           const std::vector<TargetRef>& targets) {
  return decompileWith(schedule, twilightRanges, &targets);
}

std::string planBlockId(std::int32_t index) { return "block-" + std::to_string(index); }

}  // namespace vesperline::optimizer
