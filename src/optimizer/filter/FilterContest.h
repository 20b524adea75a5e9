#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>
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
  // together.
  struct CandidateParts {
    double remainingFrames = 0.0;     // remainingFrames
    double moonRequired = 0.0;        // moonRequiredAt (as the Moon term counts it: see PickView)
    double preferenceStrength = 0.0;  // preferenceStrengthAt
    std::int32_t exposure = 0;        // the plan's exposureSeconds
    bool dithers = false;             // wouldDitherAt
  };
  CandidateParts partsAt(std::int32_t target, std::int32_t binIdx, const FilterCandidate& c) const {
    return CandidateParts{remainingFrames(target, c.block), moonRequiredAt(binIdx, c.block),
                          preferenceStrengthAt(binIdx, c.block), planOf(c.block).exposureSeconds, wouldDitherAt(c)};
  }
  // What one pick asks of its candidates, through one view taken for the pick
  // (ScoredFilterSelector::pickFrom): the lock runner's view reads the candidates' places
  // in its lock and the pick's bin once for all of them; this one asks the contest each
  // time, by the candidate's block.
  class PickView {
   public:
    PickView(const FilterContest& contest, const FilterPick& pick) : contest_(&contest), pick_(&pick) {}
    // Whether the view answers for every candidate of the pick (this one does), and
    // whether the candidates it answers for are all plans of the lock (not known here).
    bool answersAll() const { return true; }
    static constexpr bool HOLDS_PLACES = false;
    // Whether its parts' moonRequired is as the Moon term counts it already (no: as asked).
    static constexpr bool MOON_COUNTED = false;
    CandidateParts partsOf(const FilterCandidate& c) const { return contest_->partsAt(pick_->target, pick_->binIdx, c); }
    // The longest exposure among the candidates.
    std::int32_t longestExposure() const {
      std::int32_t longest = std::numeric_limits<std::int32_t>::min();
      for (const FilterCandidate& c : pick_->candidates) longest = std::max(longest, contest_->exposureAt(c));
      return longest;
    }
    // From here on the Moon-window frames ahead count from `horizonSec` on.
    void lookAhead(std::int64_t horizonSec) { horizonSec_ = horizonSec; }
    double framesAheadOf(const FilterCandidate& c) const {
      return contest_->moonWindowFramesAheadAt(pick_->target, c, horizonSec_);
    }
    double workFractionOf(const FilterCandidate& c, double frames) const { return contest_->workFractionAt(c, frames); }
    double ditherShareOf(const FilterCandidate& c) const { return contest_->ditherShareAt(c); }

   private:
    const FilterContest* contest_;
    const FilterPick* pick_;
    std::int64_t horizonSec_ = 0;
  };
  PickView pickView(const FilterPick& pick) const { return PickView(*this, pick); }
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
