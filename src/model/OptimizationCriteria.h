#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <tuple>
#include <vector>

#include "base/Fields.h"
#include "model/FilterPreference.h"
#include "model/FitnessWeights.h"
#include "model/Horizon.h"
#include "model/Site.h"

namespace vesperline {

// The user's limits and tuning values for one planning run. The loader passes every
// value; the member initialisers are the values the session config supplies when it
// leaves a key out.
struct OptimizationCriteria {
  static constexpr bool BALANCE_MOSAIC_PANELS_DEFAULT = false;
  static constexpr double MOSAIC_PANEL_HANDOFF_HOURS_DEFAULT = 1.0;

  double minAltitudeDeg = 20.0;        // floor where no usable horizon gives one
  double minMoonSeparationDeg = 30.0;  // for filters without a Moon-avoidance profile
  std::int32_t timeBinMinutes = 5;     // raised by the session to its longest exposure
  TwilightType twilightType = TwilightType::ASTRONOMICAL;
  FitnessWeights weights;
  double consistencyExponent = 2.0;
  double slewCenterRotateMinutes = 5.0;
  double meridianFlipMinutes = 5.0;
  double ditherMinutes = 1.0;
  std::int32_t minExposuresBeforeFilterChange = 1;
  double filterCoverageFloor = 0.5;
  double autofocusMinutes = 2.0;
  double autofocusIntervalHours = 1.0;
  bool autofocusPeriodicEnabled = false;
  bool autofocusOnFilterChange = false;
  bool autofocusAfterSlew = false;
  double filterWorkRemainingWeight = 1.0;
  double filterMoonRestrictivenessWeight = 1.0;
  double filterRotationWeight = 1.0;
  double utilizationGlobalWeight = 0.5;
  double completionInfluenceWeight = 0.5;
  std::vector<FilterPreferenceRule> filterPreferenceRules;
  std::optional<HorizonProfile> horizon;
  bool balanceMosaicPanels = BALANCE_MOSAIC_PANELS_DEFAULT;
  double mosaicPanelHandoffHours = MOSAIC_PANEL_HANDOFF_HOURS_DEFAULT;

  // Every field, once: equality and hash follow (doubles bit for bit).
  auto fields() const {
    return std::tie(minAltitudeDeg, minMoonSeparationDeg, timeBinMinutes, twilightType, weights, consistencyExponent,
                    slewCenterRotateMinutes, meridianFlipMinutes, ditherMinutes, minExposuresBeforeFilterChange,
                    filterCoverageFloor, autofocusMinutes, autofocusIntervalHours, autofocusPeriodicEnabled,
                    autofocusOnFilterChange, autofocusAfterSlew, filterWorkRemainingWeight,
                    filterMoonRestrictivenessWeight, filterRotationWeight, utilizationGlobalWeight,
                    completionInfluenceWeight, filterPreferenceRules, horizon, balanceMosaicPanels,
                    mosaicPanelHandoffHours);
  }
  friend bool operator==(const OptimizationCriteria& a, const OptimizationCriteria& b) {
    return sameFields(a.fields(), b.fields());
  }
};

// The altitude floor at an azimuth: the usable horizon's altitude there, which replaces
// `minAltitudeDeg` outright, else `minAltitudeDeg`.
inline double altitudeFloorAt(const OptimizationCriteria& criteria, double azimuthDeg) {
  return altitudeFloorAt(criteria.horizon, criteria.minAltitudeDeg, azimuthDeg);
}

}  // namespace vesperline

template <>
struct std::hash<vesperline::OptimizationCriteria> {
  std::size_t operator()(const vesperline::OptimizationCriteria& c) const noexcept;
};
