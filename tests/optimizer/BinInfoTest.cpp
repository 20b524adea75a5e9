/*
 * Checks that two BinInfo values are equal exactly where their content is, with doubles compared
 * by bits except that all NaNs count as the same, and that equal values hash alike.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "optimizer/BinInfo.h"

namespace vesperline::optimizer {
namespace {

// Each call builds a fresh equal value, so a test can change one field and compare with an
// untouched one.
BinInfo bin() {
  BinInfo b;
  b.epochSec = 1000;
  b.cloudCoverPct = 20;
  b.validBlocks = BlockSet({0, 3, 70});
  b.moonAltDeg = 12.5;
  b.moonSeparationDeg = {40.0, 50.0, 60.0};
  b.targetHourAngleDeg = {-10.0, 0.0};
  return b;
}

TEST(BinInfo, EqualityIsBitwiseAndTheHashAgrees) {
  const std::hash<BinInfo> hash;
  EXPECT_EQ(bin(), bin());
  EXPECT_EQ(hash(bin()), hash(bin()));

  BinInfo nanA = bin();
  BinInfo nanB = bin();
  // The two NaNs differ in sign and payload, and an ordinary comparison would call even identical
  // NaNs unequal.
  nanA.moonSeparationDeg[1] = std::nan("1");
  nanB.moonSeparationDeg[1] = -std::nan("2");
  EXPECT_EQ(nanA, nanB);
  EXPECT_EQ(hash(nanA), hash(nanB));

  BinInfo negativeZero = bin();
  // The == operator treats 0.0 and -0.0 as equal; the comparison by bits does not.
  negativeZero.targetHourAngleDeg[1] = -0.0;
  EXPECT_NE(negativeZero, bin());

  BinInfo fewerBlocks = bin();
  fewerBlocks.validBlocks = BlockSet({0, 3});
  EXPECT_NE(fewerBlocks, bin());
  BinInfo noCloud = bin();
  noCloud.cloudCoverPct.reset();
  EXPECT_NE(noCloud, bin());

  // The positions by content: the same table, or none on both sides.
  BinInfo placed = bin();
  placed.positions = TargetPositions::FIXED().get();
  BinInfo alsoPlaced = bin();
  alsoPlaced.positions = TargetPositions::FIXED().get();
  EXPECT_EQ(placed, alsoPlaced);
  EXPECT_EQ(hash(placed), hash(alsoPlaced));
  EXPECT_NE(placed, bin());
}

}  // namespace
}  // namespace vesperline::optimizer
