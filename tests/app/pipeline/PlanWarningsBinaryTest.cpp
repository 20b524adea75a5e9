/*
 * The binary is run on fixture configs that have been bent in one way each, and what the user gets
 * is checked in both places it appears: standard error and the result file beside the plan. The
 * first test walks a table of cases, each naming an instant, an edit of the config, the arguments,
 * extra files and the expected warning; such a run must still succeed. The second test passes
 * search settings at and beyond their limits, where a refusal must exit with 1 and leave no
 * output. Each case has its own working and home folders, so nothing carries over between runs.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "app/outputs/OutputFiles.h"
#include "app/outputs/PlanResult.h"
#include "support/files/Files.h"
#include "testing/BinaryRun.h"
#include "testing/TempDir.h"

// Warnings that change what a plan or replan run plans reach the user: each one is a line
// "Vesperline: warning: ..." on standard error and a line of the result file's
// diagnostics, while the run ends as it did without them.
namespace vesperline::pipeline {
namespace {

using vesperline::testing::BinaryResult;
using vesperline::testing::BinaryRun;
using vesperline::testing::TempDir;
using PlanResult = outputs::PlanResult;
using PlanStatus = outputs::PlanStatus;

// The fixtures' night, 2026-08-12 in Denver: its afternoon (plan) and midnight (replan).
constexpr const char* AFTERNOON = "1786564800";
// 36000 seconds, or ten hours, after the afternoon instant: 14:00 local time becomes 00:00, which
// is 06:00 UTC on the 13th.
constexpr const char* MIDNIGHT = "1786600800";

// One run and the warning it must give. The warning text has to be the beginning of the message,
// because both checks compare it from the start of the line.
struct WarningCase {
  const char* name;
  const char* now;
  // Edits the fixture config's text.
  std::function<std::string(std::string)> config;
  // The command line after the program's settings; "CONFIG" stands for the config's path.
  std::vector<std::string> args;
  // Extra files in the run's folder: name and text.
  std::vector<std::pair<std::string, std::string>> files;
  // What the warning says (a part of it).
  std::string warning;
};

// Replaces the first occurrence only. If the text is missing, the test is marked as failed and the
// input comes back unchanged, so a fixture that has drifted is reported by the text that was
// sought.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  const std::size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// The edit for cases whose fault lies in the arguments or extra files, so that every case has a
// callable config.
std::string asIs(std::string text) { return text; }

// Built on the first call and kept for the whole process, so references to its cases stay valid.
const std::vector<WarningCase>& warningCases() {
  static const std::vector<WarningCase> cases = {
      {"missing progress snapshot", MIDNIGHT, asIs, {"replan", "CONFIG", "absent-progress.json", "none", "out.json"}, {},
       "Progress snapshot — treating every target as not yet started tonight (not found: absent-progress.json)"},
      {"truncated progress snapshot", MIDNIGHT, asIs, {"replan", "CONFIG", "progress.json", "none", "out.json"},
       {{"progress.json", R"({"GeneratedAtUtc": "2026-08-13T06:00:00Z", "Targets": [{"Name": "NGC 7000", "Plan)"}},
       "Progress snapshot — treating every target as not yet started tonight (failed to parse progress.json"},
      {"missing horizon file", AFTERNOON, asIs, {"plan", "--horizon=absent.hzn", "CONFIG", "none", "out.json"}, {},
       "Could not read the horizon file 'absent.hzn'"},
      {"invalid horizon file", AFTERNOON, asIs, {"plan", "--horizon=bad.hzn", "CONFIG", "none", "out.json"},
       {{"bad.hzn", "180 north\nnot a horizon\n"}}, "Could not read the horizon file 'bad.hzn'"},
      {"unknown exposure variant", AFTERNOON, asIs,
       {"plan", "--exposure-variant=Moonlit", "CONFIG", "none", "out.json"}, {},
       "Exposure variant 'Moonlit' is not defined in this config"},
      {"ledger rows for an unknown target", AFTERNOON, asIs,
       {"plan", "--collected=ledger.json", "CONFIG", "none", "out.json"},
       {{"ledger.json", R"({"version": 1, "entries": [{"target": "Ghost", "filter": "Ha", "nightDate": "2026-08-10",
          "count": 3, "exposureSeconds": 300}]})"}},
       "Collected-frames ledger has entries for 'Ghost', which matches no target in this config"},
      {"exposure of 0 s", AFTERNOON,
       [](std::string c) { return replaced(c, R"("exposureSeconds": 60,)", R"("exposureSeconds": 0,)"); },
       {"plan", "CONFIG", "none", "out.json"}, {},
       "Target 'M 13' filter 'L' has exposureSeconds 0, below 1 s; it is planned as 1 s frames"},
      {"planNights above 7", AFTERNOON,
       [](std::string c) { return replaced(c, R"("planNights": 2,)", R"("planNights": 1000,)"); },
       {"plan", "CONFIG", "none", "out.json"}, {}, "Config planNights=1000 is outside 1..7; planning 7 night(s)"},
      {"a reservation that cannot be met", AFTERNOON,
       [](std::string c) {
         // The key searched for is written back after the inserted block; otherwise the edit would
         // also remove the priority order. The window, 05:00 to 06:00 UTC, is the last hour before
         // local midnight of the fixture night.
         return replaced(c, R"("targetPriorityOrder")",
                         R"("reservations": [{"id": "r-gone", "targetId": "t-gone",
                             "windowStartUtc": "2026-08-13T05:00:00Z", "windowEndUtc": "2026-08-13T06:00:00Z"}],
                            "targetPriorityOrder")");
       },
       {"plan", "CONFIG", "none", "out.json"}, {}, "reservation infeasible: "},
      {"a site with no time zone", AFTERNOON,
       [](std::string c) { return replaced(c, R"(,
        "timezoneId": "America/Denver")", ""); },
       {"plan", "CONFIG", "none", "out.json"}, {}, "The site has no usable timezoneId"},
  };
  return cases;
}

TEST(PlanWarningsBinary, EveryPlanChangingWarningIsOnStandardErrorAndInTheResultFile) {
  // The run continues with the next case after a failed expectation, but a failed assertion ends
  // the whole test.
  for (const WarningCase& c : warningCases()) {
    // Adds the case's name to any failure message, since all cases share the same lines.
    SCOPED_TRACE(c.name);
    TempDir dir;
    TempDir home;
    // Compares pointers, not text. It works because the cases use the MIDNIGHT constant itself; a
    // case with its own literal of the same digits might get the wrong fixture.
    const std::string fixture = c.now == MIDNIGHT ? "replan-night.json" : "two-nights.json";
    files::writeFileDurably(dir.path() / "config.json",
                           c.config(files::readFile(vesperline::testing::fixturePath("app/pipeline/" + fixture))));
    // Written into the folder the program runs in, so the arguments can give these files by bare
    // name.
    for (const auto& [name, text] : c.files) files::writeFileDurably(dir.path() / name, text);
    // The instant and seed are fixed and the search is cut to two generations of ten, which keeps
    // each run short and its input the same every time.
    std::vector<std::string> args = {"-D", "vesperline.forecast.keylessDefault=stub",
                                     "-D", std::string("vesperline.replication.nowEpochSec=") + c.now,
                                     "-D", "vesperline.replication.fixedGenerations=2",
                                     "-D", "vesperline.replication.population=10",
                                     "-D", "vesperline.replication.seed=5"};
    // The config's path is known only once the folder exists, so the placeholder is filled in
    // here.
    for (const std::string& a : c.args) args.push_back(a == "CONFIG" ? (dir.path() / "config.json").string() : a);
    const BinaryResult r = vesperline::testing::runBinary(
        BinaryRun{args, dir.path(), {{"HOME", home.path().string()}, {"XDG_CONFIG_HOME", std::nullopt}}});

    // A warning does not fail the run: the exit code stays 0 and, below, the status is still
    // PLANNED.
    EXPECT_EQ(r.exitCode, 0) << r.err;
    const std::vector<std::string> errLines = vesperline::testing::linesOf(r.err);
    EXPECT_TRUE(std::any_of(errLines.begin(), errLines.end(), [&](const std::string& line) {
      // The line must close with exactly one full stop, which catches a message that already had
      // its own and was given another.
      return line.starts_with("Vesperline: warning: " + c.warning) && line.ends_with(".") && !line.ends_with("..");
    })) << r.err;
    // The result file's name is the output name with ".result.json" appended, so out.json gives
    // out.json.result.json.
    const PlanResult result =
        outputs::cliJson::read<PlanResult>(files::readFile(dir.path() / "out.json.result.json"));
    EXPECT_EQ(result.status, PlanStatus::PLANNED);
    // Diagnostics are optional in the result, so their presence is asserted before they are read.
    ASSERT_TRUE(result.diagnostics.has_value());
    EXPECT_TRUE(std::any_of(result.diagnostics->begin(), result.diagnostics->end(),
                            [&](const std::string& line) { return line.starts_with(c.warning); }))
        << c.warning;
  }
}

// The replication settings through the program: what the search takes plans, what it
// cannot take is refused as an invalid value with the setting's own message (never a C++
// type name), before any file.
TEST(PlanWarningsBinary, ReplicationSettingsArePlannedOrRefusedByName) {
  struct Case {
    const char* generations;
    const char* population;
    int exitCode;
    const char* err;  // the whole standard error of a refusal
  };
  // A population of 1 is the smallest accepted and 10001 is one above the limit of 10000. Zero is
  // refused for either setting, each with its own name in the message.
  const Case cases[] = {
      {"2", "1", 0, ""},
      {"2", "10001", 1,
       "An invalid value in the plan command: -Dvesperline.replication.population must be at most 10000, was "
       "'10001'\n"},
      {"2", "0", 1,
       "An invalid value in the plan command: -Dvesperline.replication.population must be a positive integer, was "
       "'0'\n"},
      {"0", "20", 1,
       "An invalid value in the plan command: -Dvesperline.replication.fixedGenerations must be a positive integer, "
       "was '0'\n"},
  };
  for (const Case& c : cases) {
    // Labels a failure with generations and population, for example "2/10001".
    SCOPED_TRACE(std::string(c.generations) + "/" + c.population);
    TempDir dir;
    TempDir home;
    files::writeFileDurably(dir.path() / "config.json",
                            files::readFile(vesperline::testing::fixturePath("app/pipeline/two-nights.json")));
    const BinaryResult r = vesperline::testing::runBinary(BinaryRun{
        {"-D", "vesperline.forecast.keylessDefault=stub", "-D",
         std::string("vesperline.replication.nowEpochSec=") + AFTERNOON, "-D",
         std::string("vesperline.replication.fixedGenerations=") + c.generations, "-D",
         std::string("vesperline.replication.population=") + c.population, "-D", "vesperline.replication.seed=5",
         "plan", (dir.path() / "config.json").string(), "none", "out.json"},
        dir.path(),
        {{"HOME", home.path().string()}, {"XDG_CONFIG_HOME", std::nullopt}}});
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    if (c.exitCode == 0) {
      const PlanResult result =
          outputs::cliJson::read<PlanResult>(files::readFile(dir.path() / "out.json.result.json"));
      EXPECT_EQ(result.status, PlanStatus::PLANNED);
      EXPECT_TRUE(std::filesystem::exists(dir.path() / "out.json"));
    } else {
      // Equality, not a search, so any extra line on standard error fails the case.
      EXPECT_EQ(r.err, c.err);
      // The refusal has to come before any output is written, so neither the plan nor its result
      // file may exist.
      EXPECT_FALSE(std::filesystem::exists(dir.path() / "out.json"));
      EXPECT_FALSE(std::filesystem::exists(dir.path() / "out.json.result.json"));
    }
  }
}

}  // namespace
}  // namespace vesperline::pipeline
