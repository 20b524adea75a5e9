/*
 * Runs small genetic searches and pins down what a caller may rely on: refused settings, results
 * that depend on the seed and not on threads, a distinct non-dominated front, and budgets that end
 * a run early. The search tests go through one helper, which seeds a fresh generator, derives the
 * solve streams from it and hands them to runGaSearch; the allocation test steps the engine by
 * hand instead. Some budget tests slow the objectives down so that the clock, not the generation
 * cap, ends the run. The last tests drive the log bridge and BudgetWatchdog directly, which raises
 * a shared atomic flag at its deadline.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "base/Doubles.h"
#include "geneloom/Log.h"
#include "geneloom/ParallelEvaluation.h"
#include "geneloom/Problem.h"
#include "geneloom/Stepper.h"
#include "geneloom/dicewell/MersenneTwisterFast.h"
#include "optimizer/AllocationCount.h"
#include "optimizer/BudgetWatchdog.h"
#include "optimizer/GaSearch.h"
#include "optimizer/GeneloomLog.h"
#include "optimizer/ToyObjectives.h"
#include "support/log/Log.h"

namespace vesperline::optimizer {
namespace {

// Captured lines read as logger, level and message, so the expected texts below start with this
// name.
const std::string LOGGER = "GaSearchTest";

// Each call builds its own generator from the seed, so two calls with equal arguments start from
// the same random state and can be compared. Null objectives stand for the toy ones.
GaSearchOutcome search(GaSearchSettings settings, std::int64_t seed = 42, int loci = 12,
                       std::shared_ptr<const GenomeObjectives> objectives = nullptr,
                       std::vector<SeedLoci> seeds = {}) {
  dicewell::MersenneTwisterFast master(seed);
  const SolveStreams streams(&master);
  if (!objectives) objectives = std::make_shared<testing::ToyObjectives>();
  return runGaSearch(loci, settings, streams, std::move(seeds), std::move(objectives), LOGGER);
}

// Entries are compared by position, so the order of the front is part of the promise. The size
// assertion returns from this helper before the loop could index past a shorter front; the calling
// test goes on.
void expectSameFront(const GaSearchOutcome& a, const GaSearchOutcome& b) {
  ASSERT_EQ(a.front.size(), b.front.size());
  for (std::size_t i = 0; i < a.front.size(); ++i) {
    EXPECT_EQ(a.front[i].genes, b.front[i].genes) << "entry " << i;
    EXPECT_TRUE(sameDouble(a.front[i].objectives.utilization, b.front[i].objectives.utilization));
    EXPECT_TRUE(sameDouble(a.front[i].objectives.quality, b.front[i].objectives.quality));
    EXPECT_TRUE(sameDouble(a.front[i].crowdingDistance, b.front[i].crowdingDistance));
  }
  EXPECT_EQ(a.utilizationStats, b.utilizationStats);
  EXPECT_EQ(a.qualityStats, b.qualityStats);
}

// Equal vectors weakly dominate each other, so a caller that wants strict dominance must also ask
// for one objective that is larger.
bool weaklyDominates(const Objectives& a, const Objectives& b) {
  return a.utilization >= b.utilization && a.quality >= b.quality;
}

TEST(GaSearchTest, SettingsOutOfRangeAreRefused) {
  EXPECT_THROW(search({.generations = 3, .populationSize = 0, .multiThreaded = false}), std::invalid_argument);
  EXPECT_THROW(search({.generations = 3, .populationSize = 10'001, .multiThreaded = false}), std::invalid_argument);
  // One individual breeds with itself.
  EXPECT_FALSE(search({.generations = 3, .populationSize = 1, .multiThreaded = false}).front.empty());
  EXPECT_THROW(search({.generations = 3, .populationSize = 8, .crossoverProb = INFINITY, .multiThreaded = false}),
               std::invalid_argument);
  // Settings can also be checked without starting a search: the check returns the offending
  // setting, or nothing for the defaults.
  const auto problem = findGaSettingProblem({.generations = 3, .populationSize = 8, .mutationProb = -1});
  ASSERT_TRUE(problem);
  EXPECT_EQ(problem->setting, GaSetting::MUTATION_PROBABILITY);
  EXPECT_FALSE(findGaSettingProblem({}));
}

TEST(GaSearchTest, SeededRunsGiveTheSameFrontWhateverTheThreadCount) {
  GaSearchSettings settings{.generations = 15, .populationSize = 24, .multiThreaded = false};
  // The run without worker threads is the reference. Repeating it first shows that the seed alone
  // fixes the result before threads come in.
  const GaSearchOutcome single = search(settings);
  expectSameFront(single, search(settings));
  settings.multiThreaded = true;
  settings.threads = 1;
  expectSameFront(single, search(settings));
  settings.threads = 16;
  expectSameFront(single, search(settings));
  // Two empty fronts would compare equal, so this keeps the comparisons above meaningful.
  EXPECT_NE(single.front.size(), 0u);
}

// Once the first generations have grown every buffer, a generation (evaluation, the
// statistics, elite replacement, breeding) allocates nothing on the thread that runs it:
// children and their genomes reuse what the last generation dropped. The odd population
// leaves a half-used last pair in every breeding.
TEST(GaSearchTest, GenerationsAllocateNothingAfterWarmUp) {
  for (const bool threaded : {false, true}) {
    // 5 warm-up steps and 40 measured ones stay below the 70 generations, so the cap does not end
    // the run while allocations are counted.
    GaSearchSettings settings{.generations = 70, .populationSize = 31, .multiThreaded = threaded, .threads = 4};
    // Declared before the problem, so the pool outlives it: the settings carry only a raw pointer.
    const auto pool = geneloom::ParallelEvaluation::newDaemonPool(4);
    if (threaded) settings.pool = pool.get();
    dicewell::MersenneTwisterFast master(7);
    const SolveStreams streams(&master);
    const GaProblem ga = makeGaProblem(300, settings, streams, {}, std::make_shared<testing::ToyObjectives>());
    geneloom::Stepper stepper;
    stepper.addProblem(ga.problem);
    stepper.initialize();
    for (int g = 0; g < 5; ++g) stepper.step();  // warm-up: the buffers grow
    // Sized before counting starts, since the vector's own allocation would otherwise show up in
    // the count.
    std::vector<long> perGeneration(40);
    {
      // The inner block ends the counting before the comparison below, which builds another
      // vector.
      vesperline::testing::AllocationCount count;
      for (long& allocations : perGeneration) {
        const long before = count.allocations();
        stepper.step();
        allocations = count.allocations() - before;
      }
    }
    EXPECT_EQ(perGeneration, std::vector<long>(40, 0)) << (threaded ? "threaded" : "single thread");
    ga.problem->finish();
  }
}

TEST(GaSearchTest, UncutRunCountsEveryStepAndIsNotBudgetBound) {
  // The capture has to exist before the search starts, or the lines logged meanwhile would be
  // missed.
  log::Capture capture;
  const GaSearchOutcome outcome =
      search({.generations = 5, .populationSize = 10, .multiThreaded = false, .timeBudgetSec = 600});
  // The first population counts as a step of its own: a cap of 5 gives generations 0 to 5, so 6
  // steps, 6 statistics entries and a last entry numbered 5.
  EXPECT_EQ(outcome.generationsCompleted, 6);
  EXPECT_FALSE(outcome.budgetBound);
  EXPECT_EQ(outcome.utilizationStats.size(), 6u);
  EXPECT_EQ(outcome.utilizationStats.back().generation, 5.0);
  const auto lines = capture.lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      LOGGER + " info Budget 600s: completed 6 of 5 generations (reached generation cap)"),
            lines.end());
}

TEST(GaSearchTest, FrontIsDistinctNonDominatedAndNeverBehindTheLastElites) {
  log::Capture capture;
  const GaSearchOutcome outcome = search({.generations = 12, .populationSize = 30, .multiThreaded = false});
  ASSERT_FALSE(outcome.front.empty());
  ASSERT_EQ(outcome.lastElites.size(), 30u);
  for (std::size_t i = 0; i < outcome.front.size(); ++i) {
    const Objectives& a = outcome.front[i].objectives;
    EXPECT_FALSE(std::isnan(outcome.front[i].crowdingDistance));
    // The front is ordered by falling crowding distance. NaN is ruled out first because it would
    // fail this comparison whatever the order.
    if (i > 0) {
      EXPECT_GE(outcome.front[i - 1].crowdingDistance, outcome.front[i].crowdingDistance);
    }
    for (std::size_t j = 0; j < outcome.front.size(); ++j) {
      if (i == j) continue;
      const Objectives& b = outcome.front[j].objectives;
      EXPECT_FALSE(a.utilization == b.utilization && a.quality == b.quality) << "duplicate " << i << "/" << j;
      // Strict dominance means at least as good in both objectives and better in one. (0.6, 0.4)
      // dominates (0.5, 0.4), but of (0.6, 0.3) and (0.5, 0.4) neither dominates the other.
      EXPECT_FALSE(weaklyDominates(b, a) && (b.utilization > a.utilization || b.quality > a.quality))
          << j << " dominates " << i;
    }
  }
  // An elite need not be in the front itself, as it may be dominated or a duplicate; what is
  // required is an entry at least as good in both objectives.
  for (const Objectives& elite : outcome.lastElites) {
    const bool covered = std::any_of(outcome.front.begin(), outcome.front.end(),
                                     [&](const GaFrontMember& m) { return weaklyDominates(m.objectives, elite); });
    EXPECT_TRUE(covered) << "elite (" << elite.utilization << ", " << elite.quality << ") is not covered";
  }
  // rankZeroCount is taken before equal objective vectors are merged, so its difference to the
  // front's size is the number of duplicates dropped.
  const std::string expected = LOGGER + " info Evolution complete. Pareto front size: " +
                               std::to_string(outcome.rankZeroCount) + " (" + std::to_string(outcome.front.size()) +
                               " distinct, " + std::to_string(outcome.rankZeroCount - outcome.front.size()) +
                               " duplicates dropped)";
  const auto lines = capture.lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), expected), lines.end());
}

TEST(GaSearchTest, PlantedSeedIsNeverLostFromTheFront) {
  // Genome 1, 0, 0, ... is the front's utilization end (u = 1, q = 0): the search must
  // keep an entry at least as good.
  SeedLoci best;
  for (std::int32_t locus = 0; locus < 12; ++locus) best.emplace_back(locus, locus == 0 ? 1.0 : 0.0);
  const GaSearchOutcome outcome =
      search({.generations = 8, .populationSize = 20, .multiThreaded = false}, 3, 12, nullptr, {best});
  const bool kept = std::any_of(outcome.front.begin(), outcome.front.end(),
                                [](const GaFrontMember& m) { return m.objectives.utilization == 1.0; });
  EXPECT_TRUE(kept);
}

TEST(GaSearchTest, BudgetShorterThanTheRunEndsItBudgetBound) {
  // 2 ms per evaluation, 20 per generation: a generation takes about 40 ms, so 1000
  // generations would need about 40 s.
  const auto slow = std::make_shared<testing::ToyObjectives>(std::chrono::milliseconds(2));
  const auto start = std::chrono::steady_clock::now();
  const GaSearchOutcome outcome =
      search({.generations = 1000, .populationSize = 20, .multiThreaded = false, .timeBudgetSec = 1}, 42, 12, slow);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_TRUE(outcome.budgetBound);
  // At about 40 ms each, one second leaves room for some 25 generations, far from the 1001 steps
  // of an uncut run. The 5-second bound below forgives a slow machine yet stays well under the 40
  // s of a full run.
  EXPECT_GT(outcome.generationsCompleted, 1);
  EXPECT_LT(outcome.generationsCompleted, 1001);
  EXPECT_LT(elapsed, std::chrono::seconds(5));
}

TEST(GaSearchTest, AlreadyExpiredBudgetStillStops) {
  // Each of these budgets puts the deadline at or before the start. The smallest integer would
  // also overflow when turned into nanoseconds, so it needs saturating arithmetic to stay in the
  // past.
  for (std::int64_t budget : {std::int64_t{0}, std::int64_t{-5}, std::numeric_limits<std::int64_t>::min()}) {
    SCOPED_TRACE(budget);
    const auto slow = std::make_shared<testing::ToyObjectives>(std::chrono::microseconds(500));
    const GaSearchOutcome outcome = search(
        {.generations = 100000, .populationSize = 10, .multiThreaded = false, .timeBudgetSec = budget}, 42, 4, slow);
    EXPECT_TRUE(outcome.budgetBound);
    // 10 evaluations of 500 microseconds make about 5 ms per generation, so 100 generations are
    // half a second, against more than 8 minutes for the full run.
    EXPECT_LT(outcome.generationsCompleted, 100);
    EXPECT_FALSE(outcome.front.empty());
  }
}

TEST(GaSearchTest, HugeBudgetDoesNotWrapIntoThePast) {
  const GaSearchOutcome outcome =
      search({.generations = 3, .populationSize = 8, .multiThreaded = false,
              .timeBudgetSec = std::numeric_limits<std::int64_t>::max()});
  // The largest budget times 1e9 does not fit 64 bits. A wrapped product could give a deadline
  // already past and cut the run short; uncut, 3 generations make 4 steps.
  EXPECT_FALSE(outcome.budgetBound);
  EXPECT_EQ(outcome.generationsCompleted, 4);
}

// Every genome scores the same.
class ConstantObjectives final : public GenomeObjectives {
 public:
  // With equal vectors no genome dominates another, so every member stays at rank 0 and the
  // removal of duplicates alone decides the size of the front.
  Objectives evaluate(std::span<const double>) const override { return {0.5, 0.25}; }
};

TEST(GaSearchTest, IdenticalObjectiveVectorsLeaveOneEntry) {
  log::Capture capture;
  const GaSearchOutcome outcome = search({.generations = 2, .populationSize = 6, .multiThreaded = false}, 42, 4,
                                         std::make_shared<ConstantObjectives>());
  ASSERT_EQ(outcome.front.size(), 1u);
  EXPECT_EQ(outcome.front[0].objectives.utilization, 0.5);
  EXPECT_EQ(outcome.front[0].objectives.quality, 0.25);
  // The last children and the elites kept before them: 12 rank-0 members.
  EXPECT_EQ(outcome.rankZeroCount, 12);
  const auto lines = capture.lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      LOGGER + " info Evolution complete. Pareto front size: 12 (1 distinct, 11 duplicates dropped)"),
            lines.end());
}

TEST(GaSearchTest, EngineLinesReachOurLoggers) {
  log::Capture capture;
  // From here on engine lines go to our loggers: the error must arrive with its component and
  // level, the debug line must not arrive.
  connectGeneloomLog();
  geneloom::logLine(geneloom::LogLevel::ERROR, "MultiObjectivePopulation", "Num elites 3 is wrong");
  geneloom::logLine(geneloom::LogLevel::DEBUG, "MultiObjectivePopulation", "Cloning, id, lastId 1 2");
  const auto lines = capture.lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "MultiObjectivePopulation error Num elites 3 is wrong"), lines.end());
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.find("Cloning") != l.npos; }), 0);
}

TEST(BudgetWatchdogTest, DeadlineSaturatesInsteadOfWrapping) {
  constexpr std::int64_t MAX = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t MIN = std::numeric_limits<std::int64_t>::min();
  // The first argument is a time in nanoseconds, the second a budget in seconds: 1000 + 2 x
  // 1,000,000,000 = 2,000,001,000.
  EXPECT_EQ(BudgetWatchdog::deadlineAfter(1000, 2), 2'000'001'000);
  EXPECT_EQ(BudgetWatchdog::deadlineAfter(1000, 9'223'372'037), MAX);  // budget x 1e9 overflows
  EXPECT_EQ(BudgetWatchdog::deadlineAfter(MAX - 10, 1), MAX);          // the sum overflows
  EXPECT_EQ(BudgetWatchdog::deadlineAfter(1000, MAX), MAX);
  // Saturation works downward as well, so a hugely negative budget gives the earliest deadline
  // instead of wrapping into the future.
  EXPECT_EQ(BudgetWatchdog::deadlineAfter(-1000, MIN), MIN);
}

TEST(BudgetWatchdogTest, KeepsRaisingTheFlagAfterTheDeadlineUntilInterrupted) {
  std::atomic<bool> stop{false};
  // The deadline is the present moment, so the flag is due at once. The flag is declared first and
  // so outlives the watchdog that uses it.
  BudgetWatchdog watchdog(stop, BudgetWatchdog::steadyNanos());
  const auto waitForFlag = [&] {
    // Polls for up to 100 x 10 ms = 1 s, so a loaded machine gets time while the usual case
    // returns early.
    for (int i = 0; i < 100 && !stop.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return stop.load();
  };
  EXPECT_TRUE(waitForFlag());
  stop.store(false);  // as a starting search clears it
  // A single raise would have been lost in the clearing above, so the watchdog has to raise the
  // flag again.
  EXPECT_TRUE(waitForFlag());
  // Interrupt first, then clear: the other way round, a raise between the two would leave the flag
  // up and fail the test.
  watchdog.interrupt();
  stop.store(false);
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  EXPECT_FALSE(stop.load());
}

TEST(BudgetWatchdogTest, InterruptBeforeTheDeadlineNeverRaisesTheFlag) {
  std::atomic<bool> stop{false};
  const auto start = std::chrono::steady_clock::now();
  {
    BudgetWatchdog watchdog(stop, BudgetWatchdog::deadlineAfter(BudgetWatchdog::steadyNanos(), 3600));
    // Gives the watchdog time to start waiting. The end of the block then destroys it an hour
    // before the deadline, and that must neither wait the hour out nor raise the flag.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_FALSE(stop.load());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));  // the interrupt is prompt
}

}  // namespace
}  // namespace vesperline::optimizer
