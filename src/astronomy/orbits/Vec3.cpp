/*
 * Derives direction angles from vectors and builds, multiplies and transposes 3 x 3 matrices, each
 * result a new value. The products index through at(), while transpose() and the rotations spell
 * out the row-major order by hand.
 */
#include "astronomy/orbits/Vec3.h"

#include <stdexcept>

#include "astronomy/Angles.h"

namespace vesperline {

double Vec3::raDeg() const {
  double ra = std::atan2(y, x) * RAD_TO_DEG;
  // atan2 gives -180 to 180, so -90 becomes 270.
  if (ra < 0) ra += 360.0;
  return ra;
}

double Vec3::decDeg() const { return std::atan2(z, std::hypot(x, y)) * RAD_TO_DEG; }

Mat3 Mat3::of(std::span<const double> values) {
  if (values.size() != 9) throw std::invalid_argument("Failed requirement.");
  std::array<double, 9> m{};
  for (std::size_t i = 0; i < 9; ++i) m[i] = values[i];
  return Mat3(m);
}

Mat3 Mat3::r1(double a) {
  const double c = std::cos(a), s = std::sin(a);
  return Mat3({1, 0, 0, 0, c, s, 0, -s, c});
}

Mat3 Mat3::r2(double a) {
  const double c = std::cos(a), s = std::sin(a);
  return Mat3({c, 0, -s, 0, 1, 0, s, 0, c});
}

// A quarter turn takes (1, 0, 0) to (0, -1, 0), since the axes move and the vector stays.
Mat3 Mat3::r3(double a) {
  const double c = std::cos(a), s = std::sin(a);
  return Mat3({c, s, 0, -s, c, 0, 0, 0, 1});
}

// The right-hand matrix acts first when the product is applied to a vector.
Mat3 Mat3::times(const Mat3& o) const {
  std::array<double, 9> r{};
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      r[static_cast<std::size_t>(3 * i + j)] = at(i, 0) * o.at(0, j) + at(i, 1) * o.at(1, j) + at(i, 2) * o.at(2, j);
    }
  }
  return Mat3(r);
}

Vec3 Mat3::times(const Vec3& v) const {
  return {at(0, 0) * v.x + at(0, 1) * v.y + at(0, 2) * v.z, at(1, 0) * v.x + at(1, 1) * v.y + at(1, 2) * v.z,
          at(2, 0) * v.x + at(2, 1) * v.y + at(2, 2) * v.z};
}

Mat3 Mat3::transpose() const {
  return Mat3({m_[0], m_[3], m_[6], m_[1], m_[4], m_[7], m_[2], m_[5], m_[8]});
}

}  // namespace vesperline
