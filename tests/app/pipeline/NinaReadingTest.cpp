#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "export/ExportTesting.h"
#include "export/NinaSequenceExporter.h"
#include "geneloom/dicewell/MersenneTwisterFast.h"
#include "optimizer/GeneticScheduler.h"
#include "optimizer/TimeBins.h"
#include "optimizer/manual/ManualPlanCompiler.h"
#include "optimizer/plan/PlanStrategyRegistry.h"
#include "testing/AltitudeCrossing.h"
#include "testing/NinaRun.h"
#include "testing/SimulationFixtures.h"

// The plans read as NINA runs them (testing/NinaRun.h), under both of NINA's altitude
// rules: first that the reading sees each way a plan file loses frames, then that the
// plans of the synthetic week, every planner's, lose none.
namespace vesperline::pipeline {
namespace {

using exporter::testing::block;
using exporter::testing::imaging;
using exporter::testing::other;
using exporter::testing::plan;
using exporter::testing::target;
using json::Value;
using testing::AltitudeRule;
using testing::NinaRunReport;

const std::vector<FilterDefinition>& registry() {
  static const std::vector<FilterDefinition> filters = {{"L", FilterRole::LUMINANCE, std::nullopt},
                                                        {"Ha", FilterRole::NARROWBAND, std::nullopt},
                                                        {"OIII", FilterRole::NARROWBAND, std::nullopt},
                                                        {"SII", FilterRole::NARROWBAND, std::nullopt}};
  return filters;
}

Value exportNight(const Schedule& schedule, const ImagingSession& session, std::int32_t night = 0) {
  return exporter::buildNinaSequence(schedule, session, night, session.targets(), registry(), std::nullopt, {},
                                     CameraControls::ALL);
}

NinaRunReport read(const Value& plan, const ImagingSession& session, AltitudeRule rule, std::int64_t startedAt) {
  return testing::runAsNina(plan, session.location(), zoneId(session.location()), rule, startedAt,
                            testing::rigOf(session.criteria()));
}

std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& line : lines) out += line + "\n";
  return out;
}

std::int64_t crossing(const Target& t, const Location& site, std::int64_t from, double altitudeDeg) {
  return testing::altitudeCrossing(t.dso.raDeg, t.dso.decDeg, site, from, altitudeDeg);
}

// The plan without its root's waits: NINA then reaches each container when the one
// before it ends.
Value withoutRootWaits(Value plan) {
  std::erase_if(plan.find("Items")->find("$values")->items(),
                [](const Value& item) { return item.find("Hours") != nullptr; });
  return plan;
}

TEST(NinaReading, SeesTheFramesAPlanFileLoses) {
  // 2025-03-01T18:30:00Z, a nine-hour night at 48.1 N; every container guards 30 degrees.
  constexpr std::int64_t T0 = 1740853800;
  const TargetRef high = target("High", 85.0, 60.0);
  const TargetRef rising = target("Rising", 195.0, 10.0);
  const TargetRef setting = target("Setting", 60.0, 10.0);
  const TargetRef polar = target("Polar", 40.0, 85.0);
  const BlockRef lh = block(high, plan("L"));
  const BlockRef lr = block(rising, plan("L"));
  const BlockRef ls = block(setting, plan("L"));
  const BlockRef lp = block(polar, plan("L"));
  const ImagingSession s = exporter::testing::session({high, rising, setting, polar}, {{T0, T0 + 32400}});
  const std::int64_t rises = crossing(*rising, s.location(), T0, 30.0);
  const std::int64_t sets = crossing(*setting, s.location(), T0, 28.0);
  // High, then the idle stretch until Rising reaches its floor and is slewed to.
  const Schedule idle{{other(SlotType::SLEW, high, rises - 3600, 300), imaging(high, lh, rises - 3300, 6),
                       other(SlotType::SLEW, rising, rises, 300), imaging(rising, lr, rises + 300, 3)}};
  // Setting's last frame starts 150 s before it sinks 2 degrees under its floor (the
  // altitude condition stands 0.75 degree under it).
  const Schedule sinking{{other(SlotType::SLEW, setting, sets - 1650, 300), imaging(setting, ls, sets - 1350, 5)}};
  // 2025-10-25T18:00:00Z: Berlin's clocks go back at 01:00 UTC; Polar's run ends at 01:30 UTC.
  constexpr std::int64_t BACK = 1761415200;
  const ImagingSession back = exporter::testing::session({polar}, {{BACK, BACK + 36000}});
  const Schedule repeated{{other(SlotType::SLEW, polar, BACK + 21600, 300), imaging(polar, lp, BACK + 21900, 17)}};

  struct Row {
    const char* name;
    Value plan;
    const ImagingSession& session;
    std::int64_t startedAt;
    const char* risingRuns;  // a problem the reading must report under each rule, "" for none
    const char* endsUnder;
  };
  const std::vector<Row> rows = {
      {"the waits keep NINA from reaching Rising early", exportNight(idle, s), s, T0, "", ""},
      {"without them NINA slews to Rising under its floor, or an older one ends it",
       withoutRootWaits(exportNight(idle, s)), s, T0, "Rising: slews at", "Rising: reached at"},
      {"a frame that sinks under the altitude condition is cut", exportNight(sinking, s), s, T0,
       "Setting: a frame cut at",
       "Setting: a frame cut at"},
      {"a container ending in the repeated hour ends an hour early", exportNight(repeated, back), back, BACK,
       "Polar: 5 of its 17 frames taken", "Polar: 5 of its 17 frames taken"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    for (const auto& [rule, expected] : {std::pair{AltitudeRule::RISING_RUNS, row.risingRuns},
                                         std::pair{AltitudeRule::ENDS_UNDER, row.endsUnder}}) {
      const NinaRunReport report = read(row.plan, row.session, rule, row.startedAt);
      if (std::string(expected).empty()) {
        EXPECT_TRUE(report.problems.empty()) << joined(report.problems);
        EXPECT_EQ(report.takenFrames, report.plannedFrames);
      } else {
        EXPECT_NE(joined(report.problems).find(expected), std::string::npos)
            << "expected " << expected << ", got:\n" << joined(report.problems);
      }
    }
  }
}

// Every night of the synthetic week as each planner plans it: the rule strategies, gene-
// driven simulations and a seeded genetic solve.
TEST(NinaReading, EveryPlanOfTheSyntheticWeekRunsAsPlanned) {
  const std::shared_ptr<const ImagingSession> session = testing::syntheticSession();
  const optimizer::BinList bins = optimizer::precompute(*session);
  std::vector<std::pair<std::string, Schedule>> schedules;
  const optimizer::PlanGenerationContext ctx = optimizer::PlanGenerationContext::of(*session, bins);
  for (const optimizer::PlanStrategy* strategy : optimizer::PlanStrategyRegistry::all()) {
    schedules.emplace_back(strategy->id(),
                           optimizer::ManualPlanCompiler::compile(strategy->generate(ctx), *session, bins).schedule);
  }
  const auto context = optimizer::RunContext::of(*session, bins);
  optimizer::LockRunner runner(context);
  for (const auto& genes : testing::syntheticGenomes(3, static_cast<std::size_t>(context->binCount()), 11)) {
    runner.reset();
    testing::GenePolicy policy(runner, genes);
    optimizer::PolicyDriver::simulate(runner, policy);
    schedules.emplace_back("genome " + std::to_string(schedules.size()), runner.build());
  }
  dicewell::MersenneTwisterFast master(42);
  optimizer::GaSolveParams params;
  params.generations = 10;
  params.populationSize = 20;
  params.rng = &master;
  const optimizer::GaSolveResult solved = optimizer::GeneticScheduler(session, 4).solve(params);
  schedules.emplace_back("the genetic solve", solved.paretoFront.front().schedule);

  std::int32_t planned = 0;
  for (const auto& [label, schedule] : schedules) {
    for (std::int32_t n = 0; n < static_cast<std::int32_t>(session->twilightRanges().size()); ++n) {
      SCOPED_TRACE(label + ", night " + std::to_string(n));
      const Value plan = exportNight(schedule, *session, n);
      const std::int64_t startedAt = context->nights()[static_cast<std::size_t>(n)].first - 3600;
      for (AltitudeRule rule : {AltitudeRule::RISING_RUNS, AltitudeRule::ENDS_UNDER}) {
        const NinaRunReport report = read(plan, *session, rule, startedAt);
        EXPECT_TRUE(report.problems.empty()) << joined(report.problems);
        EXPECT_EQ(report.takenFrames, report.plannedFrames);
        if (rule == AltitudeRule::ENDS_UNDER) planned += report.plannedFrames;
      }
    }
  }
  EXPECT_GT(planned, 0);
}

}  // namespace
}  // namespace vesperline::pipeline
