// The night simulation on the synthetic week (7 nights, 30 targets, 4 filters, 5-minute
// bins): what one genome evaluation costs, per simulated bin, on one thread. The genetic
// search runs this about 75,000 times per plan.

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "optimizer/PlanDriver.h"
#include "optimizer/TimeBins.h"
#include "testing/SimulationFixtures.h"

namespace {

using namespace vesperline;
using namespace vesperline::optimizer;

struct Week {
  std::shared_ptr<const ImagingSession> session = testing::syntheticSession();
  std::shared_ptr<const RunContext> context = RunContext::of(*session, precompute(*session));
  std::vector<std::vector<double>> genomes =
      testing::syntheticGenomes(32, static_cast<std::size_t>(context->binCount()), 11);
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
