/*
 * These tests call the steps around a plan's solve directly, without a child process. Small
 * helpers that turn inputs into dates and messages are checked by value; prepareNight is then fed
 * altered copies of a summer run and returns either a Prepared night or a finished PlanResult
 * saying why nothing is planned. A prepared session is also passed to greedySolve to check the
 * shape of its result. Run diagnostics are collected in one process-wide object, so a test that
 * reads them begins a collection first and drains it afterwards.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "app/pipeline/PipelineTesting.h"
#include "app/pipeline/PlanPipeline.h"
#include "app/run/RunDiagnostics.h"
#include "optimizer/NothingSchedulableException.h"
#include "optimizer/plan/PlanStrategy.h"
#include "optimizer/plan/PlanStrategyRegistry.h"
#include "support/log/Log.h"

namespace vesperline::pipeline {
namespace {

// The date is the site's local date at the earliest start, whatever the order of the ranges; the
// fallback is used when there are none. The later range is listed first here, so taking the front
// element would wrongly give the 16th.
TEST(PlanPipeline, ExportedNightDate) {
  const Location site = testing::coloradoSite();
  const text::LocalDate fallback{2030, 1, 2};
  EXPECT_EQ(exportedNightDate({}, site, fallback), fallback);
  // 2026-07-16 04:00 UTC is 22:00 on the 15th in Denver; 18:00 UTC is noon on the 16th.
  EXPECT_EQ(exportedNightDate({{1784174400 + 14 * 3600, 1784174400 + 15 * 3600}, {1784174400, 1784174401}}, site,
                              fallback),
            (text::LocalDate{2026, 7, 15}));
  // The end value 1 lies long before the start, which shows that the end plays no part in the
  // date.
  EXPECT_EQ(exportedNightDate({{1784174400 + 14 * 3600, 1}}, site, fallback), (text::LocalDate{2026, 7, 16}));
}

// Only notes that say a target was left out are counted and appended, joined by single spaces. An
// "is admitted" note changes nothing, and of "a", "b" and "c" below only the first and last count,
// giving 2.
TEST(PlanPipeline, NothingToPlanMessageCountsTheTargetsLeftOut) {
  const std::string base = "No Active target has remaining subframes to schedule.";
  EXPECT_EQ(nothingToPlanMessage(base, {"C/2025 A1 is admitted."}), base);
  EXPECT_EQ(nothingToPlanMessage(base, {"C/2025 A1 moves too fast to plan: a numerical ephemeris is needed"}),
            base + " 1 target(s) were left out: C/2025 A1 moves too fast to plan: a numerical ephemeris is needed");
  EXPECT_EQ(nothingToPlanMessage(base, {"a is left out of planning", "b", "c: comets and asteroids are never refilled "
                                                                         "past Requested"}),
            base + " 2 target(s) were left out: a is left out of planning c: comets and asteroids are never refilled "
                   "past Requested");
}

// True needs Items to be an object whose $values is an empty array. A bare array, an object in
// place of $values, or a missing Items gives false, so an unfamiliar layout is not taken for an
// empty export.
TEST(PlanPipeline, ExportsNothingOnlyForAnEmptyItemsArray) {
  const auto doc = [](const char* text) { return json::parse(text); };
  EXPECT_TRUE(exportsNothing(doc(R"({"Items": {"$id": "2", "$values": []}})")));
  EXPECT_FALSE(exportsNothing(doc(R"({"Items": {"$values": [{}]}})")));
  EXPECT_FALSE(exportsNothing(doc(R"({"Items": []})")));
  EXPECT_FALSE(exportsNothing(doc(R"({"Items": {"$values": {}}})")));
  EXPECT_FALSE(exportsNothing(doc(R"({})")));
}

TEST(PlanPipeline, EffortAndSelectionTexts) {
  using P = optimizer::ReplanEffortPreset;
  using M = optimizer::PlanSelectionMode;
  // A time budget wins over the other numbers. Without one, the flag set gives "fixed" and the
  // flag clear gives the preset's name. The second number is the generations and the third the
  // population: 5 and 40 print as pop=40, gen=5.
  EXPECT_EQ(effortText({180, 2000, 100, false}, P::FAST), "budget 180s");
  EXPECT_EQ(effortText({std::nullopt, 5, 40, true}, P::FAST), "fixed (pop=40, gen=5)");
  EXPECT_EQ(effortText({std::nullopt, 150, 100, false}, P::THOROUGH), "Thorough (pop=100, gen=150)");
  // The flag changes the text of the balanced mode; Max Quality reads as the endpoint even with
  // the flag set.
  EXPECT_EQ(selectionText(M::BALANCED, true), "matched to persisted preference");
  EXPECT_EQ(selectionText(M::BALANCED, false), "balanced-knee default");
  EXPECT_EQ(selectionText(M::MAX_QUALITY, true), "Max Quality endpoint");
}

// Plan's arguments at the run's instant `now`.
PlanArgs planArgs(std::int64_t now) {
  PlanArgs a;
  a.runInstant = loader::RunInstant{now};
  a.configFile = "session.json";
  a.weatherArg = "none";
  a.outputFile = "plan.json";
  return a;
}

TEST(PlanPipeline, TonightWithoutDarknessEndsEarlyEvenWhenLaterNightsAreDark) {
  // Midsummer at 62 N: the Sun never sinks 18 degrees, though a winter night would be dark.
  LoadedRun run = testing::summerRun();
  // The session is shared and const, so a change means building a copy through with() and swapping
  // the pointer.
  run.session = std::make_shared<const ImagingSession>(run.session->with([](ImagingSession::Fields& f) {
    f.location.latitudeDeg = 62.0;
    f.location.longitudeDeg = 0.0;
    f.location.timezoneId = "UTC";
    f.twilightRanges = {{1781978400, 1782010200},   // 2026-06-20 18:00 .. 21 02:50 UTC
                        {1797530400, 1797566400}};  // 2026-12-17 18:00 .. 18 04:00 UTC
  }));
  std::ostringstream err;
  const log::Capture capture;
  // The instant is 14:00 UTC on 20 June, four hours before the first range starts, so the
  // midsummer night is tonight.
  const auto out = prepareNight(planArgs(1781964000), run, {}, std::nullopt, std::nullopt, err);
  // A PlanResult here means the run ended before any solve. The dark December night must not be
  // planned in tonight's place.
  ASSERT_TRUE(std::holds_alternative<outputs::PlanResult>(out));
  const outputs::PlanResult& r = std::get<outputs::PlanResult>(out);
  EXPECT_EQ(r.status, outputs::PlanStatus::NO_DARK_TIME);
  EXPECT_EQ(r.message, "No astronomical darkness remains in the computed window (it may have already ended, or none "
                       "exists at this latitude/date).");
  // This is the start of tonight's twilight range as given above, since no darker window exists to
  // report.
  EXPECT_EQ(r.windowStartUtc, "2026-06-20 18:00");
  EXPECT_EQ(r.targetCount, 3);
  EXPECT_EQ(r.siteId, "home");
  EXPECT_EQ(capture.lines().back(), "Vesperline warning Plan — no usable dark window remains for 2026-06-20.");
}

TEST(PlanPipeline, ALaterNightWithoutDarknessIsDroppedAndTheRestPlanned) {
  LoadedRun run = testing::summerRun();
  run.session = std::make_shared<const ImagingSession>(run.session->with([](ImagingSession::Fields& f) {
    f.location.latitudeDeg = 62.0;
    f.location.longitudeDeg = 0.0;
    f.location.timezoneId = "UTC";
    // Listed latest first on purpose, with the night that has no darkness in the middle, so both
    // sorting and dropping are exercised.
    f.twilightRanges = {{1829066400, 1829102400},   // 2027-12-17 18:00 .. 18 04:00 UTC
                        {1813514400, 1813546200},   // 2027 midsummer: no darkness
                        {1797530400, 1797566400}};  // 2026-12-17 18:00 .. 18 04:00 UTC
  }));
  std::ostringstream err;
  const log::Capture capture;
  // Collection has to be open before prepareNight runs, or there would be nothing to drain.
  run::RunDiagnostics::instance().begin();
  // The instant is 12:00 UTC on 17 December 2026, six hours before that evening's range starts.
  const auto out = prepareNight(planArgs(1797508800), run, {}, std::nullopt, std::nullopt, err);
  const std::vector<std::string> diagnostics = run::RunDiagnostics::instance().drain();
  ASSERT_TRUE(std::holds_alternative<Prepared>(out));
  const Prepared& p = std::get<Prepared>(out);
  ASSERT_EQ(p.session->twilightRanges().size(), 2u);  // tonight (sorted by start) and the next dark night
  // Integer division compares whole UTC days, 21169 on both sides, so the start may shift within
  // the day without failing the test.
  EXPECT_EQ(p.session->twilightRanges()[1].first / 86400, 1829066400 / 86400);
  EXPECT_EQ(p.exportNightDate, "2026-12-17");
  const std::vector<std::string> lines = capture.lines();
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
    return l.find("dropping a later night with no astronomical darkness") != std::string::npos;
  }));
  // A night fewer is planned: the user reads it on standard error and in the result file.
  EXPECT_NE(err.str().find("Vesperline: warning: Plan \u2014 dropping a later night with no astronomical darkness: "),
            std::string::npos)
      << err.str();
  // The collected line has the same text as the one on standard error, but without the
  // "Vesperline: warning: " prefix.
  EXPECT_TRUE(std::any_of(diagnostics.begin(), diagnostics.end(), [](const std::string& l) {
    return l.starts_with("Plan \u2014 dropping a later night with no astronomical darkness: ");
  }));
}

TEST(PlanPipeline, OverfillReplacesTheDemandOnlyWhenNoTargetIsLeft) {
  // The run starts with no ordinary targets, so the three targets checked below can only come from
  // the overfill list.
  LoadedRun run = testing::summerRun(1, {});
  run.planning.overfillTargets = testing::summerTargets();
  run.planning.overfillMovingNotes = {"M 16 is left out of planning: it stays below the horizon."};
  // The same note sits in both lists, so simply joining them would show it twice.
  run.planning.movingTargetNotes = {run.planning.overfillMovingNotes[0]};
  PlanArgs args = planArgs(1784145600);
  args.label = "Replan";
  args.overfill = true;
  std::ostringstream err;
  run::RunDiagnostics::instance().begin();
  const auto out = prepareNight(args, run, {}, std::nullopt, std::nullopt, err);
  ASSERT_TRUE(std::holds_alternative<Prepared>(out));
  const Prepared& p = std::get<Prepared>(out);
  EXPECT_TRUE(p.overfillApplied);
  EXPECT_EQ(p.session->targets().size(), 3u);
  EXPECT_EQ(p.movingNotes.size(), 1u);  // the note is not repeated
  // The whole list is compared, so any further diagnostic from this run would fail the test.
  EXPECT_EQ(run::RunDiagnostics::instance().drain(),
            std::vector<std::string>{"Overfill: every enabled Active target finished; overfilling with fresh demand — "
                                     "the lines above describe the ordinary replan, not the demand this plan used."});

  // No overfill targets either: nothing to plan, with the overfill reason.
  run.planning.overfillTargets->clear();
  // The optional still holds a list, now empty, so this is the case of overfill asked for with
  // nothing to fill from.
  const auto none = prepareNight(args, run, {}, std::nullopt, std::nullopt, err);
  ASSERT_TRUE(std::holds_alternative<outputs::PlanResult>(none));
  const outputs::PlanResult& r = std::get<outputs::PlanResult>(none);
  EXPECT_EQ(r.status, outputs::PlanStatus::NOTHING_TO_PLAN);
  // The duplicated note is counted once here too, hence 1 target and not 2.
  EXPECT_EQ(r.message, "No enabled Active target exists to overfill the night with. 1 target(s) were left out: M 16 "
                       "is left out of planning: it stays below the horizon.");
  EXPECT_EQ(r.overfill, true);
  run::RunDiagnostics::instance().drain();  // closes the collection this test opened
}

TEST(PlanPipeline, GreedySolveGivesAOneEntryFront) {
  const LoadedRun run = testing::summerRun();
  std::ostringstream err;
  // std::get throws if the night was not prepared, which ends the test before any solve.
  const auto prepared = std::get<Prepared>(prepareNight(planArgs(1784145600), run, {}, std::nullopt, std::nullopt, err));
  // Every registered strategy is run, so a newly added one is held to the same result shape.
  for (const optimizer::PlanStrategy* strategy : optimizer::PlanStrategyRegistry::all()) {
    const optimizer::GaSolveResult r = greedySolve(prepared.session, *strategy);
    // An assertion, not an expectation, because the lines below index the first entry.
    ASSERT_EQ(r.paretoFront.size(), 1u) << strategy->id();
    EXPECT_EQ(r.generationsCompleted, 0);
    EXPECT_FALSE(r.budgetBound);
    EXPECT_EQ(r.unmaskedBins, nullptr);
    const auto& objectives = *r.paretoFront[0].schedule.fitnessObjectives;
    // The order matters: utilization first, then quality.
    EXPECT_EQ(objectives, (std::vector<double>{r.paretoFront[0].utilization, r.paretoFront[0].quality}));
    EXPECT_GT(plannedSubframes(r.paretoFront[0].schedule, prepared.tonightWindow), 0);
    // The window {0, 1} is the first second of 1970, so no frame can fall in it; this shows that
    // the count is limited to the window given.
    EXPECT_EQ(plannedSubframes(r.paretoFront[0].schedule, {0, 1}), 0);
  }
  // A night without targets or walls: nothing to schedule, by the walls-only rule.
  const auto emptyNight = std::make_shared<const ImagingSession>(
      prepared.session->with([](ImagingSession::Fields& f) { f.targets.clear(); }));
  EXPECT_THROW(greedySolve(emptyNight, *optimizer::PlanStrategyRegistry::all()[0]),
               optimizer::NothingSchedulableException);
}

}  // namespace
}  // namespace vesperline::pipeline
