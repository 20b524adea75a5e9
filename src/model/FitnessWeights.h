#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "support/codec/Codec.h"

namespace vesperline {

// Six weights kept with the criteria and carried through the session config; no planner
// reads them. Neither limited in sign nor normalised (the defaults sum to 1.1).
struct FitnessWeights {
  double completionRatio = 0.4;
  double airmassScore = 0.2;
  double seeingScore = 0.2;
  double transparencyScore = 0.1;
  double moonPenalty = 0.1;
  double skyQualityScore = 0.1;

  static const codec::RecordCodec<FitnessWeights>& codec();
  friend bool operator==(const FitnessWeights& a, const FitnessWeights& b) { return codec().equal(a, b); }
};

// The user's weight for one dispatch rule.
struct DispatchRuleWeight {
  std::string ruleId;
  std::int32_t weight = 0;

  static const codec::RecordCodec<DispatchRuleWeight>& codec();
  friend bool operator==(const DispatchRuleWeight& a, const DispatchRuleWeight& b) { return codec().equal(a, b); }
};

// Settings of the rule-based dispatch strategy.
struct DispatchScoringConfig {
  std::vector<DispatchRuleWeight> ruleWeights;
  std::int32_t cloudCeilingPct = 30;   // a bin at most this cloudy counts as clear
  std::int32_t seeingFloor = 5;        // forecast scale 1..8
  std::int32_t transparencyFloor = 5;  // forecast scale 1..8

  // The shared instance with every default.
  static const DispatchScoringConfig& defaults();

  // The weight of the first entry whose id equals `ruleId` exactly, else `defaultWeight`.
  std::int32_t weightFor(const std::string& ruleId, std::int32_t defaultWeight) const;

  static const codec::RecordCodec<DispatchScoringConfig>& codec();
  friend bool operator==(const DispatchScoringConfig& a, const DispatchScoringConfig& b) {
    return codec().equal(a, b);
  }
};

}  // namespace vesperline

template <>
struct std::hash<vesperline::FitnessWeights> {
  std::size_t operator()(const vesperline::FitnessWeights& w) const noexcept {
    return vesperline::FitnessWeights::codec().hash(w);
  }
};
