/*
 * Pins how ChartPoint compares, hashes and prints. Equality tells 0.0 from -0.0 but takes NaNs of
 * either sign as one value with one hash, and text() writes 1e7 as 1.0E7.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <unordered_set>

#include "geneloom/ChartPoint.h"
#include "support/text/NumberText.h"

namespace geneloom {
namespace {

TEST(ChartPoint, TextEqualityAndHash) {
  const ChartPoint p{3.0, 0.8, 0.6, 0.7, 0.1};
  EXPECT_EQ(p.text(), "ChartPoint(generation=3.0, best=0.8, worst=0.6, mean=0.7, stdDev=0.1)");
  EXPECT_EQ(p, (ChartPoint{3.0, 0.8, 0.6, 0.7, 0.1}));
  EXPECT_NE(p, (ChartPoint{3.0, 0.8, 0.6, 0.7, 0.2}));
  EXPECT_NE((ChartPoint{0.0, 0, 0, 0, 0}), (ChartPoint{-0.0, 0, 0, 0, 0}));
  // IEEE comparison makes a NaN unequal even to itself, so an equality built on plain double
  // comparison would fail here.
  const ChartPoint nan{1.0, std::nan(""), 0, 0, 0};
  EXPECT_EQ(nan, (ChartPoint{1.0, -std::nan(""), 0, 0, 0}));
  EXPECT_EQ(nan.hash(), (ChartPoint{1.0, -std::nan(""), 0, 0, 0}).hash());
  std::unordered_set<ChartPoint> set{p, p};
  EXPECT_EQ(set.size(), 1u);
  EXPECT_EQ((ChartPoint{1e7, 1e-4, -0.0, std::numeric_limits<double>::infinity(), std::nan("")}).text(),
            "ChartPoint(generation=1.0E7, best=1.0E-4, worst=-0.0, mean=Infinity, stdDev=NaN)");
}


}  // namespace
}  // namespace geneloom
