/*
 * Drives LockRunner step by step through hand-made nights and checks the slots, clock, filter and
 * remaining demand it leaves behind. A typical test begins a night, tries a lock on a target index
 * with a policy callback, releases it and moves the clock on. Reservation walls met on the way are
 * written as a slew followed by a reserved slot. The slots are compared as text giving type,
 * target, start after T0 and duration, so SLEW:A@0+300 is a 300 s slew that begins at T0.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "OptimizerTesting.h"
#include "optimizer/LockRunner.h"

namespace vesperline::optimizer {
namespace {

using namespace testing;

// One target A (plan L, 60 s frames), one night T0..T0+3600 of 300 s bins.
struct OneTarget {
  // Initialized before the constructor body runs, which puts it first in the list: A is target 0,
  // and extra targets start at 1.
  TargetRef a = target("A", {plan("L", 3600, 60)});
  std::shared_ptr<const ImagingSession> s;
  // Built from the session above and declared after it, so it is destroyed first.
  std::unique_ptr<LockRunner> runner;

  explicit OneTarget(OptimizationCriteria crit = criteria(), std::vector<TargetRef> more = {},
                     const std::vector<ReservationWall>& walls = {}) {
    std::vector<TargetRef> targets{a};
    targets.insert(targets.end(), more.begin(), more.end());
    s = session(targets, {{T0, T0 + 3600}}, crit, {}, walls);
    runner = std::make_unique<LockRunner>(*s, allValidBins(*s));
  }
};

TEST(LockRunnerLocks, ALockOnTheNightsPreviousTargetOpensWithAZeroSecondSlew) {
  OneTarget f;
  KeepLock keep{f.runner.get()};
  ASSERT_TRUE(f.runner->beginNight(0, {T0, T0 + 3600}));
  ASSERT_TRUE(f.runner->tryLock(0, {}, keep));
  f.runner->releaseLock();
  // A is still the last target pointed at, so this lock costs no slew time; the 0 s slot is
  // written all the same.
  ASSERT_TRUE(f.runner->tryLock(0, {}, keep));
  EXPECT_EQ(describe(*f.runner), "SLEW:A@0+300 IMAGING:A@300+60/Lx1 SLEW:A@360+0 IMAGING:A@360+60/Lx1");
}

TEST(LockRunnerLocks, AnExactFitToTheNextWallIsAllowedAndOneSecondMoreIsRefused) {
  struct Case {
    std::int64_t wallStart;  // relative to T0
    bool locks;
    bool policyAsked;  // the first exposure step ran (minimum imaging time 0 asks at once)
  };
  // Slew 300 s + one 60 s frame = 360 s.
  for (const Case& c :
       {Case{360, true, true}, Case{359, false, true}, Case{300, false, true}, Case{299, false, false}}) {
    SCOPED_TRACE(c.wallStart);
    const TargetRef host = target("H", {});
    OneTarget f(criteria(), {}, {wall(host, T0 + c.wallStart, T0 + 1800, 0, T0)});
    int asked = 0;
    // Counts how often the policy is asked and answers with the current lock, so it does not sway
    // the outcome.
    auto reconsider = [&](std::int32_t, const BinInfo&) {
      ++asked;
      return f.runner->lockedTarget();
    };
    ASSERT_TRUE(f.runner->beginNight(0, {T0, T0 + 3600}));
    // At 360 the frame ends exactly on the wall. At 359 it is a second too long and at 300 only
    // the slew fits; both fail after the policy was asked. At 299 the slew itself does not fit, so
    // the lock fails before that.
    EXPECT_EQ(f.runner->tryLock(0, {}, reconsider), c.locks);
    EXPECT_EQ(asked > 0, c.policyAsked);
    EXPECT_EQ(describe(*f.runner), c.locks ? "SLEW:A@0+300 IMAGING:A@300+60/Lx1" : "");
  }
}

TEST(LockRunnerLocks, ARefusedLockLeavesSlotsDemandClockFilterAndAutofocusAsTheyWere) {
  OptimizationCriteria crit = criteria();
  // Gives the runner an autofocus time that the failed lock could disturb.
  crit.autofocusAfterSlew = true;
  const TargetRef b = target("B", {plan("Ha", 3600, 60)});
  OneTarget f(crit, {b});
  // B's block is valid nowhere, so its first exposure finds no plan.
  std::vector<BinInfo> bins;
  for (std::int64_t t = T0; t < T0 + 3600; t += 300) bins.push_back(bin(*f.s, t, 0, {0}));
  LockRunner runner(*f.s, makeBinList(std::move(bins)));
  KeepLock keep{&runner};
  ASSERT_TRUE(runner.beginNight(0, {T0, T0 + 3600}));
  // Two exposures of A come first so that there is state to lose: 2 x 60 s imaged, a changed
  // demand and L as the last filter.
  ASSERT_TRUE(runner.tryLock(0, {}, keep));
  ASSERT_TRUE(runner.advanceLockToNextExposure(keep));
  runner.releaseLock();

  const std::string slots = describe(runner);
  // Copied into a vector, so the later comparison has values the runner cannot change.
  const std::vector<double> demand(runner.remainingSnapshot().begin(), runner.remainingSnapshot().end());
  const std::int64_t t = runner.t();
  const std::int32_t filter = runner.lastExposedFilter();
  const std::int64_t autofocus = runner.overheads().lastAutofocusEpoch;
  ASSERT_EQ(filter, runner.context().filterIdOf("L"));

  // The lock fails only at B's first exposure, after its slew, so whatever changed on the way must
  // be taken back.
  EXPECT_FALSE(runner.tryLock(1, {}, keep));
  EXPECT_EQ(describe(runner), slots);
  EXPECT_EQ(std::vector<double>(runner.remainingSnapshot().begin(), runner.remainingSnapshot().end()), demand);
  EXPECT_EQ(runner.t(), t);
  EXPECT_EQ(runner.lastExposedFilter(), filter);
  EXPECT_EQ(runner.overheads().lastAutofocusEpoch, autofocus);
  EXPECT_EQ(runner.lockedTarget(), NO_TARGET);
  EXPECT_EQ(runner.imagedSecOf(0), 120.0);
  EXPECT_EQ(runner.imagedSecOf(1), 0.0);
}

TEST(LockRunnerLocks, CanStartLockAssumesAFullSlewForNoCandidatesAndIgnoresWalls) {
  const TargetRef host = target("H", {});
  OneTarget f(criteria(), {}, {wall(host, T0 + 60, T0 + 3000, 0, T0)});
  KeepLock keep{f.runner.get()};
  LockRunner& r = *f.runner;
  ASSERT_TRUE(r.beginNight(0, {T0, T0 + 3600}));
  // With no candidate named, a 300 s slew is assumed, and it must end before the night does: 3299
  // + 300 = 3599 passes, 3300 + 300 = 3600 does not.
  r.setT(T0 + 3300);
  EXPECT_FALSE(r.canStartLock({}));  // 3300 + 300 is the night's end
  r.setT(T0 + 3299);
  EXPECT_TRUE(r.canStartLock({}));  // although a wall lies ahead... and behind
  r.setT(T0 + 3599);
  const std::int32_t a[] = {0};
  // Naming A does not help one second before the end: nothing was pointed at yet, so its slew
  // takes time too.
  EXPECT_FALSE(r.canStartLock(a));
  (void)keep;
}

TEST(LockRunnerLocks, HasEnoughOpportunityWhenTheDemandFitsTheMinimumOrThereIsNoMinimum) {
  // A wants 1800 s, its minimum is 60 minutes: enough whatever lies ahead. B wants more
  // than its minimum of 60 minutes but is feasible nowhere. C has no minimum.
  const TargetRef a = target("A", {plan("L", 1800, 60)}, 60);
  const TargetRef b = target("B", {plan("L", 7200, 60)}, 60);
  const TargetRef c = target("C", {plan("L", 7200, 60)}, 0);
  auto s = session({a, b, c}, {{T0, T0 + 3600}});
  std::vector<BinInfo> bins;
  // The empty list makes no block valid in any bin, so a true answer below can only come from the
  // demand or from a missing minimum.
  for (std::int64_t t = T0; t < T0 + 3600; t += 300) bins.push_back(bin(*s, t, 0, {}));
  LockRunner r(*s, makeBinList(std::move(bins)));
  ASSERT_TRUE(r.beginNight(0, {T0, T0 + 3600}));
  // 60 minutes are 3600 s: A's 1800 s fit into that, B's 7200 s do not.
  EXPECT_TRUE(r.hasEnoughOpportunity(0));
  EXPECT_FALSE(r.hasEnoughOpportunity(1));
  EXPECT_TRUE(r.hasEnoughOpportunity(2));
}

TEST(LockRunnerWalls, AWallShorterThanTheSlewIsAllSlewAndAZeroSecondReservation) {
  const TargetRef host = target("H", {});
  OneTarget f(criteria(), {}, {wall(host, T0 + 1000, T0 + 1100, 0, T0)});
  KeepLock keep{f.runner.get()};
  LockRunner& r = *f.runner;
  ASSERT_TRUE(r.beginNight(0, {T0, T0 + 3600}));
  ASSERT_TRUE(r.tryLock(0, {}, keep));
  r.releaseLock();
  // The 300 s slew is cut to the wall's 100 s, which leaves a reservation of 0 s at 1100 and the
  // clock at the wall's end.
  r.skipTo(T0 + 1000);
  EXPECT_EQ(describe(r), "SLEW:A@0+300 IMAGING:A@300+60/Lx1 SLEW:H@1000+100 RESERVED:H@1100+0");
  EXPECT_EQ(r.t(), T0 + 1100);
  EXPECT_EQ(r.wallStop(), OverheadState::NO_WALL);
}

TEST(LockRunnerWalls, TheSlewIntoAWallIsFreeFromTheVerySameObjectOnly) {
  // The host is the session's own target object in one case, an equal copy in the other.
  for (bool sameObject : {true, false}) {
    SCOPED_TRACE(sameObject);
    OneTarget probe;
    // Equal in content but a different object, which tells a comparison by identity from one by
    // value.
    const TargetRef host = sameObject ? probe.a : std::make_shared<const Target>(*probe.a);
    const TargetRef a = probe.a;
    auto s = session({a}, {{T0, T0 + 3600}}, criteria(), {}, {wall(host, T0 + 600, T0 + 1200, 0, T0, "Ha")});
    LockRunner r(*s, allValidBins(*s));
    KeepLock keep{&r};
    ASSERT_TRUE(r.beginNight(0, {T0, T0 + 3600}));
    ASSERT_TRUE(r.tryLock(0, {}, keep));
    r.releaseLock();
    r.skipTo(T0 + 600);
    // The slew is paid for out of the wall's 600 s: 0 + 600 for the same object, 300 + 300 for the
    // copy. Both end at 1200.
    EXPECT_EQ(describe(r), sameObject ? "SLEW:A@0+300 IMAGING:A@300+60/Lx1 SLEW:A@600+0 RESERVED:A@600+600"
                                      : "SLEW:A@0+300 IMAGING:A@300+60/Lx1 SLEW:A@600+300 RESERVED:A@900+300");
    // Past the wall: the wall's filter is in the wheel and no lock is active.
    EXPECT_EQ(r.t(), T0 + 1200);
    EXPECT_EQ(r.lastExposedFilter(), r.context().filterIdOf("Ha"));
    EXPECT_EQ(r.lockedTarget(), NO_TARGET);
  }
}

TEST(LockRunnerWalls, SkippingOntoAWallPassesItAndSkippingBackPassesWallsButKeepsTheClock) {
  const TargetRef host = target("H", {});
  OneTarget f(criteria(), {}, {wall(host, T0 + 300, T0 + 700, 0, T0), wall(host, T0 + 1500, T0 + 1600, 0, T0)});
  LockRunner& r = *f.runner;
  ASSERT_TRUE(r.beginNight(0, {T0, T0 + 3600}));
  r.skipBin();  // lands exactly on the first wall's start
  EXPECT_EQ(r.t(), T0 + 700);
  EXPECT_EQ(r.wallStop(), T0 + 1500);
  r.setT(T0 + 2000);
  // The time asked for lies behind the clock: the second wall is written, but the clock stays at
  // 2000 instead of going back.
  r.skipTo(T0 + 1500);
  EXPECT_EQ(r.t(), T0 + 2000);
  // One past the last of the two walls, so none is left to pass.
  EXPECT_EQ(r.nextWall(), 2);
  // H was already pointed at for the first wall, so the slew into the second takes 0 s.
  EXPECT_EQ(describe(r), "SLEW:H@300+300 RESERVED:H@600+100 SLEW:H@1500+0 RESERVED:H@1500+100");
}

TEST(LockRunnerNights, BinLookupClampsToTheNightAndNightsWithoutBinsStillWriteEarlierWalls) {
  const TargetRef a = target("A", {plan("L", 3600, 60)});
  const TargetRef host = target("H", {});
  const std::int64_t day = 86400;
  // The second night holds a wall (so it must be long enough to) but none of the bins.
  auto s = session({a}, {{T0, T0 + 3600}, {T0 + day, T0 + day + 1200}, {T0 + 2 * day, T0 + 2 * day + 1200}}, criteria(),
                   {}, {wall(host, T0 + 600, T0 + 900, 0, T0), wall(host, T0 + day + 10, T0 + day + 20, 1, T0 + day)});
  std::vector<BinInfo> bins;
  // Night 1 is left out, so it has a wall but no bins.
  for (const std::int32_t n : {0, 2}) {
    const TwilightRange& night = s->twilightRanges()[static_cast<std::size_t>(n)];
    for (std::int64_t t = night.first; t < night.last; t += s->effectiveBinSec()) bins.push_back(bin(*s, t, n, {0}));
  }
  LockRunner r(*s, makeBinList(std::move(bins)));
  // Bins are numbered across nights: night 0 holds 3600 / 300 = 12, and night 1 adds none.
  EXPECT_EQ(r.context().nightFirstBin(2), 12);

  // Beginning a night without bins fails, yet the wall of the night before is written.
  EXPECT_FALSE(r.beginNight(1, {T0 + day, T0 + day + 1200}));
  EXPECT_EQ(describe(r), "SLEW:H@600+300 RESERVED:H@900+0");
  ASSERT_TRUE(r.beginNight(2, {T0 + 2 * day, T0 + 2 * day + 1200}));
  // Night 2 has 1200 / 300 = 4 bins. Earlier times give 0, 999 / 300 gives 3, and later times stay
  // at 3, which across nights is bin 12 + 3 = 15.
  EXPECT_EQ(r.localBinIdx(T0), 0);
  EXPECT_EQ(r.localBinIdx(T0 + 2 * day + 999), 3);
  EXPECT_EQ(r.localBinIdx(T0 + 3 * day), 3);
  EXPECT_EQ(r.binAt(T0 + 3 * day).binIdx, 15);
  // Asked in any order, around every bin edge, and again after a night change: the bin
  // the division gives, held to the night.
  const auto expectedBins = [&](std::int64_t first, std::int32_t count) {
    const std::int64_t binSec = s->effectiveBinSec();
    std::vector<std::int64_t> epochs;
    for (std::int64_t k = -2; k <= count + 2; ++k) {
      // One second before, on and after each bin edge, with two bins beyond either end of the
      // night to reach the clamping.
      for (std::int64_t d : {-1, 0, 1}) epochs.push_back(first + k * binSec + d);
    }
    // Appends the same times in reverse. Each push lengthens the list by one while i moves by two,
    // so the index read falls from the last original entry to the first, and the loop ends at
    // twice the length.
    for (std::size_t i = 0; i < epochs.size(); i += 2) epochs.push_back(epochs[epochs.size() - 1 - i]);
    for (std::int64_t e : epochs) {
      const std::int64_t i = std::clamp<std::int64_t>((e - first) / binSec, 0, count - 1);
      EXPECT_EQ(r.localBinIdx(e), i) << e - first;
    }
  };
  expectedBins(T0 + 2 * day, 4);
  // A second runner on the same bins, so the slots of r stay as they are for the last check.
  LockRunner again(*s, r.context().bins());
  ASSERT_TRUE(again.beginNight(2, {T0 + 2 * day, T0 + 2 * day + 1200}));
  EXPECT_EQ(again.localBinIdx(T0 + 2 * day + 700), 2);
  ASSERT_TRUE(again.beginNight(0, {T0, T0 + 3600}));
  // Back in night 0 the same time lies far past the end and gives that night's last bin, 11, not
  // one remembered from night 2.
  EXPECT_EQ(again.localBinIdx(T0 + 2 * day + 700), 11);
  EXPECT_EQ(again.localBinIdx(T0 + 700), 2);
  // The night-1 wall was never reached by a clock: the next night start wrote it.
  EXPECT_EQ(describe(r), "SLEW:H@600+300 RESERVED:H@900+0 SLEW:H@86410+10 RESERVED:H@86420+0");
}

TEST(LockRunnerNights, BuildWithoutANightWritesOnlyTheWalls) {
  {
    const TargetRef host = target("H", {});
    OneTarget f(criteria(), {}, {wall(host, T0 + 600, T0 + 1200, 0, T0)});
    // No night was begun, so build itself has to write the wall: of its 600 s, 300 s go to the
    // slew and 300 s stay reserved.
    const Schedule schedule = f.runner->build();
    ASSERT_EQ(schedule.slots.size(), 2u);
    EXPECT_EQ(schedule.slots[0].type, SlotType::SLEW);
    EXPECT_EQ(schedule.slots[0].durationSeconds, 300);
    EXPECT_EQ(schedule.slots[1].type, SlotType::RESERVED);
    EXPECT_EQ(schedule.slots[1].target, host);
  }
  OneTarget f;
  // With neither a night nor a wall there is nothing to write.
  EXPECT_TRUE(f.runner->build().slots.empty());
}

}  // namespace
}  // namespace vesperline::optimizer
