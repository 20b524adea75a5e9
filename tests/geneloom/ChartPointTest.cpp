#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <unordered_set>

#include "geneloom/Doubles.h"
#include "geneloom/ui/ChartPoint.h"
#include "support/text/NumberText.h"

namespace geneloom {
namespace {

TEST(ChartPoint, TextEqualityAndHash) {
  const ui::ChartPoint p{3.0, 0.8, 0.6, 0.7, 0.1};
  EXPECT_EQ(p.text(), "ChartPoint(generation=3.0, best=0.8, worst=0.6, mean=0.7, stdDev=0.1)");
  EXPECT_EQ(p, (ui::ChartPoint{3.0, 0.8, 0.6, 0.7, 0.1}));
  EXPECT_NE(p, (ui::ChartPoint{3.0, 0.8, 0.6, 0.7, 0.2}));
  EXPECT_NE((ui::ChartPoint{0.0, 0, 0, 0, 0}), (ui::ChartPoint{-0.0, 0, 0, 0, 0}));
  const ui::ChartPoint nan{1.0, std::nan(""), 0, 0, 0};
  EXPECT_EQ(nan, (ui::ChartPoint{1.0, -std::nan(""), 0, 0, 0}));
  EXPECT_EQ(nan.hash(), (ui::ChartPoint{1.0, -std::nan(""), 0, 0, 0}).hash());
  std::unordered_set<ui::ChartPoint> set{p, p};
  EXPECT_EQ(set.size(), 1u);
  EXPECT_EQ((ui::ChartPoint{1e7, 1e-4, -0.0, std::numeric_limits<double>::infinity(), std::nan("")}).text(),
            "ChartPoint(generation=1.0E7, best=1.0E-4, worst=-0.0, mean=Infinity, stdDev=NaN)");
}

TEST(Doubles, TextMatchesTheProgramsNumberText) {
  // geneloom cannot use the program's text module, so it carries its own copy of the
  // convention; the two must agree.
  const double values[] = {0.0,   -0.0,   7.0,    0.35,   1e-3,  9.99e-4, 1e7,  9999999.0, 1.5e7, 0.1 + 0.2,
                           5e-324, 1.7976931348623157e308, -2.5e-4, 123.456, 100.0, std::nan(""),
                           std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()};
  for (double v : values) EXPECT_EQ(doubleText(v), vesperline::text::formatDouble(v)) << v;
}

TEST(Doubles, TotalOrder) {
  const double inf = std::numeric_limits<double>::infinity();
  const double ordered[] = {-inf, -1.0, -0.0, 0.0, 5e-324, 1.0, inf, std::nan("")};
  for (std::size_t i = 0; i + 1 < std::size(ordered); ++i) {
    EXPECT_LT(compareTotal(ordered[i], ordered[i + 1]), 0) << i;
    EXPECT_GT(compareTotal(ordered[i + 1], ordered[i]), 0) << i;
  }
  EXPECT_EQ(compareTotal(std::nan(""), -std::nan("")), 0);
  EXPECT_TRUE(sameDouble(std::nan(""), -std::nan("")));
  EXPECT_FALSE(sameDouble(0.0, -0.0));
}

}  // namespace
}  // namespace geneloom
