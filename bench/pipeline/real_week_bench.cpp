// The real week: bench/fixtures/real-week.json, 30 targets over 7 nights as users set
// them up (narrowband SHO and HOO sets with a Moon profile and a Moon preference rule, so
// Moon windows; L+RGB broadband with its own profile; seeing and transparency rules,
// dithers, periodic autofocus, minimum imaging times),
// loaded through the program's own front end as `plan` loads it. Beside the synthetic
// week of bench/simulation, whose plans are simpler: judge the simulation's hot path on
// both. Run by hand in Release: build/bench/bench/pipeline/bench_real_week (add
// --benchmark_repetitions=5 and read the median; time/bin is nanoseconds per bin).
//
//   BM_RealWeekSimulate   one genome's simulation under the dwell policy, per bin
//   BM_RealWeekEvaluate   one genome as the genetic solve evaluates it (simulation and
//                         both objectives), per bin
//   BM_RealWeekPlan/N/W   the whole plan command at its default effort on N nights, with
//                         the simulated forecast (W = 1: it reaches 4 nights) or without
//                         weather (W = 0: all N nights planned)
//
// Instructions per bin-evaluation, the figure that does not drift with the machine's
// load: the plan's steady state under callgrind, on one CPU, with few generations:
//   taskset -c 0 valgrind --tool=callgrind --callgrind-out-file=cg-N.out build/bench/src/vesperline
//     -Dvesperline.replication.nowEpochSec=1789070400 -Dvesperline.replication.seed=7
//     -Dvesperline.replication.fixedGenerations=N plan bench/fixtures/real-week.json none /tmp/p.json
// for N = 20 and 60 (one command line each), then the difference of the two runs (the
// steady state, without loading, precompute and export) of the inclusive cost of
// ScheduleObjectives::evaluate and of LockRunner::choosePlan (callgrind_annotate
// --inclusive=yes), divided by the difference of evaluateFitness's calls (--tree=caller)
// and by the log's time bins.
// Recorded (stub forecast: 4 of the 7 nights, 403 bins; one CPU; instructions per
// bin-evaluation):
//   whole bin-evaluation (ScheduleObjectives::evaluate)   3,390 before the lock places
//                                                         and the two-pass pick; 2,531 after;
//                                                         1,975 after the pick's view
//   of it the filter pick (LockRunner::choosePlan)        1,915 before; 1,376 after; 823 after
//                                                         the pick's view
// The pick's view, step by step (filter pick / whole bin-evaluation):
//   - one view per pick of the lock's places, demand, dither counts and bin rows:  968 / 2,123
//   - a place's dither answer one comparison with a count kept per place:          907 / 2,057
//   - a place's canonical word and bit kept per lock for the usable test:          876 / 2,028
//   - rotation debts of lock places read unchecked:                               859 / 2,011
//   - the run's count tested before the current plan's bits:                      841 / 1,994
//   - the bin's Moon requirements kept as the Moon term counts them:              823 / 1,975
// Frames held to the floor to their end (whole bin-evaluation): 1,975 before; 2,045 with
// the test alone; 2,040 with the lock's row of floor ends; 2,020 with a frame's exposure,
// block, filter and dither key read from its lock place (those reads alone, the test off:
// 1,962). Of the rise, the filter pick's 823 -> 846 is the plans', not the test's: the
// search keeps other schedules, with 2 % more picks and 3 % more frames per bin.
// Tried and left out: halving every debt in one pass and putting the winner's back (more
// instructions at a lock's few plans); 0.5^d as 0.5^(whole part) x pow(0.5, fraction)
// (277 of 1.5 million debts of the week's runs and their neighbours differ from pow by
// a bit; exp2(-d): 1,661).
// CPU per night from 3 to 7 nights (the configs of BM_RealWeekPlan/3/0 and /7/0, planned
// by the program as a process at default effort, 16 CPUs; 4 interleaved pairs of 7 and 3
// nights per binary, min / median / max of the pairs' CPU ratio x 3/7):
//   hashed over the whole table                      1.00 / 1.10 / 1.14 (another series: 1.13)
//   the shared tables laid out by target and time,
//   eight places per target and bin                  0.95 / 1.02 / 1.06 (another series: 1.09)
// CPU against before, pair by pair (median): 7 nights 0.94, 3 nights 0.98; peak memory
// 45 -> 52 MiB at 7 nights, 31 -> 34 at 3. Four places per target and bin, laid out:
// 1.09 x the CPU of eight at 7 nights (their answers are worked out again more often).
// Under callgrind --cache-sim=yes (fixedGenerations=40, one CPU), LockRunner::fillSlotSkies
// inclusive, hashed -> laid out: 3 nights 2.03 -> 1.57 M first-level read misses, 143 ->
// 145 M instructions; 7 nights 7.28 -> 3.79 M, 485 -> 408 M. What still grows: its
// instructions (3.4x, laid out 2.8x, for 2.36x the bins), answers worked out again.
// (see docs/ARCHITECTURE.md's performance notes for what changed).

#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/pipeline/PlanCommands.h"
#include "app/pipeline/PlanPipeline.h"
#include "optimizer/GaSolveResult.h"
#include "optimizer/ScheduleDecoder.h"
#include "optimizer/ScheduleObjectives.h"
#include "support/files/Files.h"
#include "support/settings/Settings.h"
#include "support/time/Clock.h"
#include "testing/SimulationFixtures.h"
#include "testing/TempDir.h"

namespace {

using namespace vesperline;
using namespace vesperline::optimizer;

const std::filesystem::path FIXTURE = std::filesystem::path(VESPERLINE_BENCH_FIXTURES) / "real-week.json";
constexpr const char* NOW_EPOCH_SEC = "1789070400";  // 2026-09-10 20:00 UTC, before the first night

// The fixture with its night count and forecast replaced, written into `dir`.
std::filesystem::path weekVariant(const std::filesystem::path& dir, int nights, bool weather) {
  std::string text = files::readFile(FIXTURE);
  const auto replace = [&text](const std::string& from, const std::string& to) {
    const std::size_t at = text.find(from);
    if (at == std::string::npos) throw std::logic_error("the real week's fixture has no " + from);
    text.replace(at, from.size(), to);
  };
  replace("\"planNights\": 7", "\"planNights\": " + std::to_string(nights));
  if (!weather) replace("\"forecastProviderId\": \"stub\"", "\"forecastProviderId\": \"none\"");
  const std::filesystem::path path = dir / ("week-" + std::to_string(nights) + (weather ? "" : "-none") + ".json");
  files::writeFileDurably(path, text);
  return path;
}

// Runs `plan` on the config in a temporary folder of its own, with the given services.
void runPlan(const std::filesystem::path& config, const std::filesystem::path& dir,
             const pipeline::PipelineServices& services) {
  const settings::ScopedSetting now("vesperline.replication.nowEpochSec", NOW_EPOCH_SEC);
  const settings::ScopedSetting seed("vesperline.replication.seed", "7");
  const std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(dir);
  std::ostringstream out;
  std::ostringstream err;
  const commandkit::CommandContext ctx{out, err, vesperline::clock()};
  const int code = pipeline::runPlan({config.string(), "none", (dir / "week-plan.json").string()}, services, ctx);
  std::error_code ignored;
  std::filesystem::current_path(before, ignored);
  if (code != 0) throw std::runtime_error("plan failed: " + err.str());
}

// The session the genetic solve of the real week is handed, with the evaluation the solve
// builds from it.
struct RealWeek {
  std::shared_ptr<const ImagingSession> session;
  std::shared_ptr<const ScheduleDecoder> decoder;
  std::optional<ScheduleObjectives> objectives;
  std::vector<std::vector<double>> genomes;
  std::int32_t bins = 0;

  RealWeek() {
    const testing::TempDir dir;
    GaSolveParams params;
    pipeline::PipelineServices services = pipeline::standardPipelineServices();
    const auto solve = services.solve;
    services.solve = [&](std::shared_ptr<const ImagingSession> s, const GaSolveParams& p) {
      session = s;
      params = p;
      GaSolveParams one = p;
      one.generations = 1;
      return solve(std::move(s), one);
    };
    runPlan(FIXTURE, dir.path(), services);
    const SolveBins solved = solveBins(*session, params.scoringMask);
    session->prepare();
    decoder = std::make_shared<const ScheduleDecoder>(session, solved.views.planning, params.dwellScale.value_or(1.0));
    objectives.emplace(decoder, std::make_shared<const ScheduleScoring>(session, solved.views.scoring));
    bins = static_cast<std::int32_t>(solved.views.planning->size());
    genomes = testing::syntheticGenomes(32, static_cast<std::size_t>(bins), 13);
  }
};

const RealWeek& realWeek() {
  static const RealWeek w;
  return w;
}

void perBin(benchmark::State& state, std::int32_t bins) {
  state.counters["bins"] = bins;
  state.counters["time/bin"] = benchmark::Counter(static_cast<double>(state.iterations()) * bins,
                                                  benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_RealWeekSimulate(benchmark::State& state) {
  const RealWeek& w = realWeek();
  for (const auto& g : w.genomes) w.decoder->simulate(g);  // warm-up: this thread's buffers
  std::size_t g = 0;
  for (auto _ : state) benchmark::DoNotOptimize(w.decoder->simulate(w.genomes[g++ % w.genomes.size()]).data());
  perBin(state, w.bins);
}
BENCHMARK(BM_RealWeekSimulate)->Unit(benchmark::kMicrosecond);

void BM_RealWeekEvaluate(benchmark::State& state) {
  const RealWeek& w = realWeek();
  for (const auto& g : w.genomes) w.objectives->evaluate(g);
  std::size_t g = 0;
  for (auto _ : state) {
    const Objectives o = w.objectives->evaluate(w.genomes[g++ % w.genomes.size()]);
    benchmark::DoNotOptimize(o.quality);
  }
  perBin(state, w.bins);
}
BENCHMARK(BM_RealWeekEvaluate)->Unit(benchmark::kMicrosecond);

void BM_RealWeekPlan(benchmark::State& state) {
  const testing::TempDir dir;
  const std::filesystem::path config =
      weekVariant(dir.path(), static_cast<int>(state.range(0)), state.range(1) != 0);
  const pipeline::PipelineServices services = pipeline::standardPipelineServices();
  for (auto _ : state) runPlan(config, dir.path(), services);
}
BENCHMARK(BM_RealWeekPlan)
    ->Args({7, 1})
    ->Args({1, 1})
    ->Args({3, 0})
    ->Args({7, 0})
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);

}  // namespace
