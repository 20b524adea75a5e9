// The planners' outputs on the synthetic week, reduced to one number each. A change of
// any of these numbers is a change of what the planners produce: a refactoring must
// leave them as they are; a deliberate change of behaviour updates them in the same
// commit and says why.

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <string>
#include <vector>

#include "geneloom/dicewell/MersenneTwisterFast.h"
#include "optimizer/plan/PlanStrategyRegistry.h"
#include "optimizer/GeneticScheduler.h"
#include "optimizer/TimeBins.h"
#include "optimizer/plan/PlanStrategy.h"
#include "testing/SimulationFixtures.h"

namespace vesperline::optimizer {
namespace {

// FNV-1a over everything the fingerprint is fed.
class Fingerprint {
 public:
  void add(std::uint64_t v) {
    for (int i = 0; i < 8; ++i) byte(static_cast<unsigned char>(v >> (8 * i)));
  }
  void add(double v) { add(std::bit_cast<std::uint64_t>(v)); }
  void add(const std::string& s) {
    add(static_cast<std::uint64_t>(s.size()));
    for (char c : s) byte(static_cast<unsigned char>(c));
  }
  template <class T>
  void add(const std::optional<T>& v) {
    add(static_cast<std::uint64_t>(v.has_value()));
    if (v) add(*v);
  }
  void add(std::int32_t v) { add(static_cast<std::uint64_t>(static_cast<std::int64_t>(v))); }
  void add(std::int64_t v) { add(static_cast<std::uint64_t>(v)); }
  void add(bool v) { add(static_cast<std::uint64_t>(v)); }
  std::uint64_t value() const { return h_; }

 private:
  void byte(unsigned char c) {
    h_ ^= c;
    h_ *= 1099511628211ull;
  }
  std::uint64_t h_ = 14695981039346656037ull;
};

void addSchedule(Fingerprint& f, const Schedule& s) {
  f.add(static_cast<std::uint64_t>(s.slots.size()));
  for (const ScheduleSlot& x : s.slots) {
    f.add(static_cast<std::uint64_t>(x.type));
    f.add(x.target ? x.target->targetId : std::string("-"));
    f.add(x.block ? x.block->index : std::int32_t{-1});
    f.add(x.startEpochSec);
    f.add(x.durationSeconds);
    f.add(x.numSubframes);
    f.add(x.expectedSubframes);
    f.add(x.altitudeDeg);
    f.add(x.airmass);
    f.add(x.seeingForecast);
    f.add(x.transparencyForecast);
    f.add(x.cloudCoverPct);
    f.add(x.skyDarkness);
    f.add(x.isAstronomicallyDark);
    f.add(x.moonAltDeg);
    f.add(x.moonIllumination);
  }
  f.add(s.fitnessScore);
  f.add(static_cast<std::uint64_t>(s.fitnessObjectives ? s.fitnessObjectives->size() : 0));
  if (s.fitnessObjectives) {
    for (double d : *s.fitnessObjectives) f.add(d);
  }
}

struct Week {
  std::shared_ptr<const ImagingSession> session = testing::syntheticSession();
  BinList bins = precompute(*session);
};

const Week& week() {
  static const Week w;
  return w;
}

TEST(PlannerFingerprint, EveryRuleStrategyPlansTheSyntheticWeekAsBefore) {
  const Week& w = week();
  const PlanGenerationContext ctx = PlanGenerationContext::of(*w.session, w.bins);
  std::vector<std::pair<std::string, std::uint64_t>> got;
  for (const PlanStrategy* s : PlanStrategyRegistry::all()) {
    Fingerprint f;
    f.add(s->generate(ctx).text());
    got.emplace_back(s->id(), f.value());
  }
  const std::vector<std::pair<std::string, std::uint64_t>> expected = {
      {"greedy-priority", 9213541783335166868u}, {"proportional", 7726672150839623731u}, {"dispatch", 1816299977970514747u}};
  EXPECT_EQ(got, expected);
}

TEST(PlannerFingerprint, GeneDrivenSimulationsOfTheSyntheticWeekAsBefore) {
  const Week& w = week();
  const auto context = RunContext::of(*w.session, w.bins);
  const auto genomes = testing::syntheticGenomes(6, static_cast<std::size_t>(context->binCount()), 11);
  LockRunner runner(context);
  Fingerprint f;
  for (const auto& g : genomes) {
    runner.reset();
    testing::GenePolicy policy(runner, g);
    PolicyDriver::simulate(runner, policy);
    addSchedule(f, runner.build());
  }
  EXPECT_EQ(f.value(), 1612202094654370550u);
}

TEST(PlannerFingerprint, SeededGeneticSolveOfTheSyntheticWeekAsBefore) {
  const Week& w = week();
  dicewell::MersenneTwisterFast master(42);
  GaSolveParams params;
  params.generations = 20;
  params.populationSize = 40;
  params.dwellScale = 0.5;
  params.rng = &master;
  const GaSolveResult r = GeneticScheduler(w.session, 4).solve(params);
  Fingerprint f;
  f.add(static_cast<std::uint64_t>(r.paretoFront.size()));
  for (const ParetoEntry& e : r.paretoFront) {
    f.add(e.utilization);
    f.add(e.quality);
    f.add(e.crowdingDistance);
    addSchedule(f, e.schedule);
  }
  for (const auto* stats : {&r.utilizationStats, &r.qualityStats}) {
    f.add(static_cast<std::uint64_t>(stats->size()));
    for (const auto& p : *stats) {
      f.add(p.generation);
      f.add(p.best);
      f.add(p.worst);
      f.add(p.mean);
      f.add(p.stdDev);
    }
  }
  f.add(static_cast<std::uint64_t>(r.generationsCompleted));
  EXPECT_EQ(f.value(), 5379110285036994688u);
}

}  // namespace
}  // namespace vesperline::optimizer
