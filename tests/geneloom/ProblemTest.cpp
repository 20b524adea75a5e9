#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "geneloom/GeneloomTesting.h"
#include "geneloom/Zdt1.h"

namespace geneloom {
namespace {

using testing::Zdt1Config;
using testing::hypervolume;
using testing::makeZdt1;

// Every bit of a population that a run leaves behind: members and elites in order.
std::vector<std::uint64_t> fingerprint(const Population& pop) {
  std::vector<std::uint64_t> out;
  auto addIndividual = [&out](const Individual& x) {
    for (int i = 0; i < x.genome->size(); ++i) out.push_back(std::bit_cast<std::uint64_t>(x.linearGenome().decodeDouble(i)));
    for (double f : x.fitness) out.push_back(std::bit_cast<std::uint64_t>(f));
    out.push_back(std::bit_cast<std::uint64_t>(x.crowdingDistance));
    out.push_back(static_cast<std::uint64_t>(x.paretoRank));
    out.push_back(x.evaluated ? 1 : 0);
  };
  for (const auto& x : pop.members()) addIndividual(*x);
  out.push_back(0xE117E5ull);
  for (const auto& x : pop.elites()) addIndividual(*x);
  return out;
}

std::vector<std::vector<double>> frontOf(const Population::Members& individuals) {
  std::vector<std::vector<double>> out;
  for (const auto& x : individuals) {
    if (x->paretoRank == 0) out.push_back(x->fitness);
  }
  return out;
}

TEST(Zdt1, SameSeedSameResultOnAnyNumberOfThreads) {
  Zdt1Config config;
  config.seed = 20240611;
  config.population = 30;
  config.generations = 25;

  auto reference = makeZdt1(config);  // SimpleProblem
  reference.stepper->evolve();
  const auto expected = fingerprint(reference.current());
  ASSERT_EQ(reference.current().populationSize(), 30);
  ASSERT_EQ(reference.current().elites().size(), 30u);

  for (int threads : {1, 4, 16}) {
    config.threads = threads;
    auto run = makeZdt1(config);
    run.stepper->evolve();
    EXPECT_EQ(fingerprint(run.current()), expected) << threads << " threads";
    EXPECT_EQ(run.stepper->currentGeneration, 25.0);
  }

  config.seed += 1;
  config.threads = 4;
  auto other = makeZdt1(config);
  other.stepper->evolve();
  EXPECT_NE(fingerprint(other.current()), expected);
}

// FNV-1a over the fingerprint's words.
std::uint64_t digest(const std::vector<std::uint64_t>& words) {
  std::uint64_t h = 0xcbf29ce484222325ull;
  for (std::uint64_t w : words) {
    for (int byte = 0; byte < 8; ++byte) {
      h ^= (w >> (8 * byte)) & 0xffu;
      h *= 0x100000001b3ull;
    }
  }
  return h;
}

// A seeded run is a fixed function of its seed: every draw, every rank and crowding
// distance and every order of ties. The digests were recorded from the library as it
// stands (with glibc's log in the Gaussian steps); a change to the engine that alters
// any of them changes what seeded runs reproduce. The coarse run makes many members tie
// or coincide; the odd sizes exercise the last, half-used pair of each breeding.
TEST(Zdt1, SeededRunsArePinnedBitForBit) {
  struct Case {
    Zdt1Config config;
    std::uint64_t digest;
  };
  Zdt1Config fine;
  fine.seed = 99;
  fine.population = 31;
  fine.variables = 40;
  fine.generations = 30;
  Zdt1Config coarse;
  coarse.seed = 5;
  coarse.population = 45;
  coarse.variables = 12;
  coarse.generations = 40;
  coarse.quantum = 0.05;
  const Case cases[] = {{fine, 0xf724f8139ce8fb81ull}, {coarse, 0xa80cc7fdc4a42c96ull}};
  for (const auto& c : cases) {
    auto run = makeZdt1(c.config);
    run.stepper->evolve();
    EXPECT_EQ(digest(fingerprint(run.current())), c.digest) << std::hex << digest(fingerprint(run.current()));
  }
}

TEST(Zdt1, HypervolumeRisesOverFiftyGenerations) {
  Zdt1Config config;
  config.seed = 7;
  config.population = 40;
  config.threads = 4;

  config.generations = 0;
  auto start = makeZdt1(config);
  start.stepper->evolve();
  config.generations = 50;
  auto end = makeZdt1(config);
  end.stepper->evolve();

  // Reference point (1, 6): the optimal front's volume is 6 - 1/3 (area under 1 - sqrt(x)).
  const double before = hypervolume(frontOf(start.current().elites()), 1.0, 6.0);
  const double after = hypervolume(frontOf(end.current().elites()), 1.0, 6.0);
  // Seed 7 goes from about 3.1 to 5.64 of the 5.67 possible.
  EXPECT_GT(after, before + 1.0) << before << " -> " << after;
  EXPECT_GT(after, 0.95 * (6.0 - 1.0 / 3.0)) << after;

  // The elites' first front is mutually non-dominated, and no distance is NaN.
  std::vector<std::shared_ptr<Individual>> front;
  for (const auto& x : end.current().elites()) {
    EXPECT_FALSE(std::isnan(x->crowdingDistance));
    if (x->paretoRank == 0) front.push_back(x);
  }
  for (const auto& a : front) {
    for (const auto& b : front) EXPECT_NE(a->checkDominance(*b), Individual::Dominance::DOMINATING);
  }
}

TEST(SimpleProblem, BreedingSwapsThePopulationsAndCarriesTheElites) {
  Zdt1Config config;
  config.population = 6;
  config.generations = 0;
  auto run = makeZdt1(config);
  run.stepper->initialize();
  const auto p0 = run.problem->population(0);
  const auto p1 = run.problem->population(1);
  ASSERT_EQ(p1->populationSize(), 6);
  EXPECT_EQ(p1->problem, run.problem.get());
  run.stepper->step();
  EXPECT_EQ(run.problem->population(0), p1);  // the children
  EXPECT_EQ(run.problem->population(1), p0);
  EXPECT_EQ(p1->elites(), p0->elites());
  EXPECT_EQ(p0->elites().size(), 6u);
  EXPECT_EQ(p0->numberEvaluated, 6);
}

class SolvingEvaluator final : public Evaluator {
 public:
  void evaluateFitness(Individual& x) override {
    testing::Zdt1Evaluator{}.evaluateFitness(x);
    if (x.fitness[0] < 0.05) x.success = true;
  }
};

TEST(SimpleProblem, SuccessEndsTheRunAfterElitesWithoutBreeding) {
  Zdt1Config config;
  config.population = 30;
  config.generations = 100;
  config.threads = 2;
  auto run = makeZdt1(config);
  auto replacement = std::make_shared<MTSimpleProblem>(2);
  // Same components, an evaluator that declares success.
  replacement->addPopulation(run.problem->population(0));
  replacement->addInitializer(run.problem->initializer(0));
  replacement->addBreeder(run.problem->breeder(0));
  replacement->addEvaluator(std::make_shared<SolvingEvaluator>());
  Stepper stepper;
  stepper.addProblem(replacement);
  stepper.maxGenerations = 100;
  stepper.evolve();
  EXPECT_TRUE(replacement->solved);
  EXPECT_LT(stepper.currentGeneration, 100.0);
  // No breeding: population 0 holds the clones of the elites just chosen.
  const auto& p0 = *replacement->population(0);
  ASSERT_EQ(p0.elites().size(), 30u);
  for (int i = 0; i < 30; ++i) EXPECT_EQ(p0.individual(i)->fitness, p0.elites()[static_cast<std::size_t>(i)]->fitness);
}

class ThreadNameEvaluator final : public Evaluator {
 public:
  void evaluateFitness(Individual& x) override {
    testing::Zdt1Evaluator{}.evaluateFitness(x);
    std::lock_guard<std::mutex> lock(mutex);
    names.insert(std::string(currentThreadName()));
  }
  void postevaluate(Population& population) override {
    auto* problem = dynamic_cast<MTSimpleProblem*>(population.problem);
    poolSeen = problem && problem->pool() && problem->pool()->maxWorkers() == 3;
  }
  std::mutex mutex;
  std::set<std::string> names;
  bool poolSeen = false;
};

TEST(MTSimpleProblem, EachRunHasItsOwnPoolAndCanBeRunAgain) {
  Zdt1Config config;
  config.population = 12;
  config.generations = 3;
  config.threads = 3;
  auto run = makeZdt1(config);
  auto evaluator = std::make_shared<ThreadNameEvaluator>();
  auto problem = std::make_shared<MTSimpleProblem>(3);
  problem->addPopulation(run.problem->population(0));
  problem->addInitializer(run.problem->initializer(0));
  problem->addBreeder(run.problem->breeder(0));
  problem->addEvaluator(evaluator);
  Stepper stepper;
  stepper.addProblem(problem);
  stepper.maxGenerations = 3;
  // The calling thread (unnamed) evaluates too, with at most two workers.
  const std::set<std::string> allowed = {"", "geneloom-eval-1", "geneloom-eval-2"};
  for (int runNumber = 0; runNumber < 2; ++runNumber) {
    evaluator->names.clear();
    stepper.currentGeneration = 0;
    stepper.evolve();
    EXPECT_TRUE(evaluator->poolSeen);
    EXPECT_EQ(problem->pool(), nullptr);  // joined and dropped by finish
    EXPECT_FALSE(evaluator->names.empty());
    for (const auto& name : evaluator->names) EXPECT_TRUE(allowed.count(name)) << name;  // numbering restarts
    EXPECT_EQ(problem->populationCount(), 2);
    EXPECT_EQ(problem->population(0)->elites().size(), 12u);
  }
}

TEST(Problem, ListsHoldEachItemOnceAndIndexesMustExist) {
  SimpleProblem problem;
  auto pop = MultiObjectivePopulation::create(std::make_shared<Individual>(2));
  auto evaluator = std::make_shared<testing::Zdt1Evaluator>();
  problem.addPopulation(pop);
  problem.addPopulation(pop);
  problem.addEvaluator(evaluator);
  problem.addEvaluator(evaluator);
  EXPECT_EQ(problem.populationCount(), 1);
  EXPECT_EQ(pop->problem, &problem);
  EXPECT_EQ(problem.evaluator(0), evaluator);
  EXPECT_THROW(problem.evaluator(1), std::out_of_range);
  EXPECT_THROW(problem.breeder(0), std::out_of_range);
  // No initialiser: initialize does nothing, and breeding fails for want of population 1.
  problem.initialize();
  EXPECT_EQ(problem.populationCount(), 1);
  EXPECT_THROW(problem.breed(), std::out_of_range);
}

}  // namespace
}  // namespace geneloom
