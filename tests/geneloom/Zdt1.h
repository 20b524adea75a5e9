#pragma once

// A complete geneloom run on ZDT1 (Zitzler, Deb & Thiele 2000, "Comparison of
// multiobjective evolutionary algorithms: empirical results", Evolutionary Computation
// 8(2)): n variables in [0, 1], minimise f1 = x1 and f2 = g (1 - sqrt(f1 / g)) with
// g = 1 + 9 (x2 + ... + xn) / (n - 1). The Pareto-optimal front is g = 1, f2 = 1 - sqrt(f1).
// Shared by the tests and the benchmark.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "geneloom/Geneloom.h"

namespace geneloom::testing {

class Zdt1Evaluator final : public Evaluator {
 public:
  // quantum > 0 rounds both objectives down to its multiples, so that many individuals
  // tie or coincide, as coarse real objectives do.
  explicit Zdt1Evaluator(double quantum = 0.0) : quantum_(quantum) {}

  void evaluateFitness(Individual& x) override {
    const LinearGenome& genome = x.linearGenome();
    const int n = genome.size();
    double sum = 0.0;
    for (int i = 1; i < n; ++i) sum += genome.decodeDouble(i);
    const double f1 = genome.decodeDouble(0);
    const double g = 1.0 + 9.0 * sum / (n - 1);
    x.fitness[0] = f1;
    x.fitness[1] = g * (1.0 - std::sqrt(f1 / g));
    if (quantum_ > 0.0) {
      for (double& f : x.fitness) f = std::floor(f / quantum_) * quantum_;
    }
  }

 private:
  double quantum_;
};

// Fills the population with maxPopulationSize clones of the prototype, each genome drawn
// afresh.
class RandomInitializer final : public Initializer {
 public:
  void initialize(Population& population) override {
    while (population.populationSize() > 0) population.removeIndividual(population.populationSize() - 1);
    for (int i = 0; i < population.maxPopulationSize; ++i) {
      auto x = population.prototype->clone();
      x->genome->initialize();
      population.addIndividual(std::move(x));
    }
  }
};

struct Zdt1Config {
  std::int64_t seed = 1;
  int variables = 8;
  int population = 24;
  double generations = 20;
  int threads = 0;  // 0: SimpleProblem, otherwise MTSimpleProblem with that many workers
  double quantum = 0.0;  // see Zdt1Evaluator
};

struct Zdt1Run {
  std::shared_ptr<Problem> problem;
  std::unique_ptr<Stepper> stepper = std::make_unique<Stepper>();
  const Population& current() const { return *problem->population(0); }
};

// Four streams from one master generator: gene, selection, crossover, mutation.
inline Zdt1Run makeZdt1(const Zdt1Config& config) {
  dicewell::MersenneTwisterFast master(config.seed);
  auto geneRng = std::make_shared<dicewell::MersenneTwisterFast>(master.nextLong());
  auto selectionRng = std::make_shared<dicewell::MersenneTwisterFast>(master.nextLong());
  auto crossoverRng = std::make_shared<dicewell::MersenneTwisterFast>(master.nextLong());
  auto mutatorRng = std::make_shared<dicewell::MersenneTwisterFast>(master.nextLong());

  auto gene = std::make_shared<DoubleGene>(0.0, 1.0, 0.1, geneRng);
  auto genes = std::make_shared<const LinearGenome::GeneList>(static_cast<std::size_t>(config.variables), gene);
  auto prototype = std::make_shared<Individual>(2);
  prototype->genome = std::make_shared<LinearGenome>(genes);
  prototype->probRecombination = 0.9;
  prototype->probMutation = 1.0 / config.variables;

  auto population = MultiObjectivePopulation::create(prototype);
  population->maxPopulationSize = config.population;
  population->maxNumberOfElites = config.population;
  population->elitist = true;

  Zdt1Run run;
  if (config.threads > 0) {
    run.problem = std::make_shared<MTSimpleProblem>(config.threads);
  } else {
    run.problem = std::make_shared<SimpleProblem>();
  }
  run.problem->addPopulation(population);
  run.problem->addInitializer(std::make_shared<RandomInitializer>());
  run.problem->addEvaluator(std::make_shared<Zdt1Evaluator>(config.quantum));
  run.problem->addBreeder(std::make_shared<SimpleGenerationalBreeder>(
      std::make_shared<MultiObjectiveTournament>(selectionRng), std::make_shared<UniformCrossover>(crossoverRng),
      std::make_shared<GaussianMutator>(mutatorRng)));
  run.stepper->addProblem(run.problem);
  run.stepper->maxGenerations = config.generations;
  return run;
}

// Area dominated by the points (both objectives minimised) and bounded by `reference`.
inline double hypervolume(std::vector<std::vector<double>> points, double r1, double r2) {
  std::erase_if(points, [&](const auto& p) { return !(p[0] < r1 && p[1] < r2); });
  std::stable_sort(points.begin(), points.end(), [](const auto& a, const auto& b) {
    return a[0] < b[0] || (a[0] == b[0] && a[1] < b[1]);
  });
  double volume = 0.0;
  double ceiling = r2;
  for (const auto& p : points) {
    if (p[1] >= ceiling) continue;
    volume += (r1 - p[0]) * (ceiling - p[1]);
    ceiling = p[1];
  }
  return volume;
}

}  // namespace geneloom::testing
