#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "astronomy/AltAzCalculator.h"
#include "astronomy/NightCalculator.h"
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

// The night `n` of the session as NINA runs it: its date and start, NINA started at
// `startedAt` (none: the afternoon of the night's date).
testing::NinaNight nightOf(const ImagingSession& session, std::int32_t n = 0,
                           std::optional<std::int64_t> startedAt = std::nullopt) {
  std::vector<TwilightRange> nights = session.twilightRanges();
  std::stable_sort(nights.begin(), nights.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  const std::int64_t start = nights[static_cast<std::size_t>(n)].first;
  return testing::NinaNight{.date = NightCalculator::observingNightDate(start, session.location()),
                            .startEpochSec = start,
                            .startedAt = startedAt};
}

NinaRunReport read(const Value& plan, const ImagingSession& session, AltitudeRule rule,
                   const testing::NinaNight& night) {
  return testing::runAsNina(plan, session.location(), zoneId(session.location()), rule, night,
                            testing::rigOf(session.criteria()), testing::NinaFloor::of(session.criteria()));
}

std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& line : lines) out += line + "\n";
  return out;
}

// The plan without its root's waits: NINA then reaches each container when the one
// before it ends.
Value withoutRootWaits(Value plan) {
  std::erase_if(plan.find("Items")->find("$values")->items(),
                [](const Value& item) { return item.find("Hours") != nullptr; });
  return plan;
}

// The plan with each wait across a change of the clocks as one Wait for Time, as the plan
// file held it before: the steps before the instant's own wait left out.
Value asOneWait(Value plan) {
  std::vector<Value>& items = plan.find("Items")->find("$values")->items();
  std::vector<Value> kept;
  for (std::size_t i = 0; i < items.size(); ++i) {
    const bool span = items[i].find("Time") != nullptr;
    const bool beforeSpan = i + 1 < items.size() && items[i + 1].find("Time") != nullptr;
    if (!span && !beforeSpan) kept.push_back(std::move(items[i]));
  }
  items = std::move(kept);
  return plan;
}

// The plan with its flips written as dithers, as the plan file held them before.
Schedule flipsAsDithers(Schedule schedule) {
  for (ScheduleSlot& slot : schedule.slots) {
    if (slot.type == SlotType::MERIDIAN_FLIP) slot.type = SlotType::DITHER;
  }
  return schedule;
}

// The night of `date` at Denver, whose clocks change.
ImagingSession denverNight(const text::LocalDate& date, std::vector<TargetRef> targets) {
  using exporter::testing::DENVER;
  return exporter::testing::sessionAt(
      DENVER, std::move(targets), {NightCalculator::twilightRange(date, DENVER, TwilightType::ASTRONOMICAL)});
}

TEST(NinaReading, SeesTheFramesAPlanFileLoses) {
  // 2025-03-01T18:30:00Z, a nine-hour night at 48.1 N; every container guards 30 degrees
  // less NINA's margin.
  constexpr std::int64_t T0 = 1740853800;
  const TargetRef high = target("High", 85.0, 60.0);
  const TargetRef rising = target("Rising", 195.0, 10.0);
  const TargetRef setting = target("Setting", 60.0, 10.0);
  const TargetRef polar = target("Polar", 40.0, 85.0);
  const TargetRef crossing = target("Crossing", 100.0, 40.0);
  const BlockRef lh = block(high, plan("L"));
  const BlockRef lr = block(rising, plan("L"));
  const BlockRef ls = block(setting, plan("L"));
  const BlockRef lp = block(polar, plan("L"));
  const BlockRef lc = block(crossing, plan("L", 300, 1));
  const ImagingSession s = exporter::testing::session({high, rising, setting, polar, crossing}, {{T0, T0 + 32400}});
  const testing::NinaNight night = nightOf(s, 0, T0);
  const std::int64_t rises = testing::altitudeCrossing(rising->dso.raDeg, rising->dso.decDeg, s.location(), T0, 30.0);
  // High, then the idle stretch until Rising reaches its floor and is slewed to.
  const Schedule idle{{other(SlotType::SLEW, high, rises - 3600, 300), imaging(high, lh, rises - 3300, 6),
                       other(SlotType::SLEW, rising, rises, 300), imaging(rising, lr, rises + 300, 3)}};
  // Setting's last frame starts 150 s before it sinks 2 degrees under its floor.
  const std::int64_t sets = testing::altitudeCrossing(setting->dso.raDeg, setting->dso.decDeg, s.location(), T0, 28.0);
  const Schedule sinking{{other(SlotType::SLEW, setting, sets - 1650, 300), imaging(setting, ls, sets - 1350, 5)}};
  // Crossing dithers after every frame and flips 30 s before it culminates (a Dither in the
  // flip's place sees it cross the meridian, and NINA's trigger flips after it); its run is
  // packed to its end.
  const std::int64_t culminates =
      T0 - static_cast<std::int64_t>(AltAzCalculator::signedHourAngleDeg(crossing->dso.raDeg, s.location(), T0) /
                                     SIDEREAL_DEG_PER_SEC);
  const std::int64_t flip = culminates - 30;
  const Schedule flipped{{other(SlotType::SLEW, crossing, flip - 960, 300), imaging(crossing, lc, flip - 660, 1),
                          other(SlotType::DITHER, crossing, flip - 360, 60), imaging(crossing, lc, flip - 300, 1),
                          other(SlotType::MERIDIAN_FLIP, crossing, flip, 300), imaging(crossing, lc, flip + 300, 1),
                          other(SlotType::DITHER, crossing, flip + 600, 60), imaging(crossing, lc, flip + 660, 1)}};
  // 2025-10-25T18:00:00Z: Berlin's clocks go back at 01:00 UTC; Polar's run ends at 01:30 UTC.
  constexpr std::int64_t BACK = 1761415200;
  const ImagingSession back = exporter::testing::session({polar}, {{BACK, BACK + 36000}});
  const Schedule repeated{{other(SlotType::SLEW, polar, BACK + 21600, 300), imaging(polar, lp, BACK + 21900, 17)}};

  // Denver, 2026-03-07: A until 23:10 MST, then M 57's wait for its slew at 04:05 MDT,
  // 10:05 UTC, across the clocks going forward at 02:00 MST.
  const TargetRef a = target("A", 60.0, 70.0);
  const TargetRef m57 = target("M 57", 283.396, 33.029);
  const BlockRef la = block(a, plan("L"));
  const BlockRef lm = block(m57, plan("L"));
  const ImagingSession forward = denverNight({2026, 3, 7}, {a, m57});
  constexpr std::int64_t A_ENDS = 1772950200;  // 2026-03-08T06:10:00Z
  constexpr std::int64_t M57_SLEW = 1772964300;  // 2026-03-08T10:05:00Z
  const Schedule acrossForward{{other(SlotType::SLEW, a, A_ENDS - 11100, 300), imaging(a, la, A_ENDS - 10800, 36),
                                other(SlotType::SLEW, m57, M57_SLEW, 300), imaging(m57, lm, M57_SLEW + 300, 21)}};
  // Denver, 2026-10-31: B until 23:10 MDT, then the wait for Riser's slew as it reaches
  // its floor at about 04:00 MST, across the clocks going back at 02:00 MDT.
  const TargetRef b = target("B", 300.0, 70.0);
  const TargetRef riser = target("Riser", 165.0, 10.0);
  const BlockRef lb = block(b, plan("L"));
  const BlockRef lri = block(riser, plan("L"));
  const ImagingSession backward = denverNight({2026, 10, 31}, {b, riser});
  constexpr std::int64_t B_ENDS = 1793509800;  // 2026-11-01T05:10:00Z
  const std::int64_t riserSlew =
      testing::altitudeCrossing(riser->dso.raDeg, riser->dso.decDeg, backward.location(), B_ENDS, 30.0);
  const Schedule acrossBack{{other(SlotType::SLEW, b, B_ENDS - 11100, 300), imaging(b, lb, B_ENDS - 10800, 36),
                             other(SlotType::SLEW, riser, riserSlew, 300), imaging(riser, lri, riserSlew + 300, 14)}};
  // Periodic autofocus every hour, 2 minutes each: X's run ends as one falls due, and the
  // plan books it there, before Y's slew; Y's run is packed to its end.
  const ImagingSession focusing = s.with([](ImagingSession::Fields& f) {
    f.criteria.autofocusPeriodicEnabled = true;
    f.criteria.autofocusIntervalHours = 1.0;
    f.criteria.autofocusMinutes = 2.0;
  });
  const Schedule focusBetween{{other(SlotType::SLEW, polar, T0, 300), imaging(polar, lp, T0 + 300, 11),
                               other(SlotType::AUTOFOCUS, polar, T0 + 3600, 120),
                               other(SlotType::SLEW, high, T0 + 3720, 300), imaging(high, lh, T0 + 4020, 4)}};
  testing::NinaNight focusWhereBooked = night;
  focusWhereBooked.autofocusAt = {T0 + 3600};
  testing::NinaNight focusFromStart = night;
  focusFromStart.startedAt = T0 - 10800;
  focusFromStart.autofocusFrom = T0 - 10800;

  // 05:00 MST on the night's date, before that morning's sunrise.
  constexpr std::int64_t BEFORE_ROLLOVER = 1772884800;  // 2026-03-07T12:00:00Z

  struct Row {
    const char* name;
    Value plan;
    const ImagingSession& session;
    testing::NinaNight night;
    const char* risingRuns;  // a problem the reading must report under each rule, "" for none
    const char* endsUnder;
  };
  const std::vector<Row> rows = {
      {"the waits keep NINA from reaching Rising early", exportNight(idle, s), s, night, "", ""},
      {"without them NINA slews to Rising under its floor, or an older one ends it",
       withoutRootWaits(exportNight(idle, s)), s, night, "Rising: slews at", "Rising: reached at"},
      {"a frame that sinks under the altitude condition is cut", exportNight(sinking, s), s, night,
       "Setting: a frame cut at", "Setting: a frame cut at"},
      {"a container ending in the repeated hour ends an hour early", exportNight(repeated, back), back,
       nightOf(back, 0, BACK), "Polar: 5 of its 17 frames taken", "Polar: 5 of its 17 frames taken"},
      {"a flip without a dither after it takes every frame of a run packed to its end", exportNight(flipped, s), s,
       night, "", ""},
      {"a flip with one loses the run's last frame", exportNight(flipsAsDithers(flipped), s), s, night,
       "Crossing: 3 of its 4 frames taken", "Crossing: 3 of its 4 frames taken"},
      {"a wait across the clocks going forward, in steps, ends at its instant", exportNight(acrossForward, forward),
       forward, nightOf(forward), "", ""},
      {"as one Wait for Time it ends an hour late", asOneWait(exportNight(acrossForward, forward)), forward,
       nightOf(forward), "M 57: 9 of its 21 frames taken", "M 57: 9 of its 21 frames taken"},
      {"a wait across the clocks going back, in steps, ends at its instant", exportNight(acrossBack, backward),
       backward, nightOf(backward), "", ""},
      {"as one Wait for Time it ends an hour early, under Riser's floor", asOneWait(exportNight(acrossBack, backward)),
       backward, nightOf(backward), "Riser: slews at", "Riser: 0 of its 14 frames taken"},
      {"an autofocus run where the plan books it costs no frame", exportNight(focusBetween, focusing), focusing,
       focusWhereBooked, "", ""},
      {"NINA's trigger runs the one booked after a run's last frame before the next run's first frame",
       exportNight(focusBetween, focusing), focusing, night, "High: 3 of its 4 frames taken",
       "High: 3 of its 4 frames taken"},
      {"a trigger counting from NINA's start runs one more before the night's first frame",
       exportNight(focusBetween, focusing), focusing, focusFromStart, "Polar: 10 of its 11 frames taken",
       "Polar: 10 of its 11 frames taken"},
      {"started before the night date's sunrise, NINA takes the evening's times for yesterday's",
       exportNight(acrossForward, forward), forward, nightOf(forward, 0, BEFORE_ROLLOVER),
       "A: 0 of its 36 frames taken", "A: 0 of its 36 frames taken"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    for (const auto& [rule, expected] : {std::pair{AltitudeRule::RISING_RUNS, row.risingRuns},
                                         std::pair{AltitudeRule::ENDS_UNDER, row.endsUnder}}) {
      const NinaRunReport report = read(row.plan, row.session, rule, row.night);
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

// The instants at which the schedule books an autofocus on the night that starts at
// `night.startEpochSec` (the next night starts a day later).
std::vector<std::int64_t> autofocusOf(const Schedule& schedule, const testing::NinaNight& night) {
  std::vector<std::int64_t> at;
  for (const ScheduleSlot& s : schedule.slots) {
    if (s.type == SlotType::AUTOFOCUS && night.startEpochSec <= s.startEpochSec &&
        s.startEpochSec < night.startEpochSec + 86400) {
      at.push_back(s.startEpochSec);
    }
  }
  std::sort(at.begin(), at.end());
  return at;
}

// Every night of the synthetic week as each planner plans it: the rule strategies, gene-
// driven simulations and a seeded genetic solve. The periodic autofocus runs where the
// plan books it: NINA's own trigger runs one that the plan books after a run's last frame
// only before the next run's first frame (see SeesTheFramesAPlanFileLoses), which costs 4
// runs of 3 of these 49 plans a frame.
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
      for (AltitudeRule rule : {AltitudeRule::RISING_RUNS, AltitudeRule::ENDS_UNDER}) {
        testing::NinaNight night = nightOf(*session, n);
        night.autofocusAt = autofocusOf(schedule, night);
        const NinaRunReport report = read(plan, *session, rule, night);
        EXPECT_TRUE(report.problems.empty()) << joined(report.problems);
        EXPECT_EQ(report.takenFrames, report.plannedFrames);
        // No frame stands under its altitude condition by NINA's own altitude.
        EXPECT_GE(report.lowestOverGuardDeg.value_or(0.0), 0.0);
        if (rule == AltitudeRule::ENDS_UNDER) planned += report.plannedFrames;
      }
    }
  }
  EXPECT_GT(planned, 0);
}

}  // namespace
}  // namespace vesperline::pipeline
