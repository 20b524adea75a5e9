#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

namespace vesperline {

// Truncation of a double toward zero into an integer type, saturating at the type's
// limits, with NaN giving 0. A plain cast of an out-of-range double is undefined
// behaviour in C++; every double-to-integer truncation of the astronomy goes through
// here.
template <class Int>
inline Int truncSaturating(double v) {
  static_assert(std::numeric_limits<Int>::is_integer);
  if (std::isnan(v)) return 0;
  // The bounds as doubles: the lowest is exact (a power of two), the highest rounds up
  // to a power of two, so ">=" catches every value that does not fit.
  constexpr double lo = static_cast<double>(std::numeric_limits<Int>::min());
  constexpr double hi = static_cast<double>(std::numeric_limits<Int>::max());
  if (v <= lo) return std::numeric_limits<Int>::min();
  if (v >= hi) return std::numeric_limits<Int>::max();
  return static_cast<Int>(v);
}

inline std::int32_t truncToInt32(double v) { return truncSaturating<std::int32_t>(v); }
inline std::int64_t truncToInt64(double v) { return truncSaturating<std::int64_t>(v); }

// A 64-bit value capped at 2147483647 (and at the 32-bit minimum below).
constexpr std::int32_t capToInt32(std::int64_t v) {
  if (v > std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
  if (v < std::numeric_limits<std::int32_t>::min()) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(v);
}

// (a + b) / 2 truncated toward zero, without overflowing: the sum is formed only when it
// fits; when it does not, both have the same sign and the halves add up exactly.
constexpr std::int64_t midpointTowardZero(std::int64_t a, std::int64_t b) {
  constexpr std::int64_t MAX = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t MIN = std::numeric_limits<std::int64_t>::min();
  const bool overflows = (b > 0 && a > MAX - b) || (b < 0 && a < MIN - b);
  if (!overflows) return (a + b) / 2;
  return a / 2 + b / 2 + (a % 2 + b % 2) / 2;
}

// a - b, held at the ends of the 64-bit range instead of overflowing.
constexpr std::int64_t saturatingDifference(std::int64_t a, std::int64_t b) {
  constexpr std::int64_t MAX = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t MIN = std::numeric_limits<std::int64_t>::min();
  if (b < 0 && a > MAX + b) return MAX;
  if (b > 0 && a < MIN + b) return MIN;
  return a - b;
}

// |a - b| for any two 64-bit instants, in unsigned arithmetic so that it never overflows.
constexpr std::uint64_t distanceBetween(std::int64_t a, std::int64_t b) {
  return a >= b ? static_cast<std::uint64_t>(a) - static_cast<std::uint64_t>(b)
                : static_cast<std::uint64_t>(b) - static_cast<std::uint64_t>(a);
}

// The step after `t` towards `last` (t < last, step > 0): t + step while that stays
// before `last`, else `last` itself, which ends a loop `for (t = first; t < last; ...)`
// without the sum ever leaving the 64-bit range.
constexpr std::int64_t nextStepBefore(std::int64_t t, std::int64_t last, std::int64_t step) {
  return distanceBetween(t, last) > static_cast<std::uint64_t>(step) ? t + step : last;
}

}  // namespace vesperline
