/*
 * Describes three groups of scoring settings to the codec and looks up the weight of a dispatch
 * rule. Each codec is built on first use and then shared, and the types' equality goes through it,
 * so a field must be registered here to count in comparisons. The nested rule weights have a codec
 * of their own.
 */
#include "model/FitnessWeights.h"

namespace vesperline {

using codec::RecordCodec;

const RecordCodec<FitnessWeights>& FitnessWeights::codec() {
  static const RecordCodec<FitnessWeights> c = [] {
    RecordCodec<FitnessWeights> r("FitnessWeights");
    // Every weight may be left out of the input, so an empty record is accepted.
    r.withDefault("completionRatio", &FitnessWeights::completionRatio)
        .withDefault("airmassScore", &FitnessWeights::airmassScore)
        .withDefault("seeingScore", &FitnessWeights::seeingScore)
        .withDefault("transparencyScore", &FitnessWeights::transparencyScore)
        .withDefault("moonPenalty", &FitnessWeights::moonPenalty)
        .withDefault("skyQualityScore", &FitnessWeights::skyQualityScore);
    return r;
  }();
  return c;
}

const RecordCodec<DispatchRuleWeight>& DispatchRuleWeight::codec() {
  static const RecordCodec<DispatchRuleWeight> c = [] {
    RecordCodec<DispatchRuleWeight> r("DispatchRuleWeight");
    // Neither half has a default: an entry without an id or a weight means nothing.
    r.required("ruleId", &DispatchRuleWeight::ruleId).required("weight", &DispatchRuleWeight::weight);
    return r;
  }();
  return c;
}

const RecordCodec<DispatchScoringConfig>& DispatchScoringConfig::codec() {
  static const RecordCodec<DispatchScoringConfig> c = [] {
    RecordCodec<DispatchScoringConfig> r("DispatchScoringConfig");
    r.withDefault("ruleWeights", &DispatchScoringConfig::ruleWeights)
        .withDefault("cloudCeilingPct", &DispatchScoringConfig::cloudCeilingPct)
        .withDefault("seeingFloor", &DispatchScoringConfig::seeingFloor)
        .withDefault("transparencyFloor", &DispatchScoringConfig::transparencyFloor);
    return r;
  }();
  return c;
}

const DispatchScoringConfig& DispatchScoringConfig::defaults() {
  // Built once and returned by reference, so callers share one constant instance that lasts until
  // the program ends.
  static const DispatchScoringConfig d{};
  return d;
}

std::int32_t DispatchScoringConfig::weightFor(const std::string& ruleId, std::int32_t defaultWeight) const {
  for (const auto& w : ruleWeights) {
    // The first match wins, even with weight 0: entries ("a", 0) and ("a", 7) give 0 for "a", not
    // 7 or the default.
    if (w.ruleId == ruleId) return w.weight;
  }
  return defaultWeight;
}

}  // namespace vesperline
