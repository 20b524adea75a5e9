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
        case json::Type::STRING:
        case json::Type::NUMBER: text = condition->text(); break;
        case json::Type::BOOL: text = condition->boolValue() ? "true" : "false"; break;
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
    RecordCodec<C> r("CriteriaConfig");
    r.withDefault("minAltitudeDeg", &C::minAltitudeDeg)
        .withDefault("minMoonSeparationDeg", &C::minMoonSeparationDeg)
        .withDefault("timeBinMinutes", &C::timeBinMinutes)
        .withDefault("twilightType", &C::twilightType)
        .withDefault("weights", &C::weights)
        .withDefault("consistencyExponent", &C::consistencyExponent)
        .withDefault("slewCenterRotateMinutes", &C::slewCenterRotateMinutes)
        .withDefault("meridianFlipMinutes", &C::meridianFlipMinutes)
        .withDefault("ditherMinutes", &C::ditherMinutes)
        .withDefault("minExposuresBeforeFilterChange", &C::minExposuresBeforeFilterChange)
        .withDefault("filterCoverageFloor", &C::filterCoverageFloor)
        .withDefault("autofocusMinutes", &C::autofocusMinutes)
        .withDefault("autofocusIntervalHours", &C::autofocusIntervalHours)
        .withDefault("autofocusPeriodicEnabled", &C::autofocusPeriodicEnabled)
        .withDefault("autofocusOnFilterChange", &C::autofocusOnFilterChange)
        .withDefault("autofocusAfterSlew", &C::autofocusAfterSlew)
        .withDefault("filterWorkRemainingWeight", &C::filterWorkRemainingWeight)
        .withDefault("filterMoonRestrictivenessWeight", &C::filterMoonRestrictivenessWeight)
        .withDefault("filterRotationWeight", &C::filterRotationWeight)
        .withDefault("utilizationGlobalWeight", &C::utilizationGlobalWeight)
        .withDefault("completionInfluenceWeight", &C::completionInfluenceWeight)
        .withDefault("filterPreferenceRules", &C::filterPreferenceRules)
        .decodeThrough(RetiredPreferenceConditions::filter)
        .withDefault("moonPreferenceRules", &C::moonPreferenceRules, Rule::PRESENT_ONLY)
        .decodeThrough(RetiredPreferenceConditions::filter)
        .optional("horizon", &C::horizon)
        .optional("balanceMosaicPanels", &C::balanceMosaicPanels)
        .optional("mosaicPanelHandoffHours", &C::mosaicPanelHandoffHours);
    return r;
  }();
  return c;
}

}  // namespace vesperline
