/*
 * Drives a LockRunner frame by frame through a night counted in seconds from T0 and checks what
 * gets booked around each frame. Sim builds the session, bins, scripted selector and runner and
 * begins night 0, which has to happen before any lock. From there tryLock books the slew with the
 * first frame, and advanceLockToNextExposure books each later frame with the flip, dither,
 * autofocus or re-centring that has to come before it. Results are often compared as slot text:
 * IMAGING:A@300+120/Lx2 is two merged L frames on A, starting at T0 + 300 and lasting 120 s. Under
 * criteria() a slew or a flip takes 300 s, an autofocus 120 s and a dither 60 s.
 */
#include <gtest/gtest.h>

#include "OptimizerTesting.h"
#include "astronomy/AltAzCalculator.h"
#include "optimizer/LockRunner.h"
#include "testing/AltitudeCrossing.h"

namespace vesperline::optimizer {
namespace {

using namespace testing;

// Member order matters: the session is declared before the runner, so it is destroyed after it and
// outlives the context built from it. The selector is a plain pointer into an object the runner
// owns, so it may be used only while the runner lives.
struct Sim {
  std::shared_ptr<const ImagingSession> s;
  std::unique_ptr<LockRunner> runner;
  ScriptedSelector* selector = nullptr;

  // Bins come from allValidBins, so validity does not limit these tests; the night's end, the
  // walls, the altitude floor or the number of frames asked for does. The script names the filters
  // the selector is to pick.
  Sim(std::vector<TargetRef> targets, OptimizationCriteria crit, std::vector<std::string> script = {"L"},
      std::int64_t nightEnd = T0 + 3600, std::optional<std::int32_t> cloud = std::nullopt,
      const std::vector<ReservationWall>& walls = {}) {
    s = session(std::move(targets), {{T0, nightEnd}}, std::move(crit), {}, walls);
    auto sel = std::make_unique<ScriptedSelector>(std::move(script));
    // The raw pointer has to be taken before the next line moves the selector into the runner;
    // after the move this unique_ptr is empty.
    selector = sel.get();
    runner = std::make_unique<LockRunner>(RunContext::of(*s, allValidBins(*s, cloud)), std::nullopt, std::move(sel));
    EXPECT_TRUE(runner->beginNight(0, {T0, nightEnd}));
  }
  // For tests that need their own bins or session. The night begun is the session's first twilight
  // range, so the session needs at least one.
  Sim(std::shared_ptr<const ImagingSession> session, BinList bins, std::vector<std::string> script = {"L"}) {
    s = std::move(session);
    auto sel = std::make_unique<ScriptedSelector>(std::move(script));
    selector = sel.get();
    runner = std::make_unique<LockRunner>(RunContext::of(*s, std::move(bins)), std::nullopt, std::move(sel));
    EXPECT_TRUE(runner->beginNight(0, s->twilightRanges()[0]));
  }
  // Locks target 0 and asks for frames until `frames` were placed or the lock ends.
  int lockAndExpose(int frames) {
    // The guard ends with this call but the lock does not: tests that call this first and then
    // make a KeepLock of their own go on exposing under the same lock.
    KeepLock keep{runner.get()};
    if (!runner->tryLock(0, {}, keep)) return 0;
    // A successful tryLock has already booked the first frame, so counting starts at one and
    // lockAndExpose(1) does not advance at all.
    int placed = 1;
    while (placed < frames && runner->advanceLockToNextExposure(keep)) ++placed;
    return placed;
  }
  std::string slots() const { return describe(*runner); }
};

// The second frame would run from 360 to 420. A transit at 360 sharp is too early to matter and
// one at 421 too late, while 361 and 420 both force the flip: the start is excluded and the end
// included. The flip then takes 360 to 660 and the frame moves behind it.
TEST(ExposureStep, AMeridianFlipPrecedesAFrameWhoseExposureHoldsTheTransit) {
  struct Case {
    std::int64_t transitAfterFrameStart;
    bool flips;
  };
  for (const Case& c : {Case{0, false}, Case{1, true}, Case{60, true}, Case{61, false}}) {
    SCOPED_TRACE(c.transitAfterFrameStart);
    Sim r({target("A", {plan("L", 3600, 60)})}, criteria());
    ASSERT_EQ(r.lockAndExpose(1), 1);
    // Set only once the first frame is booked, when the runner's clock stands at the second
    // frame's start, so each case's offset counts from there.
    r.runner->overheads().transitEpoch = r.runner->t() + c.transitAfterFrameStart;
    KeepLock keep{r.runner.get()};
    ASSERT_TRUE(r.runner->advanceLockToNextExposure(keep));
    EXPECT_EQ(r.slots(), c.flips ? "SLEW:A@0+300 IMAGING:A@300+60/Lx1 FLIP:A@360+300 IMAGING:A@660+60/Lx1"
                                 : "SLEW:A@0+300 IMAGING:A@300+120/Lx2");
    // A flip uses up the transit, so later frames are not flipped again; a transit that caused no
    // flip stays pending.
    EXPECT_EQ(r.runner->overheads().transitEpoch.has_value(), !c.flips);
  }
}

// The selector is asked for the first frame, and the run of three is then filled without it.
// Completing the run resets the consecutive count to 0 and moves the cursor to 1, so the fourth
// frame is the second pick.
TEST(ExposureStep, AFilterRunOfMinExposuresIsKeptWithoutAskingTheSelector) {
  OptimizationCriteria crit = criteria();
  crit.minExposuresBeforeFilterChange = 3;
  Sim r({target("A", {plan("L", 3600, 60), plan("R", 3600, 60)})}, crit, {"L"});
  KeepLock keep{r.runner.get()};
  ASSERT_TRUE(r.runner->tryLock(0, {}, keep));
  EXPECT_EQ(r.selector->picks(), 1u);
  ASSERT_TRUE(r.runner->advanceLockToNextExposure(keep));
  ASSERT_TRUE(r.runner->advanceLockToNextExposure(keep));
  EXPECT_EQ(r.selector->picks(), 1u);      // frames 2 and 3 kept L unasked
  EXPECT_EQ(r.runner->filterCursor(), 1);  // after the third frame the rotation moves on
  EXPECT_EQ(r.runner->consecutiveOnFilter(), 0);
  ASSERT_TRUE(r.runner->advanceLockToNextExposure(keep));
  EXPECT_EQ(r.selector->picks(), 2u);
  EXPECT_EQ(r.selector->wins(), (std::vector<std::int32_t>{0, 0}));  // contested picks only

  // A minimum of 1 or 0 leaves no run to protect, so each of the four frames asks the selector.
  for (std::int32_t minExposures : {1, 0}) {
    crit.minExposuresBeforeFilterChange = minExposures;
    Sim every({target("A", {plan("L", 3600, 60), plan("R", 3600, 60)})}, crit, {"L"});
    EXPECT_EQ(every.lockAndExpose(4), 4);
    EXPECT_EQ(every.selector->picks(), 4u);
  }
}

// A frequency of 2 puts a dither between frames 2 and 3 and between 4 and 5. Five frames of 60 s
// with two dithers of 60 s thus end at 720. Frequency 0 turns dithering off and all five frames
// merge into one 300 s slot.
TEST(ExposureStep, DithersFollowTheDitherFrequencyAndSplitImagingSlots) {
  Sim r({target("A", {plan("L", 3600, 60, 2)})}, criteria());
  ASSERT_EQ(r.lockAndExpose(5), 5);
  EXPECT_EQ(r.slots(),
            "SLEW:A@0+300 IMAGING:A@300+120/Lx2 DITHER:A@420+60 IMAGING:A@480+120/Lx2 DITHER:A@600+60 "
            "IMAGING:A@660+60/Lx1");
  Sim never({target("A", {plan("L", 3600, 60, 0)})}, criteria());
  ASSERT_EQ(never.lockAndExpose(5), 5);
  EXPECT_EQ(never.slots(), "SLEW:A@0+300 IMAGING:A@300+300/Lx5");
}

// The first L frame has no earlier filter to differ from, so no autofocus comes before it. The
// change to R at 360 costs one autofocus until 480, and the next R frame follows directly because
// the filter stays the same.
TEST(ExposureStep, AutofocusOnFilterChangeNeedsAPreviousFilterAndFiresOncePerChange) {
  OptimizationCriteria crit = criteria();
  crit.autofocusOnFilterChange = true;
  Sim r({target("A", {plan("L", 3600, 60), plan("R", 3600, 60)})}, crit, {"L", "R", "R", "R"});
  ASSERT_EQ(r.lockAndExpose(3), 3);
  EXPECT_EQ(r.slots(), "SLEW:A@0+300 IMAGING:A@300+60/Lx1 AF:A@360+120 IMAGING:A@480+120/Rx2");
}

// The second frame would start at 360, exactly when the interval is up, and that already counts as
// due. The autofocus restarts the interval, so the third frame at 540 comes without another.
TEST(ExposureStep, PeriodicAutofocusFallsDueAfterTheInterval) {
  OptimizationCriteria crit = criteria();
  crit.autofocusPeriodicEnabled = true;
  crit.autofocusIntervalHours = 0.1;  // 360 s after the night's start
  Sim r({target("A", {plan("L", 3600, 60)})}, crit);
  ASSERT_EQ(r.lockAndExpose(3), 3);
  EXPECT_EQ(r.slots(), "SLEW:A@0+300 IMAGING:A@300+60/Lx1 AF:A@360+120 IMAGING:A@480+120/Lx2");
}

TEST(ExposureStep, UncheckedCriteriaNeverRunTheClockBackwardsOrStandStill) {
  // Negative overheads count as none; periodic autofocus without a positive interval is
  // off (a zero-length autofocus due at once after itself would never let the clock move).
  OptimizationCriteria crit = criteria();
  crit.slewCenterRotateMinutes = -5.0;
  crit.ditherMinutes = -10.0;
  crit.meridianFlipMinutes = -1.0;
  crit.autofocusMinutes = 0.0;
  crit.autofocusPeriodicEnabled = true;
  crit.autofocusIntervalHours = 0.0;
  // With dither frequency 1 the zero-length dithers still appear as slots and still split the
  // imaging, but the frames follow each other at 0, 60 and 120 with no time lost.
  Sim r({target("A", {plan("L", 3600, 60, 1)})}, crit);
  ASSERT_EQ(r.lockAndExpose(3), 3);
  EXPECT_EQ(r.slots(),
            "SLEW:A@0+0 IMAGING:A@0+60/Lx1 DITHER:A@60+0 IMAGING:A@60+60/Lx1 DITHER:A@120+0 IMAGING:A@120+60/Lx1");
  // A whole run over such criteria ends.
  const auto s = session({target("A", {plan("L", 3600, 60, 1)})}, {{T0, T0 + 3600}}, crit);
  // The driver loops until the runner has nothing left to do, so this call returns only if the
  // clock keeps moving forward under these criteria.
  LockRunner runner(RunContext::of(*s, allValidBins(*s)));
  InOrderPolicy policy(runner);
  PolicyDriver::simulate(runner, policy);
  EXPECT_FALSE(runner.build().slots.empty());
}

// A moving target (re-centred every `recenterMinutes`) over hand-made bins.
struct Moving {
  std::shared_ptr<const ImagingSession> s;
  explicit Moving(std::int32_t recenterMinutes, std::int32_t ditherFrequency) {
    ImagingSession::Fields f;
    f.nightDate = text::LocalDate{2023, 11, 14};
    f.location = Location{48.0, 11.0, 500.0, std::string("UTC")};
    // The id "c1" ties the target to its entry in the motions below; it has to be the same string
    // in both places.
    f.targets = {target("C", {plan("L", 3600, 60, ditherFrequency)}, 0, std::nullopt, std::string("c1"))};
    f.criteria = criteria();
    f.twilightRanges = {{T0, T0 + 3600}};
    f.motions = {MotionEntry{"c1", std::make_shared<StillMotion>()}};
    f.movingRecenterMinutes = recenterMinutes;
    s = std::make_shared<const ImagingSession>(std::move(f));
  }
};

// After two frames, at 420, the dither and the re-centring are both due. Only the 75 s re-centring
// is booked, and it resets the dither count too: the frame at 555 follows without a dither.
TEST(ExposureStep, ARecenteringThatFallsDueWithADitherReplacesIt) {
  Moving m(2, 2);  // every 120 s
  Sim r(m.s, allValidBins(*m.s));
  ASSERT_EQ(r.lockAndExpose(4), 4);
  EXPECT_EQ(r.slots(), "SLEW:C@0+300 IMAGING:C@300+120/Lx2 RECENTER:C@420+75 IMAGING:C@495+120/Lx2");
}

// Frames at 300, 360, 420 and 480 fill the time until 540. The re-centring would end at 615, where
// the bin from 600 lists no block. The check comes before booking, so no RECENTER slot without a
// frame behind it is left in the plan.
TEST(ExposureStep, ARecenteringWhoseBinNoLongerListsTheBlockEndsTheLock) {
  Moving m(4, 0);  // every 240 s: due at 540, re-centred frame at 615, in the third bin
  std::vector<BinInfo> bins;
  for (std::int64_t t = T0; t < T0 + 3600; t += 300)
    bins.push_back(bin(*m.s, t, 0, t < T0 + 600 ? std::vector{0} : std::vector<std::int32_t>{}));
  Sim r(m.s, makeBinList(std::move(bins)));
  EXPECT_EQ(r.lockAndExpose(10), 4);
  EXPECT_EQ(r.slots(), "SLEW:C@0+300 IMAGING:C@300+240/Lx4");
}

// The clock is moved to 999, one second before the end, and the frame booked there runs to 1059.
// The next would start at 1059, past the end, and is refused. The idle gap from 360 to 999 also
// keeps the two L frames from merging.
TEST(ExposureStep, AFrameMayStartOneSecondBeforeTheNightsEndAndRunPastIt) {
  Sim r({target("A", {plan("L", 3600, 60)})}, criteria(), {"L"}, T0 + 1000);
  ASSERT_EQ(r.lockAndExpose(1), 1);
  r.runner->setT(T0 + 999);
  KeepLock keep{r.runner.get()};
  EXPECT_TRUE(r.runner->advanceLockToNextExposure(keep));
  EXPECT_FALSE(r.runner->advanceLockToNextExposure(keep));
  EXPECT_EQ(r.slots(), "SLEW:A@0+300 IMAGING:A@300+60/Lx1 IMAGING:A@999+60/Lx1");
}

TEST(ExposureStep, AFrameIsBookedOnlyWhereItsTargetStaysAtOrAboveTheFloorToItsEnd) {
  // Bins that list every block: the floor alone decides. 300 s frames, a 30 degree floor.
  OptimizationCriteria crit = criteria();
  crit.minAltitudeDeg = 30.0;
  const auto setting = target("S", {plan("L", 36000, 300)}, 0, std::nullopt, std::nullopt, 0.0, 10.0);
  const auto rising = target("R", {plan("L", 36000, 300)}, 0, std::nullopt, std::nullopt, 100.0, 10.0);
  const auto high = target("H", {plan("L", 36000, 300)}, 0, std::nullopt, std::nullopt, 10.0, 40.0);
  // This session exists only to read the location the helper gives, so the crossings are computed
  // for the same place the runner uses.
  const Location site = session({high}, {{T0, T0 + 14400}}, crit)->location();
  const auto crossing = [](const Target& t, const Location& at, std::int64_t from, double floorDeg) {
    return vesperline::testing::altitudeCrossing(t.dso.raDeg, t.dso.decDeg, at, from, floorDeg);
  };
  const std::int64_t sets = crossing(*setting, site, T0, 30.0);  // the first second under it
  const std::int64_t rises = crossing(*rising, site, T0, 30.0);  // the first second at or above it
  // Both crossings have to fall at least an hour before the night's end at T0 + 14400; otherwise
  // the night, not the floor, could end the lock and the frame counts would prove nothing.
  ASSERT_LT(sets, T0 + 10800);
  ASSERT_LT(rises, T0 + 10800);
  struct Case {
    const char* name;
    TargetRef target;
    std::int64_t lockAt;  // the slew's start; the first frame follows 300 s later
    std::int64_t nightEnd;
    int frames;           // booked before the lock ends (or 0: no lock)
  };
  // Example for the second case: the slew starts 901 s before setting, so the frames end 301 s and
  // 1 s before it. That last second is still at the floor, so both are booked. A third would end
  // 299 s after it and is refused.
  const std::vector<Case> cases = {
      // Frames from 650 s before the target sets: two end above the floor, the third
      // would end 250 s under it and is not booked; the lock ends.
      {"setting", setting, sets - 950, T0 + 14400, 2},
      {"setting, the last frame ending on the floor's last second", setting, sets - 901, T0 + 14400, 2},
      // Under its floor at the first frame: no lock; 300 s later it stands there.
      {"rising, one second short", rising, rises - 301, T0 + 14400, 0},
      {"rising, at the floor", rising, rises - 300, T0 + 14400, 4},
      // A frame starting a second before the night's end is booked whole past it.
      {"the night's last frame", high, T0 + 999 - 300, T0 + 1000, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sim r({c.target}, crit, {"L"}, c.nightEnd);
    r.runner->setT(c.lockAt);
    EXPECT_EQ(r.lockAndExpose(4), c.frames);
    for (const RunSlot& slot : r.runner->slots()) {
      if (slot.type != SlotType::IMAGING) continue;
      // Checks each second including the frame's end, since a target may stand above the floor at
      // the start of a frame and sink below it before the shutter closes.
      for (std::int64_t at = slot.startEpochSec; at <= slot.endEpochSec(); ++at) {
        ASSERT_GE(AltAzCalculator::altitudeDeg(c.target->dso.raDeg, c.target->dso.decDeg, site, at), 30.0) << at - T0;
      }
      // The night's end of T0 + 1000 marks the last case, whose one frame runs from 999 to 1299.
      if (c.nightEnd == T0 + 1000) {
        EXPECT_EQ(slot.endEpochSec(), T0 + 1299);
      }
    }
  }

  // A horizon replaces the minimum altitude: the ridge in the west, where the target
  // sets, holds its frames to 40 degrees.
  crit.horizon = HorizonProfile({{0, 20}, {200, 20}, {210, 40}, {310, 40}, {320, 20}, {360, 20}});
  const std::int64_t behindRidge = crossing(*setting, site, T0, 40.0);
  // Confirms that the target crosses 40 degrees inside the ridge's flat part, azimuth 210 to 310.
  // Elsewhere the horizon is lower and the counts below would not follow.
  const AltAz there = AltAzCalculator::compute(setting->dso.raDeg, setting->dso.decDeg, site, behindRidge);
  ASSERT_GT(there.azimuthDeg, 210.0);
  ASSERT_LT(there.azimuthDeg, 310.0);
  Sim r({setting}, crit, {"L"}, T0 + 14400);
  // The slew ends 650 s before the crossing, so two 300 s frames fit and the second ends 50 s
  // before it. The minimum altitude is still 30 in these criteria; had it applied, the third frame
  // would have fitted too.
  r.runner->setT(behindRidge - 950);
  EXPECT_EQ(r.lockAndExpose(4), 2);
  EXPECT_EQ(r.runner->slots().back().endEpochSec(), behindRidge - 50);
}

// The dither runs from 360 to 420. A night ending at 400 does not stop it, so it stays in the plan
// although the frame after it is refused. A wall starting at 410 does stop it, and then neither
// dither nor frame is booked.
TEST(ExposureStep, ADitherMayEndPastTheNightButNeverPastTheNextWall) {
  {
    Sim r({target("A", {plan("L", 3600, 60, 1)})}, criteria(), {"L"}, T0 + 400);
    EXPECT_EQ(r.lockAndExpose(5), 1);
    EXPECT_EQ(r.slots(), "SLEW:A@0+300 IMAGING:A@300+60/Lx1 DITHER:A@360+60");
  }
  const TargetRef host = target("H", {});
  Sim r({target("A", {plan("L", 3600, 60, 1)})}, criteria(), {"L"}, T0 + 600, std::nullopt,
        {wall(host, T0 + 410, T0 + 500, 0, T0)});
  EXPECT_EQ(r.lockAndExpose(5), 1);
  EXPECT_EQ(r.slots(), "SLEW:A@0+300 IMAGING:A@300+60/Lx1");
}

// A frame counts as 1 - cloud/100, held between 0 and 1. At 30 % two frames yield 1.4 expected
// subframes and leave 8.6 of the 10 wanted; at 150 % they yield 0 and leave all 10. The number of
// frames booked and the reported cloud value stay unweighted and unclamped.
TEST(ExposureStep, CloudWeighsFramesAndOutOfRangeCloudIsHeldToOneFrameAtMost) {
  struct Case {
    std::int32_t cloud;
    double weight;
  };
  for (const Case& c : {Case{30, 0.7}, Case{0, 1.0}, Case{100, 0.0}, Case{150, 0.0}, Case{-20, 1.0}}) {
    SCOPED_TRACE(c.cloud);
    Sim r({target("A", {plan("L", 600, 60)})}, criteria(), {"L"}, T0 + 3600, c.cloud);
    ASSERT_EQ(r.lockAndExpose(2), 2);
    const RunSlot& slot = r.runner->slots().back();
    EXPECT_DOUBLE_EQ(slot.expectedSubframes, 2 * c.weight);
    EXPECT_EQ(slot.numSubframes, 2);
    EXPECT_EQ(r.runner->context().toScheduleSlot(slot).cloudCoverPct, c.cloud);
    EXPECT_DOUBLE_EQ(r.runner->remainingFrames(0, 0), 10.0 - 2 * c.weight);
  }
}

TEST(ExposureStep, AMergedSlotKeepsItsFirstFramesFieldsAndAveragesSkyDarkness) {
  auto s = session({target("A", {plan("L", 3600, 60)})}, {{T0, T0 + 3600}});
  std::vector<BinInfo> bins;
  for (std::int64_t t = T0; t < T0 + 3600; t += 300) {
    BinInfo b = bin(*s, t, 0, {0}, t < T0 + 600 ? 10 : 50);
    b.moonAltDeg = 45.0;
    b.moonIllumination = 1.0;
    // One separation for each entry of the bin's block list, which here holds block 0 alone.
    b.moonSeparationDeg = {t < T0 + 600 ? 90.0 : 0.0};
    bins.push_back(b);
  }
  Sim r(s, makeBinList(std::move(bins)));
  ASSERT_EQ(r.lockAndExpose(6), 6);  // frames at 300..540 in bin 1, 600 and 660 in bin 2
  ASSERT_EQ(r.runner->slots().size(), 2u);
  const RunSlot& slot = r.runner->slots()[1];
  EXPECT_EQ(slot.numSubframes, 6);
  EXPECT_EQ(r.runner->context().toScheduleSlot(slot).cloudCoverPct, 10);
  // Expected subframes are summed frame by frame with each frame's own bin: five at 10 % cloud and
  // one at 50 % give 5.0. The slot's cloud value, by contrast, stays at the first frame's 10.
  EXPECT_DOUBLE_EQ(slot.expectedSubframes, 5 * 0.9 + 0.5);
  // Darkness 1 - 1 x 0.5 x ((cos 90 + 1) / 2)^2 = 0.875 for five frames, 1 - 0.5 = 0.5 for one.
  EXPECT_NEAR(slot.skyDarkness, (5 * 0.875 + 0.5) / 6, 1e-12);
  // The altitude is taken at the middle of the first frame, 300 + 30 s, and does not change as
  // later frames are merged in.
  EXPECT_NEAR(slot.altitudeDeg, AltAzCalculator::altitudeDeg(10.0, 40.0, s->location(), T0 + 330), 1e-12);
}

}  // namespace
}  // namespace vesperline::optimizer
