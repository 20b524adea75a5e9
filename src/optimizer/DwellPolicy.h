#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <vector>

#include "optimizer/BinInfo.h"
#include "optimizer/LockRunner.h"
#include "optimizer/PlanDriver.h"
#include "optimizer/plan/PanelPreference.h"

namespace vesperline::optimizer {

// The policy through which a genome steers the night simulation. The selection gene of a
// bin picks which candidate to try (and, on a reconsideration, which target should hold
// the telescope); the dwell gene of the bin in which a lock starts sets how long the lock
// is protected from reconsideration. Under mosaic-panel balancing the choice is made
// group by group (mosaic first, then panel), and a running panel is handed over to a
// sibling panel that has fallen behind by more than the hand-off margin.
//
// Targets are run-context indices. One policy steers one simulation at a time; `reset`
// readies it for the next one and keeps its buffers.
class DwellPolicy final : public SchedulingPolicy {
 public:
  // `nightSecByIdx`: the length of each night for dwell scaling, by night index (a night
  // beyond the list counts 0 seconds). `dur` empty: the genome has no dwell genes.
  DwellPolicy(LockRunner& runner, std::span<const double> sel, std::span<const double> dur,
              std::span<const std::int64_t> nightSecByIdx, double dwellScale, double panelHandoffHours);

  // A new simulation on the same runner with other genes.
  void reset(std::span<const double> sel, std::span<const double> dur);

  std::int32_t candidateAt(std::int32_t index, std::int32_t binIdx, const BinInfo& bin,
                           std::span<const std::int32_t> candidates) override;
  std::int32_t reconsider(std::int32_t binIdx, const BinInfo& bin) override;

  // Dwell gene x dwellScale x the night's seconds, truncated (NaN 0); 0 without dwell genes.
  std::int64_t geneDwellSec(std::int32_t binIdx, const BinInfo& bin) const;
  // The seconds the running panel must have imaged before a hand-off is looked at.
  double capQuietBelow(std::int32_t target) const;
  // Whether a sibling panel should take over from the running panel now.
  bool leadPastMargin(std::int32_t target, std::int32_t binIdx);
  // The session's balanced panels grouped by mosaic group (session order inside), by
  // group index; empty lists for other groups.
  const std::vector<std::vector<std::int32_t>>& panelsOfGroup() const { return panelsOfGroup_; }

  // Per-lock state, for checks.
  std::int32_t dwellTarget() const { return dwellTarget_; }
  std::int64_t dwellSec() const { return dwellSec_; }
  std::int64_t capFromSec() const { return capFromSec_; }

  // The lock floor of a balanced panel, seconds.
  static constexpr std::int64_t PANEL_FLOOR_SEC = 900;
  static constexpr std::int64_t NEVER = std::numeric_limits<std::int64_t>::max();

 private:
  std::int32_t groupOf(std::int32_t target) const { return runner_->mosaicGroups().groupIndexOf(target); }
  bool isBalancedPanel(std::int32_t target) const { return runner_->isBalancedPanel(target); }
  bool same(std::int32_t a, std::int32_t b) const { return runner_->context().isSameObject(a, b); }
  double gene(std::span<const double> genes, std::int32_t binIdx) const;

  LockRunner* runner_;
  std::span<const double> sel_;
  std::span<const double> dur_;
  std::span<const std::int64_t> nightSec_;
  double dwellScale_;
  double handoffHours_;
  bool balancing_;
  PanelPreference panelPreference_;
  std::vector<std::vector<std::int32_t>> panelsOfGroup_;

  // Per lock.
  std::vector<std::int32_t> groupOrder_;
  std::vector<std::int32_t> groupScratch_;
  std::vector<std::int32_t> candidateGroups_;  // scratch: each candidate's group
  std::vector<std::int32_t> kept_;
  std::int32_t dwellTarget_ = NO_TARGET;
  std::int64_t dwellSec_ = 0;
  std::int64_t capFromSec_ = NEVER;
  double capQuietBelowImagedSec_ = std::numeric_limits<double>::quiet_NaN();
};

}  // namespace vesperline::optimizer
