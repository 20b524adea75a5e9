#pragma once

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>

namespace vesperline {

// Record equality of doubles: bit-identical after every NaN is taken as one NaN, so
// NaN equals NaN and 0.0 differs from -0.0.
inline bool sameDouble(double a, double b) {
  if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
  return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

// A hash that agrees with sameDouble.
inline std::size_t hashDouble(double d) {
  if (std::isnan(d)) return 0x7ff8000000000000ULL;
  return std::hash<std::uint64_t>{}(std::bit_cast<std::uint64_t>(d));
}

inline std::size_t hashCombine(std::size_t seed, std::size_t h) {
  return seed ^ (h + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
}

}  // namespace vesperline
