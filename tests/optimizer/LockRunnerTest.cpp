#include <gtest/gtest.h>

#include "OptimizerTesting.h"
#include "optimizer/LockRunner.h"

namespace vesperline::optimizer {
namespace {

using namespace testing;

// One target A (plan L, 60 s frames), one night T0..T0+3600 of 300 s bins.
struct OneTarget {
  TargetRef a = target("A", {plan("L", 3600, 60)});
  std::shared_ptr<const ImagingSession> s;
  std::unique_ptr<LockRunner> runner;

  explicit OneTarget(OptimizationCriteria crit = criteria(), std::vector<TargetRef> more = {}) {
    std::vector<TargetRef> targets{a};
    targets.insert(targets.end(), more.begin(), more.end());
    s = session(targets, {{T0, T0 + 3600}}, crit);
    runner = std::make_unique<LockRunner>(*s, allValidBins(*s));
  }
};

TEST(LockRunnerLocks, ALockOnTheNightsPreviousTargetOpensWithAZeroSecondSlew) {
  OneTarget f;
  KeepLock keep{f.runner.get()};
  ASSERT_TRUE(f.runner->beginNight(0, {T0, T0 + 3600}));
  ASSERT_TRUE(f.runner->tryLock(0, {}, keep));
  f.runner->releaseLock();
  ASSERT_TRUE(f.runner->tryLock(0, {}, keep));
  EXPECT_EQ(describe(*f.runner), "SLEW:A@0+300 IMAGING:A@300+60/Lx1 SLEW:A@360+0 IMAGING:A@360+60/Lx1");
}

TEST(LockRunnerLocks, ARefusedLockLeavesSlotsDemandClockFilterAndAutofocusAsTheyWere) {
  OptimizationCriteria crit = criteria();
  crit.autofocusAfterSlew = true;
  const TargetRef b = target("B", {plan("Ha", 3600, 60)});
  OneTarget f(crit, {b});
  // B's block is valid nowhere, so its first exposure finds no plan.
  std::vector<BinInfo> bins;
  for (std::int64_t t = T0; t < T0 + 3600; t += 300) bins.push_back(bin(*f.s, t, 0, {0}));
  LockRunner runner(*f.s, makeBinList(std::move(bins)));
  KeepLock keep{&runner};
  ASSERT_TRUE(runner.beginNight(0, {T0, T0 + 3600}));
  ASSERT_TRUE(runner.tryLock(0, {}, keep));
  ASSERT_TRUE(runner.advanceLockToNextExposure(keep));
  runner.releaseLock();

  const std::string slots = describe(runner);
  const std::vector<double> demand(runner.remainingSnapshot().begin(), runner.remainingSnapshot().end());
  const std::int64_t t = runner.t();
  const std::int32_t filter = runner.lastExposedFilter();
  const std::int64_t autofocus = runner.overheads().lastAutofocusEpoch;
  ASSERT_EQ(filter, runner.context().filterIdOf("L"));

  EXPECT_FALSE(runner.tryLock(1, {}, keep));
  EXPECT_EQ(describe(runner), slots);
  EXPECT_EQ(std::vector<double>(runner.remainingSnapshot().begin(), runner.remainingSnapshot().end()), demand);
  EXPECT_EQ(runner.t(), t);
  EXPECT_EQ(runner.lastExposedFilter(), filter);
  EXPECT_EQ(runner.overheads().lastAutofocusEpoch, autofocus);
  EXPECT_EQ(runner.lockedTarget(), kNoTarget);
  EXPECT_EQ(runner.imagedSecOf(0), 120.0);
  EXPECT_EQ(runner.imagedSecOf(1), 0.0);
}

TEST(LockRunnerLocks, HasEnoughOpportunityWhenTheDemandFitsTheMinimumOrThereIsNoMinimum) {
  // A wants 1800 s, its minimum is 60 minutes: enough whatever lies ahead. B wants more
  // than its minimum of 60 minutes but is feasible nowhere. C has no minimum.
  const TargetRef a = target("A", {plan("L", 1800, 60)}, 60);
  const TargetRef b = target("B", {plan("L", 7200, 60)}, 60);
  const TargetRef c = target("C", {plan("L", 7200, 60)}, 0);
  auto s = session({a, b, c}, {{T0, T0 + 3600}});
  std::vector<BinInfo> bins;
  for (std::int64_t t = T0; t < T0 + 3600; t += 300) bins.push_back(bin(*s, t, 0, {}));
  LockRunner r(*s, makeBinList(std::move(bins)));
  ASSERT_TRUE(r.beginNight(0, {T0, T0 + 3600}));
  EXPECT_TRUE(r.hasEnoughOpportunity(0));
  EXPECT_FALSE(r.hasEnoughOpportunity(1));
  EXPECT_TRUE(r.hasEnoughOpportunity(2));
}

}  // namespace
}  // namespace vesperline::optimizer
