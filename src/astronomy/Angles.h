#pragma once

#include <cmath>
#include <string>

#include "astronomy/Constants.h"

namespace vesperline {

// Folds an angle in degrees into [0, 360): the remainder of x / 360 with the sign of x
// (exact), plus 360 when it is negative. NaN stays NaN. A remainder that is a tiny
// negative number can round up to exactly 360.0.
inline double foldDeg(double x) {
  double r = std::fmod(x, 360.0);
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
