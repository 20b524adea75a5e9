/*
 * Reads and writes the criteria record and joins its two rule lists. The codec takes the shared
 * criteria from the CRITERIA_VALUE_FIELDS table and adds the config's own keys by hand. Both rule
 * lists pass through RetiredPreferenceConditions::filter before their rules are decoded, so an
 * outdated rule is dropped instead of failing the whole config.
 */
#include "app/config/CriteriaConfig.h"

#include <algorithm>
#include <tuple>

namespace vesperline {

using codec::RecordCodec;
using codec::Rule;

namespace {

// The codec line of a shared criterion, its field taken as the config record's.
template <class M>
void withDefaultOf(RecordCodec<CriteriaConfig>& r, const CriteriaField<M>& f) {
  // A pointer to a base-class member converts to one of the derived class, which lets an inherited
  // field join the CriteriaConfig record.
  r.withDefault(f.key, static_cast<M CriteriaConfig::*>(f.member));
}

}  // namespace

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
      // Numbers and booleans are compared by their text, so a bare true is tested as "true". A
      // null, array or object condition is not plain, and its rule is kept for the rule codec, as
      // is a rule with no condition.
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
    // The fold adds one key per table entry, so a criterion added to the table gets its codec line
    // without a change here.
    std::apply([&r](const auto&... f) { (withDefaultOf(r, f), ...); }, CRITERIA_VALUE_FIELDS);
    r.withDefault("filterPreferenceRules", &C::filterPreferenceRules)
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
