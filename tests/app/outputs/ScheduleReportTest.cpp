/*
 * Checks how a Pareto front and the chosen entry become the schedule report. buildScheduleReport
 * lists the nights in time order, then samples the front at its best utilization, at the chosen
 * entry and at its best quality, each with frames and imaging seconds summed per night, target and
 * filter. allocationsOf does that summing and is also called directly for the overflow case.
 * writeScheduleReport puts the pretty JSON on disk and returns an outcome for standard error. The
 * clock is passed in, so the generation time is fixed.
 */
#include <gtest/gtest.h>

#include <climits>
#include <sstream>

#include "app/outputs/ScheduleReport.h"
#include "optimizer/OptimizerTesting.h"
#include "support/files/Files.h"
#include "testing/TempDir.h"

namespace vesperline::outputs {
namespace {

using optimizer::testing::plan;
using optimizer::testing::target;
using vesperline::testing::readFixture;
using vesperline::testing::TempDir;

constexpr std::int64_t DUSK = 1727811045;                  // 2024-10-01 19:30:45 UTC
constexpr std::int64_t DAWN = 1727842545;                  // 2024-10-02 04:15:45 UTC
const FixedClock WALL_CLOCK(text::Instant{1727800000, 0});  // 2024-10-01 16:26:40 UTC

// The nights are passed on in the order given, so a test can hand them over unsorted. The
// weatherless mark is set only on request and turns the report's forecastSource into "none".
ImagingSession sessionOf(std::vector<TwilightRange> nights, bool weatherless = false) {
  ImagingSession::Fields f;
  f.nightDate = text::LocalDate{2024, 10, 1};
  f.location = Location{48.0, 11.0, 500.0, std::string("UTC")};
  f.criteria = optimizer::testing::criteria();
  f.twilightRanges = std::move(nights);
  if (weatherless) f.weatherless = Weatherless{};
  return ImagingSession(std::move(f));
}

// planIndex picks one of the target's filter plans, and at() throws when it is out of range.
// Subframes and duration are independent here, which lets a test show that imaging time comes from
// the frame count and the plan's exposure.
ScheduleSlot imaging(const TargetRef& t, std::size_t planIndex, std::int64_t start, std::int32_t subframes,
                     std::int32_t durationSeconds = 600) {
  ScheduleSlot s;
  s.type = SlotType::IMAGING;
  s.target = t;
  s.block = std::make_shared<const ImagingBlock>(t, t->filters.at(planIndex), static_cast<std::int32_t>(planIndex));
  s.startEpochSec = start;
  s.durationSeconds = durationSeconds;
  s.numSubframes = subframes;
  return s;
}

ParetoEntry entry(double u, double q, std::vector<ScheduleSlot> slots = {}) {
  ParetoEntry e;
  e.utilization = u;
  e.quality = q;
  e.schedule.slots = std::move(slots);
  return e;
}

TEST(ScheduleReport, WorkedNightWithAOneEntryFront) {
  const TargetRef m31 = target("M 31", {plan("Ha", 7200, 300)});
  ScheduleSlot slew;
  slew.type = SlotType::SLEW;
  slew.target = m31;
  slew.startEpochSec = DUSK;
  slew.durationSeconds = 300;
  // 5 + 7 sub-exposures of 300 s: 3600 imaging seconds, whatever the slots lasted.
  const ParetoEntry only =
      entry(0.75, 0.5, {slew, imaging(m31, 0, DUSK + 300, 5, 4000), imaging(m31, 0, DUSK + 4300, 7, 60)});
  const ScheduleReport report = buildScheduleReport({only}, only, sessionOf({{DUSK, DAWN}}), "m31.json", WALL_CLOCK);

  ASSERT_EQ(report.nights.size(), 1u);
  // Both edges fall 45 seconds past the minute and are cut, not rounded: 19:30:45 gives 19:30. The
  // length still comes from the full seconds: 31500 / 3600 = 8.75 hours.
  EXPECT_EQ(report.nights[0], (NightWindowSummary{0, "2024-10-01 19:30", "2024-10-02 04:15", 8.75}));
  ASSERT_EQ(report.samples.size(), 3u);
  // The slew adds nothing, and the two imaging slots share night, target and filter, so they merge
  // into one row.
  const std::vector<NightAllocation> expected{{0, "M 31", "Ha", 12, 3600}};
  const char* labels[] = {"max-utilization", "knee", "max-quality"};
  // A single entry wins both extremes and is the chosen one too, so it appears under all three
  // labels instead of being listed once.
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(report.samples[i], (ParetoSample{labels[i], 0.75, 0.5, expected}));
  }
  // The whole file: pretty, four spaces, the front written, no forecastSource.
  EXPECT_EQ(writePrettyWithDefaults(report), readFixture("app/outputs/schedule-report-one-entry.json"));
}

TEST(ScheduleReport, NightsAreSortedAndSlotsCountedInTheNightThatHoldsTheirStart) {
  const TargetRef a = target("alpha", {plan("L", 3600, 60), plan("Ha", 3600, 300)});
  const TargetRef b = target("Beta", {plan("L", 3600, 120)});
  const TargetRef alsoBeta = target("Beta", {plan("L", 3600, 120)});  // another target, same name
  // Given latest first: after sorting, 1000 to 2000 is night 0 and 3000 to 4000 is night 1.
  const std::vector<TwilightRange> nights{{3000, 4000}, {1000, 2000}};
  // This slot and the reserved one start inside night 0 with 9 frames each. Neither may be
  // counted, since one has no block to take an exposure from and the other is not imaging.
  ScheduleSlot noBlock = imaging(a, 0, 1500, 9);
  noBlock.block = nullptr;
  ScheduleSlot reserved = imaging(a, 0, 1500, 9);
  reserved.type = SlotType::RESERVED;
  // Only the start decides the night, and both edges belong to it: the slot at 2000 counts in
  // night 0 although its 600 seconds run past the end. The one at 2500 lies in neither night and
  // goes to index -1. The two Beta targets add up to 3 + 4 = 7 frames, or 840 seconds at 120 each.
  const Schedule s{{imaging(a, 0, 3000, 1), imaging(a, 1, 2000, 2), imaging(b, 0, 1000, 3),
                    imaging(alsoBeta, 0, 1001, 4), imaging(a, 0, 2500, 5), noBlock, reserved},
                   0.0,
                   nullptr};
  const ScheduleReport report =
      buildScheduleReport({entry(1, 1, s.slots)}, entry(1, 1, s.slots), sessionOf(nights), "c.json", WALL_CLOCK);
  EXPECT_EQ(report.nights[0].startUtc, text::formatUtcMinute(1000));
  EXPECT_EQ(report.nights[1].nightIndex, 1);
  const std::vector<NightAllocation> expected{
      {-1, "alpha", "L", 5, 300},  // between the nights
      {0, "Beta", "L", 7, 840},    // two targets of one name share; upper case sorts first
      {0, "alpha", "Ha", 2, 600},  // on the night's last second
      {1, "alpha", "L", 1, 60},
  };
  EXPECT_EQ(report.samples[1].allocations, expected);
}

TEST(ScheduleReport, ExtremesPreferTheEarliestAndKneeIsTheSelectedEntry) {
  const std::vector<ParetoEntry> front{entry(0.9, 0.1), entry(0.9, 0.2), entry(0.5, 0.8), entry(0.4, 0.8)};
  // front[3] ties for the best quality but loses to the earlier front[2], so the middle sample
  // shows the entry passed as selected and not an extreme.
  const ScheduleReport report =
      buildScheduleReport(front, front[3], sessionOf({{0, 3600}}, true), "c.json", WALL_CLOCK);
  ASSERT_EQ(report.samples.size(), 3u);
  EXPECT_EQ(report.samples[0].quality, 0.1);      // the first of the two 0.9 utilizations
  EXPECT_EQ(report.samples[1].utilization, 0.4);  // whichever mode chose it
  EXPECT_EQ(report.samples[2].utilization, 0.5);  // the first of the two 0.8 qualities
  EXPECT_EQ(report.front.size(), 4u);
  EXPECT_EQ(report.forecastSource, "none");
  EXPECT_EQ(report.generatedAtUtc, "2024-10-01 16:26");

  // With no front there are no extremes to sample, and only the chosen entry remains. The front
  // key is still written, as an empty list.
  const ScheduleReport empty = buildScheduleReport({}, entry(0, 0), sessionOf({}), "c.json", WALL_CLOCK);
  ASSERT_EQ(empty.samples.size(), 1u);
  EXPECT_EQ(empty.samples[0].label, "knee");
  EXPECT_NE(writePrettyWithDefaults(empty).find("\"front\": []"), std::string::npos);
}

TEST(ScheduleReport, SumsBeyond32BitsAreCappedNotWrapped) {
  const TargetRef t = target("T", {plan("L", 3600, 1'000'000)});
  // 3000 frames of 1,000,000 s are already 3,000,000,000 s, above the 32-bit limit of
  // 2,147,483,647, and adding INT32_MAX frames overflows the frame count as well.
  const Schedule s{{imaging(t, 0, 10, 3000), imaging(t, 0, 20, INT32_MAX)}, 0.0, nullptr};
  const auto allocations = allocationsOf(s, {{0, 100}});
  ASSERT_EQ(allocations.size(), 1u);
  EXPECT_EQ(allocations[0].frames, INT32_MAX);
  EXPECT_EQ(allocations[0].imagingSeconds, INT32_MAX);
}

TEST(ScheduleReport, WritingReportsFailureForStandardError) {
  TempDir dir;
  const ParetoEntry only = entry(0.5, 0.5);
  const ScheduleReport report = buildScheduleReport({only}, only, sessionOf({{0, 3600}}), "c.json", WALL_CLOCK);
  const auto ok = writeScheduleReport(dir / "report.json", report);
  EXPECT_TRUE(std::holds_alternative<Written>(ok));
  EXPECT_EQ(files::readFile(dir / "report.json"), writePrettyWithDefaults(report));

  // The missing parent folder is not created on the way: the write fails and the folder is still
  // absent afterwards.
  const auto failed = writeScheduleReport(dir / "missing" / "report.json", report);
  std::ostringstream err;
  EXPECT_TRUE(reportOnStandardError(failed, err));
  EXPECT_EQ(err.str(), "Could not write schedule report: No such file or directory; " +
                           (dir / "missing" / "report.json").string() + " is as it was\n");
  EXPECT_FALSE(std::filesystem::exists(dir / "missing"));
}

}  // namespace
}  // namespace vesperline::outputs
