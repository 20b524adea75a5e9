#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <variant>
#include <vector>

namespace vesperline {

// One axis of panel coordinates read as evenly spaced lines: each value's line number
// (in input order) and the number of lattice lines, some possibly empty.
struct Lines {
  std::vector<std::int32_t> lineIndex;
  std::int32_t lineCount = 1;
};

// The values form lines that are not evenly spaced: the gaps between consecutive line
// centres, lowest first, in the unit of the values.
struct Irregular {
  std::vector<double> spacings;
};

using AxisReading = std::variant<Lines, Irregular>;

// value = intercept + lineNumber x slope; no slope with a single line.
struct LineFit {
  std::optional<double> slope;
  double intercept = 0.0;
};

// Groups the values (any order, at least one) into lines - a value more than
// `tolerance` above the previous value in ascending order opens a new line - and
// checks that the line centres lie on one lattice: every gap within 0.05 of a whole
// multiple (halves round up) of the smallest gap, and below 5 of it (up to three empty
// lines in a row). Doubles compare by their total order (-0.0 before 0.0, NaN last),
// ties keep input order.
AxisReading readAxis(std::span<const double> values, double tolerance);

// Least-squares fit of the values against their line numbers.
LineFit fitLines(std::span<const double> values, const Lines& reading);

// The largest difference between neighbours of the sorted values; 0 for fewer than two.
double widestGap(std::span<const double> values);

}  // namespace vesperline
