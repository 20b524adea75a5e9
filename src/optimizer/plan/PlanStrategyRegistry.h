#pragma once

#include <span>
#include <string_view>

#include "optimizer/plan/PlanStrategy.h"

// The strategy-by-name lookup, apart from PlanStrategy.h so that the concrete strategies
// (which include PlanStrategy.h) are not included back by their own base.
namespace vesperline::optimizer {

// The strategies in their fixed order: greedy-priority, proportional, dispatch.
namespace PlanStrategyRegistry {

std::span<const PlanStrategy* const> all();
// The first strategy, in order, whose id and then label equal the text ignoring case
// (text::equalsIgnoreCase); none otherwise. The text is compared as given (the caller
// trims it).
const PlanStrategy* find(std::string_view idOrLabel);

}  // namespace PlanStrategyRegistry

}  // namespace vesperline::optimizer
