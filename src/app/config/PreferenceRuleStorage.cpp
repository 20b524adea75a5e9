/*
 * Splits preference rules by condition. normalized() first checks whether the split already holds
 * and calls withRules() only when a rule sits in the wrong list.
 */
#include "app/config/PreferenceRuleStorage.h"

#include <algorithm>

namespace vesperline {

namespace {

bool isMoon(const FilterPreferenceRule& r) { return r.condition == PreferenceCondition::MOON; }

}  // namespace

CriteriaConfig PreferenceRuleStorage::withRules(const CriteriaConfig& criteria,
                                                const std::vector<FilterPreferenceRule>& rules) {
  CriteriaConfig out = criteria;
  out.filterPreferenceRules.clear();
  out.moonPreferenceRules.clear();
  // Both branches name lists of `out`, so the conditional yields a reference and push_back changes
  // the result itself. Going through `rules` once keeps the order within each list.
  for (const auto& r : rules) (isMoon(r) ? out.moonPreferenceRules : out.filterPreferenceRules).push_back(r);
  return out;
}

SessionConfig PreferenceRuleStorage::normalized(const SessionConfig& config) {
  const CriteriaConfig& c = config.criteria;
  // Empty lists pass both tests, so a config without rules comes back unchanged.
  const bool stored = std::none_of(c.filterPreferenceRules.begin(), c.filterPreferenceRules.end(), isMoon) &&
                      std::all_of(c.moonPreferenceRules.begin(), c.moonPreferenceRules.end(), isMoon);
  if (stored) return config;
  SessionConfig out = config;
  out.criteria = withRules(c, c.preferenceRules());
  return out;
}

}  // namespace vesperline
