#pragma once

#include <cmath>
#include <string>

#include "astronomy/Constants.h"

namespace vesperline {

// std::fmod(x, 360.0), bit for bit, without the library's bit-by-bit long division (the
// night simulation folds angles for every new imaging slot). Below 2^50 in magnitude,
// |x| / 360 rounded never reaches the next whole number (the ulp of |x| is at least 256
// times that of the quotient), so its truncation is the exact quotient q; 360 q is exact,
// and so is |x| - 360 q, fmod's own result. NaN, infinities and larger values go to the
// library.
inline double remainder360(double x) {
  const double a = std::fabs(x);
  if (!(a < 0x1p50)) return std::fmod(x, 360.0);
  const double q = std::trunc(a / 360.0);
  return std::copysign(a - q * 360.0, x);
}

// Folds an angle in degrees into [0, 360): the remainder of x / 360 with the sign of x
// (exact), plus 360 when it is negative. NaN stays NaN. A remainder that is a tiny
// negative number can round up to exactly 360.0.
inline double foldDeg(double x) {
  double r = remainder360(x);
  if (r < 0) r += 360.0;
  return r;
}

// foldDeg kept strictly below 360: a remainder that rounds up to 360.0 gives 0.
inline double foldDegBelow360(double x) {
  const double r = foldDeg(x);
  return r >= 360.0 ? 0.0 : r;
}

// An angular separation as text for people: below one arcminute in whole arcseconds
// ("36″"), below one degree in arcminutes with one decimal ("30.0′"), else degrees
// with two decimals ("1.00°"). Digits are rounded half up from the shortest decimal of
// the scaled value; a negative angle falls into the arcsecond branch.
std::string formatSeparation(double angleDeg);

}  // namespace vesperline
