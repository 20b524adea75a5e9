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

// The values a planning run takes for what the session config leaves out: the config
// record (`CriteriaConfig`) and the planning record below both start from this one table.
namespace CriteriaDefaults {

inline constexpr double MIN_ALTITUDE_DEG = 20.0;        // floor where no usable horizon gives one
inline constexpr double MIN_MOON_SEPARATION_DEG = 30.0;  // for filters without a Moon-avoidance profile
inline constexpr std::int32_t TIME_BIN_MINUTES = 5;      // raised by the session to its longest exposure
inline constexpr TwilightType TWILIGHT_TYPE = TwilightType::ASTRONOMICAL;
inline constexpr double CONSISTENCY_EXPONENT = 2.0;
inline constexpr double SLEW_CENTER_ROTATE_MINUTES = 5.0;
inline constexpr double MERIDIAN_FLIP_MINUTES = 5.0;
inline constexpr double DITHER_MINUTES = 1.0;
inline constexpr std::int32_t MIN_EXPOSURES_BEFORE_FILTER_CHANGE = 1;
inline constexpr double FILTER_COVERAGE_FLOOR = 0.5;
inline constexpr double AUTOFOCUS_MINUTES = 2.0;
inline constexpr double AUTOFOCUS_INTERVAL_HOURS = 1.0;
inline constexpr bool AUTOFOCUS_PERIODIC_ENABLED = false;
inline constexpr bool AUTOFOCUS_ON_FILTER_CHANGE = false;
inline constexpr bool AUTOFOCUS_AFTER_SLEW = false;
inline constexpr double FILTER_WORK_REMAINING_WEIGHT = 1.0;
inline constexpr double FILTER_MOON_RESTRICTIVENESS_WEIGHT = 1.0;
inline constexpr double FILTER_ROTATION_WEIGHT = 1.0;
inline constexpr double UTILIZATION_GLOBAL_WEIGHT = 0.5;
inline constexpr double COMPLETION_INFLUENCE_WEIGHT = 0.5;
inline constexpr bool BALANCE_MOSAIC_PANELS = false;
inline constexpr double MOSAIC_PANEL_HANDOFF_HOURS = 1.0;

}  // namespace CriteriaDefaults

// The criteria the session config states and a planning run takes as they are, each
// field declared once: the config record (`CriteriaConfig`) and the planning record
// (`OptimizationCriteria`) both extend it, and `CRITERIA_VALUE_FIELDS` below gives each
// its config key. The member initialisers are the defaults above.
struct CriteriaValues {
  double minAltitudeDeg = CriteriaDefaults::MIN_ALTITUDE_DEG;
  double minMoonSeparationDeg = CriteriaDefaults::MIN_MOON_SEPARATION_DEG;
  std::int32_t timeBinMinutes = CriteriaDefaults::TIME_BIN_MINUTES;
  TwilightType twilightType = CriteriaDefaults::TWILIGHT_TYPE;
  FitnessWeights weights;
  double consistencyExponent = CriteriaDefaults::CONSISTENCY_EXPONENT;
  double slewCenterRotateMinutes = CriteriaDefaults::SLEW_CENTER_ROTATE_MINUTES;
  double meridianFlipMinutes = CriteriaDefaults::MERIDIAN_FLIP_MINUTES;
  double ditherMinutes = CriteriaDefaults::DITHER_MINUTES;
  std::int32_t minExposuresBeforeFilterChange = CriteriaDefaults::MIN_EXPOSURES_BEFORE_FILTER_CHANGE;
  double filterCoverageFloor = CriteriaDefaults::FILTER_COVERAGE_FLOOR;
  double autofocusMinutes = CriteriaDefaults::AUTOFOCUS_MINUTES;
  double autofocusIntervalHours = CriteriaDefaults::AUTOFOCUS_INTERVAL_HOURS;
  bool autofocusPeriodicEnabled = CriteriaDefaults::AUTOFOCUS_PERIODIC_ENABLED;
  bool autofocusOnFilterChange = CriteriaDefaults::AUTOFOCUS_ON_FILTER_CHANGE;
  bool autofocusAfterSlew = CriteriaDefaults::AUTOFOCUS_AFTER_SLEW;
  double filterWorkRemainingWeight = CriteriaDefaults::FILTER_WORK_REMAINING_WEIGHT;
  double filterMoonRestrictivenessWeight = CriteriaDefaults::FILTER_MOON_RESTRICTIVENESS_WEIGHT;
  double filterRotationWeight = CriteriaDefaults::FILTER_ROTATION_WEIGHT;
  double utilizationGlobalWeight = CriteriaDefaults::UTILIZATION_GLOBAL_WEIGHT;
  double completionInfluenceWeight = CriteriaDefaults::COMPLETION_INFLUENCE_WEIGHT;
};

// A shared criterion: its key in the config's `criteria` and its field.
template <class M>
struct CriteriaField {
  const char* key;
  M CriteriaValues::*member;
};

// Every shared criterion, in the config's order: the config codec's table, the loader's
// checks and the planning record's equality and hash follow from this one list.
inline constexpr std::tuple CRITERIA_VALUE_FIELDS{
    CriteriaField<double>{"minAltitudeDeg", &CriteriaValues::minAltitudeDeg},
    CriteriaField<double>{"minMoonSeparationDeg", &CriteriaValues::minMoonSeparationDeg},
    CriteriaField<std::int32_t>{"timeBinMinutes", &CriteriaValues::timeBinMinutes},
    CriteriaField<TwilightType>{"twilightType", &CriteriaValues::twilightType},
    CriteriaField<FitnessWeights>{"weights", &CriteriaValues::weights},
    CriteriaField<double>{"consistencyExponent", &CriteriaValues::consistencyExponent},
    CriteriaField<double>{"slewCenterRotateMinutes", &CriteriaValues::slewCenterRotateMinutes},
    CriteriaField<double>{"meridianFlipMinutes", &CriteriaValues::meridianFlipMinutes},
    CriteriaField<double>{"ditherMinutes", &CriteriaValues::ditherMinutes},
    CriteriaField<std::int32_t>{"minExposuresBeforeFilterChange", &CriteriaValues::minExposuresBeforeFilterChange},
    CriteriaField<double>{"filterCoverageFloor", &CriteriaValues::filterCoverageFloor},
    CriteriaField<double>{"autofocusMinutes", &CriteriaValues::autofocusMinutes},
    CriteriaField<double>{"autofocusIntervalHours", &CriteriaValues::autofocusIntervalHours},
    CriteriaField<bool>{"autofocusPeriodicEnabled", &CriteriaValues::autofocusPeriodicEnabled},
    CriteriaField<bool>{"autofocusOnFilterChange", &CriteriaValues::autofocusOnFilterChange},
    CriteriaField<bool>{"autofocusAfterSlew", &CriteriaValues::autofocusAfterSlew},
    CriteriaField<double>{"filterWorkRemainingWeight", &CriteriaValues::filterWorkRemainingWeight},
    CriteriaField<double>{"filterMoonRestrictivenessWeight", &CriteriaValues::filterMoonRestrictivenessWeight},
    CriteriaField<double>{"filterRotationWeight", &CriteriaValues::filterRotationWeight},
    CriteriaField<double>{"utilizationGlobalWeight", &CriteriaValues::utilizationGlobalWeight},
    CriteriaField<double>{"completionInfluenceWeight", &CriteriaValues::completionInfluenceWeight},
};

// The shared criteria of `v`, in that order, as a tuple of references.
inline auto criteriaValueFields(const CriteriaValues& v) {
  return std::apply([&v](const auto&... f) { return std::tie(v.*(f.member)...); }, CRITERIA_VALUE_FIELDS);
}

// The user's limits and tuning values for one planning run. The loader passes every
// value; the member initialisers are the defaults above.
struct OptimizationCriteria : CriteriaValues {
  static constexpr bool BALANCE_MOSAIC_PANELS_DEFAULT = CriteriaDefaults::BALANCE_MOSAIC_PANELS;
  static constexpr double MOSAIC_PANEL_HANDOFF_HOURS_DEFAULT = CriteriaDefaults::MOSAIC_PANEL_HANDOFF_HOURS;

  std::vector<FilterPreferenceRule> filterPreferenceRules;
  std::optional<HorizonProfile> horizon;
  bool balanceMosaicPanels = BALANCE_MOSAIC_PANELS_DEFAULT;
  double mosaicPanelHandoffHours = MOSAIC_PANEL_HANDOFF_HOURS_DEFAULT;

  // Every field, once: equality and hash follow (doubles bit for bit).
  auto fields() const {
    return std::tuple_cat(criteriaValueFields(*this),
                          std::tie(filterPreferenceRules, horizon, balanceMosaicPanels, mosaicPanelHandoffHours));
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
