/*
 * Runs the plan, replan and feasibility commands in-process and checks what a caller would see:
 * the exit code, the text on the two streams, the log lines and the files left behind. A test
 * builds its services from a canned summer session, at times swaps the load or solve function for
 * a lambda, and passes them with the arguments to a shared fixture. The fixture pins the clock,
 * the seed, the population and the generation count, so that a search is short and repeatable.
 * Results are then read back from a temporary directory through the helpers that derive their
 * paths from the plan's path. After each fixture test, the plan files in that directory must still
 * be well formed.
 */
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "app/pipeline/PlanningFlags.h"
#include "app/loader/ConfigLoader.h"
#include "app/outputs/OutputFiles.h"
#include "app/outputs/PlanAuthorshipSidecar.h"
#include "app/outputs/PlanResult.h"
#include "app/pipeline/PipelineTesting.h"
#include "app/pipeline/PlanCommands.h"
#include "app/run/RunDiagnostics.h"
#include "forecast/ForecastProvider.h"
#include "support/files/Files.h"
#include "support/json/Json.h"
#include "support/log/Log.h"
#include "support/settings/Settings.h"
#include "support/time/Clock.h"
#include "testing/NinaStructure.h"
#include "testing/TempDir.h"

namespace vesperline::pipeline {
namespace {

using outputs::PlanResult;
using outputs::PlanStatus;
using settings::ScopedSetting;
using vesperline::testing::TempDir;

// 2026-07-15 20:00 UTC: the afternoon before the night in Colorado.
constexpr std::int64_t AFTERNOON = 1784145600;

// The exit code starts at -1, which no test expects, so an Outcome that was never filled in cannot
// pass for a success (0) or a refusal (1).
struct Outcome {
  int exitCode = -1;
  std::string out;
  std::string err;
};

// One command in-process, "now" pinned to the afternoon before the night.
class Commands : public ::testing::Test {
 protected:
  // Takes the command as a function pointer, so runPlan, runReplan and runFeasibility share one
  // path. An exception from the command passes straight through and the captured text is lost with
  // it; a test that needs the streams after a throw has to own them itself.
  Outcome run(int (*command)(const std::vector<std::string>&, const PipelineServices&, const commandkit::CommandContext&),
          const std::vector<std::string>& args, const PipelineServices& services) const {
    std::ostringstream out;
    std::ostringstream err;
    const FixedClock clock(AFTERNOON);
    const commandkit::CommandContext ctx{out, err, clock};
    Outcome r;
    r.exitCode = command(args, services, ctx);
    r.out = out.str();
    r.err = err.str();
    return r;
  }
  // Derives the result's path from the plan's, for example nf.json.result.json for nf.json. The
  // result can be read even when no plan was written, which the tests of early outcomes rely on.
  PlanResult result(const std::string& plan) const {
    return outputs::cliJson::read<PlanResult>(files::readFile(outputs::resultPathFor(dir_ / plan)));
  }
  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  bool exists(const std::string& name) const { return std::filesystem::exists(dir_ / name); }

  // Every plan file a test wrote must load in NINA.
  void TearDown() override { testing::expectEveryPlanFileWellFormed(dir_.path()); }

  // Must stay the first data member: members are initialised in declaration order, and config_
  // writes its file through dir_.
  TempDir dir_;
  // The file has to exist because the commands refuse a missing config before they load anything.
  // Tests that need another session change the services, not this text.
  const std::string config_ = dir_.write("session.json", "{}").string();
  // With the generation count fixed, the search ends after a set amount of work instead of after a
  // time, which the byte-for-byte comparisons below depend on. A test that needs the time budget
  // must override this setting.
  const ScopedSetting generations_{"vesperline.replication.fixedGenerations", "3"};
  const ScopedSetting population_{"vesperline.replication.population", "16"};
  const ScopedSetting seed_{"vesperline.replication.seed", "11"};
};

// Covers the three rule-based strategies with the same session. Each must leave a plan, a result
// and an authorship marker, and the three must agree with each other.
TEST_F(Commands, EachStrategyWritesAPlanAResultAndItsMarker) {
  const PipelineServices services = testing::servicesOver(testing::summerRun());
  for (const std::string strategy : {"greedy", "dispatch", "proportional"}) {
    const std::string plan = strategy + ".json";
    const Outcome r = run(runPlan, {"--strategy=" + strategy, config_, "none", path(plan)}, services);
    ASSERT_EQ(r.exitCode, 0) << strategy << r.err;
    const json::Value document = json::parse(files::readFile(dir_ / plan));
    EXPECT_TRUE(vesperline::testing::isWellFormedNinaDocument(document)) << strategy;
    ASSERT_NE(document.find("VesperlineSiteId"), nullptr);
    const PlanResult res = result(plan);
    EXPECT_EQ(res.status, PlanStatus::PLANNED) << strategy;
    EXPECT_EQ(res.nightDate, "2026-07-15");
    // The flag value and the reported name differ for one strategy: greedy is reported as
    // greedy-priority, while dispatch and proportional keep their names.
    EXPECT_EQ(res.planStrategy, strategy == "greedy" ? "greedy-priority" : strategy);
    // A rule-based plan has no generations to count and reports no selection mode. The genetic
    // plan fills in both, so their absence tells the two kinds of result apart.
    EXPECT_FALSE(res.generationsCompleted.has_value());
    EXPECT_FALSE(res.selectionMode.has_value());
    EXPECT_GT(res.plannedSubframes, 0);
    // The result holds the bare file name, although the command was given the full path.
    EXPECT_EQ(res.planFile, plan);
    EXPECT_EQ(res.nightsSolved, 1);
    EXPECT_EQ(res.siteId, "home");
    const json::Value marker =
        json::parse(files::readFile(outputs::PlanAuthorshipSidecar::sidecarPathFor(dir_ / plan)));
    EXPECT_EQ(marker.find("authoredBy")->text(), "GENERATED");
    // Compared with the reported strategy, not with the flag, so for greedy the marker must also
    // say greedy-priority.
    EXPECT_EQ(marker.find("strategyId")->text(), *res.planStrategy);
  }
}

// Pins the wording of the log, since whole lines are compared. The two overrides replace the
// fixture's fixed generations and population, so that the effort is logged as a time budget of
// 180s.
TEST_F(Commands, TheRunSummaryAndTheChoiceAreLogged) {
  const PipelineServices services = testing::servicesOver(testing::summerRun(2));
  const ScopedSetting noFixedGenerations("vesperline.replication.fixedGenerations", "");
  const ScopedSetting noPopulation("vesperline.replication.population", "");
  // Has to be alive before the command runs, because the assertions read the lines it collected
  // during that call.
  const log::Capture capture;
  ASSERT_EQ(run(runPlan, {"--strategy=dispatch", "--nights=2", config_, "none", path("logged.json")}, services).exitCode,
            0);
  const std::vector<std::string> lines = capture.lines();
  // Two nights are asked for and seen, but the line must also say that just the first one is
  // exported.
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "Vesperline info Plan — targets: 3  Window: 2026-07-16 04:21 – 2026-07-16 09:51 UTC  Forecast: "
                      "none (planning without weather)  Effort: budget 180s  Nights seen: 2 of 2 requested (exporting "
                      "night 1 only)"),
            lines.end());
  // Matches the start and the end of the line and leaves the digits of the utilization open.
  // Counting to exactly one also catches a choice that is logged twice.
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& l) {
                            return l.starts_with("Vesperline info Pareto front size: 1  Selected: utilization=0.") &&
                                   l.ends_with(" (balanced-knee default)");
                          }),
            1);
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Vesperline info Wrote plan to " + path("logged.json")), lines.end());
}

// An unseeded genetic plan writes the seed the front end drew into its diagnostics, and
// that seed, stated, plans it again byte for byte. A seeded run and a rule-based one,
// whose seed is known or plays no part, add no line.
TEST_F(Commands, AnUnseededPlanWritesTheSeedThatPlansItAgain) {
  const PipelineServices services = testing::servicesOver(testing::summerRun(2));
  // A result without diagnostics counts as one with no lines. value_or returns a vector by value
  // and the loop keeps that vector alive, so it does not matter that the PlanResult it came from
  // is already gone.
  const auto seedLines = [&](const std::string& plan) {
    std::vector<std::string> out;
    for (const std::string& l : result(plan).diagnostics.value_or(std::vector<std::string>{})) {
      if (l.starts_with("Random seed: ")) out.push_back(l);
    }
    return out;
  };
  // Declared outside the block because the seed must outlive the override: the block runs without
  // the fixture's seed, and the replay after it states the drawn one.
  std::string drawn;
  {
    const ScopedSetting unseeded("vesperline.replication.seed", "");
    ASSERT_EQ(run(runPlan, {config_, "none", path("drawn.json")}, services).exitCode, 0);
    const std::vector<std::string> lines = seedLines("drawn.json");
    ASSERT_EQ(lines.size(), 1u);
    // The prefix "Random seed: " is 13 characters long, so the number starts at index 13 and runs
    // to the next space. In a line starting "Random seed: 4711 " that space is at index 17, which
    // gives a length of 4.
    drawn = lines[0].substr(13, lines[0].find(' ', 13) - 13);
    // Rebuilding the whole line from the parsed number checks both the parsing above and that the
    // diagnostics use the shared wording.
    EXPECT_EQ(lines[0], run::RunDiagnostics::randomSeedLine(std::stoll(drawn)));
    // Still inside the block without a seed, so it is the strategy and not a known seed that keeps
    // the line away.
    ASSERT_EQ(run(runPlan, {"--strategy=greedy", config_, "none", path("greedy.json")}, services).exitCode, 0);
    EXPECT_TRUE(seedLines("greedy.json").empty());
  }
  const ScopedSetting seeded("vesperline.replication.seed", drawn);
  ASSERT_EQ(run(runPlan, {config_, "none", path("again.json")}, services).exitCode, 0);
  EXPECT_TRUE(seedLines("again.json").empty());
  // Compares the plans, not the results: the results differ by design, as just the first one
  // carries the seed line.
  EXPECT_EQ(files::readFile(dir_ / "again.json"), files::readFile(dir_ / "drawn.json"));
}

// Writes twice to the same path. The rule-based plan leaves a marker, and the genetic plan that
// replaces it must remove that marker, or the new plan would be credited to the old strategy.
TEST_F(Commands, TheGeneticPlanWritesItsReportAndClearsAnOldMarker) {
  const PipelineServices services = testing::servicesOver(testing::summerRun(2));
  ASSERT_EQ(run(runPlan, {"--strategy=dispatch", config_, "none", path("tonight.json")}, services).exitCode, 0);
  ASSERT_TRUE(exists("tonight.authorship.json"));
  // The huge time budget has no effect here because the fixture fixes the generations. If it did
  // govern the search, this test would hardly come to an end.
  const Outcome r = run(runPlan, {"--nights=2", "--schedule-report=" + path("report.json"), "--time-budget=999999999999",
                              config_, "none", path("tonight.json")},
                    services);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_FALSE(exists("tonight.authorship.json"));
  EXPECT_TRUE(vesperline::testing::isWellFormedNinaDocument(json::parse(files::readFile(dir_ / "tonight.json"))));
  const PlanResult res = result("tonight.json");
  EXPECT_EQ(res.status, PlanStatus::PLANNED);
  EXPECT_EQ(res.planStrategy, "ga");
  EXPECT_TRUE(res.generationsCompleted.has_value());  // fixed generations drop the time budget
  EXPECT_EQ(res.budgetBound, false);
  EXPECT_EQ(res.selectionMode, "Balanced");
  EXPECT_EQ(res.nightsRequested, 2);
  EXPECT_EQ(res.nightsSolved, 2);
  const json::Value report = json::parse(files::readFile(dir_ / "report.json"));
  EXPECT_EQ(report.find("samples")->items().size(), 3u);
  EXPECT_EQ(report.find("nightsSolved")->text(), "2");
  // As with the plan file, the report names the config by its bare file name and not by its path.
  EXPECT_EQ(report.find("configName")->text(), "session.json");
}

// Guards the rule that the thread count must not change the outcome. Work that draws random
// numbers or combines results in the order threads finish would break it.
TEST_F(Commands, TheSameSeedGivesTheSameFilesOnOneAndSixteenThreads) {
  std::vector<std::string> plans;
  std::vector<std::string> results;
  for (int threads : {1, 16}) {
    const PipelineServices services = testing::servicesOver(testing::summerRun(), threads);
    const std::string plan = "plan-" + std::to_string(threads) + ".json";
    ASSERT_EQ(run(runPlan, {config_, "none", path(plan)}, services).exitCode, 0);
    plans.push_back(files::readFile(dir_ / plan));
    // A copy that can be edited, so that the fields which differ by nature can be cleared before
    // the comparison. The plan file is one of them: plan-1.json against plan-16.json.
    PlanResult res = result(plan);
    res.precomputeMillis.reset();  // wall time
    res.planFile.reset();
    // Writing the trimmed result out again compares all the fields it serialises at once, so a
    // field added later is covered without a change here.
    results.push_back(outputs::cliJson::write(res));
  }
  EXPECT_EQ(plans[0], plans[1]);
  EXPECT_EQ(results[0], results[1]);
}

TEST_F(Commands, SideFilesAndTheChoiceOfEntry) {
  const PipelineServices services = testing::servicesOver(testing::summerRun());
  // The key quality has no quotes, which strict JSON would reject. The run below must still report
  // the persisted preference, so the reader of this file has to stay lenient.
  const std::string preference = dir_.write("pref.json", R"({"utilization": 1.0, quality: 0.0})").string();
  // The reading is stamped 29400 seconds after the pinned clock, which is 04:10 UTC on 16 July.
  // The same number must come back in the result.
  const std::string live =
      dir_.write("live.json", R"({"asOfEpochSec": 1784175000, "cloudCoverPct": 20.0, "seeingFwhmArcsec": 2.5})").string();
  // The second argument is the live-conditions file, or none, and the preference is an optional
  // fourth argument after the output path.
  ASSERT_EQ(run(runPlan, {config_, live, path("pref-plan.json"), preference}, services).exitCode, 0);
  const PlanResult withPreference = result("pref-plan.json");
  EXPECT_EQ(withPreference.selectionMode, "persisted preference");
  ASSERT_TRUE(withPreference.liveConditions.has_value());
  EXPECT_EQ(withPreference.liveConditions->asOfEpochSec, 1784175000);
  // Another mode reads no preference; a live-conditions file that is missing is no reading.
  const log::Capture capture;
  // Passes the same preference file on purpose: the explicit mode must win over it. The missing
  // live-conditions file costs a warning, not the run.
  ASSERT_EQ(run(runPlan, {"--plan-selection=max-quality", config_, path("nowhere.json"), path("mq.json"), preference},
                services)
                .exitCode,
            0);
  const PlanResult maxQuality = result("mq.json");
  EXPECT_EQ(maxQuality.selectionMode, "Max Quality");
  EXPECT_FALSE(maxQuality.liveConditions.has_value());
  // The capture began after the first run, so the front line is the first one logged by the
  // max-quality run.
  EXPECT_EQ(capture.lines().front(),
            "Vesperline warning Live conditions — using the forecast as-is (not found: " + path("nowhere.json") + ").");
}

TEST_F(Commands, ABudgetThatEndsTheSearchEarlyIsReported) {
  // The two values sit on either side of the threshold: 9 generations bring the warning, 10 do
  // not.
  for (const std::int32_t generations : {9, 10}) {
    PipelineServices services = testing::servicesOver(testing::summerRun());
    optimizer::GaSolveParams seen;
    // Stands in for the search. It keeps the parameters it was given for the checks below, runs a
    // real search of two generations so that there is a true plan to write, and then overwrites
    // the reported figures. The outcome of a budget that ran out is thus tested without waiting
    // for one.
    services.solve = [&seen, generations](std::shared_ptr<const ImagingSession> session,
                                          const optimizer::GaSolveParams& params) {
      seen = params;
      optimizer::GaSolveParams quick = params;
      quick.generations = 2;
      optimizer::GaSolveResult r = optimizer::GeneticScheduler(std::move(session), 2).solve(quick);
      r.budgetBound = true;
      r.generationsCompleted = generations;
      return r;
    };
    // Without these overrides the fixture's fixed generations would drop the time budget, and the
    // parameters seen below would be the fixture's 3 and 16.
    const ScopedSetting noFixedGenerations("vesperline.replication.fixedGenerations", "");
    const ScopedSetting noPopulation("vesperline.replication.population", "");
    const std::string plan = "budget-" + std::to_string(generations) + ".json";
    const Outcome r = run(runPlan, {"--time-budget=9223372036854775807", config_, "none", path(plan)}, services);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // The largest budget reaches the search whole; the watchdog saturates its deadline.
    EXPECT_EQ(seen.timeBudgetSec, std::numeric_limits<std::int64_t>::max());
    // These are the values handed over by the command. The 2 generations were set on the stub's
    // own copy, after the originals had been saved.
    EXPECT_EQ(seen.generations, 2000);
    EXPECT_EQ(seen.populationSize, 100);
    EXPECT_EQ(seen.dwellScale, 0.5);
    EXPECT_EQ(seen.wallsNightIdx, 0);
    const PlanResult res = result(plan);
    // A barely optimized plan is still a success with exit code 0. The warning goes to the error
    // stream with advice to raise the budget, and a shorter form goes into the result.
    if (generations == 9) {
      EXPECT_EQ(r.err, "Plan — WARNING: the 9223372036854775807s budget allowed only 9 generation(s). The plan is "
                       "feasible but barely optimized; raise the budget for a better schedule on this hardware.\n");
      EXPECT_EQ(res.message, "Only 9 generation(s) completed within the 9223372036854775807s budget - the plan is "
                             "feasible but barely optimized.");
    } else {
      EXPECT_EQ(r.err, "");
      EXPECT_FALSE(res.message.has_value());
    }
  }
}

TEST_F(Commands, ReplanPlansOnlyTheRemainder) {
  const PipelineServices services = testing::servicesOver(testing::summerRun());
  // M 27 has 3 of 10 left and NGC 7000 3 of 100. The doubled and trailing spaces in the second
  // name must not stop it from matching its target, or it would keep its full demand and the
  // target count below would be 2.
  const std::string snapshot = dir_.write("progress.json", R"({"Targets": [
      {"Name": "M 27", "PlannedCount": 10, "CompletedCount": 7, "Status": "RUNNING"},
      {"Name": "NGC  7000 ", "PlannedCount": 100, "CompletedCount": 97},
      {"Name": "M 16", "PlannedCount": 4, "CompletedCount": 4, "Status": "FINISHED"}]})")
                                   .string();
  // Replan takes one argument more than plan: the progress snapshot comes second, which moves the
  // live conditions to third and the output to fourth.
  const Outcome r = run(runReplan, {config_, snapshot, "none", path("replan.json")}, services);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const PlanResult res = result("replan.json");
  EXPECT_EQ(res.status, PlanStatus::PLANNED);
  EXPECT_EQ(res.targetCount, 1);  // NGC 7000 rounds to nothing, M 16 is finished
  ASSERT_TRUE(res.diagnostics.has_value());
  EXPECT_EQ(res.diagnostics->size(), 4u);
  EXPECT_EQ(res.diagnostics->front(),
            "'M 27': scaled by NINA's progress (7 of 10, every filter alike) — tonight's frames were not subtracted "
            "per filter from the ledger.");
  // M 27 keeps 30 % of its demand: Ha 12 subs -> 4, OIII 6 -> 2.
  EXPECT_LE(res.plannedSubframes, 6);
  EXPECT_GT(res.plannedSubframes, 0);
}

// Both runs name a progress snapshot that does not exist. That is no reason to refuse: they exit
// with 0 and plan from the session as it stands.
TEST_F(Commands, ReplanUntilEndsTheWindowOrTheNight) {
  const PipelineServices services = testing::servicesOver(testing::summerRun());
  // Before the dark start (04:00 UTC or so): nothing to plan.
  const Outcome before = run(runReplan, {"--until=2026-07-16T01:00:00Z", config_, path("none.json"), "none",
                                     path("early.json")},
                         services);
  ASSERT_EQ(before.exitCode, 0) << before.err;
  // An end before the start is a note and not an error. The result explains it, and no plan file
  // is written.
  EXPECT_EQ(before.err, "Replan — NOTE: --until 2026-07-16 01:00 UTC is at or before the window's start; nothing to "
                        "plan.\n");
  const PlanResult early = result("early.json");
  EXPECT_EQ(early.status, PlanStatus::NO_DARK_TIME);
  EXPECT_EQ(early.message, "The planning window ends at 2026-07-16 01:00 UTC (--until), at or before it starts: no "
                           "time is left to plan.");
  EXPECT_EQ(early.windowEndUtc, "2026-07-16 01:00");
  EXPECT_FALSE(exists("early.json"));
  // Inside the night: planned up to --until, with its note and diagnostics line.
  const Outcome cut = run(runReplan, {"--until=2026-07-16T05:30+00:00", config_, path("none.json"), "none",
                                  path("cut.json")},
                      services);
  ASSERT_EQ(cut.exitCode, 0) << cut.err;
  // Compares the note just up to the end of darkness, which comes from the session. The instant
  // was given with an offset and without seconds, so this form has to be accepted as well as the
  // one with Z.
  EXPECT_NE(cut.err.find("Replan — NOTE: planning only until 2026-07-16 05:30 UTC (--until), not to the end of "
                         "darkness at "),
            std::string::npos);
  const PlanResult planned = result("cut.json");
  EXPECT_EQ(planned.status, PlanStatus::PLANNED);
  EXPECT_EQ(planned.windowEndUtc, "2026-07-16 05:30");
}

TEST_F(Commands, OnTheNightTheClocksGoBackTheDiagnosticsNameTheRunsThatLoseFrames) {
  // Denver's clocks go back at 08:00 UTC on 2026-11-01: 01:00-02:00 local twice. A night
  // cut to end at 08:30 UTC, in the second pass, with a target that fills it: its run is
  // cut at the change, and the two minutes of the steps across it cost it frames.
  LoadedRun loaded = testing::summerRun(1, {});
  // The session is immutable once built, so its fields are copied out, changed and used to build a
  // new one, which then replaces the old session in the loaded run.
  ImagingSession::Fields f = loaded.session->fields();
  Target polar = *testing::summerTarget("Polar", 40.0, 85.0, "t9");
  polar.filters = {FilterPlan(FilterType("Ha"), 36000, 300, 100, 10, 0, 120, 0)};
  f.targets = {std::make_shared<const Target>(std::move(polar))};
  // The night is named after the evening it starts on, so it is 31 October although its dark hours
  // fall on 1 November in UTC.
  f.nightDate = text::LocalDate{2026, 10, 31};
  f.twilightRanges = {{1793502000, 1793521800}};  // 2026-11-01T03:00:00Z .. 08:30:00Z
  loaded.session = std::make_shared<const ImagingSession>(std::move(f));
  const Outcome r = run(runPlan, {config_, "none", path("back.json")}, testing::servicesOver(std::move(loaded)));
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const PlanResult res = result("back.json");
  ASSERT_EQ(res.status, PlanStatus::PLANNED);
  const std::vector<std::string> lines = res.diagnostics.value_or(std::vector<std::string>{});
  // The iterator points into lines, which is why the diagnostics were first copied into a named
  // vector.
  const auto line = std::find_if(lines.begin(), lines.end(),
                                 [](const std::string& l) { return l.starts_with("The clocks go back tonight"); });
  ASSERT_NE(line, lines.end());
  // Checks fragments around the numbers, so the test does not depend on the exact frame counts.
  EXPECT_NE(line->find(", so Polar takes "), std::string::npos) << *line;
  EXPECT_NE(line->find(" frames, waiting out the change in two steps."), std::string::npos) << *line;
}

TEST_F(Commands, EarlyOutcomesWriteOnlyTheResult) {
  // No forecast: the result holds status and night date alone.
  PipelineServices noForecast = testing::servicesOver(testing::summerRun());
  // Replacing load alone is enough to act out a missing forecast. The command must turn this
  // exception into a normal outcome with exit code 0.
  noForecast.load = [](const LoadArgs&) -> LoadedRun { throw forecast::ForecastUnavailableException(""); };
  ASSERT_EQ(run(runPlan, {config_, "none", path("nf.json")}, noForecast).exitCode, 0);
  EXPECT_EQ(files::readFile(dir_ / "nf.json.result.json"), R"({"status":"NO_FORECAST","nightDate":"unknown"})");
  // Uses the same output path again, so this result replaces the first. With the date stated, the
  // night is known even though nothing could be loaded.
  ASSERT_EQ(run(runPlan, {"--night-date=2026-07-15", config_, "none", path("nf.json")}, noForecast).exitCode, 0);
  EXPECT_EQ(result("nf.json").nightDate, "2026-07-15");
  EXPECT_FALSE(exists("nf.json"));

  // Nothing left tonight.
  const PipelineServices empty = testing::servicesOver(testing::summerRun(1, {}));
  const Outcome nothing = run(runPlan, {config_, "none", path("empty.json")}, empty);
  ASSERT_EQ(nothing.exitCode, 0);
  const PlanResult res = result("empty.json");
  EXPECT_EQ(res.status, PlanStatus::NOTHING_TO_PLAN);
  EXPECT_EQ(res.message, "No Active target has remaining subframes to schedule.");
  EXPECT_FALSE(exists("empty.json"));

  // A refused config: its message, exit 1, no result file.
  PipelineServices refused = testing::servicesOver(testing::summerRun());
  // Unlike a missing forecast, this exception is a refusal: its text, followed by a newline, is
  // all that may reach the error stream.
  refused.load = [](const LoadArgs&) -> LoadedRun {
    throw loader::ConfigLoadError("session.json: not a session config");
  };
  const Outcome bad = run(runPlan, {config_, "none", path("bad.json")}, refused);
  EXPECT_EQ(bad.exitCode, 1);
  EXPECT_EQ(bad.err, "session.json: not a session config\n");
  EXPECT_FALSE(exists("bad.json.result.json"));

  // A missing config.
  const Outcome missing = run(runPlan, {path("absent.json"), "none", path("m.json")}, refused);
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_EQ(missing.err, "Config file not found: " + path("absent.json") + "\n");
  EXPECT_FALSE(exists("m.json.result.json"));
}

// A broken check inside the load is a bug, not the user's refusal: it is not printed as one
// but reaches the front end's last-resort handler, which reports a failure.
TEST_F(Commands, ABrokenCheckInTheLoadIsNotTheUsersRefusal) {
  struct Case {
    const char* what;
    std::function<void()> fail;
  };
  const std::vector<Case> cases = {
      {"a construction check", [] { throw std::invalid_argument("Failed requirement."); }},
      {"an internal invariant", [] { throw std::logic_error("an imaging slot without an imaging block"); }},
  };
  for (const Case& c : cases) {
    PipelineServices broken = testing::servicesOver(testing::summerRun());
    broken.load = [&c](const LoadArgs&) -> LoadedRun {
      c.fail();
      // Never reached, as both cases throw; it is there because the lambda has to return a
      // LoadedRun.
      return {};
    };
    // Sets up its own streams instead of calling run(), because the exception leaves before an
    // Outcome could be returned and the error text must still be checked.
    std::ostringstream out;
    std::ostringstream err;
    const FixedClock clock(std::int64_t{1784145600});
    const commandkit::CommandContext ctx{out, err, clock};
    // std::invalid_argument derives from std::logic_error, so one expected type covers both cases.
    EXPECT_THROW(runPlan({config_, "none", path("broken.json")}, broken, ctx), std::logic_error) << c.what;
    EXPECT_EQ(err.str(), "") << c.what;
    EXPECT_FALSE(exists("broken.json.result.json")) << c.what;
  }
}

TEST_F(Commands, UsageRefusals) {
  const PipelineServices services = testing::servicesOver(testing::summerRun());
  const std::string planUsage = "Usage: " + planningUsage(PLAN) + "\n";
  const std::string replanUsage = "Usage: " + planningUsage(REPLAN) + "\n";
  struct Case {
    bool replan;
    std::vector<std::string> args;
    std::string err;
  };
  const std::string c = config_;
  // The rows also fix the order of the checks. With both --effort and --until given, --effort is
  // reported, and its value is not judged. A malformed --until is reported as invalid before it is
  // reported as not applying to plan. Invalid values are followed by the usage text, while a flag
  // of the other command gets just its explanation.
  const std::vector<Case> cases = {
      {false, {"a", "b"}, planUsage},
      {false, {"--effort=fast", "a", "b"}, planUsage},  // the count is checked first
      {false,
       {"--effort=x", "--until=2026-11-14T09:30:00Z", c, "none", "o.json"},
       "--effort does not apply to `plan`, which is governed by --time-budget. Use --time-budget=<seconds>, or use "
       "`replan` if you want an effort preset.\n"},
      {false,
       {"--overfill=false", c, "none", "o.json"},
       "--overfill does not apply to `plan`; it is a `replan` mode for filling the rest of a night once every enabled "
       "Active target is finished.\n"},
      {false,
       {"--until=2026-11-14T09:30:00Z", c, "none", "o.json"},
       "--until does not apply to `plan`; it is a `replan` option that ends tonight's planning window early.\n"},
      {false,
       {"--until=tomorrow", c, "none", "o.json"},
       "Invalid --until 'tomorrow' — expected an ISO-8601 instant with its zone, e.g. 2026-11-14T09:30:00Z.\n" +
           planUsage},
      {false, {"--nights=8", c, "none", "o.json"}, "Invalid --nights '8' — expected a whole number from 1 to 7.\n" + planUsage},
      {true, {c, "p.json", "none"}, replanUsage},
      {true,
       {"--strategy=greedy", c, "p.json", "none", "o.json"},
       "--strategy does not apply to `replan`, which always re-solves with the genetic algorithm. A deterministic "
       "planner would reproduce the ordering it already chose.\n"},
  };
  for (const Case& k : cases) {
    const Outcome r = run(k.replan ? runReplan : runPlan, k.args, services);
    EXPECT_EQ(r.exitCode, 1) << k.err;
    // Compares the whole error text, so a second message or a stray usage line would fail too.
    EXPECT_EQ(r.err, k.err);
    EXPECT_EQ(r.out, "");
  }
  EXPECT_FALSE(exists("o.json.result.json"));
}

TEST_F(Commands, FeasibilityWritesItsReport) {
  const PipelineServices services = testing::servicesOver(testing::summerRun());
  const Outcome r = run(runFeasibility, {path("feasibility.json"), "--night-date=2026-07-15", config_}, services);
  // The positional order decides: the config comes first.
  EXPECT_EQ(r.exitCode, 1);
  // The value +1 counts as 1, and a flag may stand between the positional arguments.
  const Outcome ok = run(runFeasibility, {config_, "--nights=+1", path("feasibility.json")}, services);
  ASSERT_EQ(ok.exitCode, 0) << ok.err;
  EXPECT_EQ(ok.out, "Diagnosed 3 target(s) across 1 night(s) for 2026-07-15.\n");
  const json::Value report = json::parse(files::readFile(dir_ / "feasibility.json"));
  EXPECT_EQ(report.find("status")->text(), "PLANNED");
  EXPECT_EQ(report.find("targets")->items().size(), 3u);

  // Spelled out in full here, so a change to the feasibility flags has to be repeated in this text
  // and in the list of supported flags below.
  const std::string usage =
      "Usage: Vesperline feasibility [--night-date=YYYY-MM-DD] [--collected=<collected-frames.json>] "
      "[--nights=<1-7>] [--horizon=<horizon.hrz>] [--site-near=<lat>,<lon>[,<elev>]] <config.json> "
      "<output-report.json>\n";
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // A flag without a value and one with a blank value are both reported as empty, shown as ''. The
  // missing config is the one row without usage text, since the command line itself was well
  // formed.
  const std::vector<Case> cases = {
      {{"--nights=two", config_, "r.json"}, "Invalid --nights 'two' — expected a whole number from 1 to 7.\n" + usage},
      {{"--nights", config_, "r.json"}, "Invalid --nights '' — expected a whole number from 1 to 7.\n" + usage},
      {{"--collected= ", config_, "r.json"},
       "Invalid --collected '' — expected a path to the collected-frames file.\n" + usage},
      {{"--", config_}, "Bare '--' is not supported. Flags take the form --name=value.\n" + usage},
      {{"--effort=fast", config_, "r.json"},
       "Unrecognized flag '--effort'. Supported: --night-date, --collected, --nights, --horizon, --site-near.\n" +
           usage},
      {{config_, "r.json", "extra"}, usage},
      {{path("absent.json"), "r.json"}, "Config file not found: " + path("absent.json") + "\n"},
  };
  for (const Case& k : cases) {
    const Outcome bad = run(runFeasibility, k.args, services);
    EXPECT_EQ(bad.exitCode, 1) << k.err;
    EXPECT_EQ(bad.err, k.err);
  }

  // Without a forecast and without --night-date the report has no night date.
  PipelineServices noForecast = services;
  noForecast.load = [](const LoadArgs&) -> LoadedRun { throw forecast::ForecastUnavailableException("offline"); };
  ASSERT_EQ(run(runFeasibility, {config_, path("nf.json")}, noForecast).exitCode, 0);
  // The report is the output file itself, with no separate result beside it. The unknown night
  // date is left out here, where the plan command writes "unknown", and the exception's text
  // becomes the message.
  EXPECT_EQ(files::readFile(dir_ / "nf.json"), R"({"status":"NO_FORECAST","message":"offline"})");
}

}  // namespace
}  // namespace vesperline::pipeline
