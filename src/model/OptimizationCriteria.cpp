/*
 * Hashes the planning criteria over the same fields that equality compares.
 */
#include "model/OptimizationCriteria.h"

std::size_t std::hash<vesperline::OptimizationCriteria>::operator()(
    const vesperline::OptimizationCriteria& c) const noexcept {
  return vesperline::hashFields(c.fields());
}
