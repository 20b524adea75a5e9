/*
 * Builds small nights around one reserved comet visit and checks how each is exported: as a run of
 * its own among the night's lock runs, or left out with a stated reason. A night has three parts
 * that must describe the same window: a reservation, a session holding it and the layout for its
 * timeline, and a schedule with a slew and a reserved slot over it. The export functions take
 * these parts with the importer's flag and the filter list. What they return feeds the checks on
 * runs, phases and notes.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "export/NinaSequenceExporter.h"
#include "export/TransitExport.h"
#include "export/VisitExport.h"
#include "export/VisitTesting.h"
#include "model/ReservationTesting.h"
#include "testing/NinaStructure.h"

namespace vesperline::exporter {
namespace {

using ::testing::ElementsAre;
using ::testing::EndsWith;
namespace night = vesperline::testing::night;
using vesperline::exporter::testing::PassLayout;

const TargetRef& comet() {
  // Built on the first call and then shared, so each caller gets a reference to the same target
  // and the reference stays valid for the whole test run.
  static const TargetRef c = night::host("C2023 A3", "comet-1");
  return c;
}
const TargetRef& star() {
  static const TargetRef s = night::host("Star", "star-1", night::NOON_RA, 80.0);
  return s;
}

const std::vector<FilterDefinition>& registry() {
  // The visit asks for "ha" while the list says "Ha", and the visit is still exported, so filter
  // names match without regard to case. "OIII" is left out so that a visit can ask for a filter
  // the list lacks.
  static const std::vector<FilterDefinition> r = {{"L", FilterRole::LUMINANCE, std::nullopt},
                                                  {"Ha", FilterRole::NARROWBAND, std::nullopt}};
  return r;
}

// A visit to the comet 01:10–03:40 UTC (the next morning), cycling L×2, ha×3.
Reservation visit(const std::string& id = "visit-1", const std::string& second = "ha") {
  // Hours run on past midnight: 25:10 is 01:10 and 27:40 is 03:40 the next morning, a window of
  // 9000 seconds.
  Reservation r = night::reservation(id, "visit", comet(), night::at(25, 10), night::at(27, 40));
  // 2 + 3 frames make a cycle of 5, the modulus of the phase arithmetic further down.
  r.visitCycle = night::cycleOf({{"L", 2}, {second, 3}});
  return r;
}

ImagingSession sessionWith(std::vector<Reservation> reservations, std::optional<std::int32_t> recenter = std::nullopt) {
  ImagingSession::Fields f = night::fields();
  f.targets = {comet(), star()};
  f.motions = {night::still(comet())};
  f.reservations = std::move(reservations);
  f.movingRecenterMinutes = recenter;
  // The layout travels with the session, so the reservation's id decides which timeline comes out:
  // "none" gets none and "tie" starts at 22:00.
  return ImagingSession(std::move(f), std::make_shared<const PassLayout>());
}

// The star images before the visit; the schedule walls the visit with its slew.
Schedule scheduleFor(const Reservation& r, bool starAfter = false) {
  // The 300 second exposures agree with the slots below, which hold 2 subframes in 600 seconds.
  const auto block = std::make_shared<const ImagingBlock>(star(), FilterPlan(FilterType("L"), 3600, 300, 0, 0, 0, 0, 0), 0);
  Schedule s;
  s.slots.push_back(ScheduleSlot{.type = SlotType::SLEW, .target = star(), .startEpochSec = night::at(22), .durationSeconds = 60});
  s.slots.push_back(ScheduleSlot{.type = SlotType::IMAGING, .target = star(), .block = block,
                                 .startEpochSec = night::at(22, 1), .durationSeconds = 600, .numSubframes = 2});
  // Slew and reserved slot together fill the window exactly: 120 + 8880 = 9000 seconds. The 120
  // seconds equal the slew that PassLayout lays.
  s.slots.push_back(ScheduleSlot{.type = SlotType::SLEW, .target = comet(), .startEpochSec = r.startEpochSec, .durationSeconds = 120});
  s.slots.push_back(ScheduleSlot{.type = SlotType::RESERVED, .target = comet(), .startEpochSec = r.startEpochSec + 120,
                                 .durationSeconds = static_cast<std::int32_t>(r.endEpochSec - r.startEpochSec - 120)});
  // The later star run starts 60 seconds after the window closes, at 03:41 for the default visit.
  if (starAfter) {
    s.slots.push_back(ScheduleSlot{.type = SlotType::IMAGING, .target = star(), .block = block,
                                   .startEpochSec = r.endEpochSec + 60, .durationSeconds = 600, .numSubframes = 2});
  }
  return s;
}

// The flag has three states: true, false, and empty for an importer that did not say. The tests
// below tell all three apart.
MovingExport importer(std::optional<bool> reservedVisit) {
  MovingExport m;
  m.importerBuildsReservedVisit = reservedVisit;
  return m;
}

TEST(VisitAt, TheFirstWallWithTheWindowsBoundsDecides) {
  const Reservation v = visit();
  Reservation t = v;
  t.kind = "transit";
  const ReservationWall visitWall{v, 0, v.startEpochSec, v.endEpochSec, 0};
  const ReservationWall transitWall{t, 0, v.startEpochSec, v.endEpochSec, 0};
  const TwilightRange window{v.startEpochSec, v.endEpochSec};
  EXPECT_EQ(visitAt({visitWall}, window)->id, "visit-1");
  // Both walls have the window's bounds and the transit stands first, so the answer is empty; the
  // search does not go on to the visit behind it.
  EXPECT_EQ(visitAt({transitWall, visitWall}, window), std::nullopt);
  // The bounds must match to the second: an end one second short finds nothing.
  EXPECT_EQ(visitAt({visitWall}, {v.startEpochSec, v.endEpochSec - 1}), std::nullopt);
}

TEST(VisitWindows, ThePluginThenTheTimelineThenTheFilters) {
  const auto reasonOf = [](const ImagingSession& s, const Reservation& r, std::optional<bool> flag,
                           const std::vector<FilterDefinition>& filters = registry()) {
    const std::vector<VisitWindow> w = visitWindows(scheduleFor(r), s, night::darkness(), importer(flag), filters);
    EXPECT_EQ(w.size(), 1u);
    // EXPECT_EQ does not stop the lambda when the count is wrong, so the empty list is caught here
    // before w[0] is read.
    return w.empty() ? std::string("(none)") : w[0].exported ? std::string("(exported)") : w[0].reason;
  };
  // This visit fails on two counts, no timeline and an unlisted filter. The reason reported
  // therefore shows which check comes first.
  const Reservation none = visit("none", "OIII");
  const ImagingSession noTimeline = sessionWith({none});
  // A reservation without a timeline still walls off its time; without that wall the reasons below
  // would not be about this visit.
  ASSERT_EQ(noTimeline.reservationWalls().walls.size(), 1u) << noTimeline.reservationWalls().text();
  EXPECT_EQ(reasonOf(noTimeline, none, false),
            "the rig's NINA plugin did not say it can run a reserved visit (an older plugin)");
  // An empty flag is no refusal, so the check moves on to the timeline and stops there, before the
  // missing "OIII" is reported.
  EXPECT_EQ(reasonOf(noTimeline, none, std::nullopt), "not one of its exposures fits in the window after the slew");
  const Reservation ha = visit();
  EXPECT_EQ(reasonOf(sessionWith({ha}), ha, true), "(exported)");
  EXPECT_EQ(reasonOf(sessionWith({ha}), ha, true, {{"L", FilterRole::LUMINANCE, std::nullopt}}),
            "its filter \"ha\" is not in this config's filter list");

  // A night without reserved windows gives none.
  EXPECT_TRUE(visitWindows(Schedule{}, sessionWith({ha}), night::darkness(), importer(true), registry()).empty());
}

TEST(NightExportRuns, TheVisitRunJoinsTheLockRunsByStart) {
  const Reservation v = visit();
  const ImagingSession s = sessionWith({v});
  const Schedule schedule = scheduleFor(v);
  const NightExportRuns runs = nightExportRuns(schedule, s, night::darkness(), importer(true), registry());
  ASSERT_EQ(runs.runs.size(), 2u);
  EXPECT_EQ(runs.runs[0].target, star());
  // The star's run starts at 22:00 and the visit's at 01:10, so the visit comes second.
  const LockRun& own = runs.runs[1];
  EXPECT_EQ(own.target, comet());
  // The autofocus of the timeline is not among the exported slots; its first imaging stays.
  std::vector<SlotType> types;
  for (const ScheduleSlot& slot : own.slots) types.push_back(slot.type);
  EXPECT_THAT(types, ElementsAre(SlotType::SLEW, SlotType::IMAGING, SlotType::IMAGING));
  // The layout slews for 120 seconds from the start of the window, then takes its first frame.
  EXPECT_EQ(own.firstImagingEpochSec, v.startEpochSec + 120);
  // Looking up by index and by run must give the same pointer, since callers may hold either.
  EXPECT_EQ(runs.visitOf(1), runs.visitOf(own));
  ASSERT_NE(runs.visitOf(own), nullptr);
  EXPECT_EQ(runs.visitOf(std::size_t{0}), nullptr);
  EXPECT_TRUE(runs.visitOf(own)->waitsForStart);

  // A chunk of another target, or one past the window, is no visit's.
  LockRun other = own;
  other.target = star();
  EXPECT_EQ(runs.visitOf(other), nullptr);
  LockRun late = own;
  // The added 100000 seconds push the last slot's end far beyond 03:40, while target and start
  // still match the visit.
  late.slots.back().durationSeconds += 100000;
  EXPECT_EQ(runs.visitOf(late), nullptr);

  // Without visits the lock runs come back as they are.
  EXPECT_EQ(nightExportRuns(schedule, s, night::darkness(), importer(false), registry()).runs,
            nightLockRuns(schedule, night::darkness()));
}

TEST(NightExportRuns, AtEqualStartsTheLockRunComesFirst) {
  const Reservation v = visit("tie");
  const NightExportRuns runs =
      nightExportRuns(scheduleFor(v), sessionWith({v}), night::darkness(), importer(true), registry());
  ASSERT_EQ(runs.runs.size(), 2u);
  // The id "tie" makes the layout start at 22:00, just when the star's slew starts, so start time
  // alone cannot order the two runs.
  EXPECT_EQ(runs.runs[0].startEpochSec(), runs.runs[1].startEpochSec());
  EXPECT_EQ(runs.runs[0].target, star());
  EXPECT_EQ(runs.runs[1].target, comet());
}

TEST(VisitCycleBody, ThePhaseContinuesFromTheStartPhase) {
  Reservation r = visit();
  r.visitStartPhase = 2;
  VisitExport v;
  v.reservation = std::make_shared<const Reservation>(r);
  const auto block = std::make_shared<const ImagingBlock>(comet(), (*r.visitPlans())[0], 0);
  v.run = LockRun{comet(),
                  {ScheduleSlot{.type = SlotType::IMAGING, .target = comet(), .block = block, .startEpochSec = 100,
                                .durationSeconds = 240, .numSubframes = 4},
                   ScheduleSlot{.type = SlotType::IMAGING, .target = comet(), .block = block, .startEpochSec = 400,
                                .durationSeconds = 180, .numSubframes = 3},
                   ScheduleSlot{.type = SlotType::IMAGING, .target = comet(), .block = block, .startEpochSec = 700,
                                .durationSeconds = 60, .numSubframes = 1}},
                  100};
  // The slots before 700 hold 4 + 3 = 7 frames; the frame of the slot starting at 700 is not
  // counted.
  EXPECT_EQ(visitPhaseAt(v, 700), 4);  // (2 + 7) mod 5
  EXPECT_EQ(visitPhaseAt(v, 100), 2);
  r.visitStartPhase = -1;
  v.reservation = std::make_shared<const Reservation>(r);
  // A negative start phase wraps round to the end of the cycle: -1 becomes 4, where a plain C++
  // remainder would stay at -1.
  EXPECT_EQ(visitPhaseAt(v, 100), 4);
  Reservation empty = r;
  empty.visitCycle = ExposureCycle({});
  v.reservation = std::make_shared<const Reservation>(empty);
  // An empty cycle has length 0, which cannot serve as a modulus, so the phase is fixed at 0.
  EXPECT_EQ(visitPhaseAt(v, 700), 0);

  // The chunk's body starts where the frames before it left the cycle.
  v.reservation = std::make_shared<const Reservation>(visit());
  const LockRun chunk{comet(), {v.run->slots[2]}, 700};
  const std::optional<CycleBody> body = visitCycleBody(v, chunk);
  ASSERT_TRUE(body);
  EXPECT_EQ(body->phase(), 2);  // 7 frames after phase 0 of a cycle of 5
  // Phase 2 of the order L, ha, L, ha, ha is an L, so the chunk's single frame counts 1 for L and
  // 0 for ha.
  EXPECT_THAT(body->planned(), ElementsAre(1, 0));
}

TEST(VisitExportNote, ExportedAndDegraded) {
  const Reservation v = visit();
  const std::string head = "C2023 A3 reserved 01:10\u201303:40 UTC";
  const auto noteOf = [&](std::optional<bool> flag, std::optional<std::int32_t> recenter, bool starAfter = false,
                          const MovingRunPlans& plans = {}) {
    const ImagingSession s = sessionWith({v}, recenter);
    const Schedule schedule = scheduleFor(v, starAfter);
    const std::vector<VisitWindow> w = visitWindows(schedule, s, night::darkness(), importer(flag), registry());
    EXPECT_EQ(w.size(), 1u);
    // The spans come from the same schedule, session and flag as the window; the note needs them
    // to tell what happens around a visit that is not exported.
    const std::vector<TwilightRange> containers =
        containerSpans(schedule, s, 0, std::nullopt, registry(), importer(flag), ReservedNightExtras::instance());
    return visitExportNote(w.at(0), containers, s, plans);
  };
  EXPECT_EQ(noteOf(true, std::nullopt), head + ": cycles L, ha, L, ha, ha (re-centered every 10 min)");
  EXPECT_EQ(noteOf(std::nullopt, std::nullopt),
            head + ": cycles L, ha, L, ha, ha (re-centered every 10 min); it may start early if the targets before it end early");
  // Zero and negative intervals are not used; the note falls back to the 10 minutes that apply
  // when none is set.
  for (const std::int32_t refused : {0, -5}) EXPECT_THAT(noteOf(true, refused), EndsWith("(re-centered every 10 min)"));
  EXPECT_THAT(noteOf(true, 15), EndsWith("(re-centered every 15 min)"));
  MovingRunPlans orbitals;
  // With an Orbitals plan for the comet the note names Orbitals in place of the re-centering
  // interval.
  orbitals.put(MovingRunPlan{MovingRunPlan::Kind::ORBITALS, comet(), 1, "C/2023 A3", 2, std::nullopt});
  EXPECT_THAT(noteOf(true, std::nullopt, false, orbitals), EndsWith("(Orbitals)"));

  // Not exported, the window is left to nothing of the plan: the sequence has ended with the
  // star's run, or NINA waits for the star's run after the window.
  EXPECT_EQ(noteOf(false, std::nullopt),
            head + ": not exported as a visit \u2014 the rig's NINA plugin did not say it can run a reserved visit (an "
                   "older plugin) \u2014 so the sequence ends at 22:11 UTC");
  EXPECT_THAT(noteOf(false, std::nullopt, true),
              EndsWith(" \u2014 so nothing of this plan runs in the window: NINA waits until 03:41 UTC for the next "
                       "target"));
}

}  // namespace
}  // namespace vesperline::exporter
