#pragma once

#include <optional>
#include <vector>

#include "model/FilterPreference.h"
#include "model/Schedule.h"
#include "optimizer/BinInfo.h"
#include "optimizer/fit/AirmassObjective.h"
#include "optimizer/fit/ExposureWalk.h"

namespace vesperline {
class ImagingSession;
}

// The quality objective: the airmass score blended with how well a schedule's exposures
// follow the filter preferences in force. Pure and stateless; any thread. (The rule
// services the simulation shares sit in FilterPreferenceScoring.h.)
namespace vesperline::optimizer {

// Some rule is active under the conditions.
bool anyRuleIsActive(const std::vector<FilterPreferenceRule>& rules, const PreferenceConditions& conditions);

// The sum of qualityBoost over the rules, in order, that are active and list the filter
// (exact name); 0.0 when none (the model's preferenceBoost). Unbounded: two active HIGH
// rules give 0.6.
double qualityBoostFor(const FilterType& filter, const PreferenceConditions& conditions,
                       const std::vector<FilterPreferenceRule>& rules);

// The largest qualityBoost among the rules; 0.0 without rules. How far the preferences may
// move quality.
double preferenceBlendWeight(const std::vector<FilterPreferenceRule>& rules);

// The highest boost any filter of a valid block gets under any bin's own conditions; 0.0
// without rules or bins. `blocks` is the session's imagingBlocks.
double maxAchievableBoost(const std::vector<FilterPreferenceRule>& rules, const BinList& bins,
                          const std::vector<BlockRef>& blocks);

// The seconds-weighted mean boost of the exposures under which some rule is active (each
// exposure's conditions as exposureConditions gives them); nothing when none is.
std::optional<double> meanEligibleBoost(const std::vector<ScheduleSlot>& slots,
                                        const std::vector<FilterPreferenceRule>& rules, const BinsByEpoch& bins);

// 0 without an IMAGING slot. Otherwise a = the airmass score and b = the blend weight of
// the rules in force (qualityRules of the session); a alone when b or maxBoost is not
// above 0 or no exposure is eligible; else (1 - b) a + b x (mean eligible boost / maxBoost
// held to [0, 1]), held to [0, 1].
double computeQuality(const Schedule& schedule, const ImagingSession& session, const AirmassObjective& airmass,
                      const BinsByEpoch& bins, double maxBoost);

// computeQuality's blend of an airmass score `a`, a blend weight `b`, a mean eligible boost
// `m` (none when no exposure was eligible) and the achievable ceiling.
double blendQuality(double a, double b, std::optional<double> m, double maxBoost);

}  // namespace vesperline::optimizer
