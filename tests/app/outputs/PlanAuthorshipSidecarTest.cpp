/*
 * Exercises the small JSON marker that stands beside a plan and records who authored it: how its
 * name comes from the plan's path, its exact text, and its life on disk. markRuleBased writes the
 * marker and returns an outcome, reportOnStandardError turns a failed outcome into a warning, and
 * clear removes the marker again. A marker that cannot be written does not stop the run, so the
 * failure is told in the log, on the error stream and in the run diagnostics.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "app/outputs/PlanAuthorshipSidecar.h"
#include "support/files/Files.h"
#include "support/log/Log.h"
#include "testing/TempDir.h"

namespace vesperline::outputs {
namespace {

using S = PlanAuthorshipSidecar;
using vesperline::testing::TempDir;

TEST(PlanAuthorshipSidecar, MarkerNameDropsOnlyTheLastExtension) {
  struct Case {
    const char* plan;
    const char* marker;
  };
  // The ".json" row differs from std::filesystem, which takes such a name as all stem and would
  // lead to ".json.authorship.json". In the last row the dot belongs to the folder, so nothing is
  // cut.
  const Case cases[] = {
      {"tonight.json", "tonight.authorship.json"},
      {"andromeda.mosaic.json", "andromeda.mosaic.authorship.json"},
      {"plan", "plan.authorship.json"},
      {".json", ".authorship.json"},
      {"/plans/m31/tonight.json", "/plans/m31/tonight.authorship.json"},
      {"plans.d/tonight", "plans.d/tonight.authorship.json"},
  };
  for (const Case& c : cases) EXPECT_EQ(S::sidecarPathFor(c.plan), std::filesystem::path(c.marker)) << c.plan;
}

TEST(PlanAuthorshipSidecar, DispatchMarkerHoldsFourKeysInOrder) {
  // The quarter second, 250'000'000 ns, has to survive as ".250" in the timestamp.
  const FixedClock at(text::Instant{1784160000, 250'000'000});
  const PlanAuthorship a = S::generated("Dispatch", "dispatch", at);
  EXPECT_EQ(S::text(a),
            "{\n"
            "    \"authoredBy\": \"GENERATED\",\n"
            "    \"planName\": \"Dispatch\",\n"
            "    \"strategyId\": \"dispatch\",\n"
            "    \"exportedAtUtc\": \"2026-07-16T00:00:00.250Z\"\n"
            "}");
  // An absent name or strategy is written as null, not left out, so a reader finds the same four
  // keys for either author.
  EXPECT_EQ(S::text(PlanAuthorship{PlanAuthor::MANUAL, std::nullopt, std::nullopt, "2026-07-16T00:00:00Z"}),
            "{\n"
            "    \"authoredBy\": \"MANUAL\",\n"
            "    \"planName\": null,\n"
            "    \"strategyId\": null,\n"
            "    \"exportedAtUtc\": \"2026-07-16T00:00:00Z\"\n"
            "}");
}

TEST(PlanAuthorshipSidecar, SaveReplacesAndClearRemoves) {
  TempDir dir;
  const auto plan = dir / "tonight.json";
  const FixedClock at(1784150400);
  const auto written = S::markRuleBased("Plan", plan, "Greedy", "greedy-priority", run::RunDiagnostics::instance(), at);
  ASSERT_TRUE(std::holds_alternative<Written>(written));
  EXPECT_EQ(std::get<Written>(written).path, dir / "tonight.authorship.json");
  EXPECT_NE(files::readFile(dir / "tonight.authorship.json").find("\"strategyId\": \"greedy-priority\""),
            std::string::npos);
  S::clear(plan);
  EXPECT_FALSE(std::filesystem::exists(dir / "tonight.authorship.json"));
  S::clear(plan);  // nothing there: nothing happens
  // An empty folder also shows that the write left no temporary file behind.
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST(PlanAuthorshipSidecar, AFailedMarkerWarnsAddsALineAndTheRunGoesOn) {
  TempDir dir;
  // The inner folder keeps the obstacle non-empty, so a plain filesystem remove of the marker's
  // path would fail too.
  std::filesystem::create_directories(dir / "tonight.authorship.json" / "x");  // a folder in the marker's place
  run::RunDiagnostics diagnostics;
  diagnostics.begin();
  log::Capture logged;
  const auto outcome =
      S::markRuleBased("Plan", dir / "tonight.json", "Dispatch", "dispatch", diagnostics, FixedClock(1784150400));
  std::ostringstream err;
  EXPECT_TRUE(reportOnStandardError(outcome, err));
  // One reason text is expected in all three places, so the wording here must change together with
  // the writer's.
  const std::string reason = "Is a directory; " + (dir / "tonight.authorship.json").string() + " is as it was";
  EXPECT_EQ(err.str(), "Plan \u2014 WARNING: could not mark this plan as Dispatch-authored (" + reason +
                           "). The plan itself is fine, but Replan may treat tonight as optimizer-authored and "
                           "re-solve it.\n");
  EXPECT_EQ(logged.lines(),
            std::vector<std::string>{"Vesperline warning Could not write the plan-authorship marker: " + reason});
  EXPECT_EQ(diagnostics.drain(),
            std::vector<std::string>{run::RunDiagnostics::authorshipMarkerLine("Dispatch", reason)});
  S::clear(dir / "tonight.json");  // a folder is not a marker: clearing leaves it and stays quiet
  EXPECT_TRUE(std::filesystem::exists(dir / "tonight.authorship.json" / "x"));
}

}  // namespace
}  // namespace vesperline::outputs
