// The night simulation on the synthetic week (7 nights, 30 targets, 4 filters, 5-minute
// bins): what one genome evaluation costs, per simulated bin, on one thread. The genetic
// search runs this about 75,000 times per plan. Run by hand in Release:
// build/bench/bench/simulation/bench_simulation (add --benchmark_repetitions=5 and read
// the median; the counter time/bin is nanoseconds per simulated bin).

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "optimizer/PlanDriver.h"
#include "optimizer/ScheduleDecoder.h"
#include "optimizer/ScheduleObjectives.h"
#include "optimizer/TimeBins.h"
#include "testing/SimulationFixtures.h"

namespace {

using namespace vesperline;
using namespace vesperline::optimizer;

struct Week {
  std::shared_ptr<const ImagingSession> session = testing::syntheticSession();
  BinList bins = precompute(*session);
  std::shared_ptr<const RunContext> context = RunContext::of(*session, bins);
  std::vector<std::vector<double>> genomes =
      testing::syntheticGenomes(32, static_cast<std::size_t>(context->binCount()), 11);
  // As the genetic solve decodes and scores them: selection and dwell genes.
  std::shared_ptr<const ScheduleDecoder> decoder = std::make_shared<const ScheduleDecoder>(session, bins, 0.5);
  ScheduleObjectives objectives{decoder, std::make_shared<const ScheduleScoring>(session, bins)};
  std::vector<std::vector<double>> solveGenomes = testing::syntheticGenomes(32, bins->size(), 12);
};

const Week& week() {
  static const Week w;
  return w;
}

// One simulation per iteration on a reused runner, genomes in turn; the schedule stays in
// the runner (as the decoder reads it). The counter is time per simulated bin.
void BM_SimulateWeek(benchmark::State& state) {
  const Week& w = week();
  LockRunner runner(w.context);
  std::size_t g = 0;
  std::int64_t slots = 0;
  for (auto _ : state) {
    runner.reset();
    testing::GenePolicy policy(runner, w.genomes[g++ % w.genomes.size()]);
    PolicyDriver::simulate(runner, policy);
    slots += static_cast<std::int64_t>(runner.slots().size());
    benchmark::DoNotOptimize(runner.slots().data());
  }
  const double bins = static_cast<double>(state.iterations()) * w.context->binCount();
  state.counters["bins"] = w.context->binCount();
  state.counters["slots/sim"] = static_cast<double>(slots) / static_cast<double>(state.iterations());
  state.counters["time/bin"] = benchmark::Counter(bins, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_SimulateWeek)->Unit(benchmark::kMicrosecond);

// The same with the schedule built as records (targets and blocks shared by pointer).
void BM_SimulateWeekAndBuildSchedule(benchmark::State& state) {
  const Week& w = week();
  LockRunner runner(w.context);
  std::size_t g = 0;
  for (auto _ : state) {
    runner.reset();
    testing::GenePolicy policy(runner, w.genomes[g++ % w.genomes.size()]);
    PolicyDriver::simulate(runner, policy);
    benchmark::DoNotOptimize(runner.build());
  }
  const double bins = static_cast<double>(state.iterations()) * w.context->binCount();
  state.counters["time/bin"] = benchmark::Counter(bins, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_SimulateWeekAndBuildSchedule)->Unit(benchmark::kMicrosecond);

// One genome as the genetic solve evaluates it: decoded by the simulation under the
// dwell policy, then both objectives scored from the slots.
void BM_EvaluateGenome(benchmark::State& state) {
  const Week& w = week();
  for (const auto& g : w.solveGenomes) w.objectives.evaluate(g);  // warm-up: this thread's buffers
  std::size_t g = 0;
  for (auto _ : state) {
    const Objectives o = w.objectives.evaluate(w.solveGenomes[g++ % w.solveGenomes.size()]);
    benchmark::DoNotOptimize(o.quality);
  }
  const double bins = static_cast<double>(state.iterations()) * w.context->binCount();
  state.counters["time/bin"] = benchmark::Counter(bins, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_EvaluateGenome)->Unit(benchmark::kMicrosecond);

// The decoding part of it alone.
void BM_DecodeGenome(benchmark::State& state) {
  const Week& w = week();
  for (const auto& g : w.solveGenomes) w.decoder->simulate(g);
  std::size_t g = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(w.decoder->simulate(w.solveGenomes[g++ % w.solveGenomes.size()]).data());
  }
  const double bins = static_cast<double>(state.iterations()) * w.context->binCount();
  state.counters["time/bin"] = benchmark::Counter(bins, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_DecodeGenome)->Unit(benchmark::kMicrosecond);

// Once per solve: the bins and the run context.
void BM_PrecomputeAndContext(benchmark::State& state) {
  const Week& w = week();
  for (auto _ : state) {
    const BinList bins = precompute(*w.session);
    benchmark::DoNotOptimize(RunContext::of(*w.session, bins));
  }
}
BENCHMARK(BM_PrecomputeAndContext)->Unit(benchmark::kMillisecond);

}  // namespace
