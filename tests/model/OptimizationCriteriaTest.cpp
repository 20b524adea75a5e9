/*
 * Pins down how the criteria compare and hash, and how a horizon profile takes the place of the
 * minimum altitude. The equality cases start from the defaults and change one field, so a field
 * left out of the comparison shows up as two equal objects.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "model/OptimizationCriteria.h"

namespace vesperline {
namespace {

TEST(OptimizationCriteria, EqualityIsBitwiseOverEveryField) {
  const OptimizationCriteria base;
  EXPECT_EQ(base, OptimizationCriteria{});
  EXPECT_FALSE(base.balanceMosaicPanels);
  EXPECT_EQ(base.mosaicPanelHandoffHours, 1.0);

  // Every double field: 0.0 against -0.0 differs, NaN equals NaN.
  double OptimizationCriteria::*doubles[] = {
      &OptimizationCriteria::minAltitudeDeg,          &OptimizationCriteria::minMoonSeparationDeg,
      &OptimizationCriteria::consistencyExponent,     &OptimizationCriteria::slewCenterRotateMinutes,
      &OptimizationCriteria::meridianFlipMinutes,     &OptimizationCriteria::ditherMinutes,
      &OptimizationCriteria::filterCoverageFloor,     &OptimizationCriteria::autofocusMinutes,
      &OptimizationCriteria::autofocusIntervalHours,  &OptimizationCriteria::filterWorkRemainingWeight,
      &OptimizationCriteria::filterMoonRestrictivenessWeight, &OptimizationCriteria::filterRotationWeight,
      &OptimizationCriteria::utilizationGlobalWeight, &OptimizationCriteria::completionInfluenceWeight,
      &OptimizationCriteria::mosaicPanelHandoffHours};
  // Pointers to members let one loop put the listed fields through the same checks; a double field
  // added later is covered only once it is in the list.
  for (auto field : doubles) {
    OptimizationCriteria zero = base;
    OptimizationCriteria negativeZero = base;
    zero.*field = 0.0;
    negativeZero.*field = -0.0;
    EXPECT_NE(zero, negativeZero);
    OptimizationCriteria nanA = base;
    OptimizationCriteria nanB = base;
    // The two NaNs differ in sign and payload, so a raw comparison of their bits would tell them
    // apart. Equality and hash both have to treat NaN as a single value.
    nanA.*field = std::nan("1");
    nanB.*field = -std::nan("2");
    EXPECT_EQ(nanA, nanB);
    EXPECT_EQ(std::hash<OptimizationCriteria>{}(nanA), std::hash<OptimizationCriteria>{}(nanB));
  }

  OptimizationCriteria other = base;
  other.weights.moonPenalty = -0.0;
  EXPECT_NE(base, other);
  other = base;
  other.filterPreferenceRules.push_back({.condition = PreferenceCondition::MOON});
  EXPECT_NE(base, other);
  other = base;
  other.horizon = HorizonProfile();
  EXPECT_NE(base, other);
  other = base;
  other.autofocusAfterSlew = true;
  EXPECT_NE(base, other);
}

TEST(OptimizationCriteria, HorizonReplacesTheMinimumAltitude) {
  OptimizationCriteria c;
  c.minAltitudeDeg = 20.0;
  EXPECT_EQ(altitudeFloorAt(c, 100.0), 20.0);
  // Both points are at 5, so azimuth 100 gives 5 as well. That is below the minimum of 20, which
  // shows that the horizon replaces it and the higher of the two is not taken.
  c.horizon = HorizonProfile({{0, 5}, {360, 5}});
  EXPECT_EQ(altitudeFloorAt(c, 100.0), 5.0);
  // One point does not make a usable horizon, so the floor falls back to the 20 degrees.
  c.horizon = HorizonProfile({{0, 5}});
  EXPECT_EQ(altitudeFloorAt(c, 100.0), 20.0);
}

}  // namespace
}  // namespace vesperline
