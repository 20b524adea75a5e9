/*
 * Checks the greedy strategy at three levels. The policy's ordering and its answers to
 * reconsider() are asked directly on a LockRunner with a night begun; turn length and mosaic
 * hand-off are read off simulated schedules as the seconds imaged before the other target appears;
 * and the registry tests cover lookup and the plans that generate() builds. Most cases differ in
 * one setting, so the held time shows its effect.
 */
#include <gtest/gtest.h>

#include "optimizer/plan/PlanStrategyRegistry.h"
#include "optimizer/plan/PriorityGreedy.h"
#include "optimizer/plan/dispatch/DispatchStrategy.h"
#include "optimizer/plan/proportional/ProportionalStrategy.h"
#include "optimizer/plan/PlanTesting.h"

namespace vesperline::optimizer {
namespace {

using namespace testing;

// The goal and the exposure stay fixed, so the accepted seconds alone decide which target is more
// complete.
FilterPlan acceptedPlan(std::int32_t acceptedSec) {
  FilterPlan p = plan("L", 3600, 300);
  p.acceptedSeconds = acceptedSec;
  return p;
}

TEST(PriorityGreedyPolicy, OrdersByPriorityThenLowestCompletionThenSessionOrder) {
  const TargetRef a = target("A", {acceptedPlan(1800)});  // a third complete
  const TargetRef b = target("B", {acceptedPlan(0)});
  const TargetRef c = target("C", {acceptedPlan(0)});
  const TargetRef panel = target("Panel 1", {acceptedPlan(0)}, 0, "Veil");
  struct Case {
    std::vector<std::string> order;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {{}, {"B", "C", "Panel 1", "A"}},                    // completion, then session order
      {{"C"}, {"C", "B", "Panel 1", "A"}},                 // listed first, unlisted after
      {{"A", "Panel 1", "Veil"}, {"A", "Panel 1", "B", "C"}},  // a panel ranks by its mosaic id only
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(::testing::PrintToString(k.order));
    ImagingSession::Fields f = session({a, b, c, panel}, {{T0, T0 + 3600}})->fields();
    f.targetPriorityOrder = k.order;
    const ImagingSession s(f);
    const BinList bins = allValidBins(s);
    const PlanGenerationContext ctx = PlanGenerationContext::of(s, bins);
    LockRunner runner(s, bins);
    ASSERT_TRUE(runner.beginNight(0, {T0, T0 + 3600}));
    PriorityGreedyPolicy policy(runner, ctx);
    std::vector<std::int32_t> order;
    // Candidates and the resulting order are target indices; the names are looked up afterwards to
    // compare with the expected ones.
    policy.orderInto(std::vector<std::int32_t>{0, 1, 2, 3}, order);
    std::vector<std::string> names;
    for (std::int32_t t : order) names.push_back(runner.context().target(t)->displayName);
    EXPECT_EQ(names, k.expected);
    // Attempts walk the same order.
    for (std::int32_t i = 0; i < 4; ++i) {
      // Attempt i gets the i-th target of the order, so when a lock on one target fails the next
      // attempt falls to the next best.
      EXPECT_EQ(policy.candidateAt(i, 0, *(*bins)[0], std::vector<std::int32_t>{0, 1, 2, 3}), order[static_cast<std::size_t>(i)]);
    }
  }
}

TEST(PriorityGreedyPolicy, HoldsALockForAtLeastItsTurn) {
  // A locks alone in bin 0; B, listed first, becomes feasible from bin 1 on.
  for (const auto& [minutes, held] : std::vector<std::pair<std::int32_t, std::int64_t>>{{0, 900}, {5, 900}, {30, 1800}}) {
    SCOPED_TRACE(minutes);
    const TargetRef a = target("A", {plan("L", 7200, 300)}, minutes);
    const TargetRef b = target("B", {plan("L", 7200, 300)});
    ImagingSession::Fields f = session({a, b}, {{T0, T0 + 7200}})->fields();
    f.targetPriorityOrder = {"B", "A"};
    const ImagingSession s(f);
    // A has to be alone in bin 0 to get the lock at all, because B is first in the order. From bin
    // 1 on, the turn is what keeps B waiting.
    const BinList bins = binsWhere(s, 24, [](std::int32_t i) {
      return i == 0 ? std::vector<std::int32_t>{0} : std::vector<std::int32_t>{0, 1};
    });
    const Schedule schedule = PriorityGreedyStrategy::simulate(PlanGenerationContext::of(s, bins));
    EXPECT_EQ(imagedBefore(schedule, "A", "B"), held);
  }
}

TEST(PriorityGreedyPolicy, MosaicHandOffKeepsTheRunningPanelWithinTheMargin) {
  // Two panels of one mosaic with equal goals: after the turn the other panel is better
  // (less complete); the running one keeps the lock while it leads by at most the margin.
  for (const auto& [hours, held] : std::vector<std::pair<double, std::int64_t>>{{0.0, 900}, {0.5, 2100}}) {
    SCOPED_TRACE(hours);
    OptimizationCriteria crit = criteria();
    crit.mosaicPanelHandoffHours = hours;
    const TargetRef p1 = target("Veil 1", {plan("L", 7200, 300)}, 0, "Veil");
    const TargetRef p2 = target("Veil 2", {plan("L", 7200, 300)}, 0, "Veil");
    const auto s = session({p1, p2}, {{T0, T0 + 7200}}, crit);
    const Schedule schedule = PriorityGreedyStrategy::simulate(PlanGenerationContext::of(*s, allValidBins(*s)));
    EXPECT_EQ(imagedBefore(schedule, "Veil 1", "Veil 2"), held);
  }
}

TEST(PriorityGreedyPolicy, ReconsiderAfterTheTurnPicksTheBestCandidateOrNothing) {
  const TargetRef a = target("A", {plan("L", 7200, 300)});
  const TargetRef b = target("B", {plan("L", 7200, 300)});
  ImagingSession::Fields f = session({a, b}, {{T0, T0 + 7200}})->fields();
  f.targetPriorityOrder = {"A", "B"};
  const ImagingSession s(f);
  // A feasible in bins 0-3 only, B everywhere but bin 10.
  const BinList bins = binsWhere(s, 24, [](std::int32_t i) {
    std::vector<std::int32_t> v;
    if (i < 4) v.push_back(0);
    // The gap at bin 10 leaves that bin with no candidate, since A is already gone after bin 3.
    if (i != 10) v.push_back(1);
    return v;
  });
  const PlanGenerationContext ctx = PlanGenerationContext::of(s, bins);
  LockRunner runner(s, bins);
  PriorityGreedyPolicy policy(runner, ctx);
  // tryLock() and the policy both work on the runner's current night, so it has to be begun first.
  ASSERT_TRUE(runner.beginNight(0, {T0, T0 + 7200}));
  KeepLock keep{&runner};
  ASSERT_TRUE(runner.tryLock(0, {}, keep));         // A, the first in the order
  EXPECT_EQ(policy.reconsider(1, *(*bins)[1]), 0);  // within the turn: kept, though B is there
  // Moves the cursor to bin 5 (1500 / 300), the bin asked about next, so the elapsed turn and the
  // bin agree.
  runner.skipTo(T0 + 1500);
  EXPECT_EQ(policy.reconsider(5, *(*bins)[5]), 1);     // past the turn, A no longer a candidate: not kept
  EXPECT_EQ(policy.reconsider(10, *(*bins)[10]), NO_TARGET);  // no candidates: the lock ends
}

TEST(PlanStrategies, RegistryOrderIdsLabelsAndLookup) {
  const auto all = PlanStrategyRegistry::all();
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0]->id(), "greedy-priority");
  EXPECT_EQ(all[0]->label(), "Greedy");
  EXPECT_EQ(all[1]->id(), "proportional");
  EXPECT_EQ(all[1]->label(), "Proportional");
  EXPECT_EQ(all[2]->id(), "dispatch");
  EXPECT_EQ(all[2]->label(), "Dispatch");
  // Lookup ignores case and accepts the label as well as the id, but it trims nothing: a leading
  // space finds no strategy, and a miss returns null.
  EXPECT_EQ(PlanStrategyRegistry::find("GREEDY"), all[0]);
  EXPECT_EQ(PlanStrategyRegistry::find("Greedy-Priority"), all[0]);
  EXPECT_EQ(PlanStrategyRegistry::find("dispatch"), all[2]);
  EXPECT_EQ(PlanStrategyRegistry::find(" dispatch"), nullptr);
  EXPECT_EQ(PlanStrategyRegistry::find("ga"), nullptr);
}

TEST(PlanStrategies, GenerateIsDeterministicAndNamesBlocksInOrder) {
  const TargetRef a = target("A", {plan("L", 3600, 300), plan("R", 1800, 300)});
  const TargetRef b = target("B", {plan("Ha", 3600, 600)}, 20);
  const TargetRef c = target("C", {plan("L", 1200, 300)}, 0, "M");
  const TargetRef d = target("D", {plan("L", 1200, 300)}, 0, "M");
  // Two nights, a 600 s exposure beside 300 s ones and a two-panel mosaic give the strategies
  // varied choices, where an unstable tie would show.
  const auto s = session({a, b, c, d}, {{T0, T0 + 9000}, {T0 + 86400, T0 + 86400 + 9000}});
  const BinList bins = allValidBins(*s);
  for (const PlanStrategy* strategy : PlanStrategyRegistry::all()) {
    SCOPED_TRACE(strategy->id());
    const PlanGenerationContext ctx = PlanGenerationContext::of(*s, bins);
    const ManualPlan first = strategy->generate(ctx);
    // The second run gets a fresh context, so the equality does not depend on anything the first
    // run may have left in the old one.
    EXPECT_EQ(first, strategy->generate(PlanGenerationContext::of(*s, bins)));
    ASSERT_FALSE(first.blocks.empty());
    for (std::size_t i = 0; i < first.blocks.size(); ++i) {
      EXPECT_EQ(first.blocks[i].id, "block-" + std::to_string(i));
      // A generated block leaves its filter names unset.
      EXPECT_FALSE(first.blocks[i].filterNames.has_value());
      // Fatal on failure, because the next check dereferences the index.
      ASSERT_TRUE(first.blocks[i].targetIndex.has_value());
      // The index is a position in the session's target list and must agree with the name stored
      // beside it.
      EXPECT_EQ(s->targets()[static_cast<std::size_t>(*first.blocks[i].targetIndex)]->displayName,
                first.blocks[i].targetName);
    }
  }
  // No bins: no blocks.
  EXPECT_TRUE(PriorityGreedyStrategy::instance().generate(PlanGenerationContext::of(*s, nullptr)).blocks.empty());
}

}  // namespace
}  // namespace vesperline::optimizer
