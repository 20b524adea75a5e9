/*
 * Gives a search budget its text form and its hash, both built from the four fields that the
 * defaulted equality compares.
 */
#include "app/commandkit/GaBudget.h"

#include <functional>

#include "base/Doubles.h"

namespace vesperline::commandkit {

std::string toString(const GaBudget& b) {
  return "GaBudget(timeBudgetSec=" + (b.timeBudgetSec ? std::to_string(*b.timeBudgetSec) : std::string("null")) +
         ", generations=" + std::to_string(b.generations) + ", population=" + std::to_string(b.population) +
         ", fixed=" + (b.fixed ? "true" : "false") + ")";
}

}  // namespace vesperline::commandkit

using vesperline::hashCombine;
using vesperline::hashOptional;

std::size_t std::hash<vesperline::commandkit::GaBudget>::operator()(
    const vesperline::commandkit::GaBudget& b) const noexcept {
  // Each step folds one more field into the hash so far; equal budgets therefore hash alike, as
  // unordered containers require.
  std::size_t h = hashOptional(b.timeBudgetSec);
  h = hashCombine(h, static_cast<std::size_t>(b.generations));
  h = hashCombine(h, static_cast<std::size_t>(b.population));
  return hashCombine(h, b.fixed ? 1 : 0);
}
