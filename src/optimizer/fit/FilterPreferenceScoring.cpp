/*
 * Settles which preference rules count for a session and applies rules to measured conditions.
 * Activity and strength are handed to the model's own functions, so planning and model give the
 * same answers. qualityRules uses coversSeeingInside to decide whether seeing rules survive in a
 * session planned without weather.
 */
#include "optimizer/fit/FilterPreferenceScoring.h"

#include <algorithm>

#include "model/ImagingSession.h"

namespace vesperline::optimizer {

bool satisfies(const FilterPreferenceRule& rule, double value) {
  const double threshold = static_cast<double>(rule.threshold);
  return rule.comparator == PreferenceComparator::AT_LEAST ? value >= threshold : value <= threshold;
}

bool ruleIsActive(const FilterPreferenceRule& rule, const PreferenceConditions& c) { return rule.isActive(c); }

double preferenceStrengthFor(const FilterType& filter, const PreferenceConditions& conditions,
                             const std::vector<FilterPreferenceRule>& rules) {
  return preferenceStrength(rules, conditions, filter);
}

bool coversSeeingInside(const std::optional<LiveWeatherOverride>& reading,
                        const std::vector<TwilightRange>& ranges) {
  if (!reading) return false;
  for (const TwilightRange& range : ranges) {
    // An empty range must be skipped: last - 1 would lie below first, and std::clamp is undefined
    // for such bounds.
    if (range.last <= range.first) continue;
    // For a night of 1000 to 2000, a reading taken at 2500 is tested at 1999, one taken at 500 at
    // 1000.
    const std::int64_t at = std::clamp(reading->asOfEpochSec, range.first, range.last - 1);
    if (forecast::seeingAt(*reading, at)) return true;
  }
  return false;
}

std::vector<FilterPreferenceRule> qualityRules(const ImagingSession& session) {
  const auto& rules = session.criteria().filterPreferenceRules;
  if (!session.weatherless()) return rules;
  const bool liveSeeing = coversSeeingInside(session.weatherless()->liveReading, session.twilightRanges());
  std::vector<FilterPreferenceRule> kept;
  for (const FilterPreferenceRule& rule : rules) {
    if (!readsWeather(rule.condition) || (rule.condition == PreferenceCondition::SEEING && liveSeeing)) {
      kept.push_back(rule);
    }
  }
  return kept;
}

}  // namespace vesperline::optimizer
