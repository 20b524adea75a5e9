/*
 * Compiles hand-written blocks of observing time into a schedule and checks what comes back for
 * each block: frames, imaging, overhead and idle seconds, the demand left at its start, and
 * warnings. Fixture supplies a one-night session together with bins built from it, and diagnostics
 * are looked up by block id, or by position where their order is itself under test. Times are
 * given relative to T0. The last test goes the other way and turns schedule slots back into
 * blocks.
 */
#include <gtest/gtest.h>

#include "optimizer/manual/ManualPlanCompiler.h"
#include "optimizer/manual/ManualPlanDecompiler.h"
#include "optimizer/plan/PlanTesting.h"
#include "optimizer/plan/PriorityGreedy.h"

namespace vesperline::optimizer {
namespace {

using namespace testing;
using W = ManualBlockWarning;

// startRel counts from T0, so a negative value begins before the fixture's night. Leaving filters
// out stores nullopt, which differs from an empty list: with nullopt target A images in both L and
// R, with an empty list it images nothing.
ManualBlock block(std::string id, std::string name, std::int64_t startRel, std::int64_t durationSec,
                  std::optional<std::vector<std::string>> filters = std::nullopt) {
  return ManualBlock{.id = std::move(id),
                     .targetName = std::move(name),
                     .filterNames = std::move(filters),
                     .startEpochSec = T0 + startRel,
                     .durationSec = durationSec};
}

// A (L and R, 300 s frames, 2 h each), B (Ha, 30 min minimum): one night T0..T0+7200.
struct Fixture {
  // Session blocks are numbered in this order: 0 is A/L, 1 is A/R and 2 is B/Ha. Targets passed in
  // as more follow from 3. The bin lambda of the feasibility test relies on these numbers.
  TargetRef a = target("A", {plan("L", 7200, 300), plan("R", 7200, 300)});
  TargetRef b = target("B", {plan("Ha", 7200, 300)}, 30);
  std::shared_ptr<const ImagingSession> s;
  BinList bins;

  explicit Fixture(std::set<std::string> off = {}, std::vector<TargetRef> more = {},
                   const std::vector<ReservationWall>& walls = {}) {
    std::vector<TargetRef> targets{a, b};
    targets.insert(targets.end(), more.begin(), more.end());
    s = session(targets, {{T0, T0 + 7200}}, criteria(), std::move(off), walls);
    bins = allValidBins(*s);
  }
  CompiledManualPlan compile(std::vector<ManualBlock> blocks) const {
    return ManualPlanCompiler::compile(ManualPlan{std::move(blocks)}, *s, bins);
  }
};

std::vector<W> warningsOf(const CompiledManualPlan& c, const std::string& id) {
  const ManualBlockDiagnostic* d = c.diagnosticOf(id);
  // A missing id yields SWITCHED_OFF twice, a list no test expects, so a lost diagnostic fails a
  // comparison of whole lists instead of passing as a block without warnings.
  return d ? d->warnings : std::vector<W>{W::SWITCHED_OFF, W::SWITCHED_OFF};
}

TEST(ManualPlanCompiler, ACleanBlockReportsItsFramesOverheadsAndSlots) {
  Fixture f;
  const auto c = f.compile({block("x", "A", 0, 1800, std::vector<std::string>{"L"})});
  ASSERT_EQ(c.diagnostics.size(), 1u);
  const ManualBlockDiagnostic& d = c.diagnostics[0].second;
  EXPECT_EQ(d.framesEmitted, 5);  // slew 300 s, then five 300 s frames
  EXPECT_EQ(d.imagedSec, 1500);
  // The one slew. 300 s of overhead and 1500 s of imaging fill the 1800 s block exactly, which
  // leaves no idle tail.
  EXPECT_EQ(d.overheadSec, 300);
  EXPECT_EQ(d.idleTailSec, 0);
  EXPECT_TRUE(d.warnings.empty());
  EXPECT_EQ(d.slotIndices, (SlotIndexRange{0, 1}));
  ASSERT_EQ(d.remainingAtStart.size(), 3u);  // every block of the session at the block's start
  // Demand is counted in frames, not seconds: 7200 / 300 = 24 for A/L.
  EXPECT_EQ(d.remainingAtStart[0].second, 24.0);
  EXPECT_EQ(imagingText(c.schedule), "A/L@300+1500");
}

TEST(ManualPlanCompiler, WarningKindsAndTheirTexts) {
  struct Case {
    const char* name;
    std::vector<ManualBlock> blocks;
    std::string id;
    std::vector<W> expected;
    // Whether at least one frame comes out. This is independent of the warnings: a block can be
    // warned about and still image, or draw no warning and image nothing.
    bool images;
  };
  const std::vector<std::string> none;
  // The night runs from 0 to 7200. 6000 + 3600 = 9600 ends past it, yet the part inside is still
  // imaged. B's 900 s cannot hold its 1800 s minimum, which earns a warning but does not suppress
  // the frames. In the overlap case x ends at 2400 while y starts at 1200. With one known name
  // among two, the block images through the known one.
  const std::vector<Case> cases = {
      {"start in no night", {block("x", "A", -1000, 600)}, "x", {W::ENDS_OUTSIDE_NIGHT}, false},
      {"start at the night's last second", {block("x", "A", 7200, 600)}, "x", {W::ENDS_OUTSIDE_NIGHT}, false},
      {"ends after the night", {block("x", "A", 6000, 3600)}, "x", {W::ENDS_OUTSIDE_NIGHT}, true},
      {"empty filter list", {block("x", "A", 0, 1800, none)}, "x", {}, false},
      {"unknown filter name", {block("x", "A", 0, 1800, std::vector<std::string>{"Ha"})}, "x", {W::UNKNOWN_FILTER}, false},
      {"one of two names unknown",
       {block("x", "A", 0, 1800, std::vector<std::string>{"R", "Ha"})},
       "x",
       {W::UNKNOWN_FILTER},
       true},
      {"below the minimum imaging time", {block("x", "B", 0, 900)}, "x", {W::BELOW_TARGET_MINIMUM}, true},
      {"overlapping the previous block",
       {block("x", "A", 0, 2400), block("y", "A", 1200, 2400)},
       "y",
       {W::OVERLAPS_PREVIOUS},
       true},
      {"zero length", {block("x", "A", 600, 0)}, "x", {W::FULLY_INFEASIBLE}, false},
      {"unknown target", {block("x", "Nobody", 0, 600)}, "x", {W::UNKNOWN_TARGET}, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Fixture f;
    const auto c = f.compile(k.blocks);
    EXPECT_EQ(warningsOf(c, k.id), k.expected);
    const ManualBlockDiagnostic* d = c.diagnosticOf(k.id);
    // The check below reads through this pointer, so a missing diagnostic has to stop the test
    // here; warningsOf copes with one by itself.
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->framesEmitted > 0, k.images);
  }
  EXPECT_EQ(codec::textOf(W::OVERLAPS_PREVIOUS), "OVERLAPS_PREVIOUS");
  EXPECT_EQ(codec::textOf(W::NO_REMAINING_DEMAND), "NO_REMAINING_DEMAND");
  EXPECT_EQ(codec::textOf(W::SWITCHED_OFF), "SWITCHED_OFF");
}

TEST(ManualPlanCompiler, ABlockOutsideEveryNightComesFirstWithItsWholeSpanIdle) {
  Fixture f;
  // The block at 90000 is given second and starts later, yet its diagnostic comes first: blocks
  // that belong to no night are reported ahead of the others.
  const auto c = f.compile({block("in", "A", 0, 600), block("out", "A", 90000, 1200)});
  ASSERT_EQ(c.diagnostics.size(), 2u);
  EXPECT_EQ(c.diagnostics[0].first, "out");
  EXPECT_EQ(c.diagnostics[0].second.imagedSec, 0);
  EXPECT_EQ(c.diagnostics[0].second.idleTailSec, 1200);
  EXPECT_TRUE(c.diagnostics[0].second.remainingAtStart.empty());
  EXPECT_TRUE(c.diagnostics[0].second.slotIndices.empty());

  // A start on the night's last second belongs to the night: the block reaches the runner.
  const auto last = f.compile({block("x", "A", 7200, 600)});
  // Neither a start at 7200 nor one at 90000 yields frames, so the filled remainingAtStart is what
  // tells the two apart.
  EXPECT_FALSE(last.diagnosticOf("x")->remainingAtStart.empty());
}

TEST(ManualPlanCompiler, AnOverlappingBlockStartsWhereThePreviousStopped) {
  Fixture f;
  // The blocks are given out of order but handled by start time, so x is diagnostics[0] and y is
  // diagnostics[1]. The late start shortens y, because its end stays at 1200 + 2400 = 3600: after
  // the slew to 2700 there is room for three frames.
  const auto c = f.compile({block("y", "B", 1200, 2400), block("x", "A", 0, 2400, std::vector<std::string>{"L"})});
  // A: slew 0..300, frames to 2400; B: slew from 2400, frames until its end at 3600.
  EXPECT_EQ(imagingText(c.schedule), "A/L@300+2100 B/Ha@2700+900");
  EXPECT_EQ(c.diagnostics[1].first, "y");
  EXPECT_EQ(c.diagnostics[1].second.warnings, std::vector<W>{W::OVERLAPS_PREVIOUS});
}

TEST(ManualPlanCompiler, RemainingDemandAtOrBelowHalfAFrame) {
  for (const auto& [desired, warned] : std::vector<std::pair<std::int32_t, bool>>{{150, true}, {180, false}}) {
    SCOPED_TRACE(desired);
    const TargetRef c = target("C", {plan("L", desired, 300)});  // 0.5 or 0.6 frames wanted
    Fixture f({}, {c});
    const auto out = f.compile({block("x", "C", 0, 1200)});
    const auto ws = warningsOf(out, "x");
    // 150 / 300 = 0.5 frames sits on the limit and still warns, 180 / 300 = 0.6 does not. Just
    // this kind is counted, since a 1200 s block with so little demand may carry other warnings as
    // well.
    EXPECT_EQ(std::count(ws.begin(), ws.end(), W::NO_REMAINING_DEMAND) == 1, warned);
  }
}

TEST(ManualPlanCompiler, FeasibilityRanDryAndSwitchedOff) {
  // A valid in the first 12 bins only.
  Fixture f;
  // 24 bins across 7200 s are 300 s each, so A's blocks 0 and 1 are valid until T0 + 3600. B's
  // block 2 stays valid to the end, so the later bins exist and merely lack A.
  const BinList half = binsWhere(*f.s, 24, [](std::int32_t i) {
    return i < 12 ? std::vector<std::int32_t>{0, 1, 2} : std::vector<std::int32_t>{2};
  });
  // The span 2400..4800 straddles the change at 3600, which gives both a partial warning and an
  // early end. The next block starts at 3600, finds no valid bin for A and gets the single
  // FULLY_INFEASIBLE instead of that pair.
  const auto partial = ManualPlanCompiler::compile(ManualPlan{{block("x", "A", 2400, 2400)}}, *f.s, half);
  EXPECT_EQ(warningsOf(partial, "x"), (std::vector<W>{W::PARTIALLY_INFEASIBLE, W::RAN_DRY_EARLY}));
  const auto full = ManualPlanCompiler::compile(ManualPlan{{block("x", "A", 3600, 1200)}}, *f.s, half);
  EXPECT_EQ(warningsOf(full, "x"), (std::vector<W>{W::FULLY_INFEASIBLE}));

  // Two frames wanted of a one-hour block: the runner runs dry after 600 s.
  const TargetRef c = target("C", {plan("L", 600, 300)});
  Fixture g({}, {c});
  const auto dry = g.compile({block("x", "C", 0, 3600)});
  EXPECT_EQ(warningsOf(dry, "x"), (std::vector<W>{W::RAN_DRY_EARLY}));
  // A 300 s slew and two 300 s frames use 900 s; the remaining 2700 s are the idle tail.
  EXPECT_EQ(dry.diagnosticOf("x")->idleTailSec, 3600 - 900);

  // These are both of A's filters, so nothing is left to image. The warning is SWITCHED_OFF alone,
  // without an infeasibility warning, although no frame is emitted.
  Fixture off({"L", "R"});
  const auto switched = off.compile({block("x", "A", 0, 1200)});
  EXPECT_EQ(warningsOf(switched, "x"), (std::vector<W>{W::SWITCHED_OFF}));
  EXPECT_EQ(switched.diagnosticOf("x")->framesEmitted, 0);
  // The caller's set replaces the session's.
  const auto on = ManualPlanCompiler::compile(ManualPlan{{block("x", "A", 0, 1200)}}, *off.s, off.bins,
                                              std::set<std::string>{});
  // An empty set passed in means that nothing is off. Leaving the argument out, as in the call
  // before, falls back to the session's own set.
  EXPECT_TRUE(warningsOf(on, "x").empty());
}

TEST(ManualPlanCompiler, ANightWithoutBinsGivesEachOfItsBlocksFullyInfeasible) {
  const TargetRef a = target("A", {plan("L", 7200, 300)});
  const auto s = session({a}, {{T0, T0 + 3600}, {T0 + 86400, T0 + 86400 + 3600}});
  // Twelve 300 s bins cover the first night's 3600 s, and the night a day later gets none.
  const BinList firstNightOnly = binsWhere(*s, 12, [](std::int32_t) { return std::vector<std::int32_t>{0}; });
  const auto c = ManualPlanCompiler::compile(ManualPlan{{block("x", "A", 86400, 1200), block("y", "A", 0, 1200)}}, *s,
                                             firstNightOnly);
  // y starts a day before x and so comes first, although x is given first.
  EXPECT_EQ(c.diagnostics[0].first, "y");
  EXPECT_EQ(warningsOf(c, "x"), (std::vector<W>{W::FULLY_INFEASIBLE}));
  // The block keeps its diagnostic even without bins, and its full length counts as idle.
  EXPECT_EQ(c.diagnosticOf("x")->idleTailSec, 1200);
}

TEST(ManualPlanCompiler, ReservationWallsOverlapOnlyByMoreThanZeroSeconds) {
  const TargetRef host = target("Host", {}, 0, std::nullopt, std::string("host"));
  Fixture f({}, {}, {wall(host, T0 + 3600, T0 + 4800, 0, T0)});
  const auto c = f.compile({block("touch", "A", 2400, 1200), block("inside", "A", 4000, 1700)});
  // The block ends at 2400 + 1200 = 3600, the very second the wall begins, so the shared time is
  // zero.
  EXPECT_EQ(warningsOf(c, "touch"), std::vector<W>{});
  // The first block ended at 3600, so the overlap with something previous comes from the wall,
  // which holds the time until 4800 while this block starts at 4000. Its end at 5700 leaves room
  // for a slew to 5100 and two frames.
  EXPECT_EQ(warningsOf(c, "inside"), (std::vector<W>{W::OVERLAPS_PREVIOUS, W::INSIDE_RESERVATION}));
  // The wall is in the schedule, and the second block images after it.
  EXPECT_EQ(imagingText(c.schedule), "A/L@2700+300 A/R@3000+300 A/L@3300+300 A/R@5100+300 A/L@5400+300");
}

TEST(ManualPlanCompiler, ARepeatedIdKeepsItsPlaceAndTakesTheLaterValue) {
  Fixture f;
  const auto c = f.compile({block("x", "A", 0, 600), block("y", "A", 600, 600), block("x", "Nobody", 1200, 600)});
  ASSERT_EQ(c.diagnostics.size(), 2u);
  EXPECT_EQ(c.diagnostics[0].first, "x");
  EXPECT_EQ(c.diagnostics[0].second.warnings, std::vector<W>{W::UNKNOWN_TARGET});
  EXPECT_EQ(c.diagnostics[1].first, "y");
}

TEST(ManualPlanDecompiler, NumbersLockRunsAcrossNights) {
  const TargetRef a = target("A", {plan("L", 7200, 300)});
  const TargetRef b = target("B", {plan("L", 7200, 300)});
  // The nights are given later first as well, so neither the ranges nor the slots arrive in time
  // order.
  const auto s = session({a, b}, {{T0 + 86400, T0 + 90000}, {T0, T0 + 3600}});
  const BlockRef la = s->imagingBlocks()[0];
  const BlockRef lb = s->imagingBlocks()[1];
  // blk is null for slews and dithers; imaging slots carry the session block they image.
  auto slot = [](SlotType type, TargetRef t, BlockRef blk, std::int64_t start, std::int32_t sec) {
    ScheduleSlot x;
    x.type = type;
    x.target = std::move(t);
    x.block = std::move(blk);
    x.startEpochSec = start;
    x.durationSeconds = sec;
    return x;
  };
  Schedule schedule;
  // Second night first in the list: nights are taken in start order.
  schedule.slots = {
      slot(SlotType::SLEW, a, nullptr, T0 + 86400, 300), slot(SlotType::IMAGING, a, la, T0 + 86700, 600),
      slot(SlotType::SLEW, b, nullptr, T0 + 87300, 0),   slot(SlotType::IMAGING, b, lb, T0 + 87300, 300),
      slot(SlotType::SLEW, a, nullptr, T0, 300),         slot(SlotType::IMAGING, a, la, T0 + 300, 300),
      slot(SlotType::DITHER, a, nullptr, T0 + 600, 60),  slot(SlotType::IMAGING, b, lb, T0 + 660, 300),
      slot(SlotType::SLEW, a, nullptr, T0 + 960, 0),     slot(SlotType::IMAGING, a, la, T0 + 960, 300),
  };
  const ManualPlan plan = ManualPlanDecompiler::decompile(schedule, s->twilightRanges(), s->targets());
  ASSERT_EQ(plan.blocks.size(), 5u);
  // Ten slots become five runs. The first is 300 s slew + 300 s imaging + 60 s dither = 660 s, so
  // overhead slots count towards the run they belong to. B follows at T0 + 660 without a slew, so
  // a change of target is enough to start a new block, and A's return at T0 + 960 is a block of
  // its own.
  const std::vector<std::tuple<std::string, std::int64_t, std::int64_t, std::int32_t>> expected = {
      {"A", T0, 660, 0}, {"B", T0 + 660, 300, 1}, {"A", T0 + 960, 300, 0},
      {"A", T0 + 86400, 900, 0}, {"B", T0 + 87300, 300, 1}};
  for (std::size_t i = 0; i < 5; ++i) {
    const ManualBlock& blk = plan.blocks[i];
    // Ids follow time order and keep counting into the second night instead of restarting.
    EXPECT_EQ(blk.id, "block-" + std::to_string(i));
    EXPECT_EQ(blk.targetName, std::get<0>(expected[i]));
    EXPECT_EQ(blk.startEpochSec, std::get<1>(expected[i]));
    EXPECT_EQ(blk.durationSec, std::get<2>(expected[i]));
    EXPECT_EQ(blk.targetIndex, std::get<3>(expected[i]));
    // The filters stay open even though the slots imaged in L alone, so compiling such a block
    // again would not be tied to L.
    EXPECT_FALSE(blk.filterNames.has_value());
  }
  // The index is a position in the target list, so without that list it stays unset.
  EXPECT_FALSE(ManualPlanDecompiler::decompile(schedule, s->twilightRanges()).blocks[0].targetIndex.has_value());
}

}  // namespace
}  // namespace vesperline::optimizer
