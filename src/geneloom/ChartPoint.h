#pragma once

#include <cstddef>
#include <string>

namespace geneloom {

// Statistics of one objective in one generation, for progress charts and reports.
struct ChartPoint {
  double generation = 0.0;
  double best = 0.0;
  double worst = 0.0;
  double mean = 0.0;
  double stdDev = 0.0;

  // Field by field in the total order of doubles (NaN equals NaN, 0.0 differs from -0.0).
  friend bool operator==(const ChartPoint& a, const ChartPoint& b);
  std::size_t hash() const;
  // "ChartPoint(generation=3.0, best=0.8, worst=0.6, mean=0.7, stdDev=0.1)"
  std::string text() const;
};

}  // namespace geneloom

template <>
struct std::hash<geneloom::ChartPoint> {
  std::size_t operator()(const geneloom::ChartPoint& p) const noexcept { return p.hash(); }
};
