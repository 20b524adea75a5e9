/*
 * Runs the built planner and checks what it leaves behind: exit status, output streams, plan,
 * result and report files, and SQLite plan stores. Tests go through the fixture's run or runAs,
 * which put the pinned settings ahead of the test's own arguments, and then read the files back
 * through the program's own readers. Three temporary folders carry the state that several runs in
 * one test share: the working folder, the per-user home and the config folder. The store tests
 * depend on order, since a first run must create the slug, the working copy and the published file
 * that later steps read, damage or remove.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <optional>

#include "app/pipeline/PlanningFlags.h"
#include "app/outputs/OutputFiles.h"
#include "app/outputs/PlanResult.h"
#include "app/pipeline/PipelineTesting.h"
#include "app/run/RunDiagnostics.h"
#include "store/PlanArchive.h"
#include "store/Sqlite.h"
#include "store/StoreKey.h"
#include "store/shared/SharedStore.h"
#include "support/files/Files.h"
#include "support/hash/Sha256.h"
#include "support/json/Json.h"
#include "support/text/UnicodeText.h"
#include "support/text/Utf8.h"
#include "testing/BinaryRun.h"
#include "testing/NinaStructure.h"
#include "testing/OneCpu.h"
#include "testing/TempDir.h"

// plan, replan and feasibility as a user runs them: the built program on fixture configs,
// the simulated forecast, "now" and the search pinned.
namespace vesperline::pipeline {
namespace {

using outputs::PlanResult;
using outputs::PlanStatus;
using vesperline::testing::BinaryResult;
using vesperline::testing::BinaryRun;
using vesperline::testing::TempDir;

// Both instants are text because runAs appends them to a `-D` setting. They lie 36000 seconds, ten
// hours, apart and belong to the same observing night, so a replan at MIDNIGHT still reports
// 2026-08-12.
constexpr const char* AFTERNOON = "1786564800";  // 2026-08-12 20:00 UTC, 14:00 in Denver
constexpr const char* MIDNIGHT = "1786600800";   // 2026-08-13 06:00 UTC, midnight in Denver

// GoogleTest builds a new fixture object for each test, so folders, archives and computer identity
// carry over between the runs of one test but not from one test to the next.
class PlanBinary : public ::testing::Test {
 protected:
  BinaryResult run(const std::string& now, std::vector<std::string> args) const { return runAs(home_, now, args); }
  // The run of a computer whose per-user folder lies in `home`.
  BinaryResult runAs(const TempDir& home, const std::string& now, std::vector<std::string> args) const {
    // Fixed clock, seed, population and generation count make repeated runs comparable, which the
    // one-CPU and archive-once tests rely on. The test's arguments follow these settings, so a
    // test can put further `-D` pairs in front of its command.
    std::vector<std::string> all = {"-D",
                                    "vesperline.forecast.keylessDefault=stub",
                                    "-D",
                                    "vesperline.replication.nowEpochSec=" + now,
                                    "-D",
                                    "vesperline.replication.fixedGenerations=4",
                                    "-D",
                                    "vesperline.replication.population=20",
                                    "-D",
                                    "vesperline.replication.seed=5"};
    all.insert(all.end(), args.begin(), args.end());
    // HOME points at the given folder and XDG_CONFIG_HOME gets no value, so the per-user files
    // land under `.config/vesperline` in that home, where the store tests look for them.
    return vesperline::testing::runBinary(
        BinaryRun{all, dir_.path(), {{"HOME", home.path().string()}, {"XDG_CONFIG_HOME", std::nullopt}}});
  }
  // A copy of the fixture config in a folder of the test's own: a run publishes its stores
  // into the config's folder, which must never be the source tree.
  std::string fixture(const char* name) const {
    // The copy keeps the fixture's file name because the published store takes its name from it:
    // `two-nights.json` leads to `.vesperline/two-nights`.
    const auto copy = data_.path() / name;
    // Tests ask for the same fixture several times. Without this check the second copy_file would
    // throw, since it does not overwrite by default.
    if (!std::filesystem::exists(copy)) {
      std::filesystem::copy_file(vesperline::testing::fixturePath(std::string("app/pipeline/") + name), copy);
    }
    return copy.string();
  }
  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  // The result's name is the whole plan name plus a suffix, so `tonight.json` gives
  // `tonight.json.result.json`. The authorship marker instead replaces the extension, as in
  // `greedy.authorship.json`.
  PlanResult result(const std::string& plan) const {
    return outputs::cliJson::read<PlanResult>(files::readFile(dir_ / (plan + ".result.json")));
  }
  void expectWellFormedPlan(const std::string& plan) const {
    EXPECT_TRUE(vesperline::testing::isWellFormedNinaDocument(json::parse(files::readFile(dir_ / plan)))) << plan;
  }

  // Every plan file a test wrote must load in NINA.
  void TearDown() override { testing::expectEveryPlanFileWellFormed(dir_.path()); }

  // The program's working folder: relative names in the arguments, such as `tonight.json`, are
  // read and written here.
  TempDir dir_;
  // The home of the default computer; runAs takes another one where a test needs a second
  // computer.
  TempDir home_;
  // Holds the config copies and, beside them, the published `.vesperline` folder. Being separate
  // from dir_, it keeps store files out of the plan files' folder.
  TempDir data_;
};

TEST_F(PlanBinary, PlanWritesThePlanItsResultAndTheReport) {
  // The report is given as an absolute path, while the plan and the collected file are relative to
  // the working folder.
  const BinaryResult r = run(AFTERNOON, {"plan", "--schedule-report=" + path("report.json"), "--collected=absent.json",
                                         fixture("two-nights.json"), "none", "tonight.json"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "");
  expectWellFormedPlan("tonight.json");
  const json::Value document = json::parse(files::readFile(dir_ / "tonight.json"));
  EXPECT_NE(document.find("VesperlineSiteLatitude"), nullptr);
  const PlanResult res = result("tonight.json");
  EXPECT_EQ(res.status, PlanStatus::PLANNED);
  EXPECT_EQ(res.nightDate, "2026-08-12");
  EXPECT_EQ(res.forecastSource, "stub");
  EXPECT_EQ(res.planStrategy, "ga");
  EXPECT_EQ(res.targetCount, 5);
  EXPECT_EQ(res.nightsRequested, 2);
  EXPECT_EQ(res.nightsSolved, 2);
  EXPECT_GT(res.plannedSubframes, 0);
  // A --collected file that is not there is planned around, and the result says so.
  ASSERT_TRUE(res.diagnostics.has_value());
  // The line about the absent file must come first in the diagnostics, not merely appear among
  // them.
  EXPECT_EQ(res.diagnostics->front(), run::RunDiagnostics::ledgerFileLine("absent.json"));
  const json::Value report = json::parse(files::readFile(dir_ / "report.json"));
  EXPECT_EQ(report.find("samples")->items().size(), 3u);
  // The default genetic plan gets no authorship marker, unlike the plans of the strategies tested
  // below.
  EXPECT_FALSE(std::filesystem::exists(dir_ / "tonight.authorship.json"));
}

// A run allowed one CPU (taskset) searches on one thread, says so in its diagnostics and
// plans what an unrestricted run plans.
TEST_F(PlanBinary, ARunAllowedOneCpuSearchesOnOneThreadForTheSamePlan) {
  const BinaryResult wide = run(AFTERNOON, {"plan", fixture("two-nights.json"), "none", "wide.json"});
  ASSERT_EQ(wide.exitCode, 0) << wide.err;
  // The result is filled in inside the callback, so it starts empty; the check after the call
  // proves that the callback really ran.
  std::optional<BinaryResult> narrow;
  ASSERT_TRUE(vesperline::testing::onOneCpu(
      [&] { narrow = run(AFTERNOON, {"plan", fixture("two-nights.json"), "none", "narrow.json"}); }));
  ASSERT_TRUE(narrow);
  ASSERT_EQ(narrow->exitCode, 0) << narrow->err;
  const PlanResult one = result("narrow.json");
  ASSERT_TRUE(one.diagnostics.has_value());
  // The expected line comes from the program's own formatter, so a change of wording there does
  // not break this test. The line may stand anywhere in the list.
  const std::string line = run::RunDiagnostics::searchThreadsLine(1, 1);
  EXPECT_NE(std::find(one.diagnostics->begin(), one.diagnostics->end(), line), one.diagnostics->end()) << line;
  const PlanResult all = result("wide.json");
  // Exact equality, without tolerance: the thread count must not influence the search at all. The
  // summary figures are compared, not the two plan files byte for byte.
  EXPECT_EQ(one.utilization, all.utilization);
  EXPECT_EQ(one.quality, all.quality);
  EXPECT_EQ(one.plannedSubframes, all.plannedSubframes);
}

TEST_F(PlanBinary, EveryStrategyWritesAPlanAndItsMarker) {
  for (const std::string strategy : {"greedy", "dispatch", "proportional"}) {
    const std::string plan = strategy + ".json";
    const BinaryResult r = run(AFTERNOON, {"plan", "--strategy=" + strategy, fixture("two-nights.json"), "none", plan});
    ASSERT_EQ(r.exitCode, 0) << strategy << r.err;
    expectWellFormedPlan(plan);
    // The result names the planner rather than echoing the flag: `greedy` is reported as
    // `greedy-priority`, while `dispatch` and `proportional` keep their names.
    EXPECT_EQ(result(plan).planStrategy, strategy == "greedy" ? "greedy-priority" : strategy);
    const json::Value marker = json::parse(files::readFile(dir_ / (strategy + ".authorship.json")));
    EXPECT_EQ(marker.find("authoredBy")->text(), "GENERATED");
  }
}

TEST_F(PlanBinary, ReplanPlansWhatIsLeftFromNow) {
  // Replan takes one more file than plan: the progress file comes directly after the config.
  const BinaryResult r =
      run(MIDNIGHT, {"replan", fixture("replan-night.json"), fixture("progress.json"), "none", "rest.json"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  expectWellFormedPlan("rest.json");
  const PlanResult res = result("rest.json");
  EXPECT_EQ(res.status, PlanStatus::PLANNED);
  EXPECT_EQ(res.nightDate, "2026-08-12");
  EXPECT_EQ(res.windowStartUtc, "2026-08-13 06:00");  // the night is cut at now
  EXPECT_EQ(res.targetCount, 2);                      // M 27: 97 of 100 leaves less than a frame
  ASSERT_TRUE(res.diagnostics.has_value());
  const auto& lines = *res.diagnostics;
  // The complete sentence is matched, so any change to the program's wording, even to its dash,
  // must be made here too.
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "'M 27': DROPPED from the replan — every filter rounded down to 0 subframes after NINA's progress "
                      "scaled it, although it is not complete."),
            lines.end());
  // NGC 7000 keeps 5 of its 15 frames (300 s); M 31 has no row and keeps its 30.
  EXPECT_LE(res.plannedSubframes, 35);
}

TEST_F(PlanBinary, APlanFileThatCannotBeWrittenEndsTheRunWithoutAResult) {
  // A folder with a child stands where the plan should go. No file can be opened for writing at
  // that name, and a plain remove or a rename over it fails as well because the folder is not
  // empty.
  std::filesystem::create_directories(dir_ / "taken.json" / "inside");
  // Greedy is chosen because it writes an authorship marker on success, which gives the marker's
  // absence below a meaning.
  const BinaryResult r = run(AFTERNOON, {"plan", "--strategy=greedy", fixture("two-nights.json"), "none", "taken.json"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_FALSE(r.err.empty());
  // The failed run must also leave alone what was already standing at the output name.
  EXPECT_TRUE(std::filesystem::is_directory(dir_ / "taken.json" / "inside"));
  EXPECT_FALSE(std::filesystem::exists(dir_ / "taken.json.result.json"));
  EXPECT_FALSE(std::filesystem::exists(dir_ / "taken.authorship.json"));
}

TEST_F(PlanBinary, FeasibilityDiagnosesEveryTarget) {
  // Feasibility takes only a config and an output file. It covers one night even though the same
  // config makes plan request two, and it prints a summary where plan prints nothing.
  const BinaryResult r = run(AFTERNOON, {"feasibility", fixture("two-nights.json"), "feasibility.json"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "Diagnosed 5 target(s) across 1 night(s) for 2026-08-12.\n");
  const json::Value report = json::parse(files::readFile(dir_ / "feasibility.json"));
  EXPECT_EQ(report.find("status")->text(), "PLANNED");
}

// File names need not be UTF-8, and the result and the schedule report quote them: every
// JSON file of a plan and a feasibility run with such names still reads as UTF-8 JSON,
// each stray byte of a name written as U+FFFD, and the program's own reader takes the
// result.
TEST_F(PlanBinary, NamesThatAreNotUtf8ReachEveryJsonFileRepaired) {
  // The byte is kept in a string of its own because a hex escape has no length limit: written
  // inline in `l\xE9dger`, the following `d` would be read as part of the escape.
  const std::string E = "\xE9";             // é in Latin-1: a stray byte in UTF-8
  const std::string R = "\xEF\xBF\xBD";  // U+FFFD
  const std::string config = (data_ / ("caf" + E + " night.json")).string();
  std::filesystem::copy_file(fixture("two-nights.json"), config);
  const std::string plan = "caf" + E + ".json";
  const std::string report = "r" + E + "port.json";
  const std::string ledger = "l" + E + "dger.json";
  const std::string feasibility = "feasibilit" + E + ".json";
  // The raw byte goes through the command line in the report, ledger, config and plan names, so
  // each route by which a name can reach a JSON file is exercised in one run.
  const BinaryResult planned = run(AFTERNOON, {"plan", "--strategy=greedy", "--schedule-report=" + report,
                                               "--collected=" + ledger, config, "none", plan});
  ASSERT_EQ(planned.exitCode, 0) << planned.err;
  const BinaryResult diagnosed = run(AFTERNOON, {"feasibility", "--collected=" + ledger, config, feasibility});
  ASSERT_EQ(diagnosed.exitCode, 0) << diagnosed.err;

  // The files are opened under their raw names: only the text inside them is repaired, not the
  // names on disk. Both checks are needed, since a parser that accepts the text does not by itself
  // prove that the bytes are valid UTF-8.
  for (const std::string& name : {plan, plan + ".result.json", report, feasibility}) {
    const std::string text = files::readFile(dir_ / name);
    EXPECT_EQ(text::findMalformedUtf8(text), std::string::npos) << name;
    EXPECT_NO_THROW(json::parse(text)) << name;
  }
  const PlanResult res = result(plan);
  EXPECT_EQ(res.status, PlanStatus::PLANNED);
  // One stray byte becomes exactly one U+FFFD, which is three bytes in UTF-8, and the rest of the
  // name stays as it was.
  EXPECT_EQ(res.planFile, "caf" + R + ".json");
  ASSERT_TRUE(res.diagnostics.has_value());
  EXPECT_EQ(res.diagnostics->front(), run::RunDiagnostics::ledgerFileLine("l" + R + "dger.json"));
  EXPECT_EQ(json::parse(files::readFile(dir_ / report)).find("configName")->text(), "caf" + R + " night.json");
}

TEST_F(PlanBinary, RefusalsEndWithExitOneAndNoFiles) {
  // The output name is left out, so the run stops at the usage text.
  const BinaryResult tooFew = run(AFTERNOON, {"plan", fixture("two-nights.json"), "none"});
  EXPECT_EQ(tooFew.exitCode, 1);
  EXPECT_EQ(tooFew.err, "Usage: " + pipeline::planningUsage(pipeline::PLAN) + "\n");
  // No `p.json` exists, yet the message is about the strategy, so the flag is refused before the
  // missing progress file is reported.
  const BinaryResult strategy =
      run(AFTERNOON, {"replan", "--strategy=greedy", fixture("two-nights.json"), "p.json", "none", "x.json"});
  EXPECT_EQ(strategy.exitCode, 1);
  EXPECT_EQ(strategy.err, "--strategy does not apply to `replan`, which always re-solves with the genetic algorithm. "
                          "A deterministic planner would reproduce the ordering it already chose.\n");
  const BinaryResult missing = run(AFTERNOON, {"plan", "absent.json", "none", "x.json"});
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_EQ(missing.err, "Config file not found: absent.json\n");
  EXPECT_FALSE(std::filesystem::exists(dir_ / "x.json.result.json"));
}

TEST_F(PlanBinary, APlanRunArchivesItsPlanInThisComputersWorkingCopyOnce) {
  const std::vector<std::string> args = {"plan", fixture("two-nights.json"), "none", "tonight.json"};
  ASSERT_EQ(run(AFTERNOON, args).exitCode, 0);
  const std::string plan = files::readFile(dir_ / "tonight.json");
  const auto perUser = home_ / ".config" / "vesperline";
  std::vector<std::filesystem::path> archives;
  // The store folder's name is not assumed. Every folder under `stores` is searched for a
  // `plans.db`, and the test insists on exactly one.
  for (const auto& entry : std::filesystem::directory_iterator(perUser / "stores")) {
    if (std::filesystem::exists(entry.path() / "plans.db")) archives.push_back(entry.path() / "plans.db");
  }
  ASSERT_EQ(archives.size(), 1U);
  // Opens the database anew at each call, so the second call sees what the second run left. A NULL
  // plan_gz becomes an empty vector.
  const auto rows = [&] {
    std::vector<std::tuple<std::string, std::int64_t, std::vector<unsigned char>>> out;
    auto c = store::Connection::open(archives[0].string());
    auto q = c.prepare("SELECT id, size_bytes, plan_gz FROM plan_export");
    while (q.next()) out.emplace_back(q.requireText(0), q.requireInt64(1), q.bytes(2).value_or(std::vector<unsigned char>{}));
    return out;
  };
  auto first = rows();
  ASSERT_EQ(first.size(), 1U);
  // The row's id is the SHA-256 of the plan file's bytes, which is what makes archiving the same
  // plan twice detectable. The stored size is that of the plan before compression.
  EXPECT_EQ(std::get<0>(first[0]), hash::sha256Hex(plan));
  EXPECT_EQ(std::get<1>(first[0]), static_cast<std::int64_t>(plan.size()));
  const auto& packed = std::get<2>(first[0]);
  EXPECT_EQ(store::PlanArchive::gunzip(std::string(packed.begin(), packed.end()), plan.size()), plan);

  // The same plan again: no second row.
  ASSERT_EQ(run(AFTERNOON, args).exitCode, 0);
  // A precondition for the row count: if the second run wrote different bytes, the hash would
  // differ and a second row would be right.
  ASSERT_EQ(files::readFile(dir_ / "tonight.json"), plan);
  EXPECT_EQ(rows().size(), 1U);

  const std::string id = files::readFile(perUser / "computer-id");
  // 36 characters and a closing newline. The first six characters reappear at the end of the slug.
  ASSERT_EQ(id.size(), 37U);
  EXPECT_EQ(id.back(), '\n');
  const std::string id6 = id.substr(0, 6);
  const std::string slug = files::readFile(perUser / "computer-slug");
  EXPECT_TRUE(slug.ends_with("-" + id6 + "\n")) << slug;
}

// Two computers, each with a home of its own, plan from one config folder: each publishes
// its plans store under its own name, says so in its result, and reads the other's plan.
TEST_F(PlanBinary, TwoComputersPlanningFromOneFolderPublishAndReadEachOthersPlans) {
  TempDir otherHome;
  // The strategies differ so that each computer has a plan file of its own in the shared working
  // folder.
  const std::vector<std::pair<const TempDir*, std::string>> computers = {{&home_, "greedy"}, {&otherHome, "proportional"}};
  for (const auto& [home, strategy] : computers) {
    const std::string plan = strategy + ".json";
    const BinaryResult r =
        runAs(*home, AFTERNOON, {"plan", "--strategy=" + strategy, fixture("two-nights.json"), "none", plan});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::string slug = std::string(text::trimBlank(files::readFile(home->path() / ".config" / "vesperline" / "computer-slug")));
    const auto file = data_.path() / ".vesperline" / "two-nights" / (slug + ".plans.db");
    ASSERT_TRUE(std::filesystem::is_regular_file(file)) << file;
    auto c = store::Connection::open(file.string());
    auto meta = [&](const std::string& key) {
      auto s = c.prepare("SELECT value FROM store_meta WHERE key = ?");
      s.bind(1, key);
      return s.next() ? s.text(0).value_or("") : std::string("<none>");
    };
    {
      // The block ends the statement before the connection is closed, because SQLite does not
      // fully close a connection that still has open statements.
      auto s = c.prepare("PRAGMA user_version");
      ASSERT_TRUE(s.next());
      EXPECT_EQ(s.int64(0), std::optional<std::int64_t>(3));
    }
    EXPECT_EQ(meta("store_kind"), "plans");
    EXPECT_EQ(meta("computer_slug"), slug);
    EXPECT_GE(std::stoll(meta("generation")), 1);
    EXPECT_NE(meta("written_by_version"), "<none>");
    c.close();
    const PlanResult res = result(plan);
    ASSERT_TRUE(res.diagnostics.has_value());
    const std::string line = "Shared store: published " + file.filename().string() + " (store two-nights).";
    EXPECT_NE(std::find(res.diagnostics->begin(), res.diagnostics->end(), line), res.diagnostics->end()) << r.err;
  }
  // Exactly two entries, one for each computer, so neither run may leave a temporary or side file
  // in the published folder.
  ASSERT_EQ(std::distance(std::filesystem::directory_iterator(data_.path() / ".vesperline" / "two-nights"),
                          std::filesystem::directory_iterator()),
            2);

  // Each computer, as its own home and slug, reads both plans: its own and the other's.
  std::vector<std::string> archived;
  // The expected ids are the hashes of the plan files. Reading starts only after both computers
  // have published, so the first one can find the second one's plan as well.
  for (const auto& [home, strategy] : computers) {
    archived.push_back(hash::sha256Hex(files::readFile(dir_ / (strategy + ".json"))));
  }
  std::sort(archived.begin(), archived.end());
  // Should both strategies produce the same bytes, both plans share one id, and the expected list
  // shrinks to one entry.
  archived.erase(std::unique(archived.begin(), archived.end()), archived.end());
  for (const auto& [home, strategy] : computers) {
    SCOPED_TRACE(strategy);
    const auto perUser = home->path() / ".config" / "vesperline";
    const std::string slug = std::string(text::trimBlank(files::readFile(perUser / "computer-slug")));
    // Opens the store inside the test process with that computer's slug and per-user folder, so
    // the combined view is the one this computer would get.
    store::shared::SharedStore reader(store::StoreKey(data_.path(), "two-nights", "two-nights", false), "plans",
                                      store::StoreComputer(slug, "Reader"), perUser);
    std::vector<std::string> ids;
    for (const auto& row : reader.live("plan_export")) ids.push_back(row.id);
    std::sort(ids.begin(), ids.end());
    // Comparing the sorted lists without removing duplicates from ids also catches a plan that is
    // returned twice.
    EXPECT_EQ(ids, archived);
  }
}

// The lines of the run's result file that speak of the shared stores.
std::vector<std::string> storeLines(const PlanResult& res) {
  std::vector<std::string> out;
  // A result without diagnostics gives an empty list. Otherwise the matching lines keep their
  // order.
  for (const auto& line : res.diagnostics.value_or(std::vector<std::string>{})) {
    if (line.starts_with("Shared store:")) out.push_back(line);
  }
  return out;
}

// A publish that fails (a folder standing at its published file's name, or a published
// folder it may not write) ends the run with the run's own exit status, never a signal,
// and the result file says FAILED.
TEST_F(PlanBinary, AFailingPublishEndsWithTheRunsOwnExitAndAFailedLine) {
  for (const bool readOnly : {false, true}) {
    SCOPED_TRACE(readOnly ? "a read-only published folder" : "a folder at the published file's name");
    if (readOnly && ::geteuid() == 0) continue;  // the superuser writes any folder
    // A new home in each round gives each failure a computer with no earlier plans.
    TempDir home;
    const std::vector<std::string> first = {"plan", "--strategy=greedy", fixture("two-nights.json"), "none", "a.json"};
    // This run has to succeed first: it creates the slug and the published folder that the steps
    // below read and spoil.
    ASSERT_EQ(runAs(home, AFTERNOON, first).exitCode, 0);
    const auto perUser = home.path() / ".config" / "vesperline";
    const std::string slug = std::string(text::trimBlank(files::readFile(perUser / "computer-slug")));
    const auto published = data_.path() / ".vesperline" / "two-nights";
    if (readOnly) {
      // Without write permission on the folder, no file can be created, replaced or renamed in it,
      // even though the existing file itself is untouched.
      std::filesystem::permissions(published, std::filesystem::perms::owner_write,
                                   std::filesystem::perm_options::remove);
    } else {
      std::filesystem::remove(published / (slug + ".plans.db"));
      std::filesystem::create_directories(published / (slug + ".plans.db"));
    }
    // Another strategy and output name give this run a plan of its own to archive and publish.
    const BinaryResult r =
        runAs(home, AFTERNOON, {"plan", "--strategy=proportional", fixture("two-nights.json"), "none", "b.json"});
    if (readOnly) {
      // Write permission returns before any check, so a failed expectation cannot leave a folder
      // that cleanup is unable to empty.
      std::filesystem::permissions(published, std::filesystem::perms::owner_write, std::filesystem::perm_options::add);
    }
    EXPECT_EQ(r.exitCode, 0) << r.err;
    const PlanResult res = result("b.json");
    EXPECT_EQ(res.status, PlanStatus::PLANNED);
    // Only the start of the line is fixed; whatever follows FAILED is left open.
    const std::string failed = "Shared store: publishing " + slug + ".plans.db (store two-nights) FAILED";
    const auto lines = storeLines(res);
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const auto& l) { return l.starts_with(failed); }))
        << ::testing::PrintToString(lines);
    // Clears the spoiled folder, including the directory standing at the file's name, before the
    // next round publishes into the same place.
    std::filesystem::remove_all(data_.path() / ".vesperline");
  }
}

// With noExitPublish a planning run publishes nothing, neither at its end nor at exit.
TEST_F(PlanBinary, NoExitPublishPublishesNothing) {
  // The extra setting stands before the command word, where runAs places it directly after its own
  // settings.
  const BinaryResult r = run(AFTERNOON, {"-D", "vesperline.sharedStore.noExitPublish=true", "plan",
                                         fixture("two-nights.json"), "none", "tonight.json"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_FALSE(std::filesystem::exists(data_.path() / ".vesperline"));
  // No store line at all is expected, so a failed or republished message would break this test as
  // well.
  EXPECT_EQ(storeLines(result("tonight.json")), std::vector<std::string>{});
}

// A run that writes nothing new publishes again what the data folder lacks, and its
// result file says so.
TEST_F(PlanBinary, ARunThatWritesNothingRepublishesAMissingPublishedFile) {
  const std::vector<std::string> args = {"plan", fixture("two-nights.json"), "none", "tonight.json"};
  ASSERT_EQ(run(AFTERNOON, args).exitCode, 0);
  const auto perUser = home_ / ".config" / "vesperline";
  const std::string slug = std::string(text::trimBlank(files::readFile(perUser / "computer-slug")));
  const auto published = data_.path() / ".vesperline" / "two-nights" / (slug + ".plans.db");
  ASSERT_TRUE(std::filesystem::exists(published));
  // Only the published file goes; the working copy under the home stays and is the source for
  // publishing again.
  std::filesystem::remove(published);
  // The same arguments under the same clock and seed give the plan already archived, so the run
  // has no new row to write and the missing file alone must trigger the publish.
  const BinaryResult again = run(AFTERNOON, args);
  ASSERT_EQ(again.exitCode, 0) << again.err;
  const auto lines = storeLines(result("tonight.json"));
  const std::string line =
      "Shared store: republished " + slug + ".plans.db (store two-nights): its published file was missing.";
  EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << ::testing::PrintToString(lines);
  EXPECT_TRUE(std::filesystem::exists(published));
}

}  // namespace
}  // namespace vesperline::pipeline
