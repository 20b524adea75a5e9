// The genetic solve on the synthetic 7-night, 30-target session: evaluations per second
// (decode + score) of one generation's evaluation round and of whole solves on 1, 4, 8
// and 16 threads, each with its parallel efficiency against one thread (rate / (threads x
// the one-thread rate)), and the wall time of a whole solve at the default config effort
// (500 generations of 150) on 16 threads. Run by hand in Release:
// build/bench/bench/genetic/bench_optimizer.

#include <benchmark/benchmark.h>

#include <atomic>
#include <barrier>
#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <thread>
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

// Evaluations per second of each benchmark's one-thread run, for the efficiency of its
// other runs (the one-thread run is registered, so run, first).
std::map<std::string, double>& oneThreadRates() {
  static std::map<std::string, double> rates;
  return rates;
}

void reportRate(benchmark::State& state, const std::string& name, int threads, double evaluations, double seconds) {
  const double rate = evaluations / seconds;
  if (threads == 1) oneThreadRates()[name] = rate;
  state.counters["evals/s"] = rate;
  const auto one = oneThreadRates().find(name);
  if (one != oneThreadRates().end()) state.counters["efficiency"] = rate / (threads * one->second);
}

// One generation's evaluation round (150 genomes) on `threads` threads (the calling
// thread and threads - 1 workers).
void BM_EvaluateGeneration(benchmark::State& state) {
  const int threads = static_cast<int>(state.range(0));
  const Prepared& p = prepared();
  auto pop = randomPopulation(150);
  auto pool = geneloom::ParallelEvaluation::newDaemonPool(threads);
  geneloom::ParallelEvaluation::evaluate(*pop, *p.evaluator, *pool, threads);  // warm-up: every worker's buffers
  double seconds = 0.0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    geneloom::ParallelEvaluation::evaluate(*pop, *p.evaluator, *pool, threads);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    benchmark::DoNotOptimize(pop->individual(0)->fitness.data());
  }
  reportRate(state, "round", threads, static_cast<double>(state.iterations() * pop->populationSize()), seconds);
  state.counters["bins"] = static_cast<double>(p.bins->size());
}
BENCHMARK(BM_EvaluateGeneration)->Arg(1)->Arg(4)->Arg(8)->Arg(16)->UseRealTime()->Unit(benchmark::kMillisecond);

// The machine's own ceiling for the same work: `threads` plain threads, each evaluating
// its own copies of the genomes over and over, with no pool, no hand-out and nothing
// written in common. Its efficiency is what the hardware gives this workload (shared
// caches, clocks under load); the round's efficiency above can be read against it.
void BM_EvaluateIndependent(benchmark::State& state) {
  const int threads = static_cast<int>(state.range(0));
  const Prepared& p = prepared();
  constexpr int PER_THREAD = 10;
  constexpr int ROUNDS = 20;
  std::vector<std::shared_ptr<geneloom::MultiObjectivePopulation>> pops;
  for (int t = 0; t < threads; ++t) pops.push_back(randomPopulation(PER_THREAD));
  for (auto _ : state) {
    std::barrier start(threads + 1);
    std::barrier finish(threads + 1);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
      workers.emplace_back([&, t] {
        const auto& members = pops[static_cast<std::size_t>(t)]->members();
        for (const auto& x : members) p.evaluator->evaluateFitness(*x);  // warm-up: this thread's buffers
        start.arrive_and_wait();
        for (int r = 0; r < ROUNDS; ++r) {
          for (const auto& x : members) p.evaluator->evaluateFitness(*x);
        }
        finish.arrive_and_wait();
      });
    }
    start.arrive_and_wait();
    const auto begin = std::chrono::steady_clock::now();
    finish.arrive_and_wait();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    for (auto& w : workers) w.join();
    state.SetIterationTime(seconds);
    reportRate(state, "independent", threads, static_cast<double>(threads) * PER_THREAD * ROUNDS, seconds);
  }
}
BENCHMARK(BM_EvaluateIndependent)
    ->Arg(1)
    ->Arg(4)
    ->Arg(8)
    ->Arg(16)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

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
  const RunContext& context = *p.decoder->context();
  const long before = allocations.load();
  for (auto _ : state) {
    benchmark::DoNotOptimize(p.scoring->scoreSlots(std::span<const RunSlot>(copy),
                                                   [&context](const RunSlot& r) { return scoredSlotOf(r, context); },
                                                   []() -> std::int64_t { return 0; }));
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["slots"] = static_cast<double>(copy.size());
  state.counters["allocs/score"] =
      static_cast<double>(allocations.load() - before) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_ScoreOnly)->Unit(benchmark::kMicrosecond);

// Seeded solves of `generations` generations of 150 on `threads` threads. Evaluations:
// each generation's 150, then the last children once more (a child that neither crossed
// nor mutated keeps its parent's objectives; with over a thousand loci there are none).
void solveOn(benchmark::State& state, const std::string& name, int generations, int threads) {
  const Prepared& p = prepared();
  double seconds = 0.0;
  for (auto _ : state) {
    dicewell::MersenneTwisterFast master(42);
    GaSolveParams params;
    params.generations = generations;
    params.populationSize = 150;
    params.dwellScale = 0.5;
    params.rng = &master;
    const auto start = std::chrono::steady_clock::now();
    const GaSolveResult r = GeneticScheduler(p.session, threads).solve(params);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.counters["front"] = static_cast<double>(r.paretoFront.size());
    state.counters["generations"] = r.generationsCompleted;
  }
  reportRate(state, name, threads, static_cast<double>(state.iterations()) * 150.0 * (generations + 2), seconds);
}

// Whole solves of 100 generations on 1, 4, 8 and 16 threads: the scaling of the search
// as a whole, breeding and ranking included.
void BM_SolveScaling(benchmark::State& state) {
  solveOn(state, "solve", 100, static_cast<int>(state.range(0)));
}
BENCHMARK(BM_SolveScaling)->Arg(1)->Arg(4)->Arg(8)->Arg(16)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

// A whole solve at the default config effort (500 generations of 150) on 16 threads.
void BM_SolveDefaultEffort(benchmark::State& state) { solveOn(state, "default", 500, 16); }
BENCHMARK(BM_SolveDefaultEffort)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace
