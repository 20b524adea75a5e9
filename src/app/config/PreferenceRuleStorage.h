#pragma once

#include <vector>

#include "app/config/CriteriaConfig.h"
#include "app/config/SessionConfig.h"

namespace vesperline {

// Files every preference rule into the list its condition belongs to: MOON rules in
// `moonPreferenceRules`, all others in `filterPreferenceRules`, each keeping its order.
namespace PreferenceRuleStorage {

// The config with its criteria's rules stored by condition; the config itself when
// they already are.
SessionConfig normalized(const SessionConfig& config);
// A copy of `criteria` whose two lists hold `rules` split by condition; nothing else
// changes.
CriteriaConfig withRules(const CriteriaConfig& criteria, const std::vector<FilterPreferenceRule>& rules);

}  // namespace PreferenceRuleStorage

}  // namespace vesperline
