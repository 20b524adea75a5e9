/*
 * Pins down the result file that a planning run leaves beside its plan: its JSON form, its name,
 * and how writeResult produces it. PlanResult goes through cliJson in both directions, with
 * default values left out on writing and filled in on reading. writeResult takes the collected run
 * lines, adds what the publish callback reports, and puts them in place of the result's own
 * diagnostics. Its outcome then feeds reportOnStandardError and exitCodeOf, so a result that
 * cannot be written fails the run, and no earlier file may be left to speak for it.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "app/outputs/PlanResult.h"
#include "support/files/Files.h"
#include "support/log/Log.h"
#include "testing/TempDir.h"

namespace vesperline::outputs {
namespace {

using vesperline::testing::readFixture;
using vesperline::testing::TempDir;

// The smallest result that can be read back: status and nightDate are the keys that reading
// insists on.
PlanResult noForecast() { return PlanResult{.status = PlanStatus::NO_FORECAST, .nightDate = "unknown"}; }

// No report at all, which is not the same as an empty list: an empty list earns a "nothing to
// publish" line.
std::optional<std::vector<run::PublishReport>> noStores() { return std::nullopt; }

// Gives the message of the exception that reading threw, or an empty string when the text was
// accepted.
std::string errorOf(std::string_view text) {
  try {
    cliJson::read<PlanResult>(text);
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

// Lists files and folders at every depth, in the iterator's own order. That order is unspecified,
// which is enough for comparing two listings of one unchanged folder.
std::vector<std::filesystem::path> filesIn(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(folder)) out.push_back(e.path());
  return out;
}

TEST(PlanResult, EveryKeyRoundTripsCompactInFileOrder) {
  const std::string text = readFixture("app/outputs/result-every-key.json");
  const PlanResult r = cliJson::read<PlanResult>(text);
  // A new key that the fixture lacks would stay at its default, be left out on writing and pass
  // the round trip unnoticed. The count makes this test fail until it is updated.
  EXPECT_EQ(PlanResult::codec().keys().size(), 31u);
  EXPECT_EQ(r.status, PlanStatus::PLANNED);
  EXPECT_EQ(r.liveConditions->cloudCoverPct, 20);
  EXPECT_EQ(r.diagnostics->size(), 2u);
  EXPECT_EQ(cliJson::write(r), text);  // same keys, same order, same bytes (UTF-8 dashes unescaped)
  EXPECT_EQ(cliJson::read<PlanResult>(cliJson::write(r)), r);
}

TEST(PlanResult, DefaultsAreLeftOut) {
  EXPECT_EQ(cliJson::write(noForecast()), R"({"status":"NO_FORECAST","nightDate":"unknown"})");
  PlanResult r = noForecast();
  // Setting a field to its default is the same as never setting it: the text stays at two keys,
  // and a reader cannot tell the two cases apart.
  r.targetCount = 0;
  r.plannedSubframes = 0;
  r.siteNotes = std::nullopt;
  EXPECT_EQ(cliJson::write(r), R"({"status":"NO_FORECAST","nightDate":"unknown"})");
  r.status = PlanStatus::NO_DARK_TIME;
  r.plannedSubframes = 7;
  EXPECT_EQ(cliJson::write(r), R"({"status":"NO_DARK_TIME","nightDate":"unknown","plannedSubframes":7})");
}

TEST(PlanResult, ReadingRefusesMissingKeysAndUnknownStatus) {
  // The message has to name the missing key, so that the user can find it.
  EXPECT_NE(errorOf(R"({"nightDate":"2026-07-15"})").find("status"), std::string::npos);
  EXPECT_NE(errorOf(R"({"status":"PLANNED"})").find("nightDate"), std::string::npos);
  EXPECT_NE(errorOf(R"({"status":"planned","nightDate":"x"})"), "");  // case counts
  // Lenient syntax and unknown keys are accepted; quoted booleans read as booleans.
  const PlanResult r =
      cliJson::read<PlanResult>(R"({status:NO_DARK_TIME,nightDate:"2026-07-15",extra:1,budgetBound:"true"})");
  EXPECT_EQ(r.status, PlanStatus::NO_DARK_TIME);
  EXPECT_EQ(r.budgetBound, true);
  // An omitted key reads as its default, which is what makes leaving defaults out on writing
  // lossless.
  EXPECT_EQ(r.targetCount, 0);
}

// The plan's extension is kept, unlike in the authorship marker's name, so "plan" and "plan.json"
// in one folder get separate result files.
TEST(PlanResult, ResultPathAppendsToTheWholeName) {
  EXPECT_EQ(resultPathFor("tonight.json"), std::filesystem::path("tonight.json.result.json"));
  EXPECT_EQ(resultPathFor("/plans/m31/tonight.json"), std::filesystem::path("/plans/m31/tonight.json.result.json"));
  EXPECT_EQ(resultPathFor("plan"), std::filesystem::path("plan.result.json"));
}

TEST(PlanResult, WithSiteChangesOnlyTheSiteKeys) {
  PlanResult r = cliJson::read<PlanResult>(readFixture("app/outputs/result-every-key.json"));
  const PlanResult stamped = withSite(r, run::RunSite{{std::nullopt, 40.5, -3.25, "site-near"}, {}});
  EXPECT_EQ(stamped.siteId, std::nullopt);
  EXPECT_EQ(stamped.siteLatitudeDeg, 40.5);
  EXPECT_EQ(stamped.siteLongitudeDeg, -3.25);
  EXPECT_EQ(stamped.siteSource, "site-near");
  EXPECT_EQ(stamped.siteNotes, std::nullopt);  // no notes, no key
  // Putting the five site keys back must restore the original, so a change to any other key shows
  // up without each being listed here.
  PlanResult back = stamped;
  back.siteId = r.siteId;
  back.siteLatitudeDeg = r.siteLatitudeDeg;
  back.siteLongitudeDeg = r.siteLongitudeDeg;
  back.siteSource = r.siteSource;
  back.siteNotes = r.siteNotes;
  EXPECT_EQ(back, r);
  EXPECT_EQ(withSite(r, run::RunSite{{"home", 1.0, 2.0, "config"}, {"a"}}).siteNotes, std::vector<std::string>{"a"});
}

TEST(PlanResultWrite, DrainsTheRunLinesAndPublishLinesIntoTheFile) {
  TempDir dir;
  run::RunDiagnostics diagnostics;
  diagnostics.add("before the run: dropped");
  diagnostics.begin();
  diagnostics.add("line one");
  PlanResult r = noForecast();
  r.diagnostics = std::vector<std::string>{"stale line the writer replaces"};
  r.overfill = false;  // never written as false
  // The callback's line follows the run's own lines in the same list, and the stale line set on
  // the result is gone.
  const auto outcome = writeResult(dir / "tonight.json", r, diagnostics, [] {
    return std::optional<std::vector<run::PublishReport>>(std::vector<run::PublishReport>{});
  });
  ASSERT_TRUE(std::holds_alternative<Written>(outcome));
  EXPECT_EQ(exitCodeOf(outcome), 0);
  EXPECT_EQ(files::readFile(dir / "tonight.json.result.json"),
            R"({"status":"NO_FORECAST","nightDate":"unknown","diagnostics":["line one",)"
            R"("Shared store: nothing to publish (this run wrote no shared store)."]})");
  // Writing the result also ends the collecting, so a line added afterwards reaches no file until
  // the next begin().
  EXPECT_FALSE(diagnostics.collecting());
  diagnostics.add("after the drain: dropped");
  EXPECT_TRUE(diagnostics.drain().empty());
}

TEST(PlanResultWrite, NoLinesGiveNoDiagnosticsKeyAndAFailedPublishingNoStoreLine) {
  TempDir dir;
  run::RunDiagnostics diagnostics;
  diagnostics.begin();
  // An exception from the publish callback does not escape: the result is still written and counts
  // as a success. With no lines at all the diagnostics key is left out instead of being written as
  // an empty list.
  const auto outcome =
      writeResult(dir / "tonight.json", noForecast(), diagnostics,
                  []() -> std::optional<std::vector<run::PublishReport>> { throw std::runtime_error("x"); });
  ASSERT_TRUE(std::holds_alternative<Written>(outcome));
  EXPECT_EQ(files::readFile(dir / "tonight.json.result.json"), R"({"status":"NO_FORECAST","nightDate":"unknown"})");
}

TEST(PlanResultWrite, PublishLinesAreTheFirstFoldedIntoTheSummary) {
  TempDir dir;
  run::RunDiagnostics diagnostics;
  diagnostics.begin();
  // 49 run lines and 2 publish lines make 51, one more than the list may hold. The first 49 are
  // kept, indexes 0 to 48, and the 50th place goes to a summary that counts the 2 folded lines.
  for (int i = 0; i < 49; ++i) diagnostics.add("run line " + std::to_string(i));
  const auto outcome = writeResult(dir / "p.json", noForecast(), diagnostics, [] {
    return std::optional(
        std::vector<run::PublishReport>{{"s1", "a.db", run::PublishOutcome::PUBLISHED, false, std::nullopt},
                                        {"s2", "b.db", run::PublishOutcome::PUBLISHED, false, std::nullopt}});
  });
  ASSERT_TRUE(std::holds_alternative<Written>(outcome));
  const PlanResult back = cliJson::read<PlanResult>(files::readFile(dir / "p.json.result.json"));
  ASSERT_EQ(back.diagnostics->size(), 50u);
  EXPECT_EQ(back.diagnostics->at(48), "run line 48");
  EXPECT_EQ(back.diagnostics->back(), "\u2026 and 2 more line(s) not shown.");
}

// Tests run as root, so folders are made unwritable by shape: a folder path that runs
// through a regular file, or a folder standing where the result file belongs.
TEST(PlanResultWrite, AFailedWriteIsPrintedFailsTheRunAndLeavesNoFileBehind) {
  struct Case {
    const char* what;
    std::function<std::filesystem::path(const TempDir&)> planPath;
    std::string reason;
  };
  const std::vector<Case> cases{
      {"parent is a regular file", [](const TempDir& d) { return d.write("not-a-folder", "x") / "tonight.json"; },
       "Not a directory"},
      {"a folder has the result file's name",
       [](const TempDir& d) {
         // The folder inside keeps this one non-empty, so it can be neither replaced by a rename
         // nor taken away by a plain remove.
         std::filesystem::create_directories(d / "tonight.json.result.json" / "inside");
         return d / "tonight.json";
       },
       "Is a directory"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const std::filesystem::path plan = c.planPath(dir);
    // Listed after planPath has built the obstacle, so the obstacle itself does not count as
    // something left behind.
    const auto before = filesIn(dir.path());
    log::Capture logged;
    run::RunDiagnostics diagnostics;
    diagnostics.begin();
    const auto outcome = writeResult(plan, noForecast(), diagnostics, noStores);
    std::ostringstream err;
    EXPECT_TRUE(reportOnStandardError(outcome, err)) << c.what;
    // Unlike a failed authorship marker, a failed result file makes the run exit with 1, because a
    // caller would have no verdict to read.
    EXPECT_EQ(exitCodeOf(outcome), 1) << c.what;
    const std::string reason = resultPathFor(plan).string() + ": " + c.reason;
    EXPECT_EQ(err.str(), "Could not write result file: " + reason + "\n") << c.what;
    EXPECT_EQ(filesIn(dir.path()), before) << c.what << ": no temporary or partial file";
    EXPECT_EQ(logged.lines(), std::vector<std::string>{"Vesperline warning Could not write result file: " + reason})
        << c.what;
  }
}

TEST(PlanResultWrite, AnEarlierVerdictNeverStandsForAFailedRun) {
  TempDir dir;
  const auto old = dir.write("tonight.json.result.json", R"({"status":"PLANNED","nightDate":"2026-07-14"})");
  PlanResult r = noForecast();
  // NaN has no JSON form, so the failure comes from the encoding and not from the disk. The old
  // file must go even then, or a caller would read last night's PLANNED as this run's verdict.
  r.utilization = std::nan("");  // cannot be encoded
  run::RunDiagnostics diagnostics;
  const auto outcome = writeResult(dir / "tonight.json", r, diagnostics, noStores);
  ASSERT_TRUE(std::holds_alternative<WriteFailed>(outcome));
  EXPECT_EQ(exitCodeOf(outcome), 1);
  // rfind with position 0 is a starts-with test; the encoder's own wording after the prefix is
  // left open.
  EXPECT_EQ(std::get<WriteFailed>(outcome).message.rfind("Could not write result file: ", 0), 0u);
  EXPECT_FALSE(std::filesystem::exists(old));
}

TEST(PlanResultWrite, AWrittenResultReplacesTheEarlierOneWhole) {
  TempDir dir;
  // Longer than the new text, so overwriting without truncating would leave a tail of x behind.
  dir.write("tonight.json.result.json", std::string(500, 'x'));
  run::RunDiagnostics diagnostics;
  std::ostringstream err;
  const auto outcome = writeResult(dir / "tonight.json", noForecast(), diagnostics, noStores);
  // False means that there was nothing to report, and the stream stays empty.
  EXPECT_FALSE(reportOnStandardError(outcome, err));
  EXPECT_EQ(err.str(), "");
  EXPECT_EQ(files::readFile(dir / "tonight.json.result.json"), R"({"status":"NO_FORECAST","nightDate":"unknown"})");
  // One entry in the folder: the old file was replaced and no temporary file remains.
  EXPECT_EQ(filesIn(dir.path()).size(), 1u);
}

}  // namespace
}  // namespace vesperline::outputs
