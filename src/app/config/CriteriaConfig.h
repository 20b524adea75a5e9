#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "model/FilterPreference.h"
#include "model/FitnessWeights.h"
#include "model/Horizon.h"
#include "model/OptimizationCriteria.h"
#include "model/Site.h"
#include "support/codec/Codec.h"
#include "support/json/Json.h"

namespace vesperline {

// The decoding transform of the two stored rule lists: drops every rule whose
// "condition" is a plain value (string, number or boolean) whose text is not one of
// this build's conditions, such as the HUMIDITY rules older versions wrote. Every
// other element stays for the rule codec to judge; a value that is not an array passes
// unchanged. Encoding writes the lists as they are.
namespace RetiredPreferenceConditions {

json::Value filter(const json::Value& element);

}  // namespace RetiredPreferenceConditions

// The `criteria` of a session config: limits, time bins, twilight, fitness weights,
// overheads, autofocus policy, filter-scoring weights, preference rules, an inline
// horizon and the mosaic-panel switches. Nothing is range-checked. A key left out takes
// the planning default (`CriteriaDefaults`); the two mosaic switches stay absent.
struct CriteriaConfig {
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
  // Stored apart by condition (MOON rules in `moonPreferenceRules`) when this program
  // writes a config; on reading either list may hold any rule.
  std::vector<FilterPreferenceRule> filterPreferenceRules;
  std::vector<FilterPreferenceRule> moonPreferenceRules;  // written only when not empty
  std::optional<HorizonProfile> horizon;
  std::optional<bool> balanceMosaicPanels;
  std::optional<double> mosaicPanelHandoffHours;

  // The rules that count: `filterPreferenceRules`, then `moonPreferenceRules`.
  std::vector<FilterPreferenceRule> preferenceRules() const;

  static const codec::RecordCodec<CriteriaConfig>& codec();
  friend bool operator==(const CriteriaConfig& a, const CriteriaConfig& b) { return codec().equal(a, b); }
};

}  // namespace vesperline
