/*
 * Diagnoses a small real session, converts the result to a report file, and pins down its values,
 * its JSON text and how that text is read back. The first two tests each build their own
 * FixtureSession, so changes one makes to its report file cannot reach the other. The last two
 * start from hand-made report files, since an early outcome or a failed write needs no diagnosis.
 */
#include <gtest/gtest.h>

#include <numeric>
#include <sstream>

#include "app/outputs/FeasibilityReportFile.h"
#include "astronomy/NightCalculator.h"
#include "optimizer/OptimizerTesting.h"
#include "support/files/Files.h"
#include "testing/TempDir.h"

namespace vesperline::outputs {
namespace {

using optimizer::testing::plan;
using optimizer::testing::target;
using vesperline::testing::TempDir;

// One night at 48° N over circumpolar and never-rising targets: whether each can be imaged
// follows from the sky alone, whatever the exact night length.
struct FixtureSession {
  std::shared_ptr<const ImagingSession> session;
  optimizer::FeasibilityReport report;

  FixtureSession() {
    const Location site{48.0, 11.0, 500.0, std::string("UTC")};
    const TwilightRange night =
        NightCalculator::twilightRange(text::LocalDate{2024, 1, 15}, site, TwilightType::ASTRONOMICAL);
    // At latitude 48 a declination of 85 never sinks below 85 + 48 - 90 = 43 degrees, so these
    // targets stay up all night. The southern one at -80 peaks at 90 - 48 - 80 = -38 degrees and
    // never rises.
    auto north = [](const std::string& name, std::int32_t minMinutes, std::vector<FilterPlan> plans) {
      return target(name, std::move(plans), minMinutes, std::nullopt, std::nullopt, 30.0, 85.0);
    };
    // The order matters: the tests pick targets by index, 0 to 3, and two of them share a name.
    session = optimizer::testing::session(
        {north("Polaris field", 0, {plan("L", 3600, 300), plan("Ha", 0, 300)}),
         target("Southern sky", {plan("Ha", 3600, 300), plan("OIII", 3600, 300)}, 0, std::nullopt, std::nullopt, 30.0,
                -80.0),
         north("Twin", 24 * 60, {plan("L", 30 * 3600, 300)}),  // more than any night holds: contested
         north("Twin", 0, {plan("R", 3600, 300)})},            // shares the name, so contested too
        {night});
    report = optimizer::diagnoseFeasibility(*session);
  }
};

TEST(FeasibilityReportFile, RowsFromARealDiagnosis) {
  const FixtureSession fx;
  const FeasibilityReportFile file = toReportFile(fx.report, PlanStatus::PLANNED, "2024-01-15");
  EXPECT_EQ(file.nightCount, 1);
  EXPECT_EQ(file.nightDate, "2024-01-15");
  // The conversion leaves both optionals unset; the round-trip test fills in movingTargets itself.
  EXPECT_EQ(file.reservations, std::nullopt);
  EXPECT_EQ(file.movingTargets, std::nullopt);
  // Fatal on purpose, because the lines below index up to targets[3].
  ASSERT_EQ(file.targets.size(), 4u);

  const TargetFeasibilityEntry& polaris = file.targets[0];
  const auto& byNight = fx.report.targets[0].feasibleSecondsByNight;
  EXPECT_TRUE(polaris.schedulable);
  EXPECT_EQ(polaris.reason, "NONE");
  EXPECT_GT(polaris.feasibleSeconds, 6 * 3600);  // a January night at 48° N
  // The 64-bit zero sets the type std::accumulate sums in; a plain 0 would add up in int.
  EXPECT_EQ(polaris.feasibleSeconds, std::accumulate(byNight.begin(), byNight.end(), std::int64_t{0}));
  EXPECT_EQ(polaris.bestUninterruptedSeconds, fx.report.targets[0].bestUninterruptedFeasibleSec());
  EXPECT_TRUE(polaris.blockedFilters.empty());  // Ha has no demand, so it is never blocked
  EXPECT_FALSE(polaris.contested);

  const TargetFeasibilityEntry& south = file.targets[1];
  EXPECT_FALSE(south.schedulable);
  EXPECT_EQ(south.reason, "ALTITUDE");
  EXPECT_EQ(south.feasibleSeconds, 0);
  // Both filters ask for 3600 seconds, so both are listed, in the order of the target's plans.
  EXPECT_EQ(south.blockedFilters, (std::vector<std::string>{"Ha", "OIII"}));

  // Being schedulable and meeting the minimum are separate answers: this target can be imaged, but
  // not for 1440 minutes in one night.
  EXPECT_TRUE(file.targets[2].schedulable);
  EXPECT_FALSE(file.targets[2].meetsMinimumImagingTime);
  EXPECT_EQ(file.targets[2].minimumImagingMinutes, 24 * 60);
  EXPECT_TRUE(file.targets[2].contested);
  EXPECT_TRUE(file.targets[3].meetsMinimumImagingTime);
  EXPECT_TRUE(file.targets[3].contested);
}

TEST(FeasibilityReportFile, WrittenCompactWithoutDefaultsAndReadBack) {
  const FixtureSession fx;
  FeasibilityReportFile file = toReportFile(fx.report, PlanStatus::PLANNED, "2024-01-15");
  file.movingTargets = std::vector<std::string>{"C/2025 A1 kept out: below the horizon."};
  // The site has no id and no notes, which is why neither key may appear in the text below.
  file = withSite(file, run::RunSite{{std::nullopt, 48.0, 11.0, "config"}, {}});
  TempDir dir;
  const auto outcome = writeFeasibilityReport(dir / "report", file);
  ASSERT_EQ(exitCodeOf(outcome), 0);
  const std::string text = files::readFile(dir / "report");
  EXPECT_EQ(text.find('\n'), std::string::npos);
  EXPECT_EQ(text.find("null"), std::string::npos);
  EXPECT_EQ(text.find("\"reservations\""), std::string::npos);
  EXPECT_EQ(text.find("\"siteId\""), std::string::npos);
  EXPECT_EQ(text.find("\"siteNotes\""), std::string::npos);
  EXPECT_NE(text.find(R"("siteLatitude":48.0,"siteLongitude":11.0,"siteSource":"config")"), std::string::npos);
  // With a start position of 0, rfind can match only at the beginning, so this is a prefix check
  // that also fixes the key order.
  EXPECT_EQ(
      text.rfind(R"({"status":"PLANNED","nightDate":"2024-01-15","nightCount":1,"targets":[{"name":"Polaris field",)",
                 0),
      0u);
  // Equality of the whole value shows that fields left out of the text come back as their
  // defaults.
  EXPECT_EQ(cliJson::read<FeasibilityReportFile>(text), file);
}

TEST(FeasibilityReportFile, EarlyOutcomesAndReading) {
  FeasibilityReportFile early{.status = PlanStatus::NO_FORECAST, .message = "No forecast."};
  EXPECT_EQ(cliJson::write(early), R"({"status":"NO_FORECAST","message":"No forecast."})");
  const auto stamped = withSite(early, run::RunSite{{"home", 1.5, -2.5, "config"}, {"note"}});
  EXPECT_EQ(cliJson::write(stamped),
            R"({"status":"NO_FORECAST","message":"No forecast.","siteId":"home","siteLatitude":1.5,)"
            R"("siteLongitude":-2.5,"siteSource":"config","siteNotes":["note"]})");
  // The status is required, and so is more of a target than its name; a night count is not, as the
  // last case here shows.
  EXPECT_THROW(cliJson::read<FeasibilityReportFile>(R"({"nightCount":1})"), codec::DecodeError);
  EXPECT_THROW(cliJson::read<FeasibilityReportFile>(R"({"status":"PLANNED","targets":[{"name":"x"}]})"),
               codec::DecodeError);
  // Reading accepts unquoted keys and values and skips a key it does not know.
  const auto lenient = cliJson::read<FeasibilityReportFile>(R"({status:NO_DARK_TIME,unknown:[1,2]})");
  EXPECT_EQ(lenient.status, PlanStatus::NO_DARK_TIME);
  EXPECT_EQ(lenient.nightCount, 0);
}

TEST(FeasibilityReportFile, AFailedWriteIsPrintedAndEndsTheCommandWithOne) {
  TempDir dir;
  const auto blocker = dir.write("file", "x");
  // A regular file stands where a folder is needed, so the write fails whatever the user's
  // permissions are.
  const auto outcome = writeFeasibilityReport(blocker / "report.json", FeasibilityReportFile{});
  std::ostringstream err;
  EXPECT_TRUE(reportOnStandardError(outcome, err));
  EXPECT_EQ(exitCodeOf(outcome), 1);
  EXPECT_EQ(err.str(),
            "Could not write the feasibility report to " + (blocker / "report.json").string() + ": Not a directory; " +
                (blocker / "report.json").string() + " is as it was\n");
  EXPECT_EQ(files::readFile(blocker), "x");
}

}  // namespace
}  // namespace vesperline::outputs
