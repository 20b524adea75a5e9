/*
 * Checks how a replan turns a planned ImagingSession and the reported progress into the session
 * that is still to be done. buildRemainder covers the whole path: it matches progress rows to
 * targets by normalized name, scales or drops their demand, cuts the nights at now, sorts out the
 * reservations and lets a visit under way resume at its reported phase. The functions for the
 * single steps are tested by themselves as well, with small builders that supply plans, targets,
 * rows and reservations. Findings leave by two channels, a diagnostics sink and the log, and
 * several tests compare both, silence included.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/pipeline/ReplanSession.h"
#include "optimizer/VisitTimeline.h"
#include "support/log/Log.h"

namespace vesperline::pipeline {
namespace {

// 2026-07-16 00:00:00 UTC and its hours.
constexpr std::int64_t MIDNIGHT = 1784160000;
constexpr std::int64_t HOUR = 3600;

// Varies just the demand and the length of one exposure, both in seconds. Their quotient is the
// number of subframes that the scaling works with, for example 900 / 60 = 15.
FilterPlan plan(const char* filter, std::int32_t desiredSec, std::int32_t exposureSec) {
  return FilterPlan(FilterType(filter), desiredSec, exposureSec, 100, 10, 1, 0, 0);
}

// All targets share one catalogue number and position, so the tests tell them apart by name or id.
// The shared pointer lets a test check that an untouched target is passed on as the same object.
TargetRef target(const std::string& name, std::vector<FilterPlan> plans, std::string id = "") {
  Target t;
  t.dso = DeepSkyObject{.catalog = "NGC", .id = 1, .name = name, .raDeg = 10.68, .decDeg = 41.27, .type = "G"};
  t.filters = std::move(plans);
  t.displayName = name;
  // An empty id leaves targetId unset. A target that hosts a transit needs one, because the
  // builder for transits dereferences it.
  if (!id.empty()) t.targetId = id;
  return std::make_shared<const Target>(std::move(t));
}

// Both counts are optional, since a row may come without them and then has no completed fraction.
VesperlineTargetProgress row(const std::string& name, std::optional<std::int32_t> planned,
                             std::optional<std::int32_t> completed, std::optional<std::string> status = std::nullopt) {
  VesperlineTargetProgress r;
  r.Name = name;
  r.PlannedCount = planned;
  r.CompletedCount = completed;
  r.Status = std::move(status);
  return r;
}

// Gathers diagnostics for comparison. The sink captures this, so the object has to stay alive and
// in place for as long as the sink may be called.
struct Lines {
  std::vector<std::string> lines;
  DiagnosticsSink sink() {
    return [this](const std::string& l) { lines.push_back(l); };
  }
};

TEST(ReplanRemainder, NormalizesNamesWithoutFoldingCase) {
  // A run of ASCII white space, tabs and line breaks included, shrinks to one blank and the ends
  // are trimmed, so names with different spacing still meet.
  EXPECT_EQ(normalizeTargetName("  M  \t31 "), "M 31");
  EXPECT_EQ(normalizeTargetName("M\r\n31"), "M 31");
  EXPECT_EQ(normalizeTargetName("m 31"), "m 31");
  // Unicode spaces are trimmed at the ends only; inside, only ASCII runs collapse.
  EXPECT_EQ(normalizeTargetName("\u3000M\u00a031\u2003"), "M\u00a031");
  EXPECT_EQ(normalizeTargetName(""), "");
  EXPECT_EQ(normalizeTargetName(" \t "), "");
}

TEST(ReplanRemainder, CombinesRowsOfOneName) {
  // Counts are added, 20 + 10 planned and 5 + 5 completed. One row that is not finished keeps the
  // whole name from being finished.
  const auto two = combineProgressRows({row("M 31", 20, 5, "RUNNING"), row("M  31 ", 10, 5, "FINISHED")});
  EXPECT_EQ(two.Name, "M 31");
  EXPECT_EQ(two.PlannedCount, 30);
  EXPECT_EQ(two.CompletedCount, 10);
  EXPECT_EQ(two.Status, "RUNNING");
  // One missing count empties both sums, as 5 of 30 would understate the progress when the second
  // row's share is unknown.
  const auto uncounted = combineProgressRows({row("a", 20, 5), row("a", 10, std::nullopt, "FINISHED")});
  EXPECT_FALSE(uncounted.PlannedCount.has_value());
  EXPECT_FALSE(uncounted.CompletedCount.has_value());
  EXPECT_FALSE(uncounted.Status.has_value());  // the first row that is not finished has none
  // FINISHED survives because both rows have it, although just 1 of 2 frames is counted as
  // completed.
  EXPECT_EQ(combineProgressRows({row("a", 1, 1, "FINISHED"), row("a", 1, 0, "FINISHED")}).Status, "FINISHED");
  // A single row comes back unchanged, with its ReservationId.
  VesperlineTargetProgress single = row("x", 3, 1);
  single.ReservationId = "kept";
  EXPECT_EQ(combineProgressRows({single}), single);
  // Combining nothing has no meaningful result, so it throws instead of returning a blank row.
  EXPECT_THROW(combineProgressRows({}), std::invalid_argument);
}

TEST(ReplanRemainder, CompletedFractionAndFinished) {
  // The fraction is completed over planned, held between 0 and 1: 12 of 10 gives 1, and -2 of 10
  // gives 0.
  EXPECT_EQ(completedFractionOf(row("a", 10, 7)), 0.7);
  EXPECT_EQ(completedFractionOf(row("a", 10, 12)), 1.0);
  EXPECT_EQ(completedFractionOf(row("a", 10, -2)), 0.0);
  // With nothing planned or no completed count there is no fraction. That avoids a division by
  // zero and stays distinct from 0, which means not started.
  EXPECT_FALSE(completedFractionOf(row("a", 0, 5)).has_value());
  EXPECT_FALSE(completedFractionOf(row("a", 5, std::nullopt)).has_value());
  // Full counts or the status FINISHED are each enough. 5 of 0 has no fraction, so there the
  // status decides, and it has to be in upper case.
  EXPECT_TRUE(isFullyImaged(row("a", 10, 12)));
  EXPECT_TRUE(isFullyImaged(row("a", 0, 5, "FINISHED")));
  EXPECT_FALSE(isFullyImaged(row("a", 0, 5, "finished")));
  EXPECT_FALSE(isFullyImaged(row("a", 10, 9, "RUNNING")));
}

TEST(ReplanRemainder, ScalesDemandInWholeSubframes) {
  // 900 s of 60 s subs is 15 subframes: 30 % left is 4.5, rounded up to 5 (300 s).
  const auto scaled = scaledBy(plan("Ha", 900, 60), 1.0 - 0.7);
  ASSERT_TRUE(scaled.has_value());
  EXPECT_EQ(scaled->desiredIntegrationSeconds, 300);
  EXPECT_EQ(scaled->exposureSeconds, 60);
  // An empty result, not a plan of 0 seconds, says that the filter has nothing left to image.
  EXPECT_FALSE(scaledBy(plan("Ha", 900, 60), 1.0 - 0.97).has_value());  // 0.45 rounds to 0
  EXPECT_EQ(scaledBy(plan("Ha", 60, 60), 0.5)->desiredIntegrationSeconds, 60);  // 0.5 rounds up
  // 950 / 60 is 15 whole subframes with 50 s over, so even a factor of 1 lowers the demand to 900
  // s.
  EXPECT_EQ(scaledBy(plan("Ha", 950, 60), 1.0)->desiredIntegrationSeconds, 900);  // whole subframes only
  // A plan without a whole exposure cannot be counted in subframes: it keeps its demand.
  for (std::int32_t exposure : {0, -5}) {
    // A length of 0 would mean dividing by zero, and a negative one would give a negative number
    // of subframes.
    const auto kept = scaledBy(plan("Ha", 900, exposure), 0.3);
    ASSERT_TRUE(kept.has_value()) << exposure;
    EXPECT_EQ(kept->desiredIntegrationSeconds, 900);
  }
  FilterPlan carried = plan("Ha", 900, 60);
  // plannedSeconds is carried over as it is; the factor applies to the desired seconds.
  carried.plannedSeconds = 1234;
  EXPECT_EQ(scaledBy(carried, 0.3)->plannedSeconds, 1234);
}

TEST(ReplanRemainder, OneTargetByItsProgress) {
  // Two filters of 15 and 2 subframes, so that one factor is rounded separately for each.
  const TargetRef m31 = target("M 31", {plan("Ha", 900, 60), plan("OIII", 120, 60)});
  struct Case {
    const char* what;
    std::optional<VesperlineTargetProgress> progress;
    // anyRows tells whether the snapshot has rows at all, which decides if a missing one deserves
    // a warning. host marks a target whose row may really be its reservation's, and ledger says
    // that tonight's frames were already subtracted filter by filter.
    bool anyRows, host, ledger;
    // kept means that a target comes back at all; same means that it is the very object passed in
    // and not an equal copy.
    bool kept, same;
    std::vector<std::string> diagnostics;
    std::vector<std::string> log;
  };
  // The overlaps show which rule wins. A host is kept although its row says FINISHED, and a
  // finished target is dropped although the ledger counted tonight. The ledger in turn wins over
  // scaling, because applying both would subtract the same frames twice. In the last case 0.03 is
  // left, and 15 x 0.03 = 0.45 and 2 x 0.03 = 0.06 both round to 0, so the target goes without
  // being complete.
  const std::vector<Case> cases = {
      {"no rows at all", std::nullopt, false, false, false, true, true, {}, {}},
      {"no row of its own",
       std::nullopt,
       true,
       false,
       false,
       true,
       true,
       {},
       {"Vesperline warning No progress entry matched target 'M 31' — treating it as not yet started tonight."}},
      {"a reservation host",
       row("M 31", 10, 10, "FINISHED"),
       true,
       true,
       false,
       true,
       true,
       {},
       {"Vesperline warning The progress entry named 'M 31' may be its transit container's (this NINA plugin does not "
        "mark them) — treating 'M 31' as not yet started tonight."}},
      {"finished, even when the ledger counted tonight",
       row("M 31", 10, 3, "FINISHED"),
       true,
       false,
       true,
       false,
       false,
       {"'M 31': NINA's progress says it is finished tonight (3 of 10, FINISHED), so the replan leaves it out."},
       {}},
      {"not started", row("M 31", 10, 0, "RUNNING"), true, false, false, true, true, {}, {}},
      {"ledger subtracted tonight",
       row("M 31", 10, 7),
       true,
       false,
       true,
       true,
       true,
       {"'M 31': NINA's progress (7 of 10) not applied — tonight's frames were already subtracted per filter from the "
        "ledger."},
       {"Vesperline info 'M 31': tonight's frames are already subtracted per filter from the collected-frames ledger, "
        "so NINA's progress (7 of 10) does not scale it again."}},
      {"scaled",
       row("M 31", 10, 7),
       true,
       false,
       false,
       true,
       false,
       {"'M 31': scaled by NINA's progress (7 of 10, every filter alike) — tonight's frames were not subtracted per "
        "filter from the ledger."},
       {}},
      {"every filter rounds to nothing",
       row("M 31", 100, 97),
       true,
       false,
       false,
       false,
       false,
       {"'M 31': scaled by NINA's progress (97 of 100, every filter alike) — tonight's frames were not subtracted per "
        "filter from the ledger.",
        "'M 31': DROPPED from the replan — every filter rounded down to 0 subframes after NINA's progress scaled "
        "it, although it is not complete."},
       {"Vesperline warning Target 'M 31' has ~3% remaining but every filter rounded down to 0 subframes — dropping it "
        "from the remainder plan even though it isn't actually complete."}},
  };
  for (const Case& c : cases) {
    // A new capture and a new sink for each case keep the lines of one from counting in the next.
    const log::Capture capture;
    Lines diagnostics;
    const TargetRef out = scaledRemainder(m31, c.progress, c.anyRows, c.host, c.ledger, diagnostics.sink());
    EXPECT_EQ(out != nullptr, c.kept) << c.what;
    EXPECT_EQ(out == m31, c.same) << c.what;
    EXPECT_EQ(diagnostics.lines, c.diagnostics) << c.what;
    EXPECT_EQ(capture.lines(), c.log) << c.what;
  }
  // Scaled: Ha 15 subs -> 5 (300 s); OIII 2 subs x 0.3 = 0.6 -> 1 (60 s).
  Lines ignored;
  const TargetRef scaled = scaledRemainder(m31, row("M 31", 10, 7), true, false, false, ignored.sink());
  ASSERT_EQ(scaled->filters.size(), 2u);
  EXPECT_EQ(scaled->filters[0].desiredIntegrationSeconds, 300);
  EXPECT_EQ(scaled->filters[1].desiredIntegrationSeconds, 60);
  EXPECT_EQ(scaled->displayName, "M 31");
}

TEST(ReplanRemainder, CutsTheNightsAtNow) {
  using R = std::vector<TwilightRange>;
  // Given out of order on purpose: the results below are sorted by start. The night that contains
  // now begins at now, and those already over fall away.
  const R nights = {{300, 400}, {100, 200}};
  EXPECT_EQ(truncateNightsToNow(nights, 150), (R{{150, 200}, {300, 400}}));
  EXPECT_EQ(truncateNightsToNow(nights, 250), (R{{300, 400}}));
  EXPECT_EQ(truncateNightsToNow(nights, 200), (R{{300, 400}}));  // ending at now is over
  // The start lies after the end, so the list is not empty and yet offers no time. A caller that
  // measures nights has to expect such a range.
  EXPECT_EQ(truncateNightsToNow(nights, 450), (R{{450, 200}}));  // one night with no time in it
  EXPECT_EQ(truncateNightsToNow(nights, 50), (R{{100, 200}, {300, 400}}));
  // With no nights to begin with, not even that empty range is made.
  EXPECT_EQ(truncateNightsToNow({}, 50), R{});
}

Reservation transit(const std::string& id, const TargetRef& host, std::int64_t start, std::int64_t end,
                    std::optional<std::int64_t> ingress) {
  Reservation r;
  r.id = id;
  r.kind = std::string(ReservationKinds::TRANSIT);
  r.targetId = *host->targetId;
  r.host = host;
  r.startEpochSec = start;
  r.endEpochSec = end;
  r.predictedIngressEpochSec = ingress;
  r.filterName = "L";
  r.exposureSeconds = 60;
  return r;
}

ImagingSession sessionOf(std::vector<TargetRef> targets, std::vector<Reservation> reservations) {
  ImagingSession::Fields f;
  // The date is that of the local evening. At longitude -105 the night of 15 July falls after
  // midnight UTC, so its range lies on the 16th.
  f.nightDate = text::LocalDate{2026, 7, 15};
  f.location.latitudeDeg = 40.0;
  f.location.longitudeDeg = -105.0;
  f.targets = std::move(targets);
  // Two nights from 03:00 to 10:00 UTC. The second is a day later, 27 = 24 + 3 and 34 = 24 + 10,
  // and shows that cutting at now leaves later nights alone.
  f.twilightRanges = {TwilightRange{MIDNIGHT + 3 * HOUR, MIDNIGHT + 10 * HOUR},
                      TwilightRange{MIDNIGHT + 27 * HOUR, MIDNIGHT + 34 * HOUR}};
  f.reservations = std::move(reservations);
  return ImagingSession(std::move(f));
}

TEST(ReplanRemainder, BuildsTheRemainderSession) {
  const TargetRef m31 = target("M 31", {plan("Ha", 900, 60)}, "t1");
  const TargetRef done = target("NGC 7000", {plan("Ha", 600, 60)}, "t2");
  const TargetRef host = target("HAT-P-7", {plan("L", 600, 60)}, "t3");
  const TargetRef untouched = target("M 13", {plan("L", 600, 60)}, "t4");
  const std::int64_t now = MIDNIGHT + 5 * HOUR;
  // With now at 05:00, over has ended, at-now starts on the very second and later is still to
  // come. ingress-ahead and ingress-passed cover the same two hours and differ just in whether
  // ingress is a minute ahead or a minute gone.
  const ImagingSession session =
      sessionOf({m31, done, host, untouched},
                {transit("over", host, now - 2 * HOUR, now - HOUR, now - 90 * 60),
                 transit("ingress-ahead", host, now - HOUR, now + HOUR, now + 60),
                 transit("ingress-passed", host, now - HOUR, now + HOUR, now - 60),
                 transit("at-now", host, now, now + HOUR, now + 30 * 60),
                 transit("later", host, now + 2 * HOUR, now + 3 * HOUR, std::nullopt)});
  VesperlineProgressSnapshot snapshot;
  // The doubled blank in NGC  7000 still has to match its target, and 4 of 4 counts as finished
  // without a status. Nobody belongs to no target and adds no diagnostic.
  snapshot.Targets = {row("M 31", 10, 7, "RUNNING"), row("NGC  7000", 4, 4), row("HAT-P-7", 10, 10, "FINISHED"),
                      row("Nobody", 3, 1)};
  VesperlineTargetProgress reservationRow = row("M 13", 10, 10, "FINISHED");
  reservationRow.ReservationId = "x";  // never a target's row
  snapshot.Targets.push_back(reservationRow);
  const log::Capture capture;
  Lines diagnostics;
  const ImagingSession remainder = buildRemainder(session, snapshot, now, {}, {}, diagnostics.sink());
  ASSERT_EQ(remainder.targets().size(), 3u);
  // 7 of 10 leaves 0.3 of 15 subframes, 4.5 rounded up to 5, which is 300 s.
  EXPECT_EQ(remainder.targets()[0]->filters[0].desiredIntegrationSeconds, 300);
  EXPECT_EQ(remainder.targets()[1], host);  // unmarked host rows are not trusted
  // Compared by pointer: the FINISHED row with a ReservationId leaves M 13 in the plan as the same
  // object, with its demand unscaled.
  EXPECT_EQ(remainder.targets()[2], untouched);
  // The current night now starts at 05:00, and the next one keeps both its ends.
  EXPECT_EQ(remainder.twilightRanges(),
            (std::vector<TwilightRange>{{now, MIDNIGHT + 10 * HOUR}, {MIDNIGHT + 27 * HOUR, MIDNIGHT + 34 * HOUR}}));
  std::vector<std::string> kept;
  for (const Reservation& r : remainder.reservations()) kept.push_back(r.id);
  // A transit under way is kept while its ingress is ahead. Once that has passed the reservation
  // is dropped, and its time can be planned as ordinary time.
  EXPECT_EQ(kept, (std::vector<std::string>{"ingress-ahead", "at-now", "later"}));
  EXPECT_EQ(diagnostics.lines.size(), 2u);  // M 31 scaled, NGC 7000 finished
  EXPECT_EQ(remainder.location().longitudeDeg, -105.0);
  EXPECT_TRUE(hasWorkTonight(remainder));

  // With reservation rows marked, the host's own row applies.
  snapshot.MarksReservationRows = true;
  Lines more;
  // HAT-P-7 is FINISHED and its row is now taken at its word, so of the three targets left above
  // two remain.
  EXPECT_EQ(buildRemainder(session, snapshot, now, {}, {}, more.sink()).targets().size(), 2u);
}

TEST(ReplanRemainder, AnEmptySnapshotKeepsEveryTargetSilently) {
  const TargetRef m31 = target("M 31", {plan("Ha", 900, 60)}, "t1");
  const ImagingSession session = sessionOf({m31}, {});
  const log::Capture capture;
  Lines diagnostics;
  // A snapshot without rows says nothing about single targets, so no warning is due. With rows for
  // others, a target missing from them would be logged.
  const ImagingSession remainder = buildRemainder(session, {}, MIDNIGHT, {}, {}, diagnostics.sink());
  ASSERT_EQ(remainder.targets().size(), 1u);
  EXPECT_EQ(remainder.targets()[0], m31);
  EXPECT_TRUE(capture.lines().empty());
  EXPECT_TRUE(diagnostics.lines.empty());
  // Without targets and reservations there is no work, even though both nights still have time in
  // them.
  EXPECT_FALSE(hasWorkTonight(sessionOf({}, {})));
}

TEST(ReplanRemainder, NotesReservationsUnderWay) {
  const TargetRef host = target("HAT-P-7", {plan("L", 600, 60)}, "t3");
  const TargetRef off = target("WASP-12", {plan("L", 600, 60)}, "t4");
  const TargetRef first = target("KELT-9", {plan("L", 600, 60)}, "t1");
  const std::int64_t now = MIDNIGHT + 5 * HOUR + 7 * 60;  // 05:07 UTC
  Reservation disabled = transit("d", off, now - HOUR, now + HOUR, now + 60);
  // This one is under way with its ingress ahead, just like late, but a disabled host gets no
  // note.
  disabled.hostDisabled = true;
  // starts-now begins exactly at now and so does not count as under way. early is listed after
  // late but noted before it: it starts at 03:07, late at 04:37.
  const ImagingSession session = sessionOf(
      {first, host, off}, {transit("late", first, now - 30 * 60, now + HOUR, now + 20 * 60),
                           transit("early", host, now - 2 * HOUR, now + 2 * HOUR, now - 60),
                    transit("starts-now", host, now, now + HOUR, now + 60), disabled});
  // Two notes for four reservations, one for the transit that is dropped and one for the transit
  // that is kept.
  const auto notes = reservationsUnderWayNotes(session, now, "replan");
  ASSERT_EQ(notes.size(), 2u);
  EXPECT_EQ(notes[0], "HAT-P-7 reserved 2026-07-16 03:07–07:07 UTC was under way at 05:07 UTC, so this replan dropped "
                      "it — 05:07–07:07 UTC is planned as ordinary time");
  EXPECT_EQ(notes[1], "KELT-9 reserved 2026-07-16 04:37–06:07 UTC was under way at 05:07 UTC; ingress at 05:27 UTC "
                      "is still ahead, so this replan keeps it");
  // The last argument just supplies the command's word in the text; the decision stays the same.
  EXPECT_TRUE(reservationsUnderWayNotes(session, now, "plan")[1].ends_with("still ahead, so this plan keeps it"));
}

// ---- exposure-cycle rows ------------------------------------------------------------

VesperlineFrameRun unit(const char* filter, std::optional<double> sub, std::int32_t count, std::int32_t completed = 0) {
  // ReadoutMode is not set, which appears as null in the text of the unit that is read back.
  VesperlineFrameRun u;
  u.Filter = filter;
  u.ExposureSeconds = sub;
  u.Gain = 100;
  u.Offset = 10;
  u.CountPerCycle = count;
  u.Completed = completed;
  return u;
}

// next is the index of the next frame in the cycle, counted from 0 across the frames of all units.
VesperlineTargetProgress cycleRow(const char* status, std::vector<VesperlineFrameRun> units,
                                  std::optional<std::int32_t> next) {
  VesperlineTargetProgress r;
  r.Name = "visit";
  r.ReservationId = "v1";
  r.Status = status;
  r.Cycle = true;
  r.Frames = std::move(units);
  r.NextUnit = next;
  return r;
}

// The filter names in cycle rows are looked up here. The static local is built on first use and
// then shared by the tests.
const FilterRegistry& registry() {
  static const FilterRegistry r = filterRegistryOf({{"L"}, {"R"}, {"Ha"}, {"OIII"}});
  return r;
}

// Returns the reason of an unreadable result or the word read, so success and failure can both be
// compared as text.
std::string why(const CycleRead& read) {
  const auto* u = std::get_if<CycleRead::Unreadable>(&read.value);
  return u ? u->why : "read";
}

TEST(CycleRows, ReadsTheCycleAndItsPhase) {
  // Three units of 3 frames make a cycle of 9, so the valid phases are 0 to 8.
  const auto three = [](const char* status, std::int32_t next, std::int32_t done = 0) {
    return cycleRow(status, {unit(" ha ", 300.0, 3, done), unit("OIII", 300.0, 3), unit("L", 60.0, 3)}, next);
  };
  // Uses the last valid phase. The blanks and lower case of ' ha ' give way to the registry's
  // spelling Ha, and a completed count of -3 is read as 0.
  const CycleRead read = readCycleRows({three("RUNNING", 8, -3)}, registry());
  const auto* ok = std::get_if<CycleRead::Read>(&read.value);
  ASSERT_NE(ok, nullptr);
  EXPECT_EQ(ok->phase, 8);
  ASSERT_EQ(ok->units.size(), 3u);
  EXPECT_EQ(ok->units[0].text(),
            "RowUnit(filter=Ha, subSeconds=300, gain=100, offset=10, readoutMode=null, count=3, completed=0)");
  // One past the end is refused and not wrapped round to the first frame.
  EXPECT_EQ(why(readCycleRows({three("RUNNING", 9)}, registry())),
            "its cycle row's next phase (9) is not one of the cycle's 9");
  // The phase row: first RUNNING, else last FINISHED, else first CREATED, else the last.
  auto phaseOf = [&](std::vector<VesperlineTargetProgress> rows) {
    return std::get<CycleRead::Read>(readCycleRows(rows, registry()).value).phase;
  };
  // Each row has its own phase, so the number that comes back tells which row was picked.
  EXPECT_EQ(phaseOf({three("FINISHED", 1), three("RUNNING", 2, 1), three("CREATED", 3)}), 2);
  EXPECT_EQ(phaseOf({three("FINISHED", 1), three("FINISHED", 4), three("CREATED", 3)}), 4);
  EXPECT_EQ(phaseOf({three("SKIPPED", 1), three("CREATED", 5), three("CREATED", 6)}), 5);
  EXPECT_EQ(phaseOf({three("SKIPPED", 1), three("FAILED", 7)}), 7);
}

TEST(CycleRows, NamesTheFirstDefect) {
  // The builder fills in gain, offset and completed, so each is emptied by hand here, one per
  // unit, to be the single defect of its case.
  VesperlineFrameRun noGain = unit("Ha", 300.0, 1);
  noGain.Gain = std::nullopt;
  VesperlineFrameRun noOffset = unit("Ha", 300.0, 1);
  noOffset.Offset = std::nullopt;
  VesperlineFrameRun noCompleted = unit("Ha", 300.0, 1);
  noCompleted.Completed = std::nullopt;
  // Sound by itself, but a gain of 101 where the other row has 100 is enough to make it another
  // cycle.
  VesperlineFrameRun otherGain = unit("Ha", 300.0, 1);
  otherGain.Gain = 101;
  VesperlineTargetProgress noStatus = cycleRow("RUNNING", {unit("Ha", 300.0, 1)}, 0);
  noStatus.Status = std::nullopt;
  struct Case {
    std::vector<VesperlineTargetProgress> rows;
    std::string why;
  };
  // The status has to be in upper case exactly. The filter is resolved before the other fields are
  // judged, so their messages can say Ha for a row that wrote ha. One wording covers every bad sub
  // length: a fraction, a missing value, zero, and 2147483648, which is whole but one more than a
  // 32-bit integer holds.
  const std::vector<Case> cases = {
      {{noStatus}, "a cycle row has no status"},
      {{cycleRow("Running", {unit("Ha", 300.0, 1)}, 0)}, "a cycle row's status 'Running' is not NINA's"},
      {{cycleRow("finished", {unit("Ha", 300.0, 1)}, 0)}, "a cycle row's status 'finished' is not NINA's"},
      {{cycleRow("RUNNING", {}, 0)}, "a cycle row carries no units"},
      {{cycleRow("RUNNING", {unit(" ", 300.0, 1)}, 0)}, "a cycle unit has no filter"},
      {{cycleRow("RUNNING", {unit(" Sii ", 300.0, 1)}, 0)},
       "a cycle unit's filter ' Sii ' is not in this config's filter registry"},
      {{cycleRow("RUNNING", {unit("ha", 0.5, 1)}, 0)}, "a Ha cycle unit's sub length (0.5 s) is not a whole number of seconds"},
      {{cycleRow("RUNNING", {unit("ha", 120.5, 1)}, 0)},
       "a Ha cycle unit's sub length (120.5 s) is not a whole number of seconds"},
      {{cycleRow("RUNNING", {unit("ha", std::nullopt, 1)}, 0)},
       "a Ha cycle unit's sub length (null s) is not a whole number of seconds"},
      {{cycleRow("RUNNING", {unit("ha", 2147483648.0, 1)}, 0)},
       "a Ha cycle unit's sub length (2.147483648E9 s) is not a whole number of seconds"},
      {{cycleRow("RUNNING", {unit("ha", 0.0, 1)}, 0)},
       "a Ha cycle unit's sub length (0.0 s) is not a whole number of seconds"},
      {{cycleRow("RUNNING", {noGain}, 0)}, "a Ha cycle unit has no gain"},
      {{cycleRow("RUNNING", {noOffset}, 0)}, "a Ha cycle unit has no offset"},
      {{cycleRow("RUNNING", {unit("Ha", 300.0, 0)}, 0)}, "a Ha cycle unit has no count per cycle"},
      {{cycleRow("RUNNING", {noCompleted}, 0)}, "a Ha cycle unit has no completed count"},
      {{cycleRow("RUNNING", {unit("Ha", 300.0, 1)}, 0), cycleRow("CREATED", {otherGain}, 0)},
       "its cycle rows do not hold the same cycle"},
      {{cycleRow("RUNNING", {unit("Ha", 300.0, 1)}, 0),
        cycleRow("CREATED", {unit("Ha", 300.0, 1), unit("L", 60.0, 1)}, 0)},
       "its cycle rows do not hold the same cycle"},
      {{cycleRow("RUNNING", {unit("Ha", 300.0, 2)}, std::nullopt)},
       "its cycle row's next phase (null) is not one of the cycle's 2"},
      {{cycleRow("RUNNING", {unit("Ha", 300.0, 2)}, -1)}, "its cycle row's next phase (-1) is not one of the cycle's 2"},
      // A defect of the first row is named even when a later row is sound.
      {{cycleRow("RUNNING", {unit("Ha", 0.5, 1)}, 0), cycleRow("RUNNING", {unit("Ha", 300.0, 1)}, 0)},
       "a Ha cycle unit's sub length (0.5 s) is not a whole number of seconds"},
  };
  for (const Case& c : cases) EXPECT_EQ(why(readCycleRows(c.rows, registry())), c.why) << c.why;
  // Rows that differ only in what is done hold the same cycle.
  EXPECT_EQ(why(readCycleRows({cycleRow("FINISHED", {unit("Ha", 300.0, 2, 2)}, 1),
                               cycleRow("RUNNING", {unit("HA", 300.0, 2, 1)}, 1)},
                              registry())),
            "read");
}

// A visit of two HA frames of 300 s and one L frame of 60 s, which gives it the phases 0, 1 and 2.
// It is known by hostName and has no host target.
Reservation visit(std::int64_t start, std::int64_t end) {
  Reservation r;
  r.id = "v1";
  r.kind = std::string(ReservationKinds::VISIT);
  r.targetId = "c1";
  r.hostName = "C/2025 A1";
  r.startEpochSec = start;
  r.endEpochSec = end;
  r.visitCycle = ExposureCycle({CycleUnit(FilterType("HA"), 300, 100, 10, std::nullopt, 2),
                                CycleUnit(FilterType("L"), 60, 100, 10, std::nullopt, 1)});
  return r;
}

TEST(CycleRows, ResumesAVisitWhereNinaStopped) {
  const std::int64_t now = MIDNIGHT + 5 * HOUR;
  const Reservation v = visit(now - HOUR, now + HOUR);
  VesperlineProgressSnapshot snapshot;
  snapshot.MarksVisitRows = true;
  // The same cycle as the visit's in lower case. Phase 2 is the L frame, after both frames of the
  // first unit.
  snapshot.Targets = {cycleRow("RUNNING", {unit("ha", 300.0, 2, 1), unit("l", 60.0, 1)}, 2)};
  const std::string who = "the visit reserved for C/2025 A1 (04:00–06:00 UTC)";
  {
    const log::Capture capture;
    EXPECT_EQ(resumedVisit(v, snapshot, now, registry()).visitStartPhase, 2);
    EXPECT_EQ(capture.lines(), std::vector<std::string>{"Vesperline info " + who +
                                                        " is kept under way and resumes at phase 2 of its cycle, "
                                                        "where NINA stopped."});
  }
  {
    VesperlineProgressSnapshot other = snapshot;
    // The added R unit makes this another cycle, and a phase of one cycle means nothing in
    // another. The visit is returned unchanged, so it begins its own cycle again.
    other.Targets = {cycleRow("RUNNING", {unit("ha", 300.0, 2), unit("l", 60.0, 1), unit("R", 60.0, 1)}, 2)};
    const log::Capture capture;
    EXPECT_EQ(resumedVisit(v, other, now, registry()), v);
    EXPECT_EQ(capture.lines(), std::vector<std::string>{"Vesperline warning " + who +
                                                        " is kept under way, but NINA holds another cycle for it: it "
                                                        "resumes at its cycle's first frame."});
  }
  {
    VesperlineProgressSnapshot noCycle = snapshot;
    // A copy of the sound row loses its cycle mark. One such row is enough to give up the phase,
    // even though the row beside it could be read.
    noCycle.Targets.push_back(noCycle.Targets[0]);
    noCycle.Targets[1].Cycle = std::nullopt;
    const log::Capture capture;
    EXPECT_EQ(resumedVisit(v, noCycle, now, registry()), v);
    EXPECT_EQ(capture.lines(), std::vector<std::string>{"Vesperline warning " + who +
                                                        " is kept under way, but its progress rows carry no cycle: it "
                                                        "resumes at its cycle's first frame."});
  }
  // Silently unchanged: rows not marked, not under way, or no row of its own.
  const log::Capture capture;
  VesperlineProgressSnapshot unmarked = snapshot;
  unmarked.MarksVisitRows = false;
  EXPECT_EQ(resumedVisit(v, unmarked, now, registry()), v);
  // A visit that starts exactly at now has not begun, so there is nothing to resume, and the phase
  // in the row is ignored.
  EXPECT_EQ(resumedVisit(visit(now, now + HOUR), snapshot, now, registry()), visit(now, now + HOUR));
  VesperlineProgressSnapshot elsewhere = snapshot;
  // The row now belongs to another reservation, and rows are matched to a visit by that id.
  elsewhere.Targets[0].ReservationId = "v2";
  EXPECT_EQ(resumedVisit(v, elsewhere, now, registry()), v);
  EXPECT_TRUE(capture.lines().empty());
}

TEST(CycleRows, TheRemainderResumesAVisitUnderWayAndKeepsTheRest) {
  const std::int64_t now = MIDNIGHT + 5 * HOUR;
  Reservation under = visit(now - HOUR, now + HOUR);
  Reservation later = visit(now + 2 * HOUR, now + 3 * HOUR);
  later.id = "v2";
  ImagingSession::Fields f;
  f.nightDate = text::LocalDate{2026, 7, 15};
  f.location.latitudeDeg = 40.0;
  f.location.longitudeDeg = -105.0;
  f.twilightRanges = {TwilightRange{MIDNIGHT + 3 * HOUR, MIDNIGHT + 10 * HOUR}};
  f.reservations = {under, later};
  // The session gets a visit timeline here, and its layout has to be the same in the remainder
  // even though one visit resumes in mid-cycle.
  const ImagingSession session(std::move(f), optimizer::VisitTimeline::shared());
  VesperlineProgressSnapshot snapshot;
  snapshot.MarksVisitRows = true;
  snapshot.Targets = {cycleRow("RUNNING", {unit("Ha", 300.0, 2, 1), unit("L", 60.0, 1)}, 1)};
  const log::Capture capture;
  Lines diagnostics;
  // Filters are passed this time, because the names in the cycle rows have to be found in a
  // registry.
  const ImagingSession remainder =
      buildRemainder(session, snapshot, now, {{"Ha"}, {"L"}}, {}, diagnostics.sink());
  ASSERT_EQ(remainder.reservations().size(), 2u);
  // Under way since 04:00, the visit is kept and resumes at phase 1, its second Ha frame.
  EXPECT_EQ(remainder.reservations()[0].visitStartPhase, 1);
  // The single progress row belongs to v1, so v2 passes through unchanged.
  EXPECT_EQ(remainder.reservations()[1], later);
  EXPECT_EQ(remainder.visitLayout(), session.visitLayout());
  // That a visit resumes is told to the log and not to the diagnostics.
  EXPECT_TRUE(diagnostics.lines.empty());
}

}  // namespace
}  // namespace vesperline::pipeline
