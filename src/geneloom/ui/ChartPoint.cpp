/*
 * Gives chart points equality, a hash and a printable form, all over the same five doubles in the
 * same order; helper functions decide how a single double compares, hashes and prints.
 */
#include "geneloom/ui/ChartPoint.h"

#include "geneloom/Doubles.h"

namespace geneloom::ui {

bool operator==(const ChartPoint& a, const ChartPoint& b) {
  return sameDouble(a.generation, b.generation) && sameDouble(a.best, b.best) && sameDouble(a.worst, b.worst) &&
         sameDouble(a.mean, b.mean) && sameDouble(a.stdDev, b.stdDev);
}

std::size_t ChartPoint::hash() const {
  std::size_t h = 0;
  // Multiplying by 31 before each addition makes position count, so swapping best and worst
  // normally changes the hash.
  for (double v : {generation, best, worst, mean, stdDev}) h = 31 * h + hashDouble(v);
  return h;
}

std::string ChartPoint::text() const {
  return "ChartPoint(generation=" + doubleText(generation) + ", best=" + doubleText(best) +
         ", worst=" + doubleText(worst) + ", mean=" + doubleText(mean) + ", stdDev=" + doubleText(stdDev) + ")";
}

}  // namespace geneloom::ui
