/*
 * Checks how a planned total, given as frames or as hours, changes one filter row, and which
 * requests are refused. Each case builds a small config in memory, calls SetPlanned::apply and
 * unwraps the outcome through applied or refusal, so no file is touched. Summaries and refusals
 * are mostly compared word for word, so a change of wording in the command fails here too.
 */
#include "app/rewrite/SetPlanned.h"

#include <gtest/gtest.h>

#include "EditTesting.h"

namespace vesperline::rewrite {

using configedit::Applied;
namespace {

using namespace testing;
using Frames = SetPlanned::Frames;
using Hours = SetPlanned::Hours;

SessionConfig m31(std::vector<FilterConfig> rows) { return configOf({target("M31", std::move(rows))}); }

TEST(SetPlanned, TheWorkedExampleInFramesAndInHours) {
  const SessionConfig c = m31({row("Ha", 300, 24, 10)});
  // applied returns by value, and binding that temporary to a const reference keeps it alive to
  // the end of the test. The 36 frames of 300 s make 10800 s, and 36 less the 10 accepted leaves
  // 26 to take.
  const Applied& frames = applied(SetPlanned::apply(c, "M31", "Ha", std::nullopt, Frames{36}));
  EXPECT_EQ(frames.summary,
            "M31 / Ha @ 300s: planned 2.0 h -> 3.0 h (36 subframes). Accepted 10 unchanged; remaining 26 subframes.");
  const FilterConfig& r = frames.config.targets[0].filters[0];
  EXPECT_EQ(r.planned, 36);
  EXPECT_EQ(r.plannedSeconds, 10800);
  EXPECT_EQ(r.accepted, 10);
  EXPECT_EQ(r.acceptedSeconds, 3000);
  EXPECT_EQ(r.subframes, 26);
  // 1.6 h is 5760 s, which holds 19 whole frames of 300 s (5700 s) with 60 s over; 19 less 10
  // accepted leaves 9.
  EXPECT_EQ(applied(SetPlanned::apply(c, "M31", "Ha", std::nullopt, Hours{1.6})).summary,
            "M31 / Ha @ 300s: planned 2.0 h -> 1.6 h (19 subframes, 60s over 19 whole subs). Accepted 10 unchanged; "
            "remaining 9 subframes.");
  // The input is left as it was.
  EXPECT_EQ(c.targets[0].filters[0].subframes, 24);
}

TEST(SetPlanned, PlannedTotals) {
  struct Case {
    FilterConfig row;
    SetPlanned::Demand demand;
    std::int32_t planned, plannedSeconds, subframes;
    // Needs only to occur somewhere in the summary.
    std::string summaryPart;
  };
  // An exposure of zero is counted as 1 s, so 3 frames come to 3 s and nothing is divided by zero.
  FilterConfig zeroExposure = row("Ha", 0, 5);
  // More accepted than planned: the remainder stops at 0 instead of going to 10 - 30 = -20.
  FilterConfig acceptedBeyond = row("Ha", 300, 0, 30);
  // The seconds stop at the 32-bit maximum, and the frames are cut to fit: 2147483647 / 300 gives
  // 7158278. Hours become seconds by truncation: 4.1 x 3600 falls just under 14760 in floating
  // point, hence 14759, or 245 frames of 60 s and 59 s over. An hour figure halfway between tenths
  // is shown rounded up, 0.25 as 0.3.
  const std::vector<Case> cases{
      {row("Ha", 300), Frames{2147483647}, 7158278, 2147483647, 7158278, "(7158278 subframes)"},
      {row("Ha", 60), Hours{4.1}, 245, 14759, 245, "(245 subframes, 59s over 245 whole subs)"},
      {row("Ha", 300), Hours{1.5}, 18, 5400, 18, "(18 subframes)."},
      {row("Ha", 300), Frames{0}, 0, 0, 0, "planned 0.0 h -> 0.0 h (0 subframes)"},
      {zeroExposure, Frames{3}, 3, 3, 3, "Ha @ 1s: planned 0.0 h -> 0.0 h"},
      {acceptedBeyond, Frames{10}, 10, 3000, 0, "Accepted 30 unchanged; remaining 0 subframes."},
      {row("Ha", 3600), Hours{0.25}, 0, 900, 0, "-> 0.3 h"},
      {row("Ha", 3600), Hours{0.35}, 0, 1260, 0, "-> 0.4 h"},
  };
  for (const Case& k : cases) {
    // The filter is asked for as "ha" while the rows say "Ha", so each case also relies on
    // matching that ignores case.
    const Applied& a = applied(SetPlanned::apply(m31({k.row}), "M31", "ha", std::nullopt, k.demand));
    const FilterConfig& r = a.config.targets[0].filters[0];
    EXPECT_EQ(r.planned, k.planned) << a.summary;
    EXPECT_EQ(r.plannedSeconds, k.plannedSeconds) << a.summary;
    EXPECT_EQ(r.subframes, k.subframes) << a.summary;
    EXPECT_NE(a.summary.find(k.summaryPart), std::string::npos) << a.summary;
    EXPECT_EQ(a.summary.rfind("M31 / Ha @ ", 0), 0u) << "the row's own type is shown";
  }
}

TEST(SetPlanned, StoredSecondsCountOnlyWhenTheyAgreeWithTheFrames) {
  auto before = [](std::optional<std::int32_t> plannedSeconds, std::optional<std::int32_t> planned) {
    FilterConfig r = row("Ha", 300);
    r.planned = planned;
    r.plannedSeconds = plannedSeconds;
    const std::string s = applied(SetPlanned::apply(m31({r}), "M31", "Ha", std::nullopt, Frames{1})).summary;
    // Takes the five characters after "planned ", which fits only figures below ten hours, such as
    // "1.5 h".
    return s.substr(s.find("planned ") + 8, 5);
  };
  EXPECT_EQ(before(5400, 18), "1.5 h");
  EXPECT_EQ(before(5460, 18), "1.5 h");  // 5460 / 3600 = 1.51..
  EXPECT_EQ(before(9000, 18), "1.5 h");  // quotient 30 disagrees: 18 x 300 is used
  EXPECT_EQ(before(std::nullopt, -4), "0.0 h");
  // Accepted seconds that disagree with the count are replaced by accepted x exposure.
  FilterConfig r = row("Ha", 300, 0, 2);
  // 9999 / 300 is 33 whole frames, not the 2 accepted, so 2 x 300 = 600 is expected.
  r.acceptedSeconds = 9999;
  EXPECT_EQ(applied(SetPlanned::apply(m31({r}), "M31", "Ha", std::nullopt, Frames{5})).config.targets[0].filters[0]
                .acceptedSeconds,
            600);
}

TEST(SetPlanned, Refusals) {
  TargetConfig simbadOnly = target("  ");
  simbadOnly.simbadId = "NGC 7000";
  TargetConfig templated = target("T", {row("Ha", 300)});
  // The template name is set but empty: being present is enough to make the target
  // template-driven, even though it has a row of its own.
  templated.templateName = "";
  const SessionConfig c = configOf({target("M31", {row("Ha", 60), row("Ha", 120), row("HA", 300), row("Ha", 300),
                                                   row("OIII", 600)}),
                                    target("Dup"), target("Dup"), simbadOnly, templated, target("Empty")});
  struct Case {
    std::string target, filter;
    std::optional<std::int32_t> exposure;
    SetPlanned::Demand demand;
    std::string message;
  };
  // Target names match by exact case, filter names do not: "m31" is refused, while "ha" finds four
  // rows, "HA" among them. The exposures listed are distinct and in text order, so 120s and 300s
  // come before 60s. NaN needs a case of its own because it is not less than zero.
  const std::vector<Case> cases{
      {"m31", "Ha", std::nullopt, Frames{1},
       "No target named \"m31\" in this config.\nTargets present: Dup, Dup, Empty, M31, NGC 7000, T"},
      {"Dup", "Ha", std::nullopt, Frames{1},
       "Ambiguous: 2 targets in this config are named \"Dup\". Two targets sharing a name also collide in the NINA "
       "export and in the collected-frames ledger — rename one in the desktop app first."},
      {"T", "Ha", std::nullopt, Frames{1},
       "\"T\" is template-driven (templateName=\"\") and carries no inline filter rows to edit. Change the exposure "
       "template instead."},
      {"M31", "SII", std::nullopt, Frames{1}, "\"M31\" has no \"SII\" filter row.\nFilters present: Ha, HA, OIII"},
      {"Empty", "Ha", std::nullopt, Frames{1}, "\"Empty\" has no \"Ha\" filter row."},
      {"M31", "OIII", 300, Frames{1}, "\"M31\" has no \"OIII\" row at 300s. Present at: 600s"},
      {"M31", "ha", std::nullopt, Frames{1},
       "Ambiguous: \"M31\" has 4 \"ha\" rows, at 120s and 300s and 60s. Add --exposure=<seconds> to say which."},
      {"M31", "Ha", 300, Frames{1},
       "Ambiguous: \"M31\" has 2 \"Ha\" rows that all share the same 300s exposure. Two rows identical in filter and "
       "exposure also collide in the scheduler's block index — merge them in the desktop app first."},
      {"M31", "OIII", std::nullopt, Frames{-1}, "--planned must be zero or a positive whole number of subframes."},
      {"M31", "OIII", std::nullopt, Hours{std::nan("")}, "--planned-hours must be zero or a positive number of hours."},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(refusal(SetPlanned::apply(c, k.target, k.filter, k.exposure, k.demand)), k.message);
  }
  // A blank name falls back to the SIMBAD id.
  EXPECT_EQ(refusal(SetPlanned::apply(c, "NGC 7000", "Ha", std::nullopt, Frames{1})),
            "\"NGC 7000\" has no \"Ha\" filter row.");
  // With no targets at all, the line listing those present is left out.
  EXPECT_EQ(refusal(SetPlanned::apply(configOf({}), "M31", "Ha", std::nullopt, Frames{1})),
            "No target named \"M31\" in this config.");
}

}  // namespace
}  // namespace vesperline::rewrite
