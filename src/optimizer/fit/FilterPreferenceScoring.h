#pragma once

#include <optional>
#include <vector>

#include "model/TwilightRange.h"
#include "forecast/LiveWeatherOverride.h"
#include "model/FilterPreference.h"

namespace vesperline {
class ImagingSession;
}

// The filter-preference rules as planning applies them: which rules are in force for a
// session, whether a rule holds under the conditions of a bin or an exposure, and how
// strongly the rules in force push a filter. Pure and stateless; any thread.
namespace vesperline::optimizer {

// The strength at which the simulation's preference term counts a filter as fully
// preferred: the decoder weight of one HIGH rule.
inline constexpr double PREFERENCE_FULL_STRENGTH = decoderWeight(PreferenceAggressiveness::HIGH);

// Whether a measured value passes the rule's comparison with its threshold (bound
// included); NaN passes neither comparator.
bool satisfies(const FilterPreferenceRule& rule, double value);

// Whether the rule's condition holds (the rule's own isActive): SEEING and TRANSPARENCY
// need the value present and passing; OUTSIDE_ASTRONOMICAL_DARK holds outside darkness;
// ALWAYS always; MOON needs both Moon values and holds with the Moon below the horizon
// whatever the threshold, otherwise when 100 x illumination passes.
bool ruleIsActive(const FilterPreferenceRule& rule, const PreferenceConditions& conditions);

// The sum of decoderWeight over the rules, in order, that are active and list the filter
// (exact name); 0.0 when none (the model's preferenceStrength). Unbounded: two active
// HIGH rules give 8.0.
double preferenceStrengthFor(const FilterType& filter, const PreferenceConditions& conditions,
                             const std::vector<FilterPreferenceRule>& rules);

// Whether a live reading's seeing reaches into one of the nights: per range with
// last > first, the reading's instant clamped into [first, last - 1] must get a live
// seeing value. False without a reading or ranges.
bool coversSeeingInside(const std::optional<LiveWeatherOverride>& reading,
                        const std::vector<TwilightRange>& ranges);

// The rules in force: the criteria's rules unchanged for a session planned with a
// forecast; for one planned without weather, the rules that read no weather, plus the
// SEEING rules when live seeing covers a night (TRANSPARENCY rules always dropped).
std::vector<FilterPreferenceRule> qualityRules(const ImagingSession& session);

}  // namespace vesperline::optimizer
