/*
 * Turns a genome's two gene arrays into target choices for the lock simulation. candidateAt
 * proposes a target for a new lock and records its dwell time; reconsider later reads that record
 * to decide whether the lock stands or a target is picked afresh. With balancing on, both choose
 * through mosaic groups, otherwise by scaling the bin's selection gene to a candidate position.
 * The runner supplies candidates, elapsed time and imaged seconds, so policy and runner must be at
 * the same point of the same simulation, and reset clears the per-lock record between runs.
 */
#include "optimizer/DwellPolicy.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "base/Saturate.h"
#include "optimizer/MosaicGroups.h"
#include "support/text/Iso8601.h"

namespace vesperline::optimizer {

DwellPolicy::DwellPolicy(LockRunner& runner, std::span<const double> sel, std::span<const double> dur,
                         std::span<const std::int64_t> nightSecByIdx, double dwellScale, double panelHandoffHours)
    : runner_(&runner),
      sel_(sel),
      dur_(dur),
      nightSec_(nightSecByIdx),
      dwellScale_(dwellScale),
      handoffHours_(panelHandoffHours),
      balancing_(runner.balancingPanels()),
      panelPreference_(runner) {
  // The balanced panels in session order, grouped by mosaic group.
  for (std::int32_t t = 0; t < runner.context().sessionTargetCount(); ++t) {
    if (!isBalancedPanel(t)) continue;
    const auto g = static_cast<std::size_t>(groupOf(t));
    if (panelsOfGroup_.size() <= g) panelsOfGroup_.resize(g + 1);
    panelsOfGroup_[g].push_back(t);
  }
}

void DwellPolicy::reset(std::span<const double> sel, std::span<const double> dur) {
  sel_ = sel;
  dur_ = dur;
  groupOrder_.clear();
  dwellTarget_ = NO_TARGET;
  dwellSec_ = 0;
  capFromSec_ = NEVER;
  // NaN marks the threshold as not yet computed; leadPastMargin fills it on first need.
  capQuietBelowImagedSec_ = std::numeric_limits<double>::quiet_NaN();
}

double DwellPolicy::gene(std::span<const double> genes, std::int32_t binIdx) const {
  if (binIdx < 0 || static_cast<std::size_t>(binIdx) >= genes.size()) {
    throw std::out_of_range("bin " + std::to_string(binIdx) + " has no gene in a genome of " +
                            std::to_string(genes.size()) + " bins");
  }
  return genes[static_cast<std::size_t>(binIdx)];
}

std::int64_t DwellPolicy::geneDwellSec(std::int32_t binIdx, const BinInfo& bin) const {
  if (dur_.empty()) return 0;
  const std::int64_t nightSec =
      bin.nightIdx >= 0 && static_cast<std::size_t>(bin.nightIdx) < nightSec_.size()
          ? nightSec_[static_cast<std::size_t>(bin.nightIdx)]
          : 0;
  return truncToInt64(gene(dur_, binIdx) * dwellScale_ * static_cast<double>(nightSec));
}

std::int32_t DwellPolicy::candidateAt(std::int32_t index, std::int32_t binIdx, const BinInfo& bin,
                                      std::span<const std::int32_t> candidates) {
  const double g = gene(sel_, binIdx);
  std::int32_t chosen = NO_TARGET;
  if (balancing_) {
    // Only index 0 builds the group order; higher indices read it, so a round of tries must begin
    // at 0 and keep the same candidates.
    if (index == 0) {
      groupMajorOrderInto(
          candidates, [this](std::int32_t t) { return groupOf(t); }, panelPreference_, g, groupOrder_, groupScratch_,
          candidateGroups_);
    }
    chosen = groupOrder_.at(static_cast<std::size_t>(index));
  } else {
    const auto n = static_cast<std::int32_t>(candidates.size());
    // The gene sets a starting point and index walks on from it, wrapping round: with 5 candidates
    // and start 3, the tries are 3, 4, 0, 1, 2, each candidate once.
    const std::int32_t start = scaledIndex(g, n);
    chosen = candidates[static_cast<std::size_t>((start + index) % n)];
  }
  const std::int64_t minSec = runner_->context().minImagingSec(chosen);
  const bool balancedPanel = balancing_ && isBalancedPanel(chosen);
  dwellTarget_ = chosen;
  // A balanced panel with a minimum of 600 seconds and a dwell gene worth 1200 is held outright
  // until 900, then open to the hand-off check until 1200, and picked afresh after that.
  capFromSec_ = balancedPanel ? std::max(minSec, PANEL_FLOOR_SEC) : NEVER;
  capQuietBelowImagedSec_ = std::numeric_limits<double>::quiet_NaN();
  if (balancedPanel) {
    dwellSec_ = std::max(minSec, std::max(geneDwellSec(binIdx, bin), PANEL_FLOOR_SEC));
  } else if (!dur_.empty()) {
    dwellSec_ = std::max(minSec, geneDwellSec(binIdx, bin));
  } else {
    dwellSec_ = minSec;
  }
  return chosen;
}

std::int32_t DwellPolicy::reconsider(std::int32_t binIdx, const BinInfo& bin) {
  (void)bin;
  const std::int32_t cur = runner_->lockedTarget();
  const std::int64_t elapsed = runner_->lockElapsedSec();
  // The record counts only if the lock is still on the target last proposed; otherwise the bin's
  // gene decides at once.
  if (cur != NO_TARGET && dwellTarget_ != NO_TARGET && same(cur, dwellTarget_) && elapsed < dwellSec_) {
    if (elapsed < capFromSec_) return cur;
    if (!leadPastMargin(cur, binIdx)) return cur;
  }
  // Re-pick.
  const std::span<const std::int32_t> candidates = runner_->candidatesAt(binIdx);
  if (candidates.empty()) return NO_TARGET;
  const double g = gene(sel_, binIdx);
  if (balancing_) {
    const auto groupOfFn = [this](std::int32_t t) { return groupOf(t); };
    const std::int32_t picked = pickGrouped(candidates, groupOfFn, panelPreference_, g, candidateGroups_);
    if (keepsIncumbentPanel(
            *runner_, cur, picked, candidates, [this](std::int32_t t) { return isBalancedPanel(t); }, groupOfFn,
            handoffHours_)) {
      return cur;
    }
    return picked;
  }
  return candidates[static_cast<std::size_t>(scaledIndex(g, static_cast<std::int32_t>(candidates.size())))];
}

bool DwellPolicy::leadPastMargin(std::int32_t target, std::int32_t binIdx) {
  // Until the target has imaged this many seconds the answer is no, without a look at the
  // siblings. A NaN bound blocks nothing and is computed again on the next call.
  if (std::isnan(capQuietBelowImagedSec_)) capQuietBelowImagedSec_ = capQuietBelow(target);
  if (capQuietBelowImagedSec_ > runner_->imagedSecOf(target)) return false;
  if (!runner_->isCandidateAt(target, binIdx)) return false;
  const auto group = static_cast<std::size_t>(groupOf(target));
  if (group >= panelsOfGroup_.size() || panelsOfGroup_[group].empty()) return false;
  kept_.clear();
  for (std::int32_t p : panelsOfGroup_[group]) {
    if (same(p, target) || runner_->isCandidateAt(p, binIdx)) kept_.push_back(p);
  }
  const auto groupOfFn = [this](std::int32_t t) { return groupOf(t); };
  const std::optional<std::int32_t> first =
      firstInGroup(static_cast<std::int32_t>(group), kept_, groupOfFn, panelPreference_);
  if (!first || same(*first, target)) return false;
  return !keepsIncumbentPanel(
      *runner_, target, *first, kept_, [this](std::int32_t t) { return isBalancedPanel(t); }, groupOfFn,
      handoffHours_);
}

double DwellPolicy::capQuietBelow(std::int32_t target) const {
  const double margin = text::SECONDS_PER_HOUR * handoffHours_;
  // Minus infinity lets every call through to the full check; plus infinity, left when no sibling
  // has a positive goal, blocks them all.
  if (margin <= 0.0) return -std::numeric_limits<double>::infinity();
  const double goalT = panelGoalSecOf(*runner_, target);
  if (goalT <= 0.0) return -std::numeric_limits<double>::infinity();
  double lowest = std::numeric_limits<double>::infinity();
  const auto group = static_cast<std::size_t>(groupOf(target));
  if (group < panelsOfGroup_.size()) {
    for (std::int32_t p : panelsOfGroup_[group]) {
      if (same(p, target)) continue;
      const double goalP = panelGoalSecOf(*runner_, p);
      if (!(goalP > 0.0)) continue;
      const double term = (margin + panelLifetimeSecOf(*runner_, p)) * (goalT / goalP);
      // A NaN term makes the minimum NaN.
      if (std::isnan(term) || std::isnan(lowest)) {
        lowest = std::numeric_limits<double>::quiet_NaN();
      } else {
        lowest = std::min(lowest, term);
      }
    }
  }
  if (lowest == std::numeric_limits<double>::infinity()) return lowest;
  // Restates the bound in imaged seconds by removing the rest of the lifetime figure, less one
  // second of slack. With a margin of 1 hour, equal goals, a sibling at 7200 and the target at
  // 5000, of which 2000 imaged: 3600 + 7200 = 10800, minus 3000, minus 1 = 7799.
  return lowest - (panelLifetimeSecOf(*runner_, target) - runner_->imagedSecOf(target)) - 1.0;
}

}  // namespace vesperline::optimizer
