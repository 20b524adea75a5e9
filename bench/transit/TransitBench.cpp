/*
 * Times the transit prediction for one fixed night and site over 5000 generated planets. The list
 * is drawn once from a fixed-seed generator before timing starts, so runs are comparable and only
 * the prediction is measured. The candidate count of the last iteration is reported as a counter.
 */
#include <benchmark/benchmark.h>

#include <cstdint>
#include <sstream>
#include <vector>

#include "transit/TransitPredictor.h"

// One night's prediction over a catalogue-sized list of synthetic planets, on one thread
// as the command runs it. The goal is well under 2 s in a Release build.
namespace vesperline::transit {
namespace {

std::vector<SourcedElements> syntheticPlanets(int count) {
  std::vector<SourcedElements> out;
  out.reserve(static_cast<std::size_t>(count));
  std::uint64_t state = 12345;
  const auto next = [&state] {
    // Unsigned overflow wraps modulo 2^64, which this recurrence relies on.
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    // Keeps the top 53 bits and divides by 2^53, so the result is in [0, 1) and exact in a double.
    return static_cast<double>(state >> 11) / 9007199254740992.0;
  };
  for (int i = 0; i < count; ++i) {
    SourcedElements s;
    s.elements.planetName = "Synthetic-" + std::to_string(i) + " b";
    // Each planet takes eight draws in this order; adding or moving one changes the values that
    // follow.
    s.elements.raDeg = 360.0 * next();
    s.elements.decDeg = -60.0 + 150.0 * next();
    s.elements.t0BjdTdb = 2459000.0 + 10.0 * next();
    s.elements.t0UncDays = 0.001 * next();
    s.elements.periodDays = 0.5 + 9.5 * next();
    s.elements.periodUncDays = 1e-6 * next();
    s.elements.durationHours = 1.0 + 4.0 * next();
    s.elements.depthMmag = 1.0 + 20.0 * next();
    s.source = "NASA Exoplanet Archive";
    s.fetchedAtUtc = "2025-03-01T00:00:00Z";
    out.push_back(std::move(s));
  }
  return out;
}

void BM_PredictNight5000(benchmark::State& state) {
  const auto planets = syntheticPlanets(5000);
  const Location site{52.0, 0.0, 0.0, std::string("UTC")};
  const OptimizationCriteria criteria;
  std::size_t candidates = 0;
  for (auto _ : state) {
    // A fresh stream per iteration, so messages do not pile up across iterations.
    std::ostringstream err;
    const TransitNight night = TransitPredictor::predict(planets, text::LocalDate{2025, 3, 13}, site, criteria, 2.0,
                                                         1741824000, 1800, TransitFilters{}, err);
    candidates = night.candidates.size();
    benchmark::DoNotOptimize(candidates);
  }
  state.counters["candidates"] = static_cast<double>(candidates);
}
BENCHMARK(BM_PredictNight5000)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace vesperline::transit
