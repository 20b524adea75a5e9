#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "model/FilterPlan.h"
#include "model/FilterPreference.h"
#include "model/OptimizationCriteria.h"
#include "optimizer/BinInfo.h"

namespace vesperline::optimizer {

// A filter plan the locked target may expose next: its position in the lock's plan list
// and its block (the block index of that plan of the locked target).
struct FilterCandidate {
  std::int32_t index = 0;
  std::int32_t block = 0;

  friend bool operator==(const FilterCandidate&, const FilterCandidate&) = default;
};

// One filter choice: the candidates (never empty, in lock-plan order), the bin the frame
// falls in with its global index, and the locked target.
struct FilterPick {
  std::span<const FilterCandidate> candidates;
  std::int32_t binIdx = 0;
  const BinInfo* bin = nullptr;
  std::int32_t target = 0;
};

// What the scoring terms read of the running simulation. The lock runner is the one
// implementation; tests may supply their own.
class FilterContest {
 public:
  virtual ~FilterContest() = default;
  virtual const OptimizationCriteria& criteria() const = 0;
  // The filter-preference rules in force.
  virtual const std::vector<FilterPreferenceRule>& qualityRules() const = 0;
  virtual bool autofocusOnFilterChange() const = 0;
  virtual std::int64_t autofocusSec() const = 0;
  virtual bool hasMoonWindows() const = 0;
  // The filter id left in the wheel by the last exposure or wall; -1 when none.
  virtual std::int32_t lastExposedFilter() const = 0;
  // Expected frames the plan still wants.
  virtual double remainingFrames(std::int32_t target, std::int32_t block) const = 0;
  // Frames of the plan that later Moon-window bins can still absorb, counted from the bin
  // reached horizonSec from now; 0 without a window or while it is open.
  virtual double moonWindowFramesAhead(std::int32_t target, std::int32_t block, std::int64_t horizonSec) const = 0;
  // An exposure through the plan would first need a dither.
  virtual bool wouldDither(std::int32_t block) const = 0;
  // wouldDither for a candidate of the current pick. The lock runner answers from the
  // candidate's place in the lock without looking its block up again.
  bool wouldDitherAt(const FilterCandidate& candidate) const { return wouldDither(candidate.block); }
  virtual const FilterPlan& planOf(std::int32_t block) const = 0;
  // filterWorkFraction of the block's plan for `frames` (the runner takes the plan's part
  // from its run context).
  virtual double workFractionOf(std::int32_t block, double frames) const;
  virtual std::int32_t filterIdOf(std::int32_t block) const = 0;
  // moonRequired for the plan's Moon profile with the Moon of bin binIdx.
  virtual double moonRequiredAt(std::int32_t binIdx, std::int32_t block) const = 0;
  // preferenceStrengthFor the plan's filter under the conditions of bin binIdx.
  virtual double preferenceStrengthAt(std::int32_t binIdx, std::int32_t block) const = 0;

  // What the default terms read of a candidate of a pick in bin binIdx, asked for
  // together: the lock runner finds the candidate's place in its lock once for all.
  struct CandidateParts {
    double remainingFrames = 0.0;     // remainingFrames
    double moonRequired = 0.0;        // moonRequiredAt
    double preferenceStrength = 0.0;  // preferenceStrengthAt
    std::int32_t exposure = 0;        // the plan's exposureSeconds
    bool dithers = false;             // wouldDitherAt
  };
  CandidateParts partsAt(std::int32_t target, std::int32_t binIdx, const FilterCandidate& c) const {
    return CandidateParts{remainingFrames(target, c.block), moonRequiredAt(binIdx, c.block),
                          preferenceStrengthAt(binIdx, c.block), planOf(c.block).exposureSeconds, wouldDitherAt(c)};
  }
  // The queries above for a candidate of the current pick, as the default terms ask them.
  // The lock runner answers these from the candidate's place in the lock, whose plan's
  // parts it takes once per lock; here they ask by the candidate's block.
  std::int32_t exposureAt(const FilterCandidate& c) const { return planOf(c.block).exposureSeconds; }
  double remainingFramesAt(std::int32_t target, const FilterCandidate& c) const {
    return remainingFrames(target, c.block);
  }
  double workFractionAt(const FilterCandidate& c, double frames) const { return workFractionOf(c.block, frames); }
  double moonWindowFramesAheadAt(std::int32_t target, const FilterCandidate& c, std::int64_t horizonSec) const {
    return moonWindowFramesAhead(target, c.block, horizonSec);
  }
  double moonRequiredFor(std::int32_t binIdx, const FilterCandidate& c) const { return moonRequiredAt(binIdx, c.block); }
  double preferenceStrengthFor(std::int32_t binIdx, const FilterCandidate& c) const {
    return preferenceStrengthAt(binIdx, c.block);
  }
  // A dither's share of one exposure of the candidate's plan: d / (d + exposure) for a
  // dither of d seconds.
  double ditherShareAt(const FilterCandidate& c) const {
    const double ditherSec = criteria().ditherMinutes * 60.0;
    return ditherSec / (ditherSec + static_cast<double>(exposureAt(c)));
  }
};

}  // namespace vesperline::optimizer
