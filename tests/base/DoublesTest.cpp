/*
 * Checks that two number formatters agree on the text of a double, and that the total order gives
 * a definite place to signed zeros, infinities and NaN.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "base/DoubleText.h"
#include "base/Doubles.h"
#include "support/text/NumberText.h"

namespace {

TEST(Doubles, ProgramNumberTextIsTheBaseText) {
  // The genetic library prints with the base text; the program's number text is the same.
  const double values[] = {0.0,   -0.0,   7.0,    0.35,   1e-3,  9.99e-4, 1e7,  9999999.0, 1.5e7, 0.1 + 0.2,
                           5e-324, 1.7976931348623157e308, -2.5e-4, 123.456, 100.0, std::nan(""),
                           std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()};
  // The values include both sides of 1e-3 and 1e7, both zeros and the extremes of the double
  // range.
  for (double v : values) EXPECT_EQ(vesperline::shortestDoubleText(v), vesperline::text::formatDouble(v)) << v;
}

TEST(Doubles, TotalOrder) {
  const double inf = std::numeric_limits<double>::infinity();
  // Listed in ascending order, with -0.0 below 0.0 and NaN above infinity. Each neighbouring pair
  // is compared both ways round.
  const double ordered[] = {-inf, -1.0, -0.0, 0.0, 5e-324, 1.0, inf, std::nan("")};
  for (std::size_t i = 0; i + 1 < std::size(ordered); ++i) {
    EXPECT_LT(vesperline::compareTotal(ordered[i], ordered[i + 1]), 0) << i;
    EXPECT_GT(vesperline::compareTotal(ordered[i + 1], ordered[i]), 0) << i;
  }
  // The sign of a NaN is ignored, unlike the sign of a zero.
  EXPECT_EQ(vesperline::compareTotal(std::nan(""), -std::nan("")), 0);
  EXPECT_TRUE(vesperline::sameDouble(std::nan(""), -std::nan("")));
  EXPECT_FALSE(vesperline::sameDouble(0.0, -0.0));
}

}  // namespace
