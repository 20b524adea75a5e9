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
// the planning default (`CriteriaDefaults`); the two mosaic switches stay absent. The
// criteria a run takes as they are come from `CriteriaValues`, keyed by
// `CRITERIA_VALUE_FIELDS`; the fields below are the config's own.
struct CriteriaConfig : CriteriaValues {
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
