#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "model/FilterPreference.h"
#include "model/Schedule.h"
#include "optimizer/BinInfo.h"

namespace vesperline {
class ImagingSession;
}

// How the IMAGING slots of a schedule are cut into single exposures, and what each
// exposure sees: its conditions and its air mass. Shared by both halves of the quality
// objective. Pure; any thread.
namespace vesperline::optimizer {

// The bin holding an epoch: the bins sorted by start (stably), searched by binary search.
// Immutable.
class BinsByEpoch {
 public:
  BinsByEpoch() = default;
  explicit BinsByEpoch(const BinList& bins);

  // The last bin starting at or before the epoch; the first bin for an epoch before every
  // bin, the last one after every bin or in a gap; nothing without bins.
  const BinInfo* at(std::int64_t epochSec) const {
    const auto i = indexAt(epochSec);
    return i ? bins_[*i] : nullptr;
  }
  // The same, as a position in the sorted order.
  std::optional<std::size_t> indexAt(std::int64_t epochSec) const;
  // indexAt of an epoch no earlier than one whose answer was k, walking on from k: a
  // slot's frames move on by a bin or so each, where a search would start over.
  std::size_t indexFrom(std::size_t k, std::int64_t epochSec) const {
    while (k + 1 < epochs_.size() && epochs_[k + 1] <= epochSec) ++k;
    return k;
  }

  const std::vector<const BinInfo*>& bins() const { return bins_; }
  const std::vector<std::int64_t>& epochs() const { return epochs_; }

 private:
  BinList list_;  // keeps the bins alive
  std::vector<const BinInfo*> bins_;
  std::vector<std::int64_t> epochs_;
};

// start + seconds / 2, the half truncated toward zero.
constexpr std::int64_t midEpochOf(std::int64_t startEpochSec, std::int32_t exposureSeconds) {
  return startEpochSec + exposureSeconds / 2;
}

// Calls action(slot, index, startEpochSec, exposureSeconds) for every exposure of every
// IMAGING slot, in slot order: exposure i of max(numSubframes, 1) starts at the slot's
// start + i x the plan's exposureSeconds. Other slots are skipped. An IMAGING slot must
// carry its block.
template <class Action>
void forEachExposure(const std::vector<ScheduleSlot>& slots, Action&& action) {
  for (const ScheduleSlot& slot : slots) {
    if (slot.type != SlotType::IMAGING) continue;
    const std::int32_t e = slot.block->filterPlan.exposureSeconds;
    const std::int32_t n = slot.numSubframes > 1 ? slot.numSubframes : 1;
    for (std::int32_t i = 0; i < n; ++i) {
      action(slot, i, slot.startEpochSec + static_cast<std::int64_t>(i) * e, e);
    }
  }
}

// The slot's own recorded conditions.
PreferenceConditions slotConditions(const ScheduleSlot& slot);

// Exposure 0: the slot's recorded conditions; later ones: those of the bin holding the
// exposure's start (the slot's when there is no bin).
PreferenceConditions exposureConditions(const ScheduleSlot& slot, std::int32_t exposureIndex,
                                        std::int64_t exposureStartEpochSec, const BinsByEpoch& bins);

// The target's geometric altitude at the exposure's midpoint, degrees: its coordinates
// from the session's positions at the midpoint, seen from the session's location.
double altitudeAtMidpoint(const ScheduleSlot& slot, std::int64_t exposureStartEpochSec,
                          std::int32_t exposureSeconds, const ImagingSession& session);

// Exposure 0: the slot's recorded air mass; later ones: the air mass of the altitude at
// the midpoint (Kasten and Young, 38.0 at 4 degrees and below).
double exposureAirmass(const ScheduleSlot& slot, std::int32_t exposureIndex, std::int64_t exposureStartEpochSec,
                       std::int32_t exposureSeconds, const ImagingSession& session);

// A mean of per-exposure values weighted by their seconds (the plain mean when every
// sample has 0 seconds). The weights are taken relative to the first sample's seconds
// (1 when those are below 1).
class SecondsWeightedMean {
 public:
  void add(double value, double seconds) {
    if (count_ == 0) unit_ = seconds < 1.0 ? 1.0 : seconds;
    const double w = seconds / unit_;
    ++count_;
    plain_ += value;
    weighted_ += value * w;
    weightSum_ += w;
  }
  std::optional<double> mean() const {
    if (count_ == 0) return std::nullopt;
    return weightSum_ > 0.0 ? weighted_ / weightSum_ : plain_ / count_;
  }
  std::int32_t count() const { return count_; }

 private:
  std::int32_t count_ = 0;
  double plain_ = 0.0;
  double weighted_ = 0.0;
  double weightSum_ = 0.0;
  double unit_ = 1.0;
};

}  // namespace vesperline::optimizer
