#pragma once

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <type_traits>
#include <optional>
#include <vector>

// How records compare, order and hash doubles: one rule for the whole system and for the
// genetic library. Header-only, standard library only.
namespace vesperline {

// Record equality of doubles: bit-identical after every NaN is taken as one NaN, so
// NaN equals NaN and 0.0 differs from -0.0.
inline bool sameDouble(double a, double b) {
  if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
  return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

// sameDouble of two optional values: both absent, or both present and the same.
inline bool sameOptionalDouble(const std::optional<double>& a, const std::optional<double>& b) {
  return a.has_value() == b.has_value() && (!a || sameDouble(*a, *b));
}

// sameDouble element by element; lists of different lengths differ.
inline bool sameDoubles(const std::vector<double>& a, const std::vector<double>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!sameDouble(a[i], b[i])) return false;
  }
  return true;
}

// A key whose signed integer order is the total order of doubles: -inf < ... < -0.0 <
// 0.0 < ... < +inf < NaN, every NaN one value.
inline std::int64_t totalOrderKey(double d) {
  if (std::isnan(d)) return 0x7ff8000000000000LL;
  const auto bits = std::bit_cast<std::int64_t>(d);
  return bits ^ ((bits >> 63) & 0x7fffffffffffffffLL);
}

// The total order of doubles (see totalOrderKey), used wherever the planner sorts or
// ranks doubles so that NaN and -0.0 have a fixed place. Negative, zero or positive.
// Branch-free: filter choice and panel preference compare in the hot loop.
inline int compareTotal(double a, double b) {
  const std::int64_t ka = totalOrderKey(a);
  const std::int64_t kb = totalOrderKey(b);
  return (ka > kb) - (ka < kb);
}
inline bool totalLess(double a, double b) { return compareTotal(a, b) < 0; }

// A hash that agrees with sameDouble.
inline std::size_t hashDouble(double d) {
  if (std::isnan(d)) return 0x7ff8000000000000ULL;
  return std::hash<std::uint64_t>{}(std::bit_cast<std::uint64_t>(d));
}

inline std::size_t hashCombine(std::size_t seed, std::size_t h) {
  return seed ^ (h + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
}

// A hash of an optional value that agrees with record equality (doubles as sameDouble);
// an absent value hashes apart from every present one.
template <class T>
std::size_t hashOptional(const std::optional<T>& v) {
  if (!v) return 0;
  if constexpr (std::is_same_v<T, double>) {
    return hashDouble(*v) + 1;
  } else {
    return std::hash<T>{}(*v) + 1;
  }
}

}  // namespace vesperline
