#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "model/FilterPreference.h"
#include "model/FitnessWeights.h"
#include "model/Horizon.h"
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
// horizon and the mosaic-panel switches. Nothing is range-checked.
struct CriteriaConfig {
  double minAltitudeDeg = 20.0;
  double minMoonSeparationDeg = 30.0;
  std::int32_t timeBinMinutes = 5;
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
