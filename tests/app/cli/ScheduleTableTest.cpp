/*
 * Checks the text of the schedule table character by character, including padding, rounding and
 * the totals line, so a change of layout shows up here as a failure. Each case builds a session
 * from named targets, pairs it with a ready-made or hand-built schedule and compares all or part
 * of the returned string.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "app/cli/CliTesting.h"
#include "app/cli/ScheduleTable.h"

namespace vesperline::cli {
namespace {

using namespace vesperline::testing;

const std::string EQUALS(95, '=');
const std::string DASHES(95, '-');
const std::string HEADER =
    "Target                   Filter Subs  Exp(s) Start (UTC)      Dur(m)  Alt\u00b0  AM    See  ";

TEST(ScheduleTable, PrintsTheNightWithItsTotals) {
  // The totals line sums the rows: 0.5 + 45.0 + 44.5 minutes is 1h 30m, and 90 of 120 desired
  // minutes gives 75%. Starts show no seconds, so the slew and the Ha row both read 03:10.
  const auto session = nightSession({namedTarget("NGC 7293", haOiiiPlans())});
  const std::string expected =
      "\n" + EQUALS + "\n" +
      "  OPTIMIZED ASTROPHOTOGRAPHY SCHEDULE   Night: 2026-07-15   Utilization: 0.750 | Quality: 0.500\n" + EQUALS +
      "\n" + HEADER + "\n" + DASHES + "\n" +
      // The free slew is left out; the 30-second one shows as half a minute.
      "NGC 7293                 SLEW   0     0      2026-07-16 03:10 0.5     0.0     0.00  -    \n"
      // Fixed decimals round half up: 45.25 -> 45.3.
      "NGC 7293                 Ha     9     300    2026-07-16 03:10 45.0    45.3    1.41  3    \n"
      "NGC 7293                 OIII   9     300    2026-07-16 03:55 44.5    61.0    1.14  -    \n" +
      DASHES + "\n" + "Total scheduled: 1h 30m / 2h 0m desired  (75%)\n" + "\n";
  EXPECT_EQ(scheduleTable(nightSchedule(*session), *session), expected);
}

TEST(ScheduleTable, TitleFallsBackToTheFitnessScoreWithFewerThanTwoObjectives) {
  const auto session = nightSession({namedTarget("NGC 7293", haOiiiPlans())});
  // One objective and a null objectives pointer must both lead to the single-score title.
  Schedule one = nightSchedule(*session, {0.75});
  Schedule none = nightSchedule(*session);
  none.fitnessObjectives = nullptr;
  for (const Schedule& s : {one, none}) {
    const std::string table = scheduleTable(s, *session);
    EXPECT_NE(table.find("Night: 2026-07-15   Fitness: 0.667\n"), std::string::npos) << table;
  }
}

TEST(ScheduleTable, CutsLongNamesAndLetsLongTypeNamesWidenTheirRow) {
  const auto target = namedTarget("A Very Long Target Name Here!!", haOiiiPlans());  // 30 characters
  const auto session = nightSession({target});
  Schedule s;
  // The 13-letter type name overruns a 7-wide column, which moves the rest of its row right by 7.
  // The flip's 300 s also count as scheduled time: 300 / 7200 is 4%.
  ScheduleSlot flip = slot(SlotType::MERIDIAN_FLIP, target, SLEW_START, 300);
  flip.altitudeDeg = 70.0;
  flip.airmass = 1.06;
  s.slots = {flip};
  const std::string table = scheduleTable(s, *session);
  EXPECT_NE(table.find("\nA Very Long Target Name  MERIDIAN_FLIP 0     0      2026-07-16 03:10 5.0     70.0    1.06  -    \n"),
            std::string::npos)
      << table;
  // The rules stay 95 wide whatever the rows.
  EXPECT_NE(table.find("\n" + DASHES + "\nTotal scheduled: 0h 5m / 2h 0m desired  (4%)\n"), std::string::npos);
}

TEST(ScheduleTable, WithoutDesiredTimeThePercentageDividesByOne) {
  // No filter plans: no imaging blocks, so nothing is desired.
  const auto target = namedTarget("M 31", {});
  const auto session = nightSession({target});
  Schedule s;
  // With zero desired seconds the divisor becomes 1, so 90 s print as 9000%, while the duration
  // drops its odd 30 s and reads 0h 1m.
  s.slots = {slot(SlotType::RESERVED, target, SLEW_START, 90)};
  const std::string table = scheduleTable(s, *session);
  EXPECT_NE(table.find("Total scheduled: 0h 1m / 0h 0m desired  (9000%)\n"), std::string::npos) << table;
}

TEST(ScheduleTable, AnImagingSlotWithoutABlockIsAFailure) {
  const auto session = nightSession({namedTarget("NGC 7293", haOiiiPlans())});
  Schedule s;
  // The session has imaging blocks, but this slot is tied to none, so the table must throw rather
  // than print a row.
  s.slots = {slot(SlotType::IMAGING, session->targets().front(), SLEW_START, 60)};
  EXPECT_THROW(scheduleTable(s, *session), std::logic_error);
}

}  // namespace
}  // namespace vesperline::cli
