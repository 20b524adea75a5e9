// Evaluations per second (decode + score) of the genetic solve on the synthetic 7-night,
// 30-target session, with 1, 4 and 16 worker threads, and a whole solve at the default
// config effort. Run by hand in Release: build/bench/bench/genetic/bench_optimizer.

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

#include "geneloom/Geneloom.h"
#include "optimizer/FilterAvailability.h"
#include "optimizer/GeneticScheduler.h"
#include "optimizer/ScheduleDecoder.h"
#include "optimizer/ScheduleObjectives.h"
#include "optimizer/TimeBins.h"
#include "testing/SimulationFixtures.h"

// Every allocation of the process is counted, to show that evaluation allocates nothing
// once a thread's buffers have grown.
namespace {
std::atomic<long> allocations{0};
}  // namespace

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace {

using namespace vesperline;
using namespace vesperline::optimizer;

struct Prepared {
  std::shared_ptr<const ImagingSession> session = testing::syntheticSession();
  BinList bins = precompute(*session);
  std::shared_ptr<const ScheduleDecoder> decoder = std::make_shared<ScheduleDecoder>(session, bins, 0.5);
  std::shared_ptr<const ScheduleScoring> scoring = std::make_shared<ScheduleScoring>(session, bins);
  std::shared_ptr<ScheduleEvaluator> evaluator =
      std::make_shared<ScheduleEvaluator>(std::make_shared<ScheduleObjectives>(decoder, scoring));
};

const Prepared& prepared() {
  static const Prepared p;
  return p;
}

// A population of `size` random genomes (selection and dwell genes).
std::shared_ptr<geneloom::MultiObjectivePopulation> randomPopulation(int size) {
  const std::size_t loci = 2 * prepared().bins->size();
  auto rng = std::make_shared<dicewell::MersenneTwisterFast>(5);
  auto gene = std::make_shared<geneloom::DoubleGene>(0.0, 1.0, 0.05, rng);
  auto prototype = std::make_shared<geneloom::Individual>(2);
  prototype->genome =
      std::make_shared<geneloom::LinearGenome>(std::make_shared<const geneloom::LinearGenome::GeneList>(loci, gene));
  auto pop = geneloom::MultiObjectivePopulation::create(prototype);
  for (int i = 0; i < size; ++i) {
    auto x = prototype->clone();
    x->genome->initialize();
    pop->addIndividual(std::move(x));
  }
  pop->forceEvaluation = true;
  return pop;
}

// One generation's evaluations (160 genomes) on a pool of `threads` workers.
void BM_EvaluateGeneration(benchmark::State& state) {
  const int threads = static_cast<int>(state.range(0));
  const Prepared& p = prepared();
  auto pop = randomPopulation(160);
  auto pool = geneloom::ParallelEvaluation::newDaemonPool(threads);
  geneloom::ParallelEvaluation::evaluate(*pop, *p.evaluator, *pool, threads);  // warm-up: every worker's buffers
  for (auto _ : state) {
    geneloom::ParallelEvaluation::evaluate(*pop, *p.evaluator, *pool, threads);
    benchmark::DoNotOptimize(pop->individual(0)->fitness.data());
  }
  state.SetItemsProcessed(state.iterations() * pop->populationSize());
  state.counters["bins"] = static_cast<double>(p.bins->size());
}
BENCHMARK(BM_EvaluateGeneration)->Arg(1)->Arg(4)->Arg(16)->UseRealTime()->Unit(benchmark::kMillisecond);

// Decode alone and score alone, on this thread.
void BM_DecodeOnly(benchmark::State& state) {
  const Prepared& p = prepared();
  auto pop = randomPopulation(16);
  std::vector<std::vector<double>> genomes;
  for (const auto& x : pop->members()) {
    std::vector<double> g;
    for (int k = 0; k < x->linearGenome().size(); ++k) g.push_back(x->linearGenome().decodeDouble(k));
    genomes.push_back(g);
  }
  std::size_t i = 0;
  for (const auto& g : genomes) p.decoder->simulate(g);  // warm-up: this thread's buffers
  const long before = allocations.load();
  for (auto _ : state) {
    benchmark::DoNotOptimize(p.decoder->simulate(genomes[i++ % genomes.size()]).size());
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["allocs/decode"] =
      static_cast<double>(allocations.load() - before) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_DecodeOnly)->Unit(benchmark::kMicrosecond);

void BM_ScoreOnly(benchmark::State& state) {
  const Prepared& p = prepared();
  auto pop = randomPopulation(1);
  std::vector<double> g;
  for (int k = 0; k < pop->individual(0)->linearGenome().size(); ++k) {
    g.push_back(pop->individual(0)->linearGenome().decodeDouble(k));
  }
  const auto slots = p.decoder->simulate(g);
  const std::vector<RunSlot> copy(slots.begin(), slots.end());
  const long before = allocations.load();
  for (auto _ : state) {
    benchmark::DoNotOptimize(p.scoring->scoreSlots(std::span<const RunSlot>(copy),
                                                   [](const RunSlot& r) { return scoredSlotOf(r); },
                                                   []() -> std::int64_t { return 0; }));
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["slots"] = static_cast<double>(copy.size());
  state.counters["allocs/score"] =
      static_cast<double>(allocations.load() - before) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_ScoreOnly)->Unit(benchmark::kMicrosecond);

// A whole solve at the default config effort (500 generations of 150) on 16 threads.
void BM_SolveDefaultEffort(benchmark::State& state) {
  const Prepared& p = prepared();
  for (auto _ : state) {
    dicewell::MersenneTwisterFast master(42);
    GaSolveParams params;
    params.generations = static_cast<std::int32_t>(state.range(0));
    params.populationSize = 150;
    params.dwellScale = 0.5;
    params.rng = &master;
    const GaSolveResult r = GeneticScheduler(p.session, 16).solve(params);
    state.counters["front"] = static_cast<double>(r.paretoFront.size());
    state.counters["generations"] = r.generationsCompleted;
  }
}
BENCHMARK(BM_SolveDefaultEffort)->Arg(500)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace
