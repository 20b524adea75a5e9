/*
 * Reads one axis of coordinates as numbered, evenly spaced lines and fits a step and an origin to
 * them. Values are sorted and grouped, each group is averaged into a line centre, and centres are
 * numbered by whole multiples of the smallest gap. The fit pairs values with those numbers by
 * input position, so both must keep the same order.
 */
#include "astronomy/MosaicLines.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "base/Saturate.h"
#include "base/Doubles.h"

namespace vesperline {

AxisReading readAxis(std::span<const double> values, double tolerance) {
  const std::size_t n = values.size();
  std::vector<std::size_t> order(n);
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return totalLess(values[a], values[b]); });

  std::vector<std::int32_t> lineOf(n, 0);
  std::vector<double> sums;
  std::vector<std::int32_t> counts;
  for (std::size_t k = 0; k < n; ++k) {
    const double v = values[order[k]];
    // Compares with the previous value, not the start of the line, so a line may be wider than the
    // tolerance: at tolerance 1, the values 0, 0.8 and 1.6 share one.
    if (k == 0 || v - values[order[k - 1]] > tolerance) {
      sums.push_back(0.0);
      counts.push_back(0);
    }
    sums.back() += v;
    counts.back() += 1;
    lineOf[order[k]] = static_cast<std::int32_t>(sums.size()) - 1;
  }
  if (sums.size() <= 1) return Lines{std::vector<std::int32_t>(n, 0), 1};

  std::vector<double> gaps;
  for (std::size_t i = 1; i < sums.size(); ++i) gaps.push_back(sums[i] / counts[i] - sums[i - 1] / counts[i - 1]);
  const double base = *std::min_element(gaps.begin(), gaps.end());
  std::vector<std::int32_t> position(sums.size(), 0);
  for (std::size_t i = 0; i < gaps.size(); ++i) {
    const double ratio = std::floor(gaps[i] / base + 0.5);
    if (std::fabs(gaps[i] / base - ratio) > 0.05) return Irregular{gaps};
    if (ratio >= 5) return Irregular{gaps};
    position[i + 1] = position[i] + truncToInt32(ratio);
  }
  Lines lines;
  lines.lineIndex.resize(n);
  for (std::size_t i = 0; i < n; ++i) lines.lineIndex[i] = position[static_cast<std::size_t>(lineOf[i])];
  lines.lineCount = position.back() + 1;
  return lines;
}

LineFit fitLines(std::span<const double> values, const Lines& reading) {
  const double n = static_cast<double>(values.size());
  double vm = 0.0;
  for (double v : values) vm += v;
  vm /= n;
  // Returns before the division below, where a single line would make sll zero.
  if (reading.lineCount == 1) return LineFit{std::nullopt, vm};
  double lm = 0.0;
  for (std::int32_t l : reading.lineIndex) lm += l;
  lm /= n;
  double sll = 0.0, svl = 0.0;
  for (std::size_t i = 0; i < values.size(); ++i) {
    const double dl = reading.lineIndex[i] - lm;
    sll += dl * dl;
    svl += (values[i] - vm) * dl;
  }
  const double slope = svl / sll;
  return LineFit{slope, vm - slope * lm};
}

double widestGap(std::span<const double> values) {
  if (values.size() < 2) return 0.0;
  std::vector<double> sorted(values.begin(), values.end());
  std::sort(sorted.begin(), sorted.end(), totalLess);
  double widest = 0.0;
  for (std::size_t i = 1; i < sorted.size(); ++i) widest = std::max(widest, sorted[i] - sorted[i - 1]);
  return widest;
}

}  // namespace vesperline
