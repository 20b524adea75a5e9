/*
 * Exercises the functions that turn filter rows into plans, with numbers small enough to follow by
 * hand. A row's frame count and exposure give its planned seconds, accepted frames and a share of
 * collected seconds are credited against them, and the remainder is the desired integration.
 * Exposure variants then change the frame length, and rows that become alike are merged. Most
 * cases call the functions directly with literal tables; tests that expect warnings install a
 * WarningScope or CommandStreams first, because the messages go there rather than into the result.
 */
#include <gtest/gtest.h>

#include <iostream>
#include <string>
#include <vector>

#include "app/config/FilterRowFrames.h"
#include "app/loader/ConfigLoader.h"
#include "app/loader/LoaderLog.h"

namespace vesperline::loader {
namespace {

// Fields not set here keep their defaults, so a test states just the values its arithmetic depends
// on.
FilterConfig row(const char* type, std::int32_t exposure) {
  FilterConfig r;
  r.type = FilterType(type);
  r.exposureSeconds = exposure;
  return r;
}

TEST(LoaderFilterPlans, WorkedExample) {
  FilterConfig r = row("L", 300);
  r.planned = 20;
  r.accepted = 5;
  // Planned is 20 x 300 = 6000 s. Credit is 5 x 300 = 1500 s accepted plus 1000 s collected, 2500
  // s in all, which leaves 3500 s. As whole frames, 2500 / 300 gives 8.
  const FilterPlan p = buildFilterPlan(r, {}, 1000, {}, false);
  EXPECT_EQ(p.plannedSeconds, 6000);
  EXPECT_EQ(p.acceptedSeconds, 2500);
  EXPECT_EQ(p.desiredIntegrationSeconds, 3500);
  EXPECT_EQ(p.plannedSubframes, 20);
  EXPECT_EQ(p.acceptedSubframes, 8);
  // An override changes the exposure to shoot but not the demand in seconds, and the frame counts
  // stay in units of the configured 300 s: 20 planned and 8 accepted.
  const FilterPlan o = buildFilterPlan(r, {}, 1000, {{"L", 120}}, false);
  EXPECT_EQ(o.exposureSeconds, 120);
  EXPECT_EQ(o.desiredIntegrationSeconds, 3500);
  EXPECT_EQ(o.plannedSubframes, 20);
  EXPECT_EQ(o.acceptedSubframes, 8);
  EXPECT_EQ(buildFilterPlan(r, {}, 5900, {{"L", 120}}, false).desiredIntegrationSeconds, 0);
  // Credit is 1500 + 4400 = 5900 s, so 100 s remain. That is less than one 120 s frame and is
  // raised to a full one.
  EXPECT_EQ(buildFilterPlan(r, {}, 4400, {{"L", 120}}, false).desiredIntegrationSeconds, 120);  // last frame whole
  EXPECT_EQ(buildFilterPlan(r, {}, 4400, {{"L", 120}}, true).desiredIntegrationSeconds, 6000);  // fresh demand
}

TEST(LoaderFilterPlans, PlannedFramesAndSeconds) {
  struct Case {
    std::optional<std::int32_t> planned;
    std::int32_t subframes;
    double hours;
    std::int32_t exposure;
    std::int32_t frames;
  };
  // The order of precedence is planned, then a positive subframes, then hours: 2 h is 7200 s, and
  // 7200 / 300 gives 24 frames. A positive time shorter than one frame still yields one, and a
  // huge one stops at the 32-bit maximum.
  for (const Case& c : std::vector<Case>{{0, 40, 0, 300, 0},      // planned wins, even 0
                                         {{}, 0, 2, 300, 24},
                                         {{}, 10, 2, 300, 10},
                                         {{}, 0, 0.01, 300, 1},  // truncates to 0, raised to 1
                                         {{}, -4, 0, 300, 0},
                                         {{}, 0, 1e12, 1, 2147483647}}) {
    FilterConfig r = row("L", c.exposure);
    r.planned = c.planned;
    r.subframes = c.subframes;
    r.integrationHours = c.hours;
    EXPECT_EQ(plannedFramesOf(r), c.frames) << c.subframes << " " << c.hours;
  }
  FilterConfig r = row("L", 300);
  r.planned = 10;
  // A stored total is kept while it amounts to the same whole frames: 3100 / 300 truncates to 10,
  // matching planned. At 3300 it gives 11, so the product 10 x 300 is used instead.
  r.plannedSeconds = 3100;
  EXPECT_EQ(buildFilterPlan(r, {}, 0, {}, false).plannedSeconds, 3100);
  r.plannedSeconds = 3300;  // 11 frames' worth: disagrees
  EXPECT_EQ(buildFilterPlan(r, {}, 0, {}, false).plannedSeconds, 3000);
  r.accepted = 50;  // more than planned
  // Accepting more frames than planned leaves zero capacity, not a negative one that would distort
  // the sharing of collected seconds.
  EXPECT_EQ(collectedCapacityOf(r), 0);
  EXPECT_EQ(buildFilterPlan(r, {}, 0, {}, false).desiredIntegrationSeconds, 0);
  // Products stop at 2147483647 instead of wrapping.
  FilterConfig huge = row("L", 2000000000);
  huge.planned = 2000000000;
  EXPECT_EQ(buildFilterPlan(huge, {}, 0, {}, false).plannedSeconds, 2147483647);

  TemplateFilterConfig t;
  t.type = FilterType("Ha");
  t.subframes = 10;
  t.exposureSeconds = 600;
  EXPECT_EQ(collectedCapacityOf(t), 6000);
  // The template overload has no fresh-demand flag. Its 9000 s credit exceeds the 6000 s planned,
  // so the demand stops at zero; the offset is 10 here and 0 for a plain row.
  const FilterPlan tp = buildFilterPlan(t, {}, 9000, {});
  EXPECT_EQ(tp.offset, 10);
  EXPECT_EQ(tp.desiredIntegrationSeconds, 0);
  EXPECT_EQ(buildFilterPlan(row("Ha", 600), {}, 0, {}, false).offset, 0);
}

TEST(LoaderFilterPlans, ExposureBelowOneSecondIsPlannedAsOneSecond) {
  FilterConfig r = row("L", 0);
  r.subframes = 30;
  // The floor of 1 s keeps divisions by the exposure defined: 30 frames become 30 s, and 30 / 1
  // gives 30 frames back. An override of 0 is raised in the same way.
  const FilterPlan p = buildFilterPlan(r, {}, 0, {}, false);
  EXPECT_EQ(p.exposureSeconds, 1);
  EXPECT_EQ(p.desiredIntegrationSeconds, 30);
  EXPECT_EQ(p.desiredSubframes(), 30);
  EXPECT_EQ(exposureSecondsFor("L", 300, {{"L", 0}}), 1);
  EXPECT_EQ(exposureSecondsFor("L", 300, {}), 300);
}

TEST(LoaderFilterPlans, PoolsServeRowsInOrder) {
  int calls = 0;
  const auto pool = [&](const std::string& f) {
    ++calls;
    return f == "L" ? 2500 : -7;
  };
  // The 2500 s for L are handed out in row order, capped by capacity: 1000, then 1500 of the 2000
  // wanted, then nothing. The negative pool for R counts as zero.
  EXPECT_EQ(apportionCollectedSeconds({"L", "L", "L", "R"}, {1000, 2000, 500, 100}, pool),
            (std::vector<std::int32_t>{1000, 1500, 0, 0}));
  // One call for L and one for R: asking again for a later L row would credit the same seconds
  // twice.
  EXPECT_EQ(calls, 2);
  // A row without a matching capacity entry gets 0, even with 4000 s left in the pool.
  EXPECT_EQ(apportionCollectedSeconds({"L", "L"}, {1000}, [](const std::string&) { return 5000; }),
            (std::vector<std::int32_t>{1000, 0}));
}

TEST(LoaderFilterPlans, MoonProfileAndRole) {
  const MoonAvoidanceTables::ProfileMap profiles{{"wide", MoonAvoidanceProfile{"wide", 90, 10, 0, -15, 5}}};
  FilterConfig r = row("Ha", 300);
  r.subframes = 1;
  r.moonProfileName = "wide";
  FilterPlan p = buildFilterPlan(r, profiles, 0, {}, false);
  ASSERT_TRUE(p.moonProfile);
  EXPECT_EQ(p.moonProfile->separationDeg, 90);
  r.moonProfileName = "missing";
  const CommandStreams streams(std::cout, std::cerr);
  ::testing::internal::CaptureStdout();
  // An unknown profile name is not an error: the plan is still built, with a null moonProfile and
  // a warning naming the filter.
  p = buildFilterPlan(r, profiles, 0, {}, false);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "WARN: moon profile 'missing' not found — moon avoidance disabled for Ha\n");
  EXPECT_FALSE(p.moonProfile);
  EXPECT_EQ(p.filterRole, FilterRole::NARROWBAND);
  // The role table overrides the role derived from the filter, changing the plan in place.
  applyFilterRole(p, {{"Ha", FilterRole::PHOTOMETRIC}});
  EXPECT_EQ(p.filterRole, FilterRole::PHOTOMETRIC);
}

TEST(LoaderVariants, ResolveByNameIgnoringCase) {
  SessionConfig c;
  c.exposureVariants = {ExposureVariantConfig{"narrow", {{FilterType("Ha"), 180}, {FilterType("OIII"), 0},
                                                         {FilterType("Ha"), 240}}},
                        ExposureVariantConfig{"empty", {}}};
  std::vector<std::string> warnings;
  WarningScope scope(warnings);
  // A filter listed twice takes its last exposure, so Ha is 240 and not 180, and the zero for OIII
  // is raised to 1.
  EXPECT_EQ(resolveExposureVariant(c, std::string("NARROW")), (VariantMap{{"Ha", 240}, {"OIII", 1}}));
  EXPECT_TRUE(resolveExposureVariant(c, std::string("empty")).empty());
  EXPECT_TRUE(resolveExposureVariant(c, std::string("  ")).empty());
  // A defined but empty variant and a blank name both mean no overrides, without a warning. An
  // undefined name also gives an empty map, but says so.
  EXPECT_TRUE(warnings.empty());
  EXPECT_TRUE(resolveExposureVariant(c, std::string("Wide")).empty());
  EXPECT_EQ(warnings.back(), "Exposure variant 'Wide' is not defined in this config (known: narrow, empty) — planning "
                             "at the configured default exposures instead.");
  EXPECT_TRUE(resolveExposureVariant(SessionConfig{}, std::string("x")).empty());
  EXPECT_NE(warnings.back().find("(known: none)"), std::string::npos);
}

TEST(LoaderVariants, CollidingRowsMerge) {
  std::vector<std::string> warnings;
  WarningScope scope(warnings);
  FilterConfig a = row("Ha", 300);
  a.subframes = 10;
  FilterConfig b = row("Ha", 600);
  b.subframes = 5;
  FilterConfig c = row("Ha", 300);
  c.subframes = 4;
  c.gain = 100;  // differs in gain: stays apart
  const VariantMap v{{"Ha", 180}};
  std::vector<FilterPlan> plans = {buildFilterPlan(a, {}, 0, v, false), buildFilterPlan(b, {}, 0, v, false),
                                   buildFilterPlan(c, {}, 0, v, false)};
  plans[0].moonProfile = std::make_shared<const MoonAvoidanceProfile>(MoonAvoidanceProfile{"a", 40});
  plans[1].moonProfile = std::make_shared<const MoonAvoidanceProfile>(MoonAvoidanceProfile{"b", 60});
  // Rows a and b both land on 180 s and bring 3000 s each, so the merged row wants 6000 s and
  // keeps 10 + 5 planned frames. The 60 degree Moon profile survives over the 40 degree one.
  const auto merged = mergeVariantCollisions(plans, "M42", true);
  ASSERT_EQ(merged.size(), 2u);
  EXPECT_EQ(merged[0].exposureSeconds, 180);
  EXPECT_EQ(merged[0].desiredIntegrationSeconds, 6000);
  EXPECT_EQ(merged[0].plannedSubframes, 15);
  EXPECT_EQ(merged[0].plannedSeconds, 6000);
  EXPECT_EQ(merged[0].moonProfile->name, "b");
  EXPECT_EQ(merged[1].gain, 100);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0], "Exposure variant collapsed 2 'Ha' rows on 'M42' onto 180s — merging their demand. They "
                         "differed only by exposure before the variant was applied.");
  // With the flag off the rows pass through unmerged, even at equal exposures.
  EXPECT_EQ(mergeVariantCollisions(plans, "M42", false).size(), 3u);
  // Sums stop at 2147483647.
  std::vector<FilterPlan> big(2, FilterPlan(FilterType("L"), 2000000000, 60, 0, 0, 1, 2000000000, 0));
  const auto capped = mergeVariantCollisions(big, "Big", true);
  EXPECT_EQ(capped[0].desiredIntegrationSeconds, 2147483647);
  EXPECT_EQ(capped[0].plannedSubframes, 2147483647);
  EXPECT_EQ(capped[0].plannedSeconds, 2147483647);
}

TEST(LoaderSideInputs, UnavailableFilters) {
  std::vector<std::string> warned;
  // Matching is by exact case, so "ha" is reported through the callback and dropped, while the
  // repeated "Ha" collapses in the set.
  const auto set = unavailableFilterSet(std::vector<std::string>{"Ha", "ha", "Ha"}, {"Ha", "OIII"},
                                        [&](const std::string& t) { warned.push_back(t); });
  EXPECT_EQ(set, (std::set<std::string>{"Ha"}));
  EXPECT_EQ(warned, std::vector<std::string>{"unavailableFilters names \"ha\", which is not one of this imaging "
                                             "system's filters; it is ignored."});
  EXPECT_TRUE(unavailableFilterSet(std::nullopt, {"Ha"}).empty());
}

}  // namespace
}  // namespace vesperline::loader
