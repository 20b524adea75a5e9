/*
 * Follows filter preference rules from JSON text to the numbers they yield. The codec tests fix
 * which fields may be missing and what is written back. The activity table then decides when a
 * rule applies to a set of readings, and strength and boost add up the active rules that name a
 * filter. Readings are optional, and a rule whose reading is absent stays inactive. The last test
 * fixes how readings holding signed zeros and NaN compare.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "model/FilterPreference.h"

namespace vesperline {
namespace {

// Leaves the preferred filters and the aggressiveness at their defaults, since the activity table
// varies only the condition, comparator and threshold.
FilterPreferenceRule rule(PreferenceCondition c, PreferenceComparator cmp, int threshold) {
  return FilterPreferenceRule{.condition = c, .comparator = cmp, .threshold = threshold};
}

TEST(FilterPreferenceRule, OnlyConditionDecodesToDefaultsAndEncodesBack) {
  auto r = codec::decode<FilterPreferenceRule>(json::parse(R"({"condition": "ALWAYS"})"));
  EXPECT_EQ(r, FilterPreferenceRule{.condition = PreferenceCondition::ALWAYS});
  EXPECT_EQ(r.comparator, PreferenceComparator::AT_LEAST);
  EXPECT_EQ(r.threshold, 5);
  EXPECT_TRUE(r.preferredFilters.empty());
  EXPECT_EQ(r.aggressiveness, PreferenceAggressiveness::MEDIUM);
  // Fields equal to their defaults are left out on encoding, so the short text survives a round
  // trip. With writeDefaults they all appear.
  EXPECT_EQ(json::writeCompact(codec::encode(r)), R"({"condition":"ALWAYS"})");
  EXPECT_EQ(json::writeCompact(codec::encode(r, {.writeDefaults = true})),
            R"({"condition":"ALWAYS","comparator":"AT_LEAST","threshold":5,"preferredFilters":[],)"
            R"("aggressiveness":"MEDIUM"})");

  // Every optional field differs from its default here, so none is dropped from the text. The
  // repeated "Ha" has to survive both ways: the filters are a list, not a set.
  FilterPreferenceRule full{PreferenceCondition::MOON, PreferenceComparator::AT_MOST, -3,
                            {FilterType("Ha"), FilterType("Ha")}, PreferenceAggressiveness::HIGH};
  const std::string text = json::writeCompact(codec::encode(full));
  EXPECT_EQ(text, R"({"condition":"MOON","comparator":"AT_MOST","threshold":-3,"preferredFilters":["Ha","Ha"],)"
                  R"("aggressiveness":"HIGH"})");
  EXPECT_EQ(codec::decode<FilterPreferenceRule>(json::parse(text)), full);
  EXPECT_EQ(std::hash<FilterPreferenceRule>{}(full),
            std::hash<FilterPreferenceRule>{}(codec::decode<FilterPreferenceRule>(json::parse(text))));
}

TEST(FilterPreferenceRule, RefusesBadObjects) {
  // In turn: the required condition is missing, a condition in the wrong case, an unknown
  // comparator, a fractional threshold, and an aggressiveness in the wrong case. Names are not
  // matched loosely, and 5.5 is not rounded.
  for (const char* bad : {
           R"({"comparator": "AT_MOST", "threshold": 3, "preferredFilters": ["L"], "aggressiveness": "LOW"})",
           R"({"condition": "seeing"})",
           R"({"condition": "SEEING", "comparator": "ATLEAST"})",
           R"({"condition": "SEEING", "threshold": 5.5})",
           R"({"condition": "SEEING", "aggressiveness": "Medium"})",
       }) {
    EXPECT_THROW(codec::decode<FilterPreferenceRule>(json::parse(bad)), codec::DecodeError) << bad;
  }
}

TEST(PreferenceCondition, ReadsWeatherOnlyForSeeingAndTransparency) {
  EXPECT_TRUE(readsWeather(PreferenceCondition::SEEING));
  EXPECT_TRUE(readsWeather(PreferenceCondition::TRANSPARENCY));
  EXPECT_FALSE(readsWeather(PreferenceCondition::OUTSIDE_ASTRONOMICAL_DARK));
  EXPECT_FALSE(readsWeather(PreferenceCondition::ALWAYS));
  EXPECT_FALSE(readsWeather(PreferenceCondition::MOON));
}

TEST(FilterPreferenceRule, ActivityFollowsConditionAndComparator) {
  using C = PreferenceCondition;
  using K = PreferenceComparator;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  auto seeing = [](std::optional<int> s) { return PreferenceConditions{.seeing = s, .isAstronomicallyDark = true}; };
  auto moon = [](std::optional<double> alt, std::optional<double> illum) {
    return PreferenceConditions{.isAstronomicallyDark = true, .moonAltDeg = alt, .moonIllumination = illum};
  };
  struct Case {
    FilterPreferenceRule rule;
    PreferenceConditions readings;
    bool active;
  };
  // Both comparators include the threshold itself. The darkness and ALWAYS conditions ignore
  // comparator and threshold. For MOON the threshold is a percentage and the illumination a
  // fraction: 0.5 meets 50, and 0.29 misses 29 because the product is not rounded. A moon below 0
  // degrees makes the rule active whatever the comparison says, but both moon readings must be
  // present. At exactly 0 degrees the comparison counts. A NaN illumination satisfies neither
  // comparator.
  const Case cases[] = {
      {rule(C::SEEING, K::AT_LEAST, 5), seeing(5), true},
      {rule(C::SEEING, K::AT_LEAST, 5), seeing(8), true},
      {rule(C::SEEING, K::AT_LEAST, 5), seeing(4), false},
      {rule(C::SEEING, K::AT_LEAST, 5), seeing(std::nullopt), false},
      {rule(C::SEEING, K::AT_MOST, 5), seeing(5), true},
      {rule(C::SEEING, K::AT_MOST, 5), seeing(1), true},
      {rule(C::SEEING, K::AT_MOST, 5), seeing(6), false},
      {rule(C::TRANSPARENCY, K::AT_LEAST, 3), PreferenceConditions{.transparency = 3}, true},
      {rule(C::TRANSPARENCY, K::AT_LEAST, 3), seeing(8), false},
      {rule(C::OUTSIDE_ASTRONOMICAL_DARK, K::AT_MOST, -100), PreferenceConditions{.isAstronomicallyDark = false}, true},
      {rule(C::OUTSIDE_ASTRONOMICAL_DARK, K::AT_LEAST, 100), PreferenceConditions{.isAstronomicallyDark = true}, false},
      {rule(C::ALWAYS, K::AT_LEAST, 100), PreferenceConditions{}, true},
      {rule(C::MOON, K::AT_LEAST, 50), moon(-1.0, 0.0), true},
      {rule(C::MOON, K::AT_LEAST, 50), moon(0.0, 0.4), false},
      {rule(C::MOON, K::AT_LEAST, 50), moon(10.0, 0.5), true},
      {rule(C::MOON, K::AT_LEAST, 50), moon(std::nullopt, 0.9), false},
      {rule(C::MOON, K::AT_LEAST, 50), moon(-10.0, std::nullopt), false},
      {rule(C::MOON, K::AT_MOST, 50), moon(-1.0, 0.9), true},
      {rule(C::MOON, K::AT_LEAST, 29), moon(10.0, 0.29), false},  // 0.29 * 100 = 28.999999999999996
      {rule(C::MOON, K::AT_LEAST, 0), moon(10.0, nan), false},
      {rule(C::MOON, K::AT_MOST, 100), moon(10.0, nan), false},
  };
  // The rows carry no names, so the message gives the row's index, counted from 0.
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(cases[i].rule.isActive(cases[i].readings), cases[i].active) << "case " << i;
  }
}

TEST(FilterPreferenceRule, StrengthAndBoostSumActiveRulesOncePerRule) {
  const FilterType ha("Ha");
  const std::vector<FilterPreferenceRule> rules{
      {PreferenceCondition::ALWAYS, PreferenceComparator::AT_LEAST, 5, {ha}, PreferenceAggressiveness::HIGH},
      {PreferenceCondition::ALWAYS, PreferenceComparator::AT_LEAST, 5, {ha, ha}, PreferenceAggressiveness::LOW},
      {PreferenceCondition::SEEING, PreferenceComparator::AT_LEAST, 5, {ha}, PreferenceAggressiveness::HIGH},
  };
  // Without a seeing reading the third rule is inactive, so just the first two contribute: 4.5 in
  // strength and 0.4 in boost.
  const PreferenceConditions noSeeing{};
  EXPECT_DOUBLE_EQ(preferenceStrength(rules, noSeeing, ha), 4.5);
  EXPECT_DOUBLE_EQ(preferenceBoost(rules, noSeeing, ha), 0.4);
  // The filter name is matched by exact case. No rule names "ha", and the sum over no rules is 0.
  EXPECT_EQ(preferenceStrength(rules, noSeeing, FilterType("ha")), 0.0);
  EXPECT_EQ(decoderWeight(PreferenceAggressiveness::MEDIUM), 1.5);
  EXPECT_EQ(qualityBoost(PreferenceAggressiveness::MEDIUM), 0.2);
}

TEST(PreferenceConditions, EqualityIsBitwise) {
  // Ordinary comparison calls 0.0 and -0.0 equal, but their sign bits differ, so the readings
  // count as different.
  PreferenceConditions a{.moonAltDeg = 0.0};
  PreferenceConditions b{.moonAltDeg = -0.0};
  EXPECT_NE(a, b);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Ordinary comparison would make NaN unequal even to itself. Here NaN equals NaN, also with the
  // sign flipped, so all that counts is that both are NaN, and the hash has to agree.
  PreferenceConditions c{.moonIllumination = nan};
  PreferenceConditions d{.moonIllumination = -nan};
  EXPECT_EQ(c, d);
  EXPECT_EQ(std::hash<PreferenceConditions>{}(c), std::hash<PreferenceConditions>{}(d));
}

}  // namespace
}  // namespace vesperline
