#pragma once

#include <cmath>

namespace vesperline::optimizer {

// The total order of doubles the rankings use: negative, zero or positive, with every NaN
// above every number and equal to every NaN, and -0.0 below +0.0.
inline int compareTotal(double a, double b) {
  if (a < b) return -1;
  if (a > b) return 1;
  const bool nanA = std::isnan(a);
  const bool nanB = std::isnan(b);
  if (nanA || nanB) return nanA == nanB ? 0 : (nanA ? 1 : -1);
  // Equal numbers: only the signs of zeros differ.
  const bool negA = std::signbit(a);
  const bool negB = std::signbit(b);
  return negA == negB ? 0 : (negA ? -1 : 1);
}

}  // namespace vesperline::optimizer
