// The runner's read-only look-ahead queries (how much feasible time and demand lie ahead
// of the clock), apart from the simulation steps in LockRunner.cpp.

#include <algorithm>
#include <cstdint>
#include <vector>

#include "optimizer/Indices.h"
#include "optimizer/LockRunner.h"

namespace vesperline::optimizer {

namespace {

constexpr std::int64_t NO_WALL = OverheadState::NO_WALL;

}  // namespace

// Counts whole bins from localIdx up to the first infeasible one, so feasible time after a gap is
// left out. The wall limit is measured from the clock, not from localIdx: three feasible 300 s
// bins give 900, but a wall 700 s ahead of the clock cuts that to 700.
std::int64_t LockRunner::feasibleAheadSec(std::int32_t target, std::int32_t localIdx) const {
  if (localIdx >= nightBinCount_) return 0;
  std::int64_t count = 0;
  for (std::int32_t i = std::max(0, localIdx); i < nightBinCount_; ++i) {
    if (!isFeasibleIn(target, nightStartOffset_ + i)) break;
    ++count;
  }
  std::int64_t seconds = count * context_->binSec();
  if (ov_.wallStop != NO_WALL) seconds = std::min(seconds, std::max<std::int64_t>(0, ov_.wallStop - ov_.t));
  return seconds;
}

std::int64_t LockRunner::feasibleAheadSecNow(std::int32_t target) const {
  return feasibleAheadSec(target, localBinIdx(ov_.t));
}

void LockRunner::feasibleBinsAheadNow(std::int32_t target, std::vector<std::int32_t>& out) const {
  out.clear();
  for (std::int32_t i = localBinIdx(ov_.t); i < nightBinCount_; ++i) {
    const std::int32_t g = nightStartOffset_ + i;
    if (!isFeasibleIn(target, g) || context_->binEpoch(g) >= ov_.wallStop) break;
    out.push_back(g);
  }
}

// Unlike feasibleAheadSec, this skips infeasible bins and goes on, so time after a gap counts. The
// clock's own bin is taken whole, even when part of it has passed.
std::int64_t LockRunner::feasibleSecRemainingTonight(std::int32_t target) const {
  const auto walls = context_->nightWalls(nightIdx_);
  std::int64_t sum = 0;
  for (std::int32_t i = localBinIdx(ov_.t); i < nightBinCount_; ++i) {
    const std::int32_t g = nightStartOffset_ + i;
    if (isFeasibleIn(target, g)) sum += unwalledSecOf(context_->binEpoch(g), walls);
  }
  return sum;
}

// The same sum from bin 0, so the result does not depend on the clock's position.
std::int64_t LockRunner::feasibleSecThisNight(std::int32_t target) const {
  const auto walls = context_->nightWalls(nightIdx_);
  std::int64_t sum = 0;
  for (std::int32_t i = 0; i < nightBinCount_; ++i) {
    const std::int32_t g = nightStartOffset_ + i;
    if (isFeasibleIn(target, g)) sum += unwalledSecOf(context_->binEpoch(g), walls);
  }
  return sum;
}

double LockRunner::remainingDemandSec(std::int32_t target) const {
  const RunContext& c = *context_;
  if (target < 0 || target >= c.sessionTargetCount()) return 0.0;
  double sum = 0.0;
  for (std::int32_t b = c.planBegin(target); b < c.planEnd(target); ++b) {
    if (!isAvailable(b)) continue;
    // The remaining count is kept under the canonical block, while the exposure length comes from
    // the block itself. A negative count adds 0 and so cannot offset other blocks: 2.5 left at 120
    // s adds 300.
    sum += std::max(0.0, remaining_[u(c.canonicalBlock(b))]) * static_cast<double>(c.exposureSeconds(b));
  }
  return sum;
}

void LockRunner::findAheadBin(std::int64_t horizonSec) const {
  std::int64_t k = (ov_.t + horizonSec - nightRange_.first) / context_->binSec();
  // Clamped before narrowing to 32 bits. The upper limit is nightBinCount_ itself, so a horizon
  // beyond the night yields the index one past its last bin, which readers must not treat as a bin
  // of this night.
  k = std::clamp<std::int64_t>(k, 0, nightBinCount_);
  aheadMemo_ = AheadMemo{ov_.t, horizonSec, nightStartOffset_ + static_cast<std::int32_t>(k)};
}

}  // namespace vesperline::optimizer
