#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "astronomy/AltAzCalculator.h"
#include "astronomy/Constants.h"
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

std::optional<std::string> repeatedHourNoteOf(const Value& plan, const ImagingSession& session) {
  return exporter::repeatedHourNote(plan, zoneId(session.location()));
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
  // 2025-10-25T18:00:00Z: Berlin's clocks go back at 01:00 UTC; Polar's run, from 00:05 UTC,
  // ends at 01:30 UTC, in the repeated hour's second pass.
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
      {"a run across the change that ends in the repeated hour, cut at the change, loses the frame across it "
       "and one the steps push past its end",
       exportNight(repeated, back), back, nightOf(back, 0, BACK), "Polar: 15 of its 17 frames taken",
       "Polar: 15 of its 17 frames taken"},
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

// A night whose clocks change at a site.
struct ChangingNight {
  const char* name;
  Location site;
  text::LocalDate date;
};

// A target at the site that stands at its lower culmination at `at`, high over the pole:
// above 20 degrees all night, no meridian to flip at.
TargetRef polarAt(const char* name, const Location& site, std::int64_t at) {
  const double lst = AltAzCalculator::signedHourAngleDeg(0.0, site, at);
  return target(name, std::fmod(lst + 180.0 + 360.0, 360.0), site.latitudeDeg > 0 ? 85.0 : -85.0);
}

// A target on the equator that rises through 20 degrees at about `at`, and stands some ten
// degrees lower an hour before: reached an hour early, it stands under its floor.
TargetRef risingAt(const char* name, const Location& site, std::int64_t at) {
  const double lst = AltAzCalculator::signedHourAngleDeg(0.0, site, at);
  const double h0 = std::acos(std::sin(20.0 * PI / 180.0) / std::cos(site.latitudeDeg * PI / 180.0)) * 180.0 / PI;
  return target(name, std::fmod(lst + h0 + 360.0, 360.0), 0.0);
}

// The night the clocks go back and the night they go forward in four zones: at 02:00
// (Denver), at 03:00 back and 02:00 forward (Berlin), at midnight (Santiago) and by thirty
// minutes (Lord Howe). Each night four times, each a run across the change or before it
// and a target rising through its floor after it: the run ends in the repeated hour's second
// pass (or half an hour after the change, going forward) and the target follows it back to
// back; the run ends 65 s after the repeated hour, less than a frame, and the target follows
// it; the run ends half an hour before the change, and the target's slew waits in the second
// pass; the run ends ten minutes before the change and hands over ten minutes into the
// second pass, its hand-over's clock time met on the first pass before the run's end. NINA started at 15:00 takes every planned frame under both altitude rules, but those
// of the run the diagnostics name, at most two frames: the frame across the change and one
// the steps across it push past the run's end; it takes none beyond a plan and none under
// the floor, and reaches no target under its altitude condition.
TEST(NinaReading, OnTheNightsTheClocksChangeNinaTakesEveryFrameButThoseTheDiagnosticsName) {
  const std::vector<ChangingNight> nights = {
      {"Denver, back at 02:00", exporter::testing::DENVER, {2026, 10, 31}},
      {"Denver, forward at 02:00", exporter::testing::DENVER, {2026, 3, 7}},
      {"Berlin, back at 03:00", {52.52, 13.40, 34.0, std::string("Europe/Berlin")}, {2026, 10, 24}},
      {"Berlin, forward at 02:00", {52.52, 13.40, 34.0, std::string("Europe/Berlin")}, {2026, 3, 28}},
      {"Santiago, back at midnight", {-33.45, -70.67, 570.0, std::string("America/Santiago")}, {2026, 4, 4}},
      {"Santiago, forward at midnight", {-33.45, -70.67, 570.0, std::string("America/Santiago")}, {2026, 9, 5}},
      {"Lord Howe, back by thirty minutes", {-31.55, 159.08, 10.0, std::string("Australia/Lord_Howe")}, {2026, 4, 4}},
      {"Lord Howe, forward by thirty minutes",
       {-31.55, 159.08, 10.0, std::string("Australia/Lord_Howe")},
       {2026, 10, 3}},
  };
  for (const ChangingNight& n : nights) {
    const TwilightRange range = NightCalculator::twilightRange(n.date, n.site, TwilightType::ASTRONOMICAL);
    const Zone zone = zoneId(n.site);
    const std::optional<std::int64_t> change = zone.lastOffsetChangeIn(range.first, range.last);
    ASSERT_TRUE(change) << n.name;
    const std::int64_t c = *change;
    const std::int64_t shift = zone.offsetSecondsAt(c - 1) - zone.offsetSecondsAt(c);
    const bool back = shift > 0;
    const std::int64_t span = back ? shift : -shift;  // repeated or skipped
    // The run's end, the next slew, and the frames of the run and of the target after it.
    struct Shape {
      const char* name;
      std::int64_t runEnds;
      std::int64_t nextSlew;
    };
    const std::vector<Shape> shapes = {
        {"a run that ends in the second pass, the rising target right after it", c + span / 2, c + span / 2},
        {"a run that ends 65 s after the repeated hour, the rising target right after it", c + span + 65,
         c + span + 65},
        {"a run that ends before the change, the rising target's slew in the second pass", c - 1800, c + span / 2},
        {"a run that ends ten minutes before the change, handing over ten minutes into the second pass", c - 600,
         c + 600},
    };
    for (const Shape& shape : shapes) {
      SCOPED_TRACE(std::string(n.name) + ": " + shape.name);
      const TargetRef a = polarAt("A", n.site, c);
      // B reaches its floor ten minutes before its slew, as a planner slews to a rising target.
      const TargetRef b = risingAt("B", n.site, shape.nextSlew - 600);
      const std::int64_t rises =
          testing::altitudeCrossing(b->dso.raDeg, b->dso.decDeg, n.site, shape.nextSlew - 7200, 20.0);
      ASSERT_GT(rises, shape.nextSlew - 900);
      ASSERT_LE(rises, shape.nextSlew - 300);
      // A's frames of 7 minutes do not divide the repeated span: one crosses the change.
      const BlockRef la = block(a, plan("L", 420));
      const BlockRef lb = block(b, plan("L"));
      const ImagingSession session =
          exporter::testing::sessionAt(n.site, {a, b}, {range}).with([](ImagingSession::Fields& f) {
            f.criteria.minAltitudeDeg = 20.0;
          });
      const Schedule schedule{{other(SlotType::SLEW, a, shape.runEnds - 18 * 420 - 300, 300),
                               imaging(a, la, shape.runEnds - 18 * 420, 18),
                               other(SlotType::SLEW, b, shape.nextSlew, 300), imaging(b, lb, shape.nextSlew + 300, 12)}};
      const Value plan = exportNight(schedule, session);
      const std::optional<std::string> note = repeatedHourNoteOf(plan, session);
      for (AltitudeRule rule : {AltitudeRule::RISING_RUNS, AltitudeRule::ENDS_UNDER}) {
        const NinaRunReport report = read(plan, session, rule, nightOf(session));
        EXPECT_EQ(report.plannedFrames, 30);
        EXPECT_EQ(report.beyondPlan, 0);
        EXPECT_EQ(report.underFloor, 0);
        EXPECT_GE(report.lowestOverGuardDeg.value_or(0.0), 0.0);
        std::vector<std::string> named;
        for (const testing::NinaTargetRun& run : report.targets) {
          if (run.takenFrames == run.plannedFrames) continue;
          EXPECT_TRUE(back) << run.name;
          EXPECT_EQ(run.name, "A");
          EXPECT_LE(run.plannedFrames - run.takenFrames, 2) << run.name;
          const std::string says = run.name + " takes " + std::to_string(run.takenFrames) + " of its " +
                                   std::to_string(run.plannedFrames) + " frames";
          EXPECT_NE(note.value_or("").find(says), std::string::npos) << says << " in " << note.value_or("(none)");
          named.push_back(run.name + ": ");
        }
        // What the reading sees otherwise than planned is the frames the diagnostics name.
        for (const std::string& problem : report.problems) {
          EXPECT_TRUE(std::any_of(named.begin(), named.end(), [&](const std::string& p) { return problem.starts_with(p); }))
              << problem;
        }
        if (!back) {
          EXPECT_EQ(note, std::nullopt);
        }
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
