/*
 * Checks how filter preference rules are judged against sky conditions, how the weights of active
 * rules add up to a strength for one filter, and which rules survive in a session planned without
 * weather. Two small builders supply rules and conditions with usable defaults, so a case spells
 * out what matters to it. The first two tests work on these values directly. The last one builds
 * whole sessions and looks at which rules remain, then probes the check of a seeing override
 * against the nights on its own.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "optimizer/OptimizerTesting.h"
#include "optimizer/fit/FilterPreferenceScoring.h"

namespace vesperline::optimizer {
namespace {

using enum PreferenceCondition;
using enum PreferenceComparator;
using enum PreferenceAggressiveness;

// Defaults to a MEDIUM rule for Ha, so activity cases need to name just the condition, comparator
// and threshold.
FilterPreferenceRule rule(PreferenceCondition condition, PreferenceComparator comparator, std::int32_t threshold,
                          std::vector<std::string> filters = {"Ha"}, PreferenceAggressiveness a = MEDIUM) {
  std::vector<FilterType> types;
  for (auto& f : filters) types.emplace_back(f);
  return FilterPreferenceRule{condition, comparator, threshold, std::move(types), a};
}

// An empty optional stands for a reading that is not available. The defaults describe a dark sky
// with the Moon 20 degrees up and 30 % lit.
PreferenceConditions conditions(std::optional<std::int32_t> seeing, std::optional<std::int32_t> transparency = 5,
                                bool dark = true, std::optional<double> moonAlt = 20.0,
                                std::optional<double> illumination = 0.3) {
  return PreferenceConditions{seeing, transparency, dark, moonAlt, illumination};
}

TEST(FilterPreferenceScoring, RuleActivity) {
  struct Case {
    FilterPreferenceRule rule;
    PreferenceConditions c;
    bool active;
  };
  const FilterPreferenceRule poorSeeing = rule(SEEING, AT_MOST, 3);
  // The threshold is a percentage while illumination is a fraction: 0.49 misses 50 and 0.5 meets
  // it. With the Moon below the horizon the rule is active whatever the illumination, as the case
  // with 0.1 shows.
  const FilterPreferenceRule brightMoon = rule(MOON, AT_LEAST, 50);
  // A missing reading leaves its rule inactive instead of counting as zero, which would satisfy
  // AT_MOST 3. ALWAYS looks at neither comparator nor threshold, so even AT_MOST -100 holds.
  for (const Case& k : {
           Case{poorSeeing, conditions(3), true},
           Case{poorSeeing, conditions(2), true},
           Case{poorSeeing, conditions(4), false},
           Case{poorSeeing, conditions(std::nullopt), false},
           Case{rule(TRANSPARENCY, AT_LEAST, 6), conditions(5, 6), true},
           Case{rule(TRANSPARENCY, AT_LEAST, 6), conditions(5, std::nullopt), false},
           Case{brightMoon, conditions(5, 5, true, -2.0, 0.1), true},  // the Moon is down
           Case{brightMoon, conditions(5, 5, true, 10.0, 0.49), false},
           Case{brightMoon, conditions(5, 5, true, 10.0, 0.5), true},
           Case{brightMoon, conditions(5, 5, true, std::nullopt, 0.9), false},
           Case{brightMoon, conditions(5, 5, true, 10.0, std::nullopt), false},
           Case{rule(MOON, AT_MOST, 20), conditions(5, 5, true, -0.5, 0.9), true},
           Case{rule(OUTSIDE_ASTRONOMICAL_DARK, AT_LEAST, 0), conditions(5, 5, false), true},
           Case{rule(OUTSIDE_ASTRONOMICAL_DARK, AT_LEAST, 0), conditions(5, 5, true), false},
           Case{rule(ALWAYS, AT_MOST, -100), conditions(std::nullopt, std::nullopt, true, std::nullopt), true},
       }) {
    EXPECT_EQ(ruleIsActive(k.rule, k.c), k.active);
  }
  // NaN must fail both comparators. Writing AT_MOST as "not greater than" would let it through.
  EXPECT_FALSE(satisfies(poorSeeing, std::nan("")));
  EXPECT_FALSE(satisfies(brightMoon, std::nan("")));
}

TEST(FilterPreferenceScoring, StrengthSumsTheDecoderWeightsOfTheActiveRulesListingTheFilter) {
  const std::vector<FilterPreferenceRule> rules{
      rule(ALWAYS, AT_LEAST, 0, {"Ha", "OIII"}, HIGH), rule(ALWAYS, AT_LEAST, 0, {"Ha"}, HIGH),
      rule(ALWAYS, AT_LEAST, 0, {"OIII"}, LOW), rule(SEEING, AT_MOST, 3, {"OIII", "L"}, MEDIUM)};
  const PreferenceConditions c = conditions(2);
  // Two HIGH rules list Ha: 4 + 4 = 8. The sum is not cut off at PREFERENCE_FULL_STRENGTH, which
  // is 4.
  EXPECT_EQ(preferenceStrengthFor(FilterType("Ha"), c, rules), 8.0);
  // HIGH 4, LOW 0.5 and the MEDIUM seeing rule 1.5, which counts because seeing 2 is within 3.
  EXPECT_EQ(preferenceStrengthFor(FilterType("OIII"), c, rules), 4.0 + 0.5 + 1.5);
  // The one rule that lists L needs seeing of at most 3, so at 4 nothing is left to add.
  EXPECT_EQ(preferenceStrengthFor(FilterType("L"), conditions(4), rules), 0.0);
  // Filter names are compared with their case.
  EXPECT_EQ(preferenceStrengthFor(FilterType("ha"), c, rules), 0.0);
  EXPECT_EQ(preferenceStrengthFor(FilterType("Ha"), c, {}), 0.0);
  EXPECT_EQ(PREFERENCE_FULL_STRENGTH, 4.0);
}

TEST(FilterPreferenceScoring, AWeatherlessSessionKeepsOnlyTheRulesItsReadingsCanDecide) {
  using testing::T0;
  const std::vector<FilterPreferenceRule> rules{rule(SEEING, AT_MOST, 3), rule(TRANSPARENCY, AT_LEAST, 6),
                                                rule(MOON, AT_LEAST, 50), rule(ALWAYS, AT_LEAST, 0)};
  const auto make = [&](std::optional<Weatherless> weatherless, std::vector<TwilightRange> nights) {
    ImagingSession::Fields f;
    f.nightDate = text::LocalDate{2023, 11, 14};
    f.location = Location{48.0, 11.0, 0.0, std::string("UTC")};
    f.criteria.filterPreferenceRules = rules;
    f.twilightRanges = std::move(nights);
    f.weatherless = std::move(weatherless);
    return ImagingSession(std::move(f));
  };
  const auto conditionsOf = [](const std::vector<FilterPreferenceRule>& kept) {
    std::vector<PreferenceCondition> out;
    for (const auto& r : kept) out.push_back(r.condition);
    return out;
  };
  LiveWeatherOverride seeing;
  seeing.asOfEpochSec = T0 - 7200;  // 7200 s before the night: clamped to its start, in reach
  seeing.seeingFwhmArcsec = 1.5;
  LiveWeatherOverride far = seeing;
  // One second beyond the reach of 7200 s that the previous override just meets.
  far.asOfEpochSec = T0 - 7201;
  LiveWeatherOverride noSeeing = seeing;
  // Timely but without a seeing value, so it cannot decide a seeing rule.
  noSeeing.seeingFwhmArcsec.reset();
  const std::vector<TwilightRange> night{{T0, T0 + 3600}};
  // Without a Weatherless entry the rules come back unchanged and in order. An empty entry, as in
  // the next check, already drops the seeing and transparency rules.
  EXPECT_EQ(qualityRules(make(std::nullopt, night)), rules);
  EXPECT_EQ(conditionsOf(qualityRules(make(Weatherless{}, night))), (std::vector{MOON, ALWAYS}));
  // The override brings back the seeing rule alone; the transparency rule still has no reading to
  // decide it.
  EXPECT_EQ(conditionsOf(qualityRules(make(Weatherless{seeing}, night))), (std::vector{SEEING, MOON, ALWAYS}));
  EXPECT_EQ(conditionsOf(qualityRules(make(Weatherless{far}, night))), (std::vector{MOON, ALWAYS}));
  EXPECT_EQ(conditionsOf(qualityRules(make(Weatherless{noSeeing}, night))), (std::vector{MOON, ALWAYS}));
  // A night whose end equals its start is passed over.
  EXPECT_FALSE(coversSeeingInside(seeing, {{T0 - 7200, T0 - 7200}}));
  // Passing over the empty night must not end the search: the second night starts 7200 s after the
  // reading and is in reach.
  EXPECT_TRUE(coversSeeingInside(seeing, {{T0 - 7200, T0 - 7200}, {T0, T0 + 10}}));
  EXPECT_FALSE(coversSeeingInside(std::nullopt, night));
  EXPECT_FALSE(coversSeeingInside(seeing, {}));
}

}  // namespace
}  // namespace vesperline::optimizer
