#pragma once

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>

// Helpers for doubles the library orders, compares and prints.
namespace geneloom {

// A key whose signed integer order is the total order of doubles: -infinity first,
// -0.0 before 0.0, +infinity, then every NaN (all NaNs are one value).
inline std::int64_t totalOrderKey(double d) {
  if (std::isnan(d)) return 0x7ff8000000000000LL;
  const auto bits = std::bit_cast<std::int64_t>(d);
  return bits ^ ((bits >> 63) & 0x7fffffffffffffffLL);
}

// Three-way comparison in the total order: negative, zero or positive.
inline int compareTotal(double a, double b) {
  const std::int64_t ka = totalOrderKey(a);
  const std::int64_t kb = totalOrderKey(b);
  return ka < kb ? -1 : (ka > kb ? 1 : 0);
}

// Equality in the total order: NaN equals NaN, 0.0 differs from -0.0.
inline bool sameDouble(double a, double b) { return totalOrderKey(a) == totalOrderKey(b); }

// A hash that agrees with sameDouble.
inline std::size_t hashDouble(double d) {
  const auto bits = static_cast<std::uint64_t>(totalOrderKey(d));
  return static_cast<std::size_t>(bits ^ (bits >> 32));
}

// Shortest text that reads back to the same double, always with a fraction part:
// "7.0", "0.35", exponent form with a capital E below 1e-3 and from 1e7 on ("1.0E-4",
// "1.5E7"), "-0.0", "NaN", "Infinity", "-Infinity".
std::string doubleText(double v);

}  // namespace geneloom
