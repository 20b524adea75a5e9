/*
 * Blends the air mass score with how well the chosen filters follow the preference rules. The mean
 * boost over exposures with an active rule is divided by the best boost the bins allow, then mixed
 * in with a weight drawn from the rules' aggressiveness. Without a usable preference part the air
 * mass score stands alone.
 */
#include "optimizer/fit/FilterPreferenceQuality.h"

#include <algorithm>

#include "model/ImagingSession.h"
#include "optimizer/fit/FilterPreferenceScoring.h"

namespace vesperline::optimizer {

bool anyRuleIsActive(const std::vector<FilterPreferenceRule>& rules, const PreferenceConditions& conditions) {
  return std::any_of(rules.begin(), rules.end(), [&](const FilterPreferenceRule& r) { return ruleIsActive(r, conditions); });
}

double qualityBoostFor(const FilterType& filter, const PreferenceConditions& conditions,
                       const std::vector<FilterPreferenceRule>& rules) {
  return preferenceBoost(rules, conditions, filter);
}

double preferenceBlendWeight(const std::vector<FilterPreferenceRule>& rules) {
  double b = 0.0;
  // The strongest rule sets the weight whether or not it is ever active, and an empty list gives
  // 0, which turns the blend off.
  for (const FilterPreferenceRule& rule : rules) b = std::max(b, qualityBoost(rule.aggressiveness));
  return b;
}

double maxAchievableBoost(const std::vector<FilterPreferenceRule>& rules, const BinList& bins,
                          const std::vector<BlockRef>& blocks) {
  if (rules.empty() || !bins || bins->empty()) return 0.0;
  double best = 0.0;
  for (const BinRef& bin : *bins) {
    const PreferenceConditions c = bin->preferenceConditions();
    // Starting at 0 means a bin with no valid blocks, or only negative boosts, can't lower the
    // result.
    double binBest = 0.0;
    for (std::int32_t b : bin->validBlocks.indices()) {
      binBest = std::max(binBest, qualityBoostFor(blocks.at(static_cast<std::size_t>(b))->filterPlan.filter, c, rules));
    }
    best = std::max(best, binBest);
  }
  return best;
}

std::optional<double> meanEligibleBoost(const std::vector<ScheduleSlot>& slots,
                                        const std::vector<FilterPreferenceRule>& rules, const BinsByEpoch& bins) {
  SecondsWeightedMean mean;
  forEachExposure(slots, [&](const ScheduleSlot& slot, std::int32_t i, std::int64_t start, std::int32_t e) {
    const PreferenceConditions c = exposureConditions(slot, i, start, bins);
    // Exposures without an active rule are left out, not counted as 0: of two 60-second frames,
    // one boosted by 0.2 and one with no active rule, the mean is 0.2 and not 0.1. If none
    // qualifies the result is empty.
    if (!anyRuleIsActive(rules, c)) return;
    mean.add(qualityBoostFor(slot.block->filterPlan.filter, c, rules), static_cast<double>(e));
  });
  return mean.mean();
}

double blendQuality(double a, double b, std::optional<double> m, double maxBoost) {
  // The negated tests also send NaN to this exit, and they guard the division below.
  if (!(b > 0.0) || !(maxBoost > 0.0) || !m) return a;
  const double n = std::clamp(*m / maxBoost, 0.0, 1.0);
  // With a = 0.8, b = 0.25, m = 0.1 and maxBoost = 0.2, n is 0.5 and the result 0.6 + 0.125 =
  // 0.725.
  return std::clamp((1.0 - b) * a + b * n, 0.0, 1.0);
}

double computeQuality(const Schedule& schedule, const ImagingSession& session, const AirmassObjective& airmass,
                      const BinsByEpoch& bins, double maxBoost) {
  const bool imaging = std::any_of(schedule.slots.begin(), schedule.slots.end(),
                                   [](const ScheduleSlot& s) { return s.type == SlotType::IMAGING; });
  if (!imaging) return 0.0;
  const std::vector<FilterPreferenceRule> rules = qualityRules(session);
  const double a = airmass.score(schedule, session);
  const double b = preferenceBlendWeight(rules);
  // Repeats blendQuality's test to spare the walk over all exposures when its mean would go
  // unused.
  if (!(b > 0.0) || !(maxBoost > 0.0)) return a;
  return blendQuality(a, b, meanEligibleBoost(schedule.slots, rules, bins), maxBoost);
}

}  // namespace vesperline::optimizer
