#include "model/OptimizationCriteria.h"

namespace vesperline {

bool operator==(const OptimizationCriteria& a, const OptimizationCriteria& b) {
  return sameDouble(a.minAltitudeDeg, b.minAltitudeDeg) && sameDouble(a.minMoonSeparationDeg, b.minMoonSeparationDeg) &&
         a.timeBinMinutes == b.timeBinMinutes && a.twilightType == b.twilightType && a.weights == b.weights &&
         sameDouble(a.consistencyExponent, b.consistencyExponent) &&
         sameDouble(a.slewCenterRotateMinutes, b.slewCenterRotateMinutes) &&
         sameDouble(a.meridianFlipMinutes, b.meridianFlipMinutes) && sameDouble(a.ditherMinutes, b.ditherMinutes) &&
         a.minExposuresBeforeFilterChange == b.minExposuresBeforeFilterChange &&
         sameDouble(a.filterCoverageFloor, b.filterCoverageFloor) &&
         sameDouble(a.autofocusMinutes, b.autofocusMinutes) &&
         sameDouble(a.autofocusIntervalHours, b.autofocusIntervalHours) &&
         a.autofocusPeriodicEnabled == b.autofocusPeriodicEnabled &&
         a.autofocusOnFilterChange == b.autofocusOnFilterChange && a.autofocusAfterSlew == b.autofocusAfterSlew &&
         sameDouble(a.filterWorkRemainingWeight, b.filterWorkRemainingWeight) &&
         sameDouble(a.filterMoonRestrictivenessWeight, b.filterMoonRestrictivenessWeight) &&
         sameDouble(a.filterRotationWeight, b.filterRotationWeight) &&
         sameDouble(a.utilizationGlobalWeight, b.utilizationGlobalWeight) &&
         sameDouble(a.completionInfluenceWeight, b.completionInfluenceWeight) &&
         a.filterPreferenceRules == b.filterPreferenceRules && a.horizon == b.horizon &&
         a.balanceMosaicPanels == b.balanceMosaicPanels &&
         sameDouble(a.mosaicPanelHandoffHours, b.mosaicPanelHandoffHours);
}

}  // namespace vesperline

std::size_t std::hash<vesperline::OptimizationCriteria>::operator()(
    const vesperline::OptimizationCriteria& c) const noexcept {
  using namespace vesperline;
  std::size_t h = 0xc817;
  for (double d : {c.minAltitudeDeg, c.minMoonSeparationDeg, c.consistencyExponent, c.slewCenterRotateMinutes,
                   c.meridianFlipMinutes, c.ditherMinutes, c.filterCoverageFloor, c.autofocusMinutes,
                   c.autofocusIntervalHours, c.filterWorkRemainingWeight, c.filterMoonRestrictivenessWeight,
                   c.filterRotationWeight, c.utilizationGlobalWeight, c.completionInfluenceWeight,
                   c.mosaicPanelHandoffHours}) {
    h = hashCombine(h, hashDouble(d));
  }
  h = hashCombine(h, std::hash<std::int32_t>{}(c.timeBinMinutes));
  h = hashCombine(h, static_cast<std::size_t>(c.twilightType));
  h = hashCombine(h, FitnessWeights::codec().hash(c.weights));
  h = hashCombine(h, std::hash<std::int32_t>{}(c.minExposuresBeforeFilterChange));
  h = hashCombine(h, (c.autofocusPeriodicEnabled ? 1u : 0u) | (c.autofocusOnFilterChange ? 2u : 0u) |
                         (c.autofocusAfterSlew ? 4u : 0u) | (c.balanceMosaicPanels ? 8u : 0u));
  for (const auto& r : c.filterPreferenceRules) h = hashCombine(h, std::hash<FilterPreferenceRule>{}(r));
  return hashCombine(h, c.horizon ? std::hash<HorizonProfile>{}(*c.horizon) : 0);
}
