#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "model/ImagingSession.h"
#include "optimizer/ScoringTesting.h"
#include "optimizer/fit/UtilizationObjective.h"

namespace vesperline::optimizer {
namespace {

using fixture::NIGHT0;

// Per-target term alone (global weight 0) for one target whose feasible window is F.
double perTarget(const ImagingSession& s, std::int64_t feasible, const Schedule& schedule, double completionWeight = 0.5) {
  const UtilizationObjective u(s, {{s.targets()[0], feasible}}, 0.0, completionWeight, 100000);
  return u.score(schedule);
}

TEST(UtilizationObjectiveTest, PerTargetTermAgainstFeasibleWindowAndDesire) {
  // 7200 s desired (24 frames of 300 s) in a window of 3600 s.
  const auto s = fixture::session({fixture::target("M31", 10, 40, {{"L", 7200, 300}})});
  struct Case {
    std::int32_t frames;
    double expected;
  };
  for (const Case c : {Case{6, 0.5}, Case{18, 1.0}, Case{0, 0.0}, Case{3, 0.25}}) {
    SCOPED_TRACE(c.frames);
    EXPECT_DOUBLE_EQ(perTarget(*s, 3600, fixture::schedule({fixture::imaging(*s, 0, NIGHT0, c.frames)})), c.expected);
  }
}

TEST(UtilizationObjectiveTest, FullFrameCountCompletesTheTargetWhateverItsSeconds) {
  // 10 frames wanted; the slot images 1 frame's seconds but is expected to deliver more.
  const auto s = fixture::session({fixture::target("M31", 10, 40, {{"L", 3000, 300}})});
  struct Case {
    double expectedFrames;
    double u;
  };
  for (const Case c : {Case{9.5, 1.0}, Case{9.49, 300.0 / 3000.0}, Case{10.0, 1.0}}) {
    SCOPED_TRACE(c.expectedFrames);
    EXPECT_DOUBLE_EQ(perTarget(*s, 3600, fixture::schedule({fixture::imaging(*s, 0, NIGHT0, 1, c.expectedFrames)})), c.u);
  }
}

TEST(UtilizationObjectiveTest, CompletionRaisesATargetsWeight) {
  // A: fully accepted before (completion 1, weight 1.5) and imaged to u = 1; B untouched
  // (weight 1) and not imaged: T = 1.5 / 2.5.
  const auto s = fixture::session({fixture::target("A", 10, 40, {{"L", 3000, 300, 10, 10}}),
                                   fixture::target("B", 20, 40, {{"L", 3000, 300, 10, 0}})});
  const UtilizationObjective u(*s, {{s->targets()[0], 3600}, {s->targets()[1], 3600}}, 0.0, 0.5, 100000);
  EXPECT_DOUBLE_EQ(u.score(fixture::schedule({fixture::imaging(*s, 0, NIGHT0, 10)})), 1.5 / 2.5);
}

TEST(UtilizationObjectiveTest, LeftOutTargetsAndTheGlobalWeight) {
  // A wants 3000 s in a 3600 s window; B wants nothing (never complete, left out); C has
  // no feasible window (left out). Dark seconds 12000.
  const auto s = fixture::session({fixture::target("A", 10, 40, {{"L", 3000, 300}}),
                                   fixture::target("B", 20, 40, {{"L", 0, 300}}),
                                   fixture::target("C", 30, 40, {{"L", 3000, 300}})});
  const TargetSeconds windows{{s->targets()[0], 3600}, {s->targets()[1], 3600}, {s->targets()[2], 0}};
  const Schedule sched = fixture::schedule({fixture::imaging(*s, 0, NIGHT0, 5), fixture::imaging(*s, 2, NIGHT0 + 1500, 5)});
  // Imaging 3000 s of 12000 dark: G = 0.25. A: 1500 / 3000 = 0.5 and alone in T.
  EXPECT_DOUBLE_EQ(UtilizationObjective(*s, windows, 1.0, 0.5, 12000).score(sched), 0.25);
  EXPECT_DOUBLE_EQ(UtilizationObjective(*s, windows, 0.0, 0.5, 12000).score(sched), 0.5);
  EXPECT_DOUBLE_EQ(UtilizationObjective(*s, windows, 0.5, 0.5, 12000).score(sched), 0.375);
  // No targets: the global term alone, whatever the weight.
  EXPECT_DOUBLE_EQ(UtilizationObjective(*s, {}, 0.0, 0.5, 12000).score(sched), 0.25);
}

TEST(UtilizationObjectiveTest, DarkSecondsBelowOneFallBackToTheSchedulesOwnLength) {
  const auto s = fixture::session({fixture::target("A", 10, 40, {{"L", 3000, 300}})});
  Schedule sched = fixture::schedule({fixture::imaging(*s, 0, NIGHT0, 2)});
  ScheduleSlot slew;
  slew.type = SlotType::SLEW;
  slew.target = s->targets()[0];
  slew.startEpochSec = NIGHT0 + 600;
  slew.durationSeconds = 600;
  sched.slots.push_back(slew);
  // 600 s imaging over 1200 s scheduled.
  EXPECT_DOUBLE_EQ(UtilizationObjective(*s, {{s->targets()[0], 0}}, 1.0, 0.5, 0).score(sched), 0.5);
  EXPECT_DOUBLE_EQ(UtilizationObjective(*s, {{s->targets()[0], 0}}, 1.0, 0.5, -300).score(sched), 0.5);
  EXPECT_DOUBLE_EQ(UtilizationObjective(*s, {{s->targets()[0], 0}}, 1.0, 0.5, 0).score(Schedule{}), 0.0);
}

TEST(UtilizationObjectiveTest, FeasibleWindowCountsBinsOfTheTargetsOwnBlocksWithDemand) {
  // Blocks: 0 = A/L, 1 = A/R (wants nothing), 2 = B/L.
  const auto s = fixture::session({fixture::target("A", 10, 40, {{"L", 3000, 300}, {"R", 0, 300}}),
                                   fixture::target("B", 20, 40, {{"L", 3000, 300}})});
  const BinList b = fixture::bins({{.epochSec = NIGHT0, .validBlocks = {0, 2}},
                                   {.epochSec = NIGHT0 + 300, .validBlocks = {1}},
                                   {.epochSec = NIGHT0 + 600, .validBlocks = {0, 1}},
                                   {.epochSec = NIGHT0 + 900, .validBlocks = {}}});
  const TargetSeconds w = UtilizationObjective::computeFeasibleWindowSec(*s, b, 300);
  ASSERT_EQ(w.size(), 2u);
  EXPECT_EQ(w[0].first, s->targets()[0]);
  EXPECT_EQ(w[0].second, 600);
  EXPECT_EQ(w[1].second, 300);
  EXPECT_EQ(UtilizationObjective::computeDarkSeconds(b, 300, 100), 1100);
}

TEST(UtilizationObjectiveTest, WallsCutTheFeasibleWindowBinByBin) {
  const auto a = fixture::target("A", 10, 40, {{"L", 3000, 300}});
  const auto s = fixture::session({a}, 1, 8.0,
                                  [&](ImagingSession::Fields& f) { fixture::reserve(f, a, NIGHT0 + 150, NIGHT0 + 600); });
  ASSERT_TRUE(fixture::walled(*s, NIGHT0 + 150, NIGHT0 + 600));
  // Bin 0 half walled, bin 1 fully walled (never negative), bin 2 free.
  const BinList b = fixture::evenBins(NIGHT0, 3, 300, {0});
  const TargetSeconds w = UtilizationObjective::computeFeasibleWindowSec(*s, b, 300);
  EXPECT_EQ(w[0].second, 150 + 0 + 300);
  EXPECT_EQ(UtilizationObjective::computeDarkSeconds(b, 300, s->reservationWalls().totalWalledSec), 900 - 450);
}

TEST(UtilizationObjectiveTest, EqualTargetRecordsShareOneEntry) {
  const auto a = fixture::target("A", 10, 40, {{"L", 3000, 300}});
  const auto twin = std::make_shared<const Target>(*a);
  const auto s = fixture::session({a, twin});
  const BinList b = fixture::bins({{.epochSec = NIGHT0, .validBlocks = {0}}, {.epochSec = NIGHT0 + 300, .validBlocks = {0, 1}}});
  const TargetSeconds w = UtilizationObjective::computeFeasibleWindowSec(*s, b, 300);
  ASSERT_EQ(w.size(), 1u);
  EXPECT_EQ(w[0].first, a);
  EXPECT_EQ(w[0].second, 300);  // the later twin's value
}

}  // namespace
}  // namespace vesperline::optimizer
