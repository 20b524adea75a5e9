// The planners' outputs on the synthetic week, reduced to one number each. A change of
// any of these numbers is a change of what the planners produce: a refactoring must
// leave them as they are; a deliberate change of behaviour updates them in the same
// commit and says why. Beside each number the number of each schedule it covers is kept
// too, so that a failure prints the first schedule that differs, in full.

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <iomanip>
#include <sstream>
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

// A slot with every field the fingerprint takes, doubles in full.
std::string slotLine(const ScheduleSlot& x) {
  static constexpr const char* TYPES[] = {"IMAGING", "SLEW", "MERIDIAN_FLIP", "DITHER", "AUTOFOCUS", "RESERVED",
                                          "RECENTER"};
  std::ostringstream o;
  o << std::setprecision(17);
  const auto optional = [&o](const char* name, const auto& v) {
    o << ' ' << name << ' ';
    if (v) {
      o << *v;
    } else {
      o << '-';
    }
  };
  o << TYPES[static_cast<std::size_t>(x.type)] << ' ';
  o << (x.target ? x.target->targetId.value_or("(no id)") : std::string("-"));
  o << " block " << (x.block ? x.block->index : -1) << " @" << x.startEpochSec << '+' << x.durationSeconds;
  o << " frames " << x.numSubframes << '/' << x.expectedSubframes << " alt " << x.altitudeDeg << " airmass "
    << x.airmass;
  optional("seeing", x.seeingForecast);
  optional("transparency", x.transparencyForecast);
  optional("cloud", x.cloudCoverPct);
  o << " darkness " << x.skyDarkness << (x.isAstronomicallyDark ? " dark" : " not dark");
  optional("moon alt", x.moonAltDeg);
  optional("illumination", x.moonIllumination);
  return o.str();
}

std::string scheduleText(const Schedule& s) {
  std::ostringstream o;
  o << std::setprecision(17) << s.slots.size() << " slots, fitness " << s.fitnessScore << ", objectives";
  if (s.fitnessObjectives) {
    for (double d : *s.fitnessObjectives) o << ' ' << d;
  } else {
    o << " none";
  }
  for (const ScheduleSlot& x : s.slots) o << "\n  " << slotLine(x);
  return o.str();
}

// One part of what a fingerprint covers (a schedule, or a plan), as text and as its own
// fingerprint.
struct Part {
  std::string label;
  std::string text;
  std::uint64_t value;
};

// What a failing fingerprint prints: the first part whose own number is not the one
// recorded, in full; or, every part being as recorded, that the difference lies in what
// the whole adds besides them.
std::string firstDifference(const std::vector<Part>& got, const std::vector<std::uint64_t>& before,
                            const std::string& besides) {
  for (std::size_t i = 0; i < got.size(); ++i) {
    if (i >= before.size()) return "\n" + got[i].label + " is new (" + std::to_string(got.size()) + " parts, " +
                                   std::to_string(before.size()) + " before):\n" + got[i].text;
    if (got[i].value != before[i]) {
      return "\nthe first part that differs is " + got[i].label + " (" + std::to_string(got[i].value) + ", " +
             std::to_string(before[i]) + " before); it now reads:\n" + got[i].text;
    }
  }
  if (got.size() < before.size()) {
    return "\n" + std::to_string(before.size() - got.size()) + " parts of " + std::to_string(before.size()) +
           " are gone";
  }
  return "\nevery part is as before; the difference lies in " + besides;
}

// A plan's text with each block on a line of its own.
std::string blockPerLine(std::string text) {
  const std::string between = "), ManualBlock(";
  for (std::size_t at = text.find(between); at != std::string::npos; at = text.find(between, at)) {
    text.replace(at, between.size(), "),\n  ManualBlock(");
  }
  return text;
}

Part schedulePart(std::string label, const Schedule& s) {
  Fingerprint f;
  addSchedule(f, s);
  return Part{std::move(label), scheduleText(s), f.value()};
}

struct Week {
  std::shared_ptr<const ImagingSession> session = testing::syntheticSession();
  BinList bins = precompute(*session);
};

const Week& week() {
  static const Week w;
  return w;
}

// Each gene-driven schedule's own number, and each front entry's (its figures and schedule),
// in order: only for the failure message, which names the first that moved.
const std::vector<std::uint64_t> GENOME_SCHEDULES = {
    17023589198980610127u, 11715627554025902683u, 10123456727922394302u, 15281494896645404744u, 16775504805868581992u,
    16691260567472141424u};
const std::vector<std::uint64_t> FRONT_ENTRIES = {
    7768929644566408205u,  12367193828204207355u, 15610160001051342736u, 8224257391735074912u,
    18292268397692355701u, 10844962141218769786u, 360297483818704510u,   2242397149912761844u,
    4609228666573226109u,  16592021694290861961u, 6131480709828273939u};

TEST(PlannerFingerprint, EveryRuleStrategyPlansTheSyntheticWeekAsBefore) {
  const Week& w = week();
  const PlanGenerationContext ctx = PlanGenerationContext::of(*w.session, w.bins);
  std::vector<std::pair<std::string, std::uint64_t>> got;
  std::vector<Part> parts;
  for (const PlanStrategy* s : PlanStrategyRegistry::all()) {
    Fingerprint f;
    const std::string text = s->generate(ctx).text();
    f.add(text);
    got.emplace_back(s->id(), f.value());
    parts.push_back(Part{s->id(), blockPerLine(text), f.value()});
  }
  const std::vector<std::pair<std::string, std::uint64_t>> expected = {
      {"greedy-priority", 8434861547954615326u},
      {"proportional", 17541133177442599847u},
      {"dispatch", 8676590745017231932u}};
  std::vector<std::uint64_t> before;
  for (const auto& e : expected) before.push_back(e.second);
  EXPECT_EQ(got, expected) << firstDifference(parts, before, "the strategies' names");
}

TEST(PlannerFingerprint, GeneDrivenSimulationsOfTheSyntheticWeekAsBefore) {
  const Week& w = week();
  const auto context = RunContext::of(*w.session, w.bins);
  const auto genomes = testing::syntheticGenomes(6, static_cast<std::size_t>(context->binCount()), 11);
  LockRunner runner(context);
  Fingerprint f;
  std::vector<Part> parts;
  for (const auto& g : genomes) {
    runner.reset();
    testing::GenePolicy policy(runner, g);
    PolicyDriver::simulate(runner, policy);
    const Schedule schedule = runner.build();
    addSchedule(f, schedule);
    parts.push_back(schedulePart("the schedule of genome " + std::to_string(parts.size()), schedule));
  }
  EXPECT_EQ(f.value(), 1096012689670081273u) << firstDifference(parts, GENOME_SCHEDULES, "nothing else");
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
  std::vector<Part> parts;
  f.add(static_cast<std::uint64_t>(r.paretoFront.size()));
  for (const ParetoEntry& e : r.paretoFront) {
    f.add(e.utilization);
    f.add(e.quality);
    f.add(e.crowdingDistance);
    addSchedule(f, e.schedule);
    std::ostringstream figures;
    figures << std::setprecision(17) << "utilization " << e.utilization << ", quality " << e.quality
            << ", crowding distance " << e.crowdingDistance << "; ";
    Part part = schedulePart("front entry " + std::to_string(parts.size()), e.schedule);
    Fingerprint entry;
    entry.add(e.utilization);
    entry.add(e.quality);
    entry.add(e.crowdingDistance);
    entry.add(part.value);
    parts.push_back(Part{part.label, figures.str() + part.text, entry.value()});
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
  EXPECT_EQ(f.value(), 14022386102331544228u)
      << firstDifference(parts, FRONT_ENTRIES, "the generation statistics or the number of generations completed");
}

}  // namespace
}  // namespace vesperline::optimizer
