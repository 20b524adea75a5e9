/*
 * Keeps the fixed list of rule-based strategies and finds one by a linear, case-insensitive
 * search.
 */
#include "optimizer/plan/PlanStrategyRegistry.h"

#include <array>

#include "optimizer/plan/PriorityGreedy.h"
#include "optimizer/plan/dispatch/DispatchStrategy.h"
#include "optimizer/plan/proportional/ProportionalStrategy.h"
#include "support/text/UnicodeCase.h"

namespace vesperline::optimizer {

std::span<const PlanStrategy* const> PlanStrategyRegistry::all() {
  // Built on the first call and kept for the program's life, so the returned span stays valid.
  static const std::array<const PlanStrategy*, 3> strategies = {
      &PriorityGreedyStrategy::instance(), &ProportionalStrategy::instance(), &DispatchStrategy::instance()};
  return strategies;
}

const PlanStrategy* PlanStrategyRegistry::find(std::string_view idOrLabel) {
  for (const PlanStrategy* s : all()) {
    // Both names of one strategy are tested before the next strategy is considered.
    if (text::equalsIgnoreCase(s->id(), idOrLabel) || text::equalsIgnoreCase(s->label(), idOrLabel)) return s;
  }
  return nullptr;
}

}  // namespace vesperline::optimizer
