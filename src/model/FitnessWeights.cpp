#include "model/FitnessWeights.h"

namespace vesperline {

using codec::RecordCodec;

const RecordCodec<FitnessWeights>& FitnessWeights::codec() {
  static const RecordCodec<FitnessWeights> c = [] {
    RecordCodec<FitnessWeights> r("FitnessWeights");
    r.withDefault("completionRatio", &FitnessWeights::completionRatio, 0.4)
        .withDefault("airmassScore", &FitnessWeights::airmassScore, 0.2)
        .withDefault("seeingScore", &FitnessWeights::seeingScore, 0.2)
        .withDefault("transparencyScore", &FitnessWeights::transparencyScore, 0.1)
        .withDefault("moonPenalty", &FitnessWeights::moonPenalty, 0.1)
        .withDefault("skyQualityScore", &FitnessWeights::skyQualityScore, 0.1);
    return r;
  }();
  return c;
}

const RecordCodec<DispatchRuleWeight>& DispatchRuleWeight::codec() {
  static const RecordCodec<DispatchRuleWeight> c = [] {
    RecordCodec<DispatchRuleWeight> r("DispatchRuleWeight");
    r.required("ruleId", &DispatchRuleWeight::ruleId).required("weight", &DispatchRuleWeight::weight);
    return r;
  }();
  return c;
}

const RecordCodec<DispatchScoringConfig>& DispatchScoringConfig::codec() {
  static const RecordCodec<DispatchScoringConfig> c = [] {
    RecordCodec<DispatchScoringConfig> r("DispatchScoringConfig");
    r.withDefault("ruleWeights", &DispatchScoringConfig::ruleWeights, std::vector<DispatchRuleWeight>{})
        .withDefault("cloudCeilingPct", &DispatchScoringConfig::cloudCeilingPct, 30)
        .withDefault("seeingFloor", &DispatchScoringConfig::seeingFloor, 5)
        .withDefault("transparencyFloor", &DispatchScoringConfig::transparencyFloor, 5);
    return r;
  }();
  return c;
}

const DispatchScoringConfig& DispatchScoringConfig::defaults() {
  static const DispatchScoringConfig d{};
  return d;
}

std::int32_t DispatchScoringConfig::weightFor(const std::string& ruleId, std::int32_t defaultWeight) const {
  for (const auto& w : ruleWeights) {
    if (w.ruleId == ruleId) return w.weight;
  }
  return defaultWeight;
}

}  // namespace vesperline
