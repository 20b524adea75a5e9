/*
 * Checks how scoring settings pass through JSON: absent fields take their defaults, and fields
 * equal to their default are left out when encoding unless writeDefaults is set. The weight lookup
 * by rule id works on the decoded list, whose order and duplicates survive the round trip.
 */
#include <gtest/gtest.h>

#include "model/FitnessWeights.h"

namespace vesperline {
namespace {

TEST(FitnessWeights, EmptyObjectGivesTheUnnormalisedDefaults) {
  auto w = codec::decode<FitnessWeights>(json::parse("{}"));
  EXPECT_EQ(w, FitnessWeights{});
  // 0.4 + 0.2 + 0.2 + 0.1 + 0.1 + 0.1 = 1.1, so code that uses the weights must not assume they
  // sum to 1.
  EXPECT_DOUBLE_EQ(w.completionRatio + w.airmassScore + w.seeingScore + w.transparencyScore + w.moonPenalty +
                       w.skyQualityScore,
                   1.1);
  EXPECT_EQ(json::writeCompact(codec::encode(w)), "{}");
  EXPECT_EQ(json::writeCompact(codec::encode(w, {.writeDefaults = true})),
            R"({"completionRatio":0.4,"airmassScore":0.2,"seeingScore":0.2,"transparencyScore":0.1,)"
            R"("moonPenalty":0.1,"skyQualityScore":0.1})");
  FitnessWeights changed = w;
  changed.moonPenalty = -0.5;
  EXPECT_EQ(json::writeCompact(codec::encode(changed)), R"({"moonPenalty":-0.5})");
}

TEST(DispatchScoringConfig, DecodesEncodesAndLooksUpWeights) {
  auto d = codec::decode<DispatchScoringConfig>(json::parse("{}"));
  EXPECT_EQ(d, DispatchScoringConfig::defaults());
  EXPECT_EQ(json::writeCompact(codec::encode(d)), "{}");

  auto e = codec::decode<DispatchScoringConfig>(json::parse(
      R"({"ruleWeights": [{"ruleId": "cloud-urgency", "weight": 3}, {"ruleId": "cloud-urgency", "weight": 9}],
          "seeingFloor": 6})"));
  EXPECT_EQ(e.weightFor("cloud-urgency", 1), 3);   // the first entry wins
  EXPECT_EQ(e.weightFor("Cloud-Urgency", 1), 1);   // case counts
  // With no matching entry the caller's fallback comes back, here 7.
  EXPECT_EQ(DispatchScoringConfig::defaults().weightFor("any", 7), 7);
  EXPECT_EQ(json::writeCompact(codec::encode(e)),
            R"({"ruleWeights":[{"ruleId":"cloud-urgency","weight":3},{"ruleId":"cloud-urgency","weight":9}],)"
            R"("seeingFloor":6})");
  // A rule entry without a weight is refused; there is no default to fall back on.
  EXPECT_THROW(codec::decode<DispatchScoringConfig>(json::parse(R"({"ruleWeights": [{"ruleId": "x"}]})")),
               codec::DecodeError);
  // The floor takes whole numbers: 5.5 is refused, not rounded.
  EXPECT_THROW(codec::decode<DispatchScoringConfig>(json::parse(R"({"seeingFloor": 5.5})")), codec::DecodeError);
}

}  // namespace
}  // namespace vesperline
