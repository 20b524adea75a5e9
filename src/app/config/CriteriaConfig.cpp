#include "app/config/CriteriaConfig.h"

#include <algorithm>

namespace vesperline {

using codec::RecordCodec;
using codec::Rule;

json::Value RetiredPreferenceConditions::filter(const json::Value& element) {
  if (!element.isArray()) return element;
  const auto& conditions = codec::EnumNames<PreferenceCondition>::values();
  auto isCurrent = [&](const std::string& text) {
    return std::any_of(conditions.begin(), conditions.end(), [&](const auto& c) { return c.second == text; });
  };
  json::Value out = json::Value::array();
  out.items().reserve(element.items().size());
  for (const json::Value& item : element.items()) {
    const json::Value* condition = item.isObject() ? item.find("condition") : nullptr;
    if (condition != nullptr) {
      std::string text;
      bool plain = true;
      switch (condition->type()) {
        case json::Type::String:
        case json::Type::Number: text = condition->text(); break;
        case json::Type::Bool: text = condition->boolValue() ? "true" : "false"; break;
        default: plain = false; break;
      }
      if (plain && !isCurrent(text)) continue;  // a retired (or unknown) condition
    }
    out.push(item);
  }
  return out;
}

std::vector<FilterPreferenceRule> CriteriaConfig::preferenceRules() const {
  if (moonPreferenceRules.empty()) return filterPreferenceRules;
  std::vector<FilterPreferenceRule> all = filterPreferenceRules;
  all.insert(all.end(), moonPreferenceRules.begin(), moonPreferenceRules.end());
  return all;
}

const RecordCodec<CriteriaConfig>& CriteriaConfig::codec() {
  static const RecordCodec<CriteriaConfig> c = [] {
    using C = CriteriaConfig;
    using Rules = std::vector<FilterPreferenceRule>;
    RecordCodec<C> r("CriteriaConfig");
    r.withDefault("minAltitudeDeg", &C::minAltitudeDeg, 20.0)
        .withDefault("minMoonSeparationDeg", &C::minMoonSeparationDeg, 30.0)
        .withDefault("timeBinMinutes", &C::timeBinMinutes, 5)
        .withDefault("twilightType", &C::twilightType, TwilightType::ASTRONOMICAL)
        .withDefault("weights", &C::weights, FitnessWeights{})
        .withDefault("consistencyExponent", &C::consistencyExponent, 2.0)
        .withDefault("slewCenterRotateMinutes", &C::slewCenterRotateMinutes, 5.0)
        .withDefault("meridianFlipMinutes", &C::meridianFlipMinutes, 5.0)
        .withDefault("ditherMinutes", &C::ditherMinutes, 1.0)
        .withDefault("minExposuresBeforeFilterChange", &C::minExposuresBeforeFilterChange, 1)
        .withDefault("filterCoverageFloor", &C::filterCoverageFloor, 0.5)
        .withDefault("autofocusMinutes", &C::autofocusMinutes, 2.0)
        .withDefault("autofocusIntervalHours", &C::autofocusIntervalHours, 1.0)
        .withDefault("autofocusPeriodicEnabled", &C::autofocusPeriodicEnabled, false)
        .withDefault("autofocusOnFilterChange", &C::autofocusOnFilterChange, false)
        .withDefault("autofocusAfterSlew", &C::autofocusAfterSlew, false)
        .withDefault("filterWorkRemainingWeight", &C::filterWorkRemainingWeight, 1.0)
        .withDefault("filterMoonRestrictivenessWeight", &C::filterMoonRestrictivenessWeight, 1.0)
        .withDefault("filterRotationWeight", &C::filterRotationWeight, 1.0)
        .withDefault("utilizationGlobalWeight", &C::utilizationGlobalWeight, 0.5)
        .withDefault("completionInfluenceWeight", &C::completionInfluenceWeight, 0.5)
        .withDefault("filterPreferenceRules", &C::filterPreferenceRules, Rules{})
        .decodeThrough(RetiredPreferenceConditions::filter)
        .withDefault("moonPreferenceRules", &C::moonPreferenceRules, Rules{}, Rule::PresentOnly)
        .decodeThrough(RetiredPreferenceConditions::filter)
        .optional("horizon", &C::horizon)
        .optional("balanceMosaicPanels", &C::balanceMosaicPanels)
        .optional("mosaicPanelHandoffHours", &C::mosaicPanelHandoffHours);
    return r;
  }();
  return c;
}

}  // namespace vesperline
