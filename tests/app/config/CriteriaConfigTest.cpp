/*
 * Tests the scheduling criteria record and the two lists that hold its preference rules. On
 * decoding, rules with an unknown condition are filtered out first and the remainder is decoded
 * strictly. In memory, preferenceRules() joins the lists, and PreferenceRuleStorage does the
 * reverse, sorting rules into the list their condition belongs to. The tests also fix which keys
 * are written, with and without defaults.
 */
#include <gtest/gtest.h>

#include "app/config/ConfigTesting.h"
#include "app/config/CriteriaConfig.h"
#include "app/config/PreferenceRuleStorage.h"

namespace vesperline {
namespace {

using testing::compactOf;
using testing::decodeErrorOf;
using testing::readConfigJson;

// The default threshold of 5 must match that of FilterPreferenceRule, because tests below compare
// this result with rules decoded without a threshold.
FilterPreferenceRule ruleOf(PreferenceCondition c, std::int32_t threshold = 5) {
  FilterPreferenceRule r;
  r.condition = c;
  r.threshold = threshold;
  return r;
}

TEST(CriteriaConfig, DefaultsAndWriteRules) {
  auto c = readConfigJson<CriteriaConfig>("{}");
  EXPECT_EQ(c, CriteriaConfig{});
  EXPECT_TRUE(c.preferenceRules().empty());
  EXPECT_EQ(readConfigJson<CriteriaConfig>(R"({"weights": {}})"), c);
  EXPECT_EQ(compactOf(c, false), "{}");

  const json::Value all = codec::encode(c, {.writeDefaults = true});
  // The count changes when a key that is written with defaults is added or removed.
  EXPECT_EQ(all.members().size(), 25u);
  // An empty moon list is left out even when defaults are written, whereas the unset optionals
  // below appear as null.
  EXPECT_EQ(all.find("moonPreferenceRules"), nullptr);
  EXPECT_TRUE(all.find("horizon")->isNull());
  EXPECT_TRUE(all.find("balanceMosaicPanels")->isNull());
  EXPECT_TRUE(all.find("mosaicPanelHandoffHours")->isNull());
  EXPECT_EQ(json::writeCompact(*all.find("filterPreferenceRules")), "[]");

  c.moonPreferenceRules = {ruleOf(PreferenceCondition::MOON)};
  c.weights.seeingScore = 0.1;
  // Zero is not the default here, so it has to be written. Keys come out in the record's order,
  // not in the order of these assignments, and weights lists just its changed member.
  c.timeBinMinutes = 0;
  EXPECT_EQ(compactOf(c, false),
            R"({"timeBinMinutes":0,"weights":{"seeingScore":0.1},"moonPreferenceRules":[{"condition":"MOON"}]})");
}

TEST(CriteriaConfig, DecodingRefusals) {
  // A null is refused where the field is not optional, even if it has a default. A rule with a
  // missing, null or object condition is an error, unlike one with an unknown name, which is
  // dropped.
  for (const char* bad : {R"({"twilightType": "astronomical"})", R"({"minAltitudeDeg": null})",
                          R"({"timeBinMinutes": 2.5})", R"({"horizon": {"sourcePath": "x.hrz"}})",
                          R"({"filterPreferenceRules": [{"threshold": 3}]})",
                          R"({"filterPreferenceRules": ["SEEING"]})",
                          R"({"filterPreferenceRules": [{"condition": null}]})",
                          R"({"moonPreferenceRules": [{"condition": {"name": "MOON"}}]})",
                          R"({"filterPreferenceRules": {"condition": "MOON"}})",
                          R"({"filterPreferenceRules": null})"}) {
    EXPECT_NE(decodeErrorOf<CriteriaConfig>(bad), "") << bad;
  }
  // Null is fine for the optional fields. The result equals a default record, so ASTRONOMICAL is
  // also the default twilight type.
  auto nulls = readConfigJson<CriteriaConfig>(R"({"balanceMosaicPanels": null, "horizon": null,
                                                 "twilightType": "ASTRONOMICAL"})");
  EXPECT_EQ(nulls, CriteriaConfig{});
}

TEST(RetiredPreferenceConditions, DropsRulesWhoseConditionIsNotCurrent) {
  // HUMIDITY, a lower-case name, a number and a boolean are dropped without a word.
  auto c = readConfigJson<CriteriaConfig>(R"({
      "filterPreferenceRules": [{"condition": "HUMIDITY"}, {"condition": "SEEING", "threshold": 6},
                                {"condition": "seeing"}, {"condition": 3}, {"condition": true},
                                {"condition": "DEW_POINT_DEPRESSION"}, {"condition": "ALWAYS"}],
      "moonPreferenceRules": [{"condition": "HUMIDITY"}, {"condition": "MOON"}]})");
  // Five of the seven rules go and the two survivors keep their order. Matching is case-sensitive,
  // so "seeing" does not count as SEEING.
  ASSERT_EQ(c.filterPreferenceRules.size(), 2u);
  EXPECT_EQ(c.filterPreferenceRules[0], ruleOf(PreferenceCondition::SEEING, 6));
  EXPECT_EQ(c.filterPreferenceRules[1], ruleOf(PreferenceCondition::ALWAYS));
  ASSERT_EQ(c.moonPreferenceRules.size(), 1u);

  // The filter works on raw JSON before decoding and passes on whatever it cannot judge. Of the
  // five entries below just FOG is removed; the broken ones stay so that the decoder can report
  // them instead of their vanishing silently.
  const json::Value notAList = json::parse(R"({"a": 1})");
  EXPECT_EQ(RetiredPreferenceConditions::filter(notAList), notAList);
  EXPECT_EQ(json::writeCompact(RetiredPreferenceConditions::filter(
                json::parse(R"([1, {"x": 1}, {"condition": null}, {"condition": [1]}, {"condition": "FOG"}])"))),
            R"([1,{"x":1},{"condition":null},{"condition":[1]}])");
}

TEST(CriteriaConfig, PreferenceRulesConcatenate) {
  CriteriaConfig c;
  c.filterPreferenceRules = {ruleOf(PreferenceCondition::SEEING), ruleOf(PreferenceCondition::ALWAYS)};
  EXPECT_EQ(c.preferenceRules(), c.filterPreferenceRules);
  c.moonPreferenceRules = {ruleOf(PreferenceCondition::MOON)};
  // Filter rules come first and moon rules after them, each in list order.
  EXPECT_EQ(c.preferenceRules(), (std::vector<FilterPreferenceRule>{ruleOf(PreferenceCondition::SEEING),
                                                                     ruleOf(PreferenceCondition::ALWAYS),
                                                                     ruleOf(PreferenceCondition::MOON)}));
}

TEST(PreferenceRuleStorage, FilesRulesByCondition) {
  const auto seeing = ruleOf(PreferenceCondition::SEEING);
  // Different thresholds keep the two moon rules distinguishable, so the checks below can see
  // their order.
  const auto moonA = ruleOf(PreferenceCondition::MOON, 1);
  const auto moonB = ruleOf(PreferenceCondition::MOON, 2);
  const auto transparency = ruleOf(PreferenceCondition::TRANSPARENCY);
  SessionConfig config;
  // Each list starts with one misplaced rule. Read filter list first, the order is seeing, moonA,
  // moonB, transparency; splitting that by condition gives seeing, transparency and moonA, moonB.
  config.criteria.filterPreferenceRules = {seeing, moonA};
  config.criteria.moonPreferenceRules = {moonB, transparency};
  config.criteria.minAltitudeDeg = 33.0;

  const SessionConfig stored = PreferenceRuleStorage::normalized(config);
  EXPECT_EQ(stored.criteria.filterPreferenceRules, (std::vector<FilterPreferenceRule>{seeing, transparency}));
  EXPECT_EQ(stored.criteria.moonPreferenceRules, (std::vector<FilterPreferenceRule>{moonA, moonB}));
  // Other criteria must survive the refiling untouched.
  EXPECT_EQ(stored.criteria.minAltitudeDeg, 33.0);
  // Stored configs, and configs without rules, come back as they are.
  EXPECT_EQ(PreferenceRuleStorage::normalized(stored), stored);
  EXPECT_EQ(PreferenceRuleStorage::normalized(SessionConfig{}), SessionConfig{});

  // Within a list the given order is kept, not sorted by threshold: moonB stays ahead of moonA.
  const CriteriaConfig split = PreferenceRuleStorage::withRules(CriteriaConfig{}, {moonB, seeing, moonA});
  EXPECT_EQ(split.filterPreferenceRules, (std::vector<FilterPreferenceRule>{seeing}));
  EXPECT_EQ(split.moonPreferenceRules, (std::vector<FilterPreferenceRule>{moonB, moonA}));
}

}  // namespace
}  // namespace vesperline
