#pragma once

#include <vector>

#include "app/config/CriteriaConfig.h"
#include "app/config/SessionConfig.h"

namespace vesperline {

// Files every preference rule into the list its condition belongs to: MOON rules in
// `moonPreferenceRules`, all others in `filterPreferenceRules`, each keeping its order.
struct PreferenceRuleStorage {
  // The config with its criteria's rules stored by condition; the config itself when
  // they already are.
  static SessionConfig normalized(const SessionConfig& config);
  // A copy of `criteria` whose two lists hold `rules` split by condition; nothing else
  // changes.
  static CriteriaConfig withRules(const CriteriaConfig& criteria, const std::vector<FilterPreferenceRule>& rules);
};

}  // namespace vesperline
