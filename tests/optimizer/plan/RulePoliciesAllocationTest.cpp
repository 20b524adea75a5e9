/*
 * Runs each rule-based policy over a synthetic session twice and counts the heap allocations of
 * the second run, which must be zero. The runner is shared by the policies and reset before each
 * run.
 */
#include <gtest/gtest.h>

#include "optimizer/AllocationCount.h"
#include "optimizer/TimeBins.h"
#include "optimizer/plan/PriorityGreedy.h"
#include "optimizer/plan/dispatch/DispatchStrategy.h"
#include "optimizer/plan/proportional/ProportionalStrategy.h"
#include "testing/SimulationFixtures.h"

namespace vesperline::optimizer {
namespace {

using vesperline::testing::AllocationCount;

// The rule-based policies run inside the genetic seeding and once per plan: once built,
// they simulate a whole run without touching the heap.
TEST(RulePolicies, AllocateNothingWhileTheySimulate) {
  const auto session = vesperline::testing::syntheticSession({.nights = 2, .targets = 12, .filters = 3});
  const BinList bins = precompute(*session);
  const PlanGenerationContext ctx = PlanGenerationContext::of(*session, bins, RunContext::of(*session, bins));
  LockRunner runner(ctx.runContext());
  const std::vector<std::pair<const char*, PolicyDriver::PolicyFactory>> policies = {
      {"greedy", PriorityGreedyStrategy::policyFactory(ctx)},
      {"dispatch", DispatchStrategy::policyFactory(ctx)},
      {"proportional", ProportionalStrategy::policyFactory(ctx)}};
  for (const auto& [name, factory] : policies) {
    SCOPED_TRACE(name);
    runner.reset();
    // The first run may grow the runner's buffers; the counted run then finds them large enough,
    // provided reset() keeps their capacity.
    PolicyDriver::simulate(runner, *factory(runner));  // warm the runner's buffers
    runner.reset();
    // Built before counting starts, since making the policy is allowed to allocate.
    const std::unique_ptr<SchedulingPolicy> policy = factory(runner);
    long allocations = 0;
    {
      AllocationCount count;
      PolicyDriver::simulate(runner, *policy);
      allocations = count.allocations();
    }
    // Guards against a zero that comes from a run which scheduled next to nothing.
    EXPECT_GT(runner.slots().size(), 50u);
    EXPECT_EQ(allocations, 0);
  }
}

}  // namespace
}  // namespace vesperline::optimizer
