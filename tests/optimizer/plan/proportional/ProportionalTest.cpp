#include <gtest/gtest.h>

#include <cmath>

#include "optimizer/plan/PlanTesting.h"
#include "optimizer/plan/proportional/ProportionalStrategy.h"

namespace vesperline::optimizer {
namespace {

using namespace testing;

TEST(ProportionalPolicy, AtRiskWhenAQuarterMoreThanTheShareLeftExceedsTheFeasibleTimeLeft) {
  // A feasible for 12 bins (3600 s) of a 2-hour night; it wants 3000 s (10 x 300 s) or
  // 2880 s (12 x 240 s), and alone it gets all it wants as its share.
  for (const auto& [exposure, atRisk] : std::vector<std::pair<std::int32_t, bool>>{{300, true}, {240, false}}) {
    SCOPED_TRACE(exposure);
    const auto s = session({target("A", {plan("L", exposure == 300 ? 3000 : 2880, exposure)})}, {{T0, T0 + 7200}});
    const BinList bins = binsWhere(*s, 24, [](std::int32_t i) { return i < 12 ? std::vector<std::int32_t>{0} : std::vector<std::int32_t>{}; });
    const PlanGenerationContext ctx = PlanGenerationContext::of(*s, bins);
    LockRunner runner(*s, bins);
    ASSERT_TRUE(runner.beginNight(0, {T0, T0 + 7200}));
    ProportionalPolicy policy(runner, ctx);
    policy.ensureNight(0);
    policy.countGivenTonight();
    EXPECT_EQ(policy.shareOf(0), exposure == 300 ? 3000.0 : 2880.0);
    EXPECT_EQ(runner.feasibleSecRemainingTonight(0), 3600);
    EXPECT_EQ(policy.isAtRisk(0), atRisk);
  }
}

TEST(ProportionalPolicy, BehindPaceIsLessGivenThanTheSharesProRataPart) {
  const double hour = 3600.0;
  EXPECT_TRUE(ProportionalPolicy::behindPace(1.5 * hour, 4 * hour, 0.5));  // 1.5 h < 2 h
  EXPECT_FALSE(ProportionalPolicy::behindPace(2 * hour, 4 * hour, 0.5));
  EXPECT_FALSE(ProportionalPolicy::behindPace(0.0, 0.0, 0.5));  // no share: on pace
  EXPECT_FALSE(ProportionalPolicy::behindPace(0.0, NAN, 0.5));  // NaN: on pace
}

TEST(ProportionalPolicy, SharesAreFixedAtTheNightsFirstDecision) {
  const auto s = session({target("A", {plan("L", 7200, 300)}), target("B", {plan("L", 1800, 300)})}, {{T0, T0 + 7200}});
  const BinList bins = allValidBins(*s);
  const PlanGenerationContext ctx = PlanGenerationContext::of(*s, bins);
  LockRunner runner(*s, bins);
  ASSERT_TRUE(runner.beginNight(0, {T0, T0 + 7200}));
  ProportionalPolicy policy(runner, ctx);
  policy.ensureNight(0);
  EXPECT_EQ(policy.shareOf(1), 1800.0);  // B wants less than half the night
  EXPECT_EQ(policy.shareOf(0), 5400.0);  // A gets the rest
  KeepLock keep{&runner};
  ASSERT_TRUE(runner.tryLock(1, {}, keep));
  ASSERT_TRUE(runner.advanceLockToNextExposure(keep));
  policy.ensureNight(0);
  EXPECT_EQ(policy.shareOf(1), 1800.0);
  policy.countGivenTonight();
  EXPECT_EQ(policy.givenOf(1), 900.0);  // slew and two frames
  EXPECT_EQ(policy.shareRemainingSec(1), 900.0);
  EXPECT_DOUBLE_EQ(policy.nightProgress(), 900.0 / 7200.0);
}

TEST(ProportionalPolicy, KeepsTheLockWhileTheShareLastsAndNoOtherTargetIsAtRisk) {
  // Two equal targets share a 2-hour night 3600 s each. A locks first and keeps the lock
  // past its turn until B's remaining share no longer fits its feasible time with the
  // quarter margin: 1.25 x 3600 > 4200 s left, at T0 + 3000.
  const auto s = session({target("A", {plan("L", 7200, 300)}), target("B", {plan("L", 7200, 300)})}, {{T0, T0 + 7200}});
  const Schedule schedule = ProportionalStrategy::simulate(PlanGenerationContext::of(*s, allValidBins(*s)));
  EXPECT_EQ(imagedBefore(schedule, "A", "B"), 2700);
}

TEST(ProportionalPolicy, ATargetAtRiskComesBeforeTheFirstInPriority) {
  // A wants the whole night, B 3000 s but can only image in the first 12 bins: B gets
  // its 3000 s, A the other 4200 s, and B is at risk from the start.
  const TargetRef a = target("A", {plan("L", 7200, 300)});
  const TargetRef b = target("B", {plan("L", 3000, 300)});
  ImagingSession::Fields f = session({a, b}, {{T0, T0 + 7200}})->fields();
  f.targetPriorityOrder = {"A"};
  const ImagingSession s(f);
  const BinList bins = binsWhere(s, 24, [](std::int32_t i) { return i < 12 ? std::vector<std::int32_t>{0, 1} : std::vector<std::int32_t>{0}; });
  const PlanGenerationContext ctx = PlanGenerationContext::of(s, bins);
  LockRunner runner(s, bins);
  ASSERT_TRUE(runner.beginNight(0, {T0, T0 + 7200}));
  ProportionalPolicy policy(runner, ctx);
  EXPECT_EQ(policy.candidateAt(0, 0, *(*bins)[0], std::vector<std::int32_t>{0, 1}), 1);
  EXPECT_EQ(policy.shareOf(0), 4200.0);
  EXPECT_EQ(policy.shareOf(1), 3000.0);
  EXPECT_TRUE(policy.isAtRisk(1));
  EXPECT_FALSE(policy.isAtRisk(0));
  EXPECT_EQ(policy.candidateAt(1, 0, *(*bins)[0], std::vector<std::int32_t>{0, 1}), 0);
}

}  // namespace
}  // namespace vesperline::optimizer
