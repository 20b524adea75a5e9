/*
 * Checks what a LockRunner reports about time still to come: which targets a bin can serve, how
 * many frames a filter may still get in Moon windows, how many seconds tonight can give a target,
 * and how much demand is left. Each test builds a small session and bin list by hand, passes both
 * to a runner and compares plain numbers. Questions about tonight follow beginNight, and setT then
 * moves the clock from which the look-ahead starts. Feasibility by bin and remaining demand are
 * read without starting a night.
 */
#include <gtest/gtest.h>

#include "OptimizerTesting.h"
#include "optimizer/LockRunner.h"

namespace vesperline::optimizer {
namespace {

using namespace testing;

TEST(LookAhead, ATargetIsFeasibleWhileAPlanWantsMoreThanHalfAFrameInAValidBlock) {
  // 30 s of 60 s frames is 0.5 frames; 31 s is 0.517.
  auto s = session({target("A", {plan("L", 30, 60)}), target("B", {plan("L", 31, 60)})}, {{T0, T0 + 1200}});
  // Block 0 is A's plan and block 1 is B's, so the four bins offer both, A only, nothing and B
  // only. A target needs its own block in the bin as well as enough wanted time.
  std::vector<BinInfo> bins{bin(*s, T0, 0, {0, 1}), bin(*s, T0 + 300, 0, {0}), bin(*s, T0 + 600, 0, {}),
                            bin(*s, T0 + 900, 0, {1})};
  LockRunner r(*s, makeBinList(bins));
  EXPECT_FALSE(r.isFeasibleIn(0, 0));
  EXPECT_TRUE(r.isFeasibleIn(1, 0));
  EXPECT_FALSE(r.isFeasibleIn(1, 1));
  // Asking with the bin itself must give the same answers as asking with its index.
  EXPECT_FALSE(r.isFeasibleIn(0, bins[0]));
  EXPECT_TRUE(r.isFeasibleIn(1, bins[0]));
  EXPECT_EQ(std::vector<std::int32_t>(r.candidatesAt(0).begin(), r.candidatesAt(0).end()),
            std::vector<std::int32_t>{1});
  EXPECT_TRUE(r.candidatesAt(2).empty());
}

// Night 0: four 300 s bins with the Moon rule inactive in the first two; night 1: four
// active bins. "Ha" frames of 60 s, so an open bin without clouds or walls takes 5.
struct MoonNights {
  // Kept beside the bins because each bin points at the session's positions and must not outlive
  // it.
  std::shared_ptr<const ImagingSession> s;
  BinList bins;

  explicit MoonNights(bool moonRule = true, std::optional<std::int32_t> cloudInLastBin = std::nullopt,
                      const std::vector<ReservationWall>& walls = {}) {
    OptimizationCriteria crit = criteria();
    if (moonRule) {
      crit.filterPreferenceRules = {FilterPreferenceRule{PreferenceCondition::MOON,
                                                         PreferenceComparator::AT_LEAST,
                                                         50,
                                                         {FilterType("Ha")},
                                                         PreferenceAggressiveness::HIGH}};
    }
    s = session({target("A", {plan("L", 3600, 60), plan("Ha", 3600, 60)})},
                {{T0, T0 + 1200}, {T0 + 86400, T0 + 86400 + 1200}}, crit, {}, walls);
    std::vector<BinInfo> list;
    for (int n = 0; n < 2; ++n) {
      for (int i = 0; i < 4; ++i) {
        BinInfo b = bin(*s, T0 + n * 86400 + i * 300, n, {0, 1}, n == 1 && i == 3 ? cloudInLastBin : std::nullopt);
        // The bin helper puts the Moon below the horizon, so it is raised here. Illumination of
        // 0.3 stays under the rule's threshold of 50 percent and 0.8 passes it, which opens the
        // window from bin 2 of night 0.
        b.moonAltDeg = 20.0;
        b.moonIllumination = n == 0 && i < 2 ? 0.3 : 0.8;
        list.push_back(b);
      }
    }
    bins = makeBinList(std::move(list));
  }
};

TEST(LookAhead, WithoutAMoonRuleThereAreNoMoonWindows) {
  MoonNights m(false);
  LockRunner r(*m.s, m.bins);
  ASSERT_TRUE(r.beginNight(0, {T0, T0 + 1200}));
  EXPECT_FALSE(r.hasMoonWindows());
  EXPECT_EQ(r.moonWindowFramesAhead(0, 1, 0), 0.0);
}

TEST(LookAhead, MoonWindowsCountTheFramesOfOpenBinsAheadAcrossNights) {
  MoonNights m;
  LockRunner r(*m.s, m.bins);
  ASSERT_TRUE(r.beginNight(0, {T0, T0 + 1200}));
  EXPECT_TRUE(r.hasMoonWindows());
  EXPECT_EQ(r.moonWindowFramesAhead(0, 0, 0), 0.0);     // L has no window
  EXPECT_EQ(r.moonWindowFramesAhead(0, 1, 0), 30.0);    // 2 bins tonight, 4 tomorrow
  EXPECT_EQ(r.moonWindowFramesAhead(0, 1, 600), 30.0);  // from bin 2 on
  EXPECT_EQ(r.moonWindowFramesAhead(0, 1, 899), 30.0);
  EXPECT_EQ(r.moonWindowFramesAhead(0, 1, 900), 25.0);
  // 50000 s falls in the daytime gap, so tonight's two open bins are gone and tomorrow's four
  // remain: 4 x 5 = 20.
  EXPECT_EQ(r.moonWindowFramesAhead(0, 1, 50000), 20.0);  // capped at tomorrow's first bin
  // A nearer horizon after a farther one gives the earlier answer again, so the order of the
  // queries must not matter.
  EXPECT_EQ(r.moonWindowFramesAhead(0, 1, 600), 30.0);
  // 300 s on the clock plus 600 s of horizon reach bin 3, leaving one open bin tonight and four
  // tomorrow: 5 x 5 = 25.
  r.setT(T0 + 300);
  EXPECT_EQ(r.moonWindowFramesAhead(0, 1, 600), 25.0);  // the same horizon from a later clock
  r.setT(T0 + 650);
  EXPECT_EQ(r.moonWindowFramesAhead(0, 1, 3000), 0.0);  // open now
}

TEST(LookAhead, MoonWindowFramesAreWeightedByCloudAndWallFreeTime) {
  const TargetRef host = target("H", {});
  // The wall takes 100 s from tomorrow's first bin, and 40 percent cloud leaves 0.6 of its last.
  // The horizon of 1200 s used below ends tonight, so only tomorrow counts.
  MoonNights m(true, 40, {wall(host, T0 + 86400 + 100, T0 + 86400 + 200, 1, T0 + 86400)});
  LockRunner r(*m.s, m.bins);
  ASSERT_TRUE(r.beginNight(0, {T0, T0 + 1200}));
  // Tomorrow: 200/60 + 5 + 5 + 0.6 x 5 frames.
  EXPECT_NEAR(r.moonWindowFramesAhead(0, 1, 1200), 200.0 / 60 + 10 + 3, 1e-12);
}

TEST(LookAhead, FeasibleSecondsDeductWallsAndCapAtTheNextWall) {
  OptimizationCriteria crit = criteria();
  // Five bins of 600 s fill the night, and the plan wants far more than 3000 s, so walls and the
  // clock set the results rather than demand.
  crit.timeBinMinutes = 10;
  const TargetRef a = target("A", {plan("L", 36000, 60)});
  const TargetRef host = target("H", {});
  {
    auto s = session({a}, {{T0, T0 + 3000}}, crit, {}, {wall(host, T0 + 400, T0 + 600, 0, T0)});
    LockRunner r(*s, allValidBins(*s));
    ASSERT_TRUE(r.beginNight(0, {T0, T0 + 3000}));
    EXPECT_EQ(r.feasibleSecThisNight(0), 2800);  // the first 600 s bin adds 400
    EXPECT_EQ(r.feasibleSecRemainingTonight(0), 2800);
    r.setT(T0 + 300);
    EXPECT_EQ(r.feasibleAheadSecNow(0), 100);  // the wall is 100 s away
  }
  {
    auto s = session({a}, {{T0, T0 + 3000}}, crit, {}, {wall(host, T0 + 1200, T0 + 1300, 0, T0)});
    LockRunner r(*s, allValidBins(*s));
    ASSERT_TRUE(r.beginNight(0, {T0, T0 + 3000}));
    // The clock stands inside bin 1, which runs from 600 to 1200, right up to the wall.
    r.setT(T0 + 650);
    std::vector<std::int32_t> ahead;
    r.feasibleBinsAheadNow(0, ahead);
    EXPECT_EQ(ahead, (std::vector<std::int32_t>{1}));  // the bin at 1200 starts at the wall
    EXPECT_EQ(r.feasibleSecThisNight(0), 2900);
    // Bin 1 still counts in full although 50 s of it have passed: 600 + 500 + 600 + 600 = 2300.
    EXPECT_EQ(r.feasibleSecRemainingTonight(0), 2300);  // the clock has passed the first bin
  }
  auto s = session({a}, {{T0, T0 + 3000}}, crit);
  LockRunner r(*s, allValidBins(*s));
  ASSERT_TRUE(r.beginNight(0, {T0, T0 + 3000}));
  EXPECT_EQ(r.feasibleSecThisNight(0), 3000);
  EXPECT_EQ(r.feasibleAheadSecNow(0), 3000);
}

TEST(LookAhead, ATargetWhoseOnlyFilterIsSwitchedOffOwesNothing) {
  auto s = session({target("A", {plan("Ha", 3600, 60)}), target("B", {plan("L", 3600, 60)})}, {{T0, T0 + 1200}},
                   criteria(), {"Ha"});
  LockRunner r(*s, allValidBins(*s));
  EXPECT_EQ(r.remainingDemandSec(0), 0.0);
  EXPECT_EQ(r.liveDesiredSec(0), 0.0);
  EXPECT_EQ(r.remainingDemandSec(1), 3600.0);
  EXPECT_EQ(r.liveDesiredSec(1), 3600.0);
  // The runner's own set of switched-off filters replaces the session's.
  LockRunner own(RunContext::of(*s, allValidBins(*s)), std::nullopt, nullptr, std::set<std::string>{"L"});
  // The session switched off "Ha", yet A owes its full hour here and B owes nothing, so the two
  // sets are not merged.
  EXPECT_EQ(own.remainingDemandSec(0), 3600.0);
  EXPECT_EQ(own.remainingDemandSec(1), 0.0);
}

}  // namespace
}  // namespace vesperline::optimizer
