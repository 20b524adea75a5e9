#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "optimizer/plan/dispatch/DispatchContext.h"

namespace vesperline::optimizer {

// One opinion of the dispatch strategy on a target at the current contest: a score,
// nominally 0..1, higher meaning "image it now". Rules are stateless singletons.
class DispatchRule {
 public:
  virtual ~DispatchRule() = default;
  // Weight in percent when the scoring config names none for the rule.
  virtual std::int32_t defaultWeight() const = 0;
  // Stable id, the key of the config's rule weights.
  virtual const std::string& id() const = 0;
  virtual double score(std::int32_t target, DispatchContext& ctx) const = 0;
};

// The eleven rules in their fixed order of evaluation and summation.
namespace DispatchRuleRegistry {

std::span<const DispatchRule* const, DispatchContext::RULE_COUNT> rules();
// Sum over the rules of score x weight / 100, skipping rules of weight 0 (never
// evaluated) and non-finite scores; a non-finite sum is 0.
double totalScore(std::int32_t target, DispatchContext& ctx);

}  // namespace DispatchRuleRegistry

}  // namespace vesperline::optimizer
