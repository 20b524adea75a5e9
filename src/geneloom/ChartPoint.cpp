/*
 * Gives a statistics record equality, a hash and a printed form, each built from the same five
 * fields. A field hashed but not compared would let equal records hash differently.
 */
#include "geneloom/ChartPoint.h"

#include "base/DoubleText.h"
#include "base/Doubles.h"

namespace geneloom {

bool operator==(const ChartPoint& a, const ChartPoint& b) {
  return vesperline::sameDouble(a.generation, b.generation) && vesperline::sameDouble(a.best, b.best) && vesperline::sameDouble(a.worst, b.worst) &&
         vesperline::sameDouble(a.mean, b.mean) && vesperline::sameDouble(a.stdDev, b.stdDev);
}

std::size_t ChartPoint::hash() const {
  std::size_t h = 0;
  // Multiplying by 31 before each addition makes the hash depend on field order; overflow wraps,
  // since std::size_t is unsigned.
  for (double v : {generation, best, worst, mean, stdDev}) h = 31 * h + vesperline::hashDouble(v);
  return h;
}

std::string ChartPoint::text() const {
  return "ChartPoint(generation=" + vesperline::shortestDoubleText(generation) + ", best=" + vesperline::shortestDoubleText(best) +
         ", worst=" + vesperline::shortestDoubleText(worst) + ", mean=" + vesperline::shortestDoubleText(mean) + ", stdDev=" + vesperline::shortestDoubleText(stdDev) + ")";
}

}  // namespace geneloom
