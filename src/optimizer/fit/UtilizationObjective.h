#pragma once

#include <cmath>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "model/Schedule.h"
#include "model/Target.h"
#include "optimizer/BinInfo.h"
#include "optimizer/fit/ScoredSlot.h"

namespace vesperline {
class ImagingSession;
}

namespace vesperline::optimizer {

// Feasible imaging seconds per target, in the session's target order. Targets are keyed
// by record: equal target records share one entry (at the first one's place, holding
// the last one's value).
using TargetSeconds = std::vector<std::pair<TargetRef, std::int64_t>>;

// The utilization objective: how well a schedule uses the time in which imaging was
// possible, blending the imaging share of the plannable dark time (the global term) with
// a per-target term (imaging seconds against what each target could have had, weighted
// towards targets already well advanced; a target whose every filter gets its full frame
// count counts as fully served). Immutable; one per solve, scoring from any thread.
class UtilizationObjective {
 public:
  // A bin counts for a target when one of its valid blocks is a block of that target
  // whose plan wants at least 1 second. Without walls: counting bins x binSec; with
  // walls, each counting bin gives max(0, binSec - its seconds under walls).
  static TargetSeconds computeFeasibleWindowSec(const ImagingSession& session, const BinList& bins,
                                                std::int64_t binSec);
  // Bins x binSec - walledSec; not clamped.
  static std::int64_t computeDarkSeconds(const BinList& bins, std::int64_t binSec, std::int64_t walledSec);

  // `feasibleWindowSec` must come from computeFeasibleWindowSec for `session`; the
  // session must outlive the objective.
  UtilizationObjective(const ImagingSession& session, TargetSeconds feasibleWindowSec, double globalWeight,
                       double completionWeight, std::int64_t darkSeconds);

  // In [0, 1]. Every IMAGING slot must carry one of the session's blocks.
  double score(const Schedule& schedule) const;

  // The same over slots of any shape, each read through `view(slot)` (a ScoredSlot);
  // `totalScheduledSeconds()` is the schedule's, asked for only when the dark seconds are
  // below 1.
  template <class Slot, class View, class TotalScheduled>
  double scoreSlots(std::span<const Slot> slots, View view, TotalScheduled totalScheduledSeconds) const;

  const TargetSeconds& feasibleWindowSec() const { return feasibleWindowSec_; }
  std::int64_t darkSeconds() const { return darkSeconds_; }
  double globalWeight() const { return globalWeight_; }
  double completionWeight() const { return completionWeight_; }

  // x rounded to the nearest whole number, halves up (x >= 0).
  static double roundHalfUp(double x) {
    const double f = std::floor(x);
    return x - f >= 0.5 ? f + 1.0 : f;
  }

 private:
  struct Entry {
    std::int32_t key;            // the entry's target key
    std::int64_t feasibleSec;    // F
    std::int64_t desiredSec;     // desired integration over the key's blocks
    double weight;               // 1 + completionWeight x completion fraction
    std::int32_t firstBlock;     // the key's blocks: blockList_[firstBlock .. endBlock)
    std::int32_t endBlock;
  };

  struct Scratch {
    std::vector<double> imagedSec;  // per target key
    std::vector<double> expected;   // per block
  };
  static Scratch& scratch();
  bool isComplete(const Entry& e, const std::vector<double>& expected) const;
  double finish(const Scratch& s, std::int64_t imagingSec, std::int64_t denominator) const;

  TargetSeconds feasibleWindowSec_;
  double globalWeight_;
  double completionWeight_;
  std::int64_t darkSeconds_;

  std::vector<std::int32_t> blockKey_;           // per block: its target's key
  std::vector<std::int32_t> blockDesiredFrames_; // per block: desiredSubframes
  std::vector<std::int32_t> blockList_;          // blocks grouped by key, session block order inside
  std::int32_t keyCount_ = 0;
  std::vector<Entry> entries_;
};

template <class Slot, class View, class TotalScheduled>
double UtilizationObjective::scoreSlots(std::span<const Slot> slots, View view,
                                        TotalScheduled totalScheduledSeconds) const {
  Scratch& s = scratch();
  s.imagedSec.assign(static_cast<std::size_t>(keyCount_), 0.0);
  s.expected.assign(blockKey_.size(), 0.0);
  std::int64_t imagingSec = 0;
  for (const Slot& slot : slots) {
    const ScoredSlot v = view(slot);
    if (!v.imaging) continue;
    const auto b = static_cast<std::size_t>(v.block);
    imagingSec += v.durationSeconds;
    s.imagedSec[static_cast<std::size_t>(blockKey_[b])] += static_cast<double>(v.durationSeconds);
    s.expected[b] += v.expectedSubframes;
  }
  const std::int64_t denominator = darkSeconds_ >= 1 ? darkSeconds_ : totalScheduledSeconds();
  return finish(s, imagingSec, denominator);
}

}  // namespace vesperline::optimizer
