/*
 * Checks that the objectives used during a solve can score genes directly and still agree with the
 * longer route of building a schedule and scoring it. A shared helper runs both routes on the same
 * random genes, with and without walls and with a scoring context cut short. The last test
 * measures that repeated evaluation through the evaluator makes no heap allocations once a first
 * pass has sized the buffers.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "OptimizerTesting.h"
#include "optimizer/AllocationCount.h"
#include "testing/SimulationFixtures.h"
#include "base/Doubles.h"
#include "geneloom/Geneloom.h"
#include "geneloom/dicewell/MersenneTwisterFast.h"
#include "optimizer/ScheduleObjectives.h"
#include "optimizer/TimeBins.h"

namespace vesperline::optimizer {
namespace {

using namespace testing;

// The first night runs 4 hours, from T0 - 3600 to T0 + 10800, and the second 2 hours a day later.
// Times given for walls have to be read against these ranges.
std::shared_ptr<const ImagingSession> threeTargets(const std::vector<ReservationWall>& walls = {}) {
  FilterPreferenceRule ha{PreferenceCondition::OUTSIDE_ASTRONOMICAL_DARK, PreferenceComparator::AT_LEAST, 0,
                          {FilterType("Ha")}, PreferenceAggressiveness::HIGH};
  OptimizationCriteria crit = criteria();
  crit.filterPreferenceRules = {ha};
  return session({target("M31", {plan("L", 7200, 300), plan("Ha", 3600, 300)}, 20, std::nullopt, std::string("m31"),
                         10.7, 41.3),
                  target("M33", {plan("L", 3600, 180)}, 10, std::nullopt, std::string("m33"), 23.5, 30.7),
                  target("M45", {plan("R", 3600, 120)}, 0, std::nullopt, std::string("m45"), 56.9, 24.1)},
                 {{T0 - 3600, T0 + 3 * 3600}, {T0 + 86400, T0 + 86400 + 2 * 3600}}, crit, {}, walls);
}

// Scores straight from the simulation's slots agree bit for bit with the scores of the
// schedule the decoder builds. `scoringBins`: how many bins the scoring context gets
// (all by default).
void expectSlotScoresMatchSchedules(const std::shared_ptr<const ImagingSession>& s,
                                    std::optional<std::size_t> scoringBins = std::nullopt) {
  const BinList bins = precompute(*s);
  auto decoder = std::make_shared<const ScheduleDecoder>(s, bins, 0.5);
  BinList scored = bins;
  if (scoringBins) {
    // Only the scoring side gets the shortened list. The decoder keeps all bins, so the schedules
    // still span the whole session.
    scored = std::make_shared<const std::vector<BinRef>>(bins->begin(),
                                                         bins->begin() + static_cast<std::ptrdiff_t>(*scoringBins));
  }
  auto scoring = std::make_shared<const ScheduleScoring>(s, scored);
  if (scoringBins) {
    // Proves that the shortened case really has no dark seconds to divide by; otherwise the
    // comparison would pass without reaching that branch. A failed ASSERT leaves just this helper,
    // which must therefore return void.
    ASSERT_LT(scoring->darkSeconds(), 1);
  }
  const ScheduleObjectives objectives(decoder, scoring);
  dicewell::MersenneTwisterFast rng(23);
  const std::size_t n = bins->size();
  for (int k = 0; k < 40; ++k) {
    // Even rounds use one gene per bin and odd rounds two, so both genome lengths are covered.
    // With 10 bins that means 10 and 20 genes in turn.
    std::vector<double> genes(k % 2 == 0 ? n : 2 * n);
    for (double& g : genes) g = rng.nextDouble();
    const Objectives fast = objectives.evaluate(genes);
    // The reference holds utilization at index 0 and quality at index 1, the same order in which
    // the evaluator stores fitness.
    const auto reference = scoring->score(decoder->buildSchedule(genes));
    ASSERT_TRUE(sameDouble(fast.utilization, reference[0])) << k;
    ASSERT_TRUE(sameDouble(fast.quality, reference[1])) << k;
  }
}

TEST(ScheduleObjectivesTest, SlotScoresAreTheScoresOfTheBuiltSchedule) { expectSlotScoresMatchSchedules(threeTargets()); }

TEST(ScheduleObjectivesTest, SlotScoresMatchWithWalls) {
  const TargetRef host = target("HOST", {}, 0, std::nullopt, std::string("host"));
  // The wall fills the half hour that starts 5400 seconds into the first night. Its host is not
  // one of the three targets, so it adds no imaging plans to the session.
  expectSlotScoresMatchSchedules(threeTargets({wall(host, T0 + 1800, T0 + 3600, 0, T0 - 3600)}));
}

TEST(ScheduleObjectivesTest, SlotScoresMatchWhenWallsLeaveNoDarkSeconds) {
  // Scored over its first two bins only, a 30-minute wall leaves no dark seconds:
  // utilization then divides by the schedule's own length.
  const TargetRef host = target("HOST", {}, 0, std::nullopt, std::string("host"));
  expectSlotScoresMatchSchedules(threeTargets({wall(host, T0 + 1800, T0 + 3600, 0, T0 - 3600)}), 2);
}

TEST(ScheduleObjectivesTest, EvaluationAllocatesNothingOnceWarm) {
  const auto s = vesperline::testing::syntheticSession(vesperline::testing::SyntheticOptions{.nights = 2, .targets = 12});
  const BinList bins = precompute(*s);
  auto decoder = std::make_shared<const ScheduleDecoder>(s, bins, 0.5);
  auto scoring = std::make_shared<const ScheduleScoring>(s, bins);
  ScheduleEvaluator evaluator(std::make_shared<ScheduleObjectives>(decoder, scoring));
  const auto genomes = vesperline::testing::syntheticGenomes(6, bins->size(), 3);
  auto gene = std::make_shared<geneloom::DoubleGene>(0.0, 1.0, 0.1, std::make_shared<dicewell::MersenneTwisterFast>(1));
  // One gene object stands at every locus. The list has two loci per bin, and each genome needs a
  // value for every one of them, as copying an unfilled genome throws.
  auto geneList = std::make_shared<const geneloom::LinearGenome::GeneList>(2 * bins->size(), gene);
  std::vector<geneloom::Individual> individuals;
  for (const auto& g : genomes) {
    geneloom::Individual x(2);
    std::vector<geneloom::Allele::D> values;
    for (double v : g) values.push_back(geneloom::Allele::D{v});
    x.genome = std::make_shared<geneloom::LinearGenome>(geneList, values);
    individuals.push_back(std::move(x));
  }
  for (auto& x : individuals) evaluator.evaluateFitness(x);  // this thread's buffers grow
  // Counting starts here, after the genomes are built and the warm-up pass is done. Moving it up
  // would count their allocations too.
  vesperline::testing::AllocationCount count;
  for (auto& x : individuals) evaluator.evaluateFitness(x);
  EXPECT_EQ(count.allocations(), 0);
}

}  // namespace
}  // namespace vesperline::optimizer
