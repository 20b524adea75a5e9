// The engine's own costs (ranking, breeding, draws) next to a cheap evaluation: they
// should stay small beside a real schedule evaluation.

#include <benchmark/benchmark.h>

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
    benchmark::DoNotOptimize(pop->getIndividual(0));
  }
}
BENCHMARK(BM_SortParetoRank)->Arg(200)->Arg(1000);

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
    benchmark::DoNotOptimize(run.current().getIndividual(0));
  }
}
BENCHMARK(BM_Zdt1Run)->Arg(0)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond);

}  // namespace
