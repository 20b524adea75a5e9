/*
 * Checks that a plan made by a rule-based strategy survives the trip through the manual plan
 * format. A strategy simulates the nights directly into a Schedule, generate() turns the same
 * context into a ManualPlan, and ManualPlanCompiler turns that plan back into a Schedule, which
 * must equal the simulated one. Both directions use one session and one bin list, so a difference
 * points at the plan or its compiling. The second test covers targets with equal display names,
 * which targetIndex tells apart.
 */
#include <gtest/gtest.h>

#include "optimizer/plan/PlanStrategyRegistry.h"
#include "optimizer/manual/ManualPlanCompiler.h"
#include "optimizer/manual/ManualPlanDecompiler.h"
#include "optimizer/plan/PlanTesting.h"
#include "optimizer/plan/PriorityGreedy.h"
#include "optimizer/plan/dispatch/DispatchStrategy.h"
#include "optimizer/plan/proportional/ProportionalStrategy.h"

namespace vesperline::optimizer {
namespace {

using namespace testing;

// Three targets with different windows over two nights, no mosaics, dithers on.
std::shared_ptr<const ImagingSession> threeTargets() {
  // Blocks are numbered across the session in target order: A's L and R are 0 and 1, B's Ha is 2,
  // C's L is 3. The valid lists in windows() rely on this order.
  const TargetRef a = target("A", {plan("L", 5400, 300, 2), plan("R", 1800, 300)});
  const TargetRef b = target("B", {plan("Ha", 7200, 600)}, 20);
  const TargetRef c = target("C", {plan("L", 3600, 300)}, 10);
  return session({a, b, c}, {{T0, T0 + 10800}, {T0 + 86400, T0 + 86400 + 10800}});
}

BinList windows(const ImagingSession& s) {
  std::vector<BinInfo> bins;
  for (std::int32_t n = 0; n < 2; ++n) {
    const std::int64_t start = T0 + 86400LL * n;
    // 18 bins of 600 s fill the 10800 s night. A is feasible in bins 0-11, B from bin 4 and C in
    // bins 2-15, so the windows overlap but start and end apart.
    for (std::int32_t i = 0; i < 18; ++i) {  // bins of 600 s (the longest exposure)
      std::vector<std::int32_t> valid;
      if (i < 12) valid.insert(valid.end(), {0, 1});
      if (i >= 4) valid.push_back(2);
      if (i >= 2 && i < 16) valid.push_back(3);
      bins.push_back(bin(s, start + 600LL * i, n, valid));
    }
  }
  return makeBinList(std::move(bins));
}

TEST(PlanRoundTrip, CompilingTheDecompiledSimulationReproducesIt) {
  const auto s = threeTargets();
  const BinList bins = windows(*s);
  const PlanGenerationContext ctx = PlanGenerationContext::of(*s, bins);
  const std::vector<std::pair<const PlanStrategy*, Schedule>> runs = {
      {&PriorityGreedyStrategy::instance(), PriorityGreedyStrategy::simulate(ctx)},
      {&DispatchStrategy::instance(), DispatchStrategy::simulate(ctx)},
      {&ProportionalStrategy::instance(), ProportionalStrategy::simulate(ctx)},
  };
  for (const auto& [strategy, simulated] : runs) {
    SCOPED_TRACE(strategy->id());
    // Two empty schedules would compare equal and prove nothing.
    ASSERT_FALSE(simulated.slots.empty());
    const ManualPlan plan = strategy->generate(ctx);
    EXPECT_EQ(plan, ManualPlanDecompiler::decompile(simulated, s->twilightRanges(), s->targets()));
    const CompiledManualPlan compiled = ManualPlanCompiler::compile(plan, *s, bins);
    // The text covers the imaging slots and gives a readable difference; the comparison after it
    // covers the whole schedule.
    EXPECT_EQ(imagingText(compiled.schedule), imagingText(simulated));
    EXPECT_EQ(compiled.schedule, simulated);
    // Each block picked up where the simulation's run began and stopped where it ended.
    for (const auto& [id, d] : compiled.diagnostics) {
      for (ManualBlockWarning w : {ManualBlockWarning::OVERLAPS_PREVIOUS, ManualBlockWarning::RAN_DRY_EARLY}) {
        EXPECT_EQ(std::count(d.warnings.begin(), d.warnings.end(), w), 0) << id << " " << d.text();
      }
    }
  }
}

TEST(PlanRoundTrip, TwoTargetsOfOneNameEachKeepTheirOwnFilters) {
  // Two targets share a display name (the config allows it) but not their filters.
  const TargetRef first = target("M31", {plan("L", 1800, 300)});
  const TargetRef second = target("M31", {plan("Ha", 1800, 300)});
  // 7200 s leave room for both goals of 1800 s, so each target can finish under any strategy.
  const auto s = session({first, second}, {{T0, T0 + 7200}});
  const BinList bins = allValidBins(*s);
  const PlanGenerationContext ctx = PlanGenerationContext::of(*s, bins);
  for (const PlanStrategy* strategy : PlanStrategyRegistry::all()) {
    SCOPED_TRACE(strategy->id());
    const ManualPlan plan = strategy->generate(ctx);
    const CompiledManualPlan compiled = ManualPlanCompiler::compile(plan, *s, bins);
    std::int64_t l = 0;
    std::int64_t ha = 0;
    for (const ScheduleSlot& slot : compiled.schedule.slots) {
      if (!slot.isImaging()) continue;
      (slot.target == first ? l : ha) += slot.durationSeconds;
      EXPECT_EQ(slot.block->filterPlan.filter.name(), slot.target == first ? "L" : "Ha");
    }
    // Six frames of 300 s each: a block given to the wrong namesake would shift time from one sum
    // to the other.
    EXPECT_EQ(l, 1800);
    EXPECT_EQ(ha, 1800);
  }

  // Blocks from outside carry no position: by name, the later target wins.
  ManualPlan byName = PriorityGreedyStrategy::instance().generate(ctx);
  // Without the index the compiler has just the name "M31" to go by, so even the blocks planned
  // for the first target land on the second.
  for (ManualBlock& b : byName.blocks) b.targetIndex.reset();
  const CompiledManualPlan compiled = ManualPlanCompiler::compile(byName, *s, bins);
  for (const ScheduleSlot& slot : compiled.schedule.slots) {
    if (slot.isImaging()) {
      EXPECT_EQ(slot.target, second);
    }
  }
}

}  // namespace
}  // namespace vesperline::optimizer
