// The engine's own costs (ranking, breeding, draws) next to a cheap evaluation: they
// should stay small beside a real schedule evaluation.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "geneloom/Zdt1.h"

namespace {

using namespace geneloom;

void BM_MersenneTwisterNextDouble(benchmark::State& state) {
  dicewell::MersenneTwisterFast rng(1);
  for (auto _ : state) benchmark::DoNotOptimize(rng.nextDouble());
}
BENCHMARK(BM_MersenneTwisterNextDouble);

// The same draws through the interface, as the operators make them.
void BM_RandomNumberGeneratorNextDouble(benchmark::State& state) {
  std::shared_ptr<dicewell::RandomNumberGenerator> rng = std::make_shared<dicewell::MersenneTwisterFast>(1);
  benchmark::DoNotOptimize(rng.get());
  for (auto _ : state) benchmark::DoNotOptimize(rng->nextDouble());
}
BENCHMARK(BM_RandomNumberGeneratorNextDouble);

// Ranking of 2N individuals, as elite replacement does every generation.
void BM_SortParetoRank(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  dicewell::MersenneTwisterFast rng(3);
  std::vector<std::vector<double>> points;
  for (int i = 0; i < n; ++i) points.push_back({rng.nextDouble(), rng.nextDouble()});
  for (auto _ : state) {
    state.PauseTiming();
    auto pop = MultiObjectivePopulation::create(std::make_shared<Individual>(2));
    for (const auto& p : points) {
      auto x = std::make_shared<Individual>(2);
      x->fitness = p;
      pop->addIndividual(std::move(x));
    }
    state.ResumeTiming();
    pop->sortParetoRank();
    benchmark::DoNotOptimize(pop->individual(0));
  }
}
BENCHMARK(BM_SortParetoRank)->Arg(200)->Arg(1000);

// The shape of the schedule optimiser's default solve: 150 members, genomes of 1362 real
// loci in [0, 1] sharing one gene, crossover probability 0.8, mutation 0.05 per locus.
struct SolveShape {
  static constexpr int members = 150;
  static constexpr int loci = 1362;

  std::shared_ptr<dicewell::MersenneTwisterFast> geneRng = std::make_shared<dicewell::MersenneTwisterFast>(11);
  std::shared_ptr<DoubleGene> gene = std::make_shared<DoubleGene>(0.0, 1.0, 0.05, geneRng);
  std::shared_ptr<Individual> prototype = std::make_shared<Individual>(2);
  dicewell::MersenneTwisterFast fitnessRng{12};

  SolveShape() {
    prototype->genome =
        std::make_shared<LinearGenome>(std::make_shared<const LinearGenome::GeneList>(std::size_t{loci}, gene));
    prototype->probRecombination = 0.8;
    prototype->probMutation = 0.05;
  }

  // An evaluated member with random genome and objectives on a coarse grid (ties occur).
  std::shared_ptr<Individual> member() {
    auto x = prototype->clone();
    x->genome->initialize();
    x->fitness = {-static_cast<double>(fitnessRng.nextInt(400)) / 400.0,
                  -static_cast<double>(fitnessRng.nextInt(400)) / 400.0};
    x->evaluated = true;
    return x;
  }

  std::shared_ptr<MultiObjectivePopulation> population() {
    auto pop = MultiObjectivePopulation::create(prototype);
    pop->maxPopulationSize = members;
    pop->maxNumberOfElites = members;
    pop->elitist = true;
    for (int i = 0; i < members; ++i) pop->addIndividual(member());
    return pop;
  }
};

// One breeding of 150 children from ranked parents.
void BM_BreedGeneration(benchmark::State& state) {
  SolveShape shape;
  auto parents = shape.population();
  parents->processElites();
  auto children = parents->clone();
  auto stream = [](std::int64_t seed) { return std::make_shared<dicewell::MersenneTwisterFast>(seed); };
  SimpleGenerationalBreeder breeder(std::make_shared<MultiObjectiveTournament>(stream(1)),
                                    std::make_shared<UniformCrossover>(stream(2)),
                                    std::make_shared<GaussianMutator>(stream(3)));
  for (auto _ : state) {
    breeder.breedNextGeneration(*parents, children.get());
    benchmark::DoNotOptimize(children->individual(0));
  }
}
BENCHMARK(BM_BreedGeneration)->Unit(benchmark::kMicrosecond);

// One elite replacement: 150 elites and 150 children merged, ranked, cloned, truncated.
void BM_ProcessElites(benchmark::State& state) {
  SolveShape shape;
  auto pop = shape.population();
  pop->processElites();
  const Population::Members elites = pop->elites();
  Population::Members children;
  for (int i = 0; i < SolveShape::members; ++i) children.push_back(shape.member());
  for (auto _ : state) {
    state.PauseTiming();
    while (pop->populationSize() > 0) pop->removeIndividual(pop->populationSize() - 1);
    for (const auto& x : children) pop->addIndividual(x);
    pop->clearElites();
    pop->addElites(elites);
    state.ResumeTiming();
    pop->processElites();
    benchmark::DoNotOptimize(pop->individual(0));
  }
}
BENCHMARK(BM_ProcessElites)->Unit(benchmark::kMicrosecond);

// Whole ZDT1 runs: population 100, 30 variables, 50 generations; arg = worker threads
// (0 = the single-threaded problem).
void BM_Zdt1Run(benchmark::State& state) {
  for (auto _ : state) {
    testing::Zdt1Config config;
    config.population = 100;
    config.variables = 30;
    config.generations = 50;
    config.threads = static_cast<int>(state.range(0));
    auto run = testing::makeZdt1(config);
    run.stepper->evolve();
    benchmark::DoNotOptimize(run.current().individual(0));
  }
}
BENCHMARK(BM_Zdt1Run)->Arg(0)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond);

}  // namespace
