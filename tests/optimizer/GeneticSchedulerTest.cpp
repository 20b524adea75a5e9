/*
 * Solves a small imaging session with GeneticScheduler and checks the outcome: the Pareto front,
 * its statistics, the diagnostics, the log lines and the exception texts. One helper supplies the
 * session, one the parameters, and seededSolve lends each solve its own generator so that runs can
 * be repeated. When no filter with work is usable, WallsOnly may take over and answer with the
 * reservation walls alone; further tests cover when it does and when the solve throws instead.
 * Many expected numbers follow from the fixture: one night of 3 hours in 600 s bins gives 18 bins.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "OptimizerTesting.h"
#include "base/Doubles.h"
#include "geneloom/dicewell/MersenneTwisterFast.h"
#include "optimizer/GeneticScheduler.h"
#include "optimizer/NothingSchedulableException.h"
#include "optimizer/WallsOnly.h"
#include "support/log/Log.h"
#include "testing/OneCpu.h"

namespace vesperline::optimizer {
namespace {

using namespace testing;

// Four targets around the sky at 48 N on a November night, 3 hours of 5-minute bins.
std::shared_ptr<const ImagingSession> fixtureSession(std::set<std::string> unavailable = {},
                                                     std::vector<TwilightRange> nights = {{T0, T0 + 3 * 3600}},
                                                     const std::vector<ReservationWall>& walls = {}) {
  // Four targets but five plans, since M31 is planned in L and Ha; the search's start line counts
  // them as 5 blocks. A plan gives the filter, the wanted seconds and the exposure, and the
  // longest exposure, 600 s, sets the bin length.
  std::vector<TargetRef> targets{
      target("M31", {plan("L", 7200, 300), plan("Ha", 3600, 600)}, 20, std::nullopt, std::nullopt, 10.7, 41.3),
      target("M33", {plan("L", 3600, 300)}, 20, std::nullopt, std::nullopt, 23.5, 30.7),
      target("NGC7000", {plan("Ha", 7200, 300)}, 30, std::nullopt, std::nullopt, 314.7, 44.3),
      target("M45", {plan("L", 3600, 120)}, 10, std::nullopt, std::nullopt, 56.9, 24.1),
  };
  return session(targets, std::move(nights), criteria(), std::move(unavailable), walls);
}

// The parameters are taken by value, so the pointer to the local generator stays in this copy and
// does not dangle in the caller's. A fresh generator per call makes equal seeds repeatable.
GaSolveResult seededSolve(const GeneticScheduler& scheduler, GaSolveParams p, std::int64_t seed = 42,
                          SolveDiagnostics* diagnostics = nullptr) {
  dicewell::MersenneTwisterFast master(seed);
  p.rng = &master;
  return scheduler.solve(p, diagnostics);
}

GaSolveParams small(std::int32_t generations = 5) {
  GaSolveParams p;
  p.generations = generations;
  p.populationSize = 16;
  // With a dwell scale set, each bin gets a second gene; a test that wants selection genes only
  // has to reset it.
  p.dwellScale = 0.5;
  return p;
}

// The schedules are compared slot by slot as well as the scores, since two different schedules can
// score the same.
void expectSameFront(const GaSolveResult& a, const GaSolveResult& b) {
  ASSERT_EQ(a.paretoFront.size(), b.paretoFront.size());
  for (std::size_t i = 0; i < a.paretoFront.size(); ++i) {
    EXPECT_EQ(a.paretoFront[i].utilization, b.paretoFront[i].utilization) << i;
    EXPECT_EQ(a.paretoFront[i].quality, b.paretoFront[i].quality) << i;
    EXPECT_EQ(a.paretoFront[i].schedule.slots, b.paretoFront[i].schedule.slots) << i;
    EXPECT_TRUE(sameDouble(a.paretoFront[i].crowdingDistance, b.paretoFront[i].crowdingDistance)) << i;
  }
  EXPECT_EQ(a.utilizationStats, b.utilizationStats);
  EXPECT_EQ(a.qualityStats, b.qualityStats);
}

// One thread, a repeat, 16 threads and the path without multithreading must agree exactly. A
// result that depended on the order in which workers finish would show up here.
TEST(GeneticSchedulerTest, SeededRunsGiveTheSameFrontWithAnyThreadCount) {
  const auto s = fixtureSession();
  const GaSolveResult one = seededSolve(GeneticScheduler(s, 1), small());
  ASSERT_FALSE(one.paretoFront.empty());
  expectSameFront(one, seededSolve(GeneticScheduler(s, 1), small()));
  expectSameFront(one, seededSolve(GeneticScheduler(s, 16), small()));
  GaSolveParams sequential = small();
  sequential.multiThreaded = false;
  expectSameFront(one, seededSolve(GeneticScheduler(s), sequential));
  // Another seed searches elsewhere.
  const GaSolveResult other = seededSolve(GeneticScheduler(s, 4), small(), 7);
  // Statistics are compared rather than fronts: two seeds may end at the same front, but hardly
  // with the same figures in every generation.
  EXPECT_NE(one.utilizationStats, other.utilizationStats);
}

// A process allowed one CPU (taskset, a container) searches on one thread, not one per
// hardware thread, and finds the front the 16-thread search finds.
TEST(GeneticSchedulerTest, OneAllowedCpuSearchesOnOneThreadForTheSameFront) {
  const auto s = fixtureSession();
  SolveDiagnostics sixteenThreads;
  const GaSolveResult wide = seededSolve(GeneticScheduler(s, 16), small(), 42, &sixteenThreads);
  EXPECT_EQ(sixteenThreads.threads, 16);
  SolveDiagnostics pinned;
  // Empty until the callback runs, so the assertion on it below shows that the search really took
  // place under the restriction.
  std::optional<GaSolveResult> narrow;
  // The pool's workers inherit the calling thread's affinity.
  ASSERT_TRUE(vesperline::testing::onOneCpu([&] { narrow = seededSolve(GeneticScheduler(s), small(), 42, &pinned); }));
  ASSERT_TRUE(narrow);
  // No thread count was passed, so the scheduler has to derive it from the CPUs the process may
  // use, here one.
  EXPECT_EQ(pinned.threads, 1);
  EXPECT_EQ(pinned.usableCpus, 1);
  expectSameFront(wide, *narrow);
}

// Settings out of range are refused before any work: a population of INT32_MAX would
// otherwise grow without bound, and one of 0 would still hand back a result.
TEST(GeneticSchedulerTest, SettingsOutOfRangeAreRefusedBeforeAnyWork) {
  const auto s = fixtureSession();
  struct Case {
    // A plain function pointer is enough because the lambdas below capture nothing.
    void (*change)(GaSolveParams&);
    const char* message;
  };
  const Case cases[] = {
      {[](GaSolveParams& p) { p.populationSize = 0; }, "The population size must be between 1 and 10000, got 0"},
      {[](GaSolveParams& p) { p.populationSize = -1; }, "The population size must be between 1 and 10000, got -1"},
      {[](GaSolveParams& p) { p.populationSize = INT32_MAX; },
       "The population size must be between 1 and 10000, got 2147483647"},
      {[](GaSolveParams& p) { p.generations = -1; },
       "The generation count must be between 0 and 2147483647, got -1"},
      {[](GaSolveParams& p) { p.mutationProb = 1.5; }, "The mutation probability must be between 0 and 1, got 1.5"},
      {[](GaSolveParams& p) { p.mutationProb = std::nan(""); },
       "The mutation probability must be between 0 and 1, got NaN"},
      {[](GaSolveParams& p) { p.crossoverProb = -0.1; }, "The crossover probability must be between 0 and 1, got -0.1"},
  };
  for (const Case& c : cases) {
    // Each case starts from valid parameters and spoils one field, so the message can only come
    // from that field.
    GaSolveParams p = small();
    c.change(p);
    try {
      seededSolve(GeneticScheduler(s, 1), p);
      // Records the failure without leaving the test, so the remaining cases still run.
      ADD_FAILURE() << "accepted: " << c.message;
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
  // The ends of the ranges belong to them: 0 generations, mutation 0 and crossover 1 are accepted.
  // With 0 generations the first population is still evaluated, so the front has entries.
  GaSolveParams edges = small(0);
  edges.populationSize = 2;
  edges.mutationProb = 0.0;
  edges.crossoverProb = 1.0;
  EXPECT_FALSE(seededSolve(GeneticScheduler(s, 1), edges).paretoFront.empty());
}

TEST(GeneticSchedulerTest, UncutRunReportsEveryStepAndTheFrontAsScored) {
  const auto s = fixtureSession();
  log::Capture capture;
  const GaSolveResult r = seededSolve(GeneticScheduler(s, 4), small(5));
  EXPECT_EQ(r.generationsCompleted, 6);
  EXPECT_FALSE(r.budgetBound);
  EXPECT_EQ(r.utilizationStats.size(), 6u);
  EXPECT_EQ(r.qualityStats.size(), 6u);
  EXPECT_EQ(r.binCount, 18);  // 5-minute bins raised to the longest exposure, 600 s
  ASSERT_TRUE(r.scoring && r.planningBins && r.unmaskedBins);
  EXPECT_EQ(r.feasibleWindowSec.size(), 4u);
  for (std::size_t i = 0; i < r.paretoFront.size(); ++i) {
    const ParetoEntry& e = r.paretoFront[i];
    ASSERT_TRUE(e.schedule.fitnessObjectives);
    // The stored objectives are ordered utilization, then quality. Scoring the finished schedule
    // again must give the very same doubles, so an entry's figures describe the schedule that
    // comes with it.
    EXPECT_EQ(*e.schedule.fitnessObjectives, (std::vector<double>{e.utilization, e.quality}));
    EXPECT_EQ(r.scoring->score(e.schedule), (std::array<double, 2>{e.utilization, e.quality}));
    EXPECT_FALSE(std::isnan(e.crowdingDistance));
    if (i > 0) {
      EXPECT_GE(r.paretoFront[i - 1].crowdingDistance, e.crowdingDistance);
    }
    // The loop meets the entry itself too, which does no harm because nothing is strictly better
    // than itself.
    for (const ParetoEntry& other : r.paretoFront) {
      EXPECT_FALSE(other.utilization >= e.utilization && other.quality >= e.quality &&
                   (other.utilization > e.utilization || other.quality > e.quality))
          << "entry " << i << " is dominated";
    }
  }
  const auto lines = capture.lines();
  // Matches only the beginning of a line, because the rest holds figures the test does not fix.
  const auto has = [&](const std::string& prefix) {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
  };
  EXPECT_TRUE(has("GeneticScheduler info Starting MOGA: 5 blocks, 18 time bins (600s each) over 1 night(s), precompute "));
  EXPECT_TRUE(has("GeneticScheduler info Evolution complete. Pareto front size: "));
  EXPECT_FALSE(has("GeneticScheduler info Budget"));  // no budget, no budget line
}

TEST(GeneticSchedulerTest, FinalFrontIsNeverWorseThanTheLastElites) {
  const auto s = fixtureSession();
  SolveDiagnostics d;
  const GaSolveResult r = seededSolve(GeneticScheduler(s, 4), small(8), 3, &d);
  // One elite for each of the 16 individuals. The front must cover them all, so that nothing good
  // found by the last generation is missing from the result.
  ASSERT_EQ(d.lastElites.size(), 16u);
  for (const Objectives& elite : d.lastElites) {
    const bool covered = std::any_of(r.paretoFront.begin(), r.paretoFront.end(), [&](const ParetoEntry& e) {
      return e.utilization >= elite.utilization && e.quality >= elite.quality;
    });
    EXPECT_TRUE(covered) << "(" << elite.utilization << ", " << elite.quality << ")";
  }
}

TEST(GeneticSchedulerTest, DwellGenesOnlyWithADwellScale) {
  const auto s = fixtureSession();
  SolveDiagnostics withDwell;
  seededSolve(GeneticScheduler(s, 2), small(0), 42, &withDwell);
  // 18 bins with a selection gene and a dwell gene each make 36 loci; without a dwell scale the 18
  // selection genes remain.
  EXPECT_EQ(withDwell.loci, 36);
  GaSolveParams p = small(0);
  p.dwellScale.reset();
  SolveDiagnostics selectionOnly;
  const GaSolveResult r = seededSolve(GeneticScheduler(s, 2), p, 42, &selectionOnly);
  EXPECT_EQ(selectionOnly.loci, 18);
  EXPECT_EQ(r.generationsCompleted, 1);
}

// One individual breeds with itself, and no generation count is too many to start: how
// long a search runs is its budget's or its caller's to bound.
TEST(GeneticSchedulerTest, APopulationOfOneAndAnyGenerationCountAreTaken) {
  // Only the settings check is asked here, since running that many generations would take far too
  // long.
  EXPECT_FALSE(findGaSettingProblem({.generations = INT32_MAX, .populationSize = 1}).has_value());
  const auto s = fixtureSession();
  GaSolveParams p = small(3);
  p.populationSize = 1;
  const GaSolveResult r = seededSolve(GeneticScheduler(s, 2), p);
  EXPECT_GT(r.generationsCompleted, 0);
  EXPECT_FALSE(r.paretoFront.empty());
}

TEST(GeneticSchedulerTest, BudgetShorterThanTheRunEndsItBudgetBound) {
  const auto s = fixtureSession();
  GaSolveParams p = small(1'000'000);
  p.timeBudgetSec = 1;
  log::Capture capture;
  const GaSolveResult r = seededSolve(GeneticScheduler(s, 4), p);
  EXPECT_TRUE(r.budgetBound);
  EXPECT_GT(r.generationsCompleted, 0);
  // Uncut, the run would report 1,000,001 steps, so a smaller count shows that the budget ended
  // it.
  EXPECT_LT(r.generationsCompleted, 1'000'001);
  EXPECT_FALSE(r.paretoFront.empty());
  // How many generations fit into a second depends on the machine, so the expected line is built
  // from the result.
  const std::string line = "GeneticScheduler info Budget 1s: completed " + std::to_string(r.generationsCompleted) +
                           " of 1000000 generations (budget-bound)";
  const auto lines = capture.lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end());
}

TEST(GeneticSchedulerTest, AlreadyExpiredBudgetStillStops) {
  const auto s = fixtureSession();
  GaSolveParams p = small(1'000'000);
  // Zero means no time at all, not no limit; a run without a limit leaves the field unset.
  p.timeBudgetSec = 0;
  const GaSolveResult r = seededSolve(GeneticScheduler(s, 4), p);
  EXPECT_TRUE(r.budgetBound);
  EXPECT_LT(r.generationsCompleted, 1000);
  // Even a run stopped at once has evaluated a population to take a front from.
  EXPECT_FALSE(r.paretoFront.empty());
}

TEST(GeneticSchedulerTest, NothingSchedulable) {
  struct Case {
    const char* what;
    std::shared_ptr<const ImagingSession> session;
    std::string message;
  };
  // Switched-off filters leave no block to plan, while a night that ends where it starts leaves no
  // bin. The first message names the filters in sorted order, Ha before L, although the case lists
  // L first.
  const Case cases[] = {
      {"every filter with work off", fixtureSession({"L", "Ha"}),
       "Nothing to plan: every filter with work left is switched off for planning (Ha, L)."},
      {"no bins in any night", fixtureSession({}, {{T0, T0}}), "No schedulable time bins (check twilight ranges)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      // No generator is set because the solve is expected to throw before it has a result.
      GeneticScheduler(c.session).solve(small());
      FAIL() << "solved";
    } catch (const NothingSchedulableException& e) {
      EXPECT_EQ(e.what(), c.message);
    }
  }
}

TEST(GeneticSchedulerTest, WallsOnlyNightGivesAOneEntryFront) {
  const TargetRef host = target("HOST", {}, 0, std::nullopt, std::string("host"));
  // Every filter with work is off, but the night has a wall from 3600 s to 5400 s after T0, so
  // there is still something to put in a schedule.
  const auto s = fixtureSession({"L", "Ha"}, {{T0, T0 + 3 * 3600}}, {wall(host, T0 + 3600, T0 + 5400, 0, T0)});
  ASSERT_TRUE(WallsOnly::hasWalls(*s));
  ASSERT_TRUE(WallsOnly::takesOver(*s, 0));
  const GaSolveResult r = GeneticScheduler(s).solve(small());
  ASSERT_EQ(r.paretoFront.size(), 1u);
  const ParetoEntry& e = r.paretoFront[0];
  // Nothing is imaged, so both objectives are 0, and the only entry of the front gets a crowding
  // distance of 0 as well.
  EXPECT_EQ(e.crowdingDistance, 0.0);
  EXPECT_EQ(e.utilization, 0.0);
  EXPECT_EQ(e.quality, 0.0);
  EXPECT_EQ(*e.schedule.fitnessObjectives, (std::vector<double>{0.0, 0.0}));
  ASSERT_FALSE(e.schedule.slots.empty());
  EXPECT_TRUE(std::all_of(e.schedule.slots.begin(), e.schedule.slots.end(),
                          [](const ScheduleSlot& slot) { return slot.type != SlotType::IMAGING; }));
  EXPECT_EQ(e.schedule.slots.back().type, SlotType::RESERVED);
  // No search ran, so there are no statistics and no generations, yet the bin count is reported as
  // for a searched night.
  EXPECT_TRUE(r.utilizationStats.empty());
  EXPECT_TRUE(r.qualityStats.empty());
  EXPECT_EQ(r.generationsCompleted, 0);
  EXPECT_FALSE(r.budgetBound);
  EXPECT_EQ(r.binCount, 18);
}

TEST(WallsOnlyTest, TakeOverDependsOnTheNightsWalls) {
  const TargetRef host = target("HOST", {}, 0, std::nullopt, std::string("host"));
  // The wall lies in night 1 only, which is what makes the answers below differ by night.
  const std::vector<ReservationWall> walls{wall(host, T0 + 86400 + 600, T0 + 86400 + 1200, 1, T0 + 86400)};
  const std::vector<TwilightRange> nights{{T0, T0 + 3600}, {T0 + 86400, T0 + 86400 + 3600}};
  const auto allOff = fixtureSession({"L", "Ha"}, nights, walls);
  EXPECT_FALSE(WallsOnly::hasWalls(*allOff, 0));
  EXPECT_TRUE(WallsOnly::hasWalls(*allOff, 1));
  // With all filters off the walls decide: night 0 has none and is left alone, while a question
  // without a night index covers the whole session and finds the one in night 1.
  EXPECT_FALSE(WallsOnly::takesOver(*allOff, 0));
  EXPECT_TRUE(WallsOnly::takesOver(*allOff, std::nullopt));
  // Night 0 is not taken over, so the solve fails on the switched-off filters.
  GaSolveParams p = small();
  p.wallsNightIdx = 0;
  EXPECT_THROW(GeneticScheduler(allOff).solve(p), NothingSchedulableException);
  // A usable filter with work: no take-over.
  EXPECT_FALSE(WallsOnly::takesOver(*fixtureSession({"Ha"}, nights, walls), std::nullopt));
  // No wall on the night: nothing to plan.
  try {
    // Called directly for night 0, WallsOnly refuses it instead of returning an empty front.
    WallsOnly::solve(allOff, std::nullopt, 0);
    FAIL() << "solved";
  } catch (const NothingSchedulableException& e) {
    EXPECT_STREQ(e.what(), "No imaging blocks to schedule");
  }
}

TEST(WallsOnlyTest, SessionWithoutBlocksOrWalls) {
  const auto s = session({}, {{T0, T0 + 3600}});
  // Taking over does not promise a result: without blocks WallsOnly takes over even when there is
  // no wall, and the solve then throws.
  EXPECT_TRUE(WallsOnly::takesOver(*s));
  try {
    GeneticScheduler(s).solve(small());
    FAIL() << "solved";
  } catch (const NothingSchedulableException& e) {
    EXPECT_STREQ(e.what(), "No imaging blocks to schedule");
  }
}

TEST(GaSolveResultTest, EqualityCoversAbsentFields) {
  const auto s = fixtureSession();
  const GaSolveResult r = seededSolve(GeneticScheduler(s, 2), small(1));
  GaSolveResult copy = r;
  EXPECT_EQ(copy, r);
  // Equal results must hash equal, or they could not serve as keys in a hash container.
  EXPECT_EQ(std::hash<GaSolveResult>{}(copy), std::hash<GaSolveResult>{}(r));
  // Clears the pointer in the copy only. A present value and an absent one must count as
  // different.
  copy.unmaskedBins = nullptr;
  EXPECT_FALSE(copy == r);
  GaSolveResult other = r;
  other.budgetBound = !r.budgetBound;
  EXPECT_FALSE(other == r);
  // Searching backwards from position 0 can match only at the start of the text.
  EXPECT_EQ(toString(copy).rfind("GaSolveResult(paretoFront=[ParetoEntry(utilization=", 0), 0u);
  EXPECT_NE(toString(copy).find(", unmaskedBins=null)"), std::string::npos);
}

}  // namespace
}  // namespace vesperline::optimizer
