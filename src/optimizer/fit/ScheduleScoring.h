#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "astronomy/AltAzCalculator.h"
#include "model/FilterPreference.h"
#include "model/Schedule.h"
#include "optimizer/BinInfo.h"
#include "optimizer/TargetAltitudes.h"
#include "optimizer/TargetInstantTable.h"
#include "optimizer/fit/AirmassObjective.h"
#include "optimizer/fit/ExposureWalk.h"
#include "optimizer/fit/FilterPreferenceQuality.h"
#include "optimizer/fit/ScoredSlot.h"
#include "optimizer/fit/UtilizationObjective.h"

namespace vesperline {
class ImagingSession;
}

namespace vesperline::optimizer {

// The scoring context of one solve: everything about a session and its bins that the two
// objectives need and that does not change from schedule to schedule, computed once, and
// the scoring of a schedule as [utilization, quality]. Immutable after construction and
// read by every evaluation thread at once; each thread scores in scratch of its own.
//
// Scoring walks every exposure. What depends only on a target or a bin is computed here
// once (each target's transit air mass and the sines of its declination and of the
// site's latitude, through TargetAltitudes; each bin's rule activity and the boost of
// every filter under it), in
// the very operations the objectives' formulas use, so scores are bit-identical to
// computeQuality and UtilizationObjective over the same schedule.
class ScheduleScoring {
 public:
  ScheduleScoring(std::shared_ptr<const ImagingSession> session, BinList bins);

  // UtilizationObjective::score of the schedule.
  double utilization(const Schedule& schedule) const;
  // computeQuality of the schedule with this context's airmass objective, bin lookup and
  // achievable boost.
  double quality(const Schedule& schedule) const;
  // [utilization, quality].
  std::array<double, 2> score(const Schedule& schedule) const;

  // Both objectives over slots of any shape, each read through `view(slot)`; the
  // schedule's totalScheduledSeconds through `totalScheduledSeconds()` (asked for only
  // when the dark seconds are below 1).
  template <class Slot, class View, class TotalScheduled>
  std::array<double, 2> scoreSlots(std::span<const Slot> slots, View view, TotalScheduled totalScheduledSeconds) const {
    return {utilizationObj_.scoreSlots(slots, view, totalScheduledSeconds), qualityOf(slots, view)};
  }

  const ImagingSession& session() const { return *session_; }
  const std::shared_ptr<const ImagingSession>& sessionRef() const { return session_; }
  const BinList& bins() const { return bins_; }
  std::int64_t binSec() const { return binSec_; }
  const TargetSeconds& feasibleWindowSec() const { return utilizationObj_.feasibleWindowSec(); }
  std::int64_t darkSeconds() const { return utilizationObj_.darkSeconds(); }
  double maxAchievableBoost() const { return maxAchievableBoost_; }
  const std::optional<ScoreRange>& achievableAirmassRange() const { return airmassObj_.achievableRange(); }
  const BinsByEpoch& binsByEpoch() const { return binsByEpoch_; }
  const UtilizationObjective& utilizationObjective() const { return utilizationObj_; }
  const AirmassObjective& airmassObjective() const { return airmassObj_; }
  // The rules in force (qualityRules of the session).
  const std::vector<FilterPreferenceRule>& rules() const { return rules_; }
  // The first-frame terms of a slot of the session block under the conditions, as the
  // quality works them out: a caller scoring many slots under a few conditions keeps
  // them (ScoredSlot::firstFrame).
  FirstFrameBoost firstFrameBoost(std::int32_t block, const PreferenceConditions& conditions) const {
    const bool eligible = anyRuleIsActive(rules_, conditions);
    return FirstFrameBoost{eligible,
                           eligible ? qualityBoostFor(filters_[static_cast<std::size_t>(blockFilter_[static_cast<std::size_t>(block)])],
                                                      conditions, rules_)
                                    : 0.0};
  }
  // The session block's interned filter, and how many filters there are: blocks of one
  // filter have the same first-frame terms.
  std::int32_t filterOfBlock(std::int32_t block) const { return blockFilter_[static_cast<std::size_t>(block)]; }
  std::int32_t filterCount() const { return static_cast<std::int32_t>(filters_.size()); }

  // "ScheduleScoring(binSec=300, bins=96, darkSeconds=28800, maxAchievableBoost=0.3, achievableAirmassRange=[0.5, 1.0])"
  std::string text() const;

 private:
  template <class Slot, class View>
  double qualityOf(std::span<const Slot> slots, View view) const;
  // transitRelativeScore of the exposure with its midpoint and the slot's recorded air
  // mass for exposure 0.
  double exposureScore(std::int32_t target, std::int32_t exposureIndex, std::int64_t midEpochSec,
                       double recordedAirmass) const;

  // A frame's air mass at its middle (see exposureScore).
  double frameAirmass(std::int32_t target, std::int64_t midEpochSec) const {
    return frameAirmass_.get(target, midEpochSec,
                             [&] { return AirmassCalculator::airmass(altitudes_.altitudeDeg(target, midEpochSec)); });
  }

  std::shared_ptr<const ImagingSession> session_;
  BinList bins_;
  std::int64_t binSec_;
  std::vector<FilterPreferenceRule> rules_;
  double maxAchievableBoost_;
  double blendWeight_;
  UtilizationObjective utilizationObj_;
  BinsByEpoch binsByEpoch_;
  AirmassObjective airmassObj_;

  double latDeg_ = 0.0;
  TargetAltitudes altitudes_;                  // per session target
  std::vector<double> transitAirmass_;         // per fixed session target: air mass at its transit altitude
  std::vector<std::int32_t> blockTarget_;      // per block: its session target
  std::vector<std::int32_t> blockFilter_;      // per block: its interned filter
  std::vector<std::int32_t> blockExposure_;    // per block: exposureSeconds
  std::vector<FilterType> filters_;            // interned filters
  std::vector<std::uint8_t> binEligible_;      // per bin of binsByEpoch: some rule is active
  std::vector<double> binBoost_;               // per bin of binsByEpoch and filter: qualityBoostFor
  // Frame air masses by session target and instant, for every thread scoring with this
  // context: a population's schedules put frames at the same instants over and over.
  TargetInstantTable<double> frameAirmass_{2};
};

template <class Slot, class View>
double ScheduleScoring::qualityOf(std::span<const Slot> slots, View view) const {
  const bool blend = blendWeight_ > 0.0 && maxAchievableBoost_ > 0.0;
  const std::size_t filterCount = filters_.size();
  bool imaging = false;
  SecondsWeightedMean airmassMean;
  SecondsWeightedMean boostMean;
  // Later frames' air masses are looked up in the shared table, most often a cache miss
  // each: asked for all first, the misses overlap instead of stalling the sums one by one.
  for (const Slot& slot : slots) {
    const ScoredSlot v = view(slot);
    if (!v.imaging) continue;
    const std::int32_t target = blockTarget_[static_cast<std::size_t>(v.block)];
    const std::int32_t e = blockExposure_[static_cast<std::size_t>(v.block)];
    for (std::int32_t i = 1; i < v.numSubframes; ++i) {
      frameAirmass_.prefetch(target, midEpochOf(v.startEpochSec + static_cast<std::int64_t>(i) * e, e));
    }
  }
  for (const Slot& slot : slots) {
    const ScoredSlot v = view(slot);
    if (!v.imaging) continue;
    imaging = true;
    const auto b = static_cast<std::size_t>(v.block);
    const std::int32_t target = blockTarget_[b];
    const std::int32_t e = blockExposure_[b];
    const auto weight = static_cast<double>(e);
    const std::int32_t n = v.numSubframes > 1 ? v.numSubframes : 1;
    bool firstEligible = false;
    double firstBoost = 0.0;
    if (blend) {
      const FirstFrameBoost first = v.firstFrame ? *v.firstFrame : firstFrameBoost(v.block, v.conditions);
      firstEligible = first.eligible;
      firstBoost = first.boost;
    }
    std::optional<std::size_t> k;  // the bin of the frame before, once one was found
    for (std::int32_t i = 0; i < n; ++i) {
      const std::int64_t start = v.startEpochSec + static_cast<std::int64_t>(i) * e;
      airmassMean.add(exposureScore(target, i, midEpochOf(start, e), v.airmass), weight);
      if (!blend) continue;
      if (i == 0) {
        if (firstEligible) boostMean.add(firstBoost, weight);
        continue;
      }
      k = k ? binsByEpoch_.indexFrom(*k, start) : binsByEpoch_.indexAt(start);
      if (!k) {  // no bins: the slot's own conditions
        if (firstEligible) boostMean.add(firstBoost, weight);
        continue;
      }
      if (binEligible_[*k]) boostMean.add(binBoost_[*k * filterCount + static_cast<std::size_t>(blockFilter_[b])], weight);
    }
  }
  if (!imaging) return 0.0;
  const auto m = airmassMean.mean();
  const double a = m ? airmassObj_.normalised(*m) : 0.0;
  if (!blend) return a;
  return blendQuality(a, blendWeight_, boostMean.mean(), maxAchievableBoost_);
}

}  // namespace vesperline::optimizer
