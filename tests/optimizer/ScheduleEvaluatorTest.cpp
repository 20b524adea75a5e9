/*
 * Checks the step from objective scores to stored fitness and back, and the seeding of a starting
 * population. The evaluator stores scores negated, so 0.8 is held as -0.8, and its statistics turn
 * the sign again before best and worst are chosen. The statistics tests write fitness into members
 * by hand, while the evaluation and gene-copy tests start from genomes. The initializer tests rest
 * on a fixed generator seed, so that a seeded population can be compared with an unseeded one.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "geneloom/Geneloom.h"
#include "optimizer/ScheduleEvaluator.h"
#include "optimizer/SeededInitializer.h"
#include "optimizer/ToyObjectives.h"

namespace vesperline::optimizer {
namespace {

using geneloom::Individual;
using geneloom::MultiObjectivePopulation;

// Members get fitness but no genome, so they suit code that reads stored fitness, not code that
// decodes genes. A value's position in its inner vector is the axis passed to axisStatistics.
std::shared_ptr<MultiObjectivePopulation> populationWithFitness(const std::vector<std::vector<double>>& fitness) {
  auto pop = MultiObjectivePopulation::create(std::make_shared<Individual>(2));
  for (const auto& f : fitness) {
    auto x = std::make_shared<Individual>(2);
    x->fitness = f;
    pop->addIndividual(std::move(x));
  }
  return pop;
}

TEST(ScheduleEvaluatorTest, StatisticsNegateBackAndUsePopulationStandardDeviation) {
  // Axis 0 turns back into 0.8 and 0.6 with mean 0.7. Both lie 0.1 from it, so dividing by the two
  // members gives a deviation of 0.1; dividing by one less would give about 0.141.
  auto pop = populationWithFitness({{-0.8, -0.5}, {-0.6, -0.5}});
  auto p = ScheduleEvaluator::axisStatistics(*pop, 0, 3.0);
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(p->generation, 3.0);
  EXPECT_DOUBLE_EQ(p->best, 0.8);
  EXPECT_DOUBLE_EQ(p->worst, 0.6);
  EXPECT_DOUBLE_EQ(p->mean, 0.7);
  EXPECT_NEAR(p->stdDev, 0.1, 1e-15);
}

TEST(ScheduleEvaluatorTest, NonFiniteValuesAreLeftOutButTheLargestFiniteDoubleIsKept) {
  const double big = std::numeric_limits<double>::max();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // Read down the columns: axis 0 keeps big and -0.5, which negate to -big and 0.5, and drops the
  // NaN. Axis 1 has no finite value left, so it gives no point at all.
  auto pop = populationWithFitness({{big, nan}, {-0.5, inf}, {nan, -inf}});
  auto u = ScheduleEvaluator::axisStatistics(*pop, 0, 0.0);
  ASSERT_TRUE(u.has_value());
  EXPECT_EQ(u->best, 0.5);
  EXPECT_EQ(u->worst, -big);
  EXPECT_FALSE(ScheduleEvaluator::axisStatistics(*pop, 1, 0.0).has_value());
}

TEST(ScheduleEvaluatorTest, GenerationAdvancesEvenWithoutAPoint) {
  ScheduleEvaluator evaluator(std::make_shared<testing::ToyObjectives>());
  // Every member still non-finite: no point, but the generation is counted.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  auto unevaluated = populationWithFitness({{nan, nan}});
  evaluator.postevaluate(*unevaluated);
  auto evaluated = populationWithFitness({{-0.25, -0.75}});
  evaluator.postevaluate(*evaluated);
  EXPECT_EQ(evaluator.generation(), 2);
  ASSERT_EQ(evaluator.utilizationStats().size(), 1u);
  ASSERT_EQ(evaluator.qualityStats().size(), 1u);
  // The point carries generation 1, the count before this call raised it to 2. With a single
  // member, best, worst and mean coincide and the deviation is 0.
  EXPECT_EQ(evaluator.utilizationStats()[0], (geneloom::ChartPoint{1.0, 0.25, 0.25, 0.25, 0.0}));
  EXPECT_EQ(evaluator.qualityStats()[0].best, 0.75);
}

TEST(ScheduleEvaluatorTest, StoresBothObjectivesNegated) {
  auto rng = std::make_shared<dicewell::MersenneTwisterFast>(1);
  auto gene = std::make_shared<geneloom::DoubleGene>(0.0, 1.0, 0.1, rng);
  auto genes = std::make_shared<const geneloom::LinearGenome::GeneList>(3, gene);
  Individual x(2);
  x.genome = std::make_shared<geneloom::LinearGenome>(
      genes, std::vector<geneloom::Allele::D>{{0.5}, {0.0}, {0.0}});
  ScheduleEvaluator evaluator(std::make_shared<testing::ToyObjectives>());
  evaluator.evaluateFitness(x);
  EXPECT_EQ(x.fitness, (std::vector<double>{-0.5, -0.75}));
}

TEST(ScheduleEvaluatorTest, GenesAreCopiedInLocusOrderAndAnUnfilledGenomeIsRefused) {
  auto rng = std::make_shared<dicewell::MersenneTwisterFast>(1);
  auto gene = std::make_shared<geneloom::DoubleGene>(0.0, 1.0, 0.1, rng);
  auto genes = std::make_shared<const geneloom::LinearGenome::GeneList>(3, gene);
  // Starts with one stale value to show that the target vector is overwritten and resized to the
  // genome's three loci, not appended to.
  std::vector<double> copied{9.0};
  copyGenes(geneloom::LinearGenome(genes, {{0.25}, {-0.0}, {0.75}}), copied);
  ASSERT_EQ(copied.size(), 3u);
  EXPECT_EQ(copied[0], 0.25);
  // -0.0 == 0.0 holds, so an equality check would miss a lost sign; the sign bit shows it.
  EXPECT_TRUE(std::signbit(copied[1]));
  EXPECT_EQ(copied[2], 0.75);
  EXPECT_THROW(copyGenes(geneloom::LinearGenome(genes, {{0.25}}), copied), std::out_of_range);
}

struct InitializerFixture {
  std::shared_ptr<dicewell::MersenneTwisterFast> rng = std::make_shared<dicewell::MersenneTwisterFast>(5);
  std::shared_ptr<MultiObjectivePopulation> pop;

  explicit InitializerFixture(int size, int loci) {
    auto gene = std::make_shared<geneloom::DoubleGene>(0.0, 1.0, 0.1, rng);
    auto prototype = std::make_shared<Individual>(2);
    // The prototype's genome has a gene per locus but no values yet; drawing them is the
    // initializer's work.
    prototype->genome =
        std::make_shared<geneloom::LinearGenome>(std::make_shared<const geneloom::LinearGenome::GeneList>(loci, gene));
    pop = MultiObjectivePopulation::create(prototype);
    pop->maxPopulationSize = size;
  }
};

TEST(SeededInitializerTest, SeedsGoToTheFirstIndividualsOverRandomGenomes) {
  InitializerFixture f(150, 6);
  f.pop->addIndividual(std::make_shared<Individual>(2));  // stale members are removed
  // The outer position picks the individual, and each pair is a locus and its value.
  SeededInitializer init({{{0, 0.25}, {5, 0.75}}, {{2, 0.5}, {-1, 0.9}, {6, 0.9}}});
  init.initialize(*f.pop);
  ASSERT_EQ(f.pop->populationSize(), 150);

  // The same draws without seeds: every genome is drawn in full, seeded ones included.
  InitializerFixture plain(150, 6);
  // Both fixtures start their generator at the same seed. If seeding skipped even one draw, later
  // genomes would shift and the exact comparison below would fail.
  SeededInitializer(std::vector<SeedLoci>{}).initialize(*plain.pop);

  for (int i = 0; i < 150; ++i) {
    const auto& seeded = f.pop->individual(i)->linearGenome();
    const auto& random = plain.pop->individual(i)->linearGenome();
    for (int locus = 0; locus < 6; ++locus) {
      double expected = random.decodeDouble(locus);
      if (i == 0 && locus == 0) expected = 0.25;
      if (i == 0 && locus == 5) expected = 0.75;
      if (i == 1 && locus == 2) expected = 0.5;  // loci -1 and 6 lie outside and are skipped
      EXPECT_EQ(seeded.decodeDouble(locus), expected) << "individual " << i << " locus " << locus;
    }
  }
}

TEST(SeededInitializerTest, SeedsBeyondThePopulationAreNotUsed) {
  InitializerFixture f(1, 2);
  SeededInitializer init({{{0, 0.125}}, {{1, 0.875}}});
  init.initialize(*f.pop);
  ASSERT_EQ(f.pop->populationSize(), 1);
  EXPECT_EQ(f.pop->individual(0)->linearGenome().decodeDouble(0), 0.125);
  // Locus 1 keeps its random draw, since the seed naming it belongs to a second individual that
  // does not exist here. The fixed generator seed makes this inequality repeatable.
  EXPECT_NE(f.pop->individual(0)->linearGenome().decodeDouble(1), 0.875);
}

}  // namespace
}  // namespace vesperline::optimizer
