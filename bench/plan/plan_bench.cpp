// The rule-based planners against the genetic search on the synthetic 7-night,
// 30-target session: the time of one greedy, dispatch and proportional plan (simulate,
// decompile, compile), and a table of (utilization, quality) for the three plans and
// every point of the genetic front, all scored with the same scoring context. The search
// is seeded with the greedy and dispatch plans. Run by hand in Release:
// build/bench/bench/plan/bench_plan [--benchmark_filter=Table].

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "geneloom/dicewell/MersenneTwisterFast.h"
#include "optimizer/plan/PlanStrategyRegistry.h"
#include "optimizer/FilterAvailability.h"
#include "optimizer/GeneticScheduler.h"
#include "optimizer/TimeBins.h"
#include "optimizer/fit/ScheduleScoring.h"
#include "optimizer/manual/ManualPlanCompiler.h"
#include "optimizer/plan/PlanStrategy.h"
#include "support/text/NumberText.h"
#include "testing/SimulationFixtures.h"

namespace {

using namespace vesperline;
using namespace vesperline::optimizer;

// Members are initialized in declaration order: the views read the session, and the scoring reads
// both. Moving one above what it depends on would read an unbuilt member.
struct Prepared {
  std::shared_ptr<const ImagingSession> session = testing::syntheticSession();
  FilterAvailability::Views views = FilterAvailability::views(*session, precompute(*session));
  std::shared_ptr<const ScheduleScoring> scoring = std::make_shared<ScheduleScoring>(session, views.scoring);
};

// Built on the first call and then shared by the benchmarks here, so the plans and the genetic
// search work on the same session.
const Prepared& prepared() {
  static const Prepared p;
  return p;
}

// The plan of a strategy compiled back into a schedule, as the planning commands do.
Schedule planned(const PlanStrategy& strategy) {
  // Generation and compilation take the same planning view; the scoring view serves only to build
  // the scoring context.
  const Prepared& p = prepared();
  const PlanGenerationContext ctx = PlanGenerationContext::of(*p.session, p.views.planning);
  return ManualPlanCompiler::compile(strategy.generate(ctx), *p.session, p.views.planning).schedule;
}

void BM_RulePlan(benchmark::State& state) {
  // The argument is an index into the registry with no bounds check, so the range registered below
  // must stay within the number of strategies.
  const PlanStrategy& strategy = *PlanStrategyRegistry::all()[static_cast<std::size_t>(state.range(0))];
  state.SetLabel(strategy.id());
  // Builds the shared data before the timed loop; otherwise the first planned() call would add
  // that cost to the measurement.
  prepared();
  for (auto _ : state) benchmark::DoNotOptimize(planned(strategy));
}
BENCHMARK(BM_RulePlan)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

struct Point {
  std::string name;
  double u;
  double q;
};

// Weak dominance with the engine's tolerance.
bool covers(const Point& a, const Point& b) { return a.u >= b.u - 1e-10 && a.q >= b.q - 1e-10; }

// Scores the rule plans first, then solves, then compares the two sets in both directions with
// covers().
void BM_Table(benchmark::State& state) {
  const Prepared& p = prepared();
  for (auto _ : state) {
    std::vector<Point> rules;
    for (const PlanStrategy* strategy : PlanStrategyRegistry::all()) {
      const Schedule s = planned(*strategy);
      rules.push_back(Point{strategy->label(), p.scoring->utilization(s), p.scoring->quality(s)});
    }
    // Created inside the loop with a fixed seed, so each iteration starts from the same random
    // state. The params hold only a pointer to it, so it must outlive the solve.
    dicewell::MersenneTwisterFast master(42);
    GaSolveParams params;
    params.generations = static_cast<std::int32_t>(state.range(0));
    params.populationSize = 150;
    params.dwellScale = 0.5;
    params.seeds = {PlanSeedSource::GREEDY, PlanSeedSource::DISPATCH};
    params.rng = &master;
    const GaSolveResult r = GeneticScheduler(p.session, 16).solve(params);
    std::vector<Point> front;
    for (const ParetoEntry& e : r.paretoFront) front.push_back(Point{"GA", e.utilization, e.quality});
    // Highest utilization first; points of equal utilization keep the order the solver returned.
    std::stable_sort(front.begin(), front.end(), [](const Point& a, const Point& b) { return a.u > b.u; });

    std::printf("\n%-14s %-11s %-11s %s\n", "plan", "utilization", "quality", "note");
    std::size_t covered = 0;
    for (const Point& x : rules) {
      const bool isCovered = std::any_of(front.begin(), front.end(), [&](const Point& f) { return covers(f, x); });
      covered += isCovered ? 1 : 0;
      std::printf("%-14s %-11s %-11s %s\n", x.name.c_str(), text::formatFixed(x.u, 4).c_str(),
                  text::formatFixed(x.q, 4).c_str(), isCovered ? "covered by the GA front" : "NOT covered by the GA front");
    }
    std::size_t dominated = 0;
    for (std::size_t i = 0; i < front.size(); ++i) {
      std::string dominatedBy;
      for (const Point& x : rules) {
        // Dominance has to be strict: the rule covers the front point and is not covered back. A
        // rule at (0.80, 0.50) dominates a front point at (0.80, 0.45), but two points equal
        // within the tolerance cover each other and are skipped.
        if (!covers(x, front[i]) || covers(front[i], x)) continue;
        if (!dominatedBy.empty()) dominatedBy += ", ";
        dominatedBy += x.name;
      }
      // A front point counts once, however many rules dominate it.
      dominated += dominatedBy.empty() ? 0 : 1;
      const std::string name = "GA " + std::to_string(i + 1) + "/" + std::to_string(front.size());
      std::printf("%-14s %-11s %-11s %s\n", name.c_str(), text::formatFixed(front[i].u, 4).c_str(),
                  text::formatFixed(front[i].q, 4).c_str(),
                  dominatedBy.empty() ? "" : ("dominated by " + dominatedBy).c_str());
    }
    std::printf("rule-based points covered by the front: %zu of %zu; front points dominated by one: %zu\n", covered,
                rules.size(), dominated);
    // The population size and the seeds are literal text here, so a change to the params above
    // must be repeated in this line; the generation and bin counts come from the result.
    std::printf("(%d generations of 150, %d bins, seeds: greedy and dispatch)\n", r.generationsCompleted, r.binCount);
    state.counters["front"] = static_cast<double>(front.size());
  }
}
// The argument is the number of generations. One iteration is a whole solve that also prints the
// table, so the count is pinned to 1 to keep the library from repeating both.
BENCHMARK(BM_Table)->Arg(500)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace
