#pragma once

#include <array>
#include <cmath>
#include <span>

#include "base/Doubles.h"

namespace vesperline {

// A three-vector of doubles (AU in the orbit code).
struct Vec3 {
  double x = 0.0;
  double y = 0.0;
  double z = 0.0;

  Vec3 minus(const Vec3& o) const { return {x - o.x, y - o.y, z - o.z}; }
  Vec3 plus(const Vec3& o) const { return {x + o.x, y + o.y, z + o.z}; }
  Vec3 scaled(double k) const { return {x * k, y * k, z * k}; }
  double dot(const Vec3& o) const { return x * o.x + y * o.y + z * o.z; }
  Vec3 cross(const Vec3& o) const { return {y * o.z - z * o.y, z * o.x - x * o.z, x * o.y - y * o.x}; }
  double norm() const { return std::sqrt(x * x + y * y + z * z); }
  // Direction angles in degrees: RA = atan2(y, x) in [0, 360), Dec = atan2(z, hypot(x, y)).
  double raDeg() const;
  double decDeg() const;

  friend bool operator==(const Vec3& a, const Vec3& b) {
    return sameDouble(a.x, b.x) && sameDouble(a.y, b.y) && sameDouble(a.z, b.z);
  }
};

// A row-major 3 x 3 matrix: element (r, c) at index 3r + c.
class Mat3 {
 public:
  explicit Mat3(const std::array<double, 9>& values) : m_(values) {}
  // From any list of values; refuses a list of other than nine with "Failed requirement.".
  static Mat3 of(std::span<const double> values);
  static Mat3 identity() { return Mat3({1, 0, 0, 0, 1, 0, 0, 0, 1}); }

  // Frame rotations by `a` radians about the x, y and z axes: they turn the axes, not
  // the vector (the R1, R2, R3 convention of the Explanatory Supplement to the
  // Astronomical Almanac, 1992, sec. 11.2).
  static Mat3 r1(double a);
  static Mat3 r2(double a);
  static Mat3 r3(double a);

  Mat3 times(const Mat3& o) const;
  Vec3 times(const Vec3& v) const;
  Mat3 transpose() const;
  double at(int row, int col) const { return m_[static_cast<std::size_t>(3 * row + col)]; }
  const std::array<double, 9>& values() const { return m_; }

  friend bool operator==(const Mat3& a, const Mat3& b) {
    for (std::size_t i = 0; i < 9; ++i) {
      if (!sameDouble(a.m_[i], b.m_[i])) return false;
    }
    return true;
  }

 private:
  std::array<double, 9> m_;
};

}  // namespace vesperline
