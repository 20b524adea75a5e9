#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "optimizer/filter/FilterContest.h"

namespace vesperline::optimizer {

// One term of the filter score. `prepare` runs once per pick, before any `contribution`
// of that pick; `onLockStart` and `onScoredWin` follow the lock.
class FilterScoringTerm {
 public:
  virtual ~FilterScoringTerm() = default;
  virtual const std::string& id() const = 0;
  // This term's signed share of the candidate's score.
  virtual double contribution(const FilterCandidate& candidate, const FilterContest& contest) const = 0;
  // A lock with this many plans begins.
  virtual void onLockStart(std::int32_t filterCount) { (void)filterCount; }
  // The candidate with this index won a contested pick and its frame was placed.
  virtual void onScoredWin(std::int32_t winnerIdx) { (void)winnerIdx; }
  virtual void prepare(const FilterPick& pick, const FilterContest& contest) = 0;
};

// The length of one committed run on a filter: the longest exposure among the candidates
// x max(1, minExposuresBeforeFilterChange), in 64 bits. std::out_of_range for none.
std::int64_t contestRunSec(std::span<const FilterCandidate> candidates, const FilterContest& contest);

// The share of the plan's work that `frames` stand for: frames / (desired frames) x
// (1 - completion, or 1 when that is not above 0); 0 for no desired frames.
double filterWorkFraction(const FilterPlan& plan, double frames);

// "work-remaining": the share of each filter's own work still open, normalised over the
// candidates; frames a later Moon window can absorb are not urgent now.
class WorkRemainingTerm final : public FilterScoringTerm {
 public:
  const std::string& id() const override;
  double contribution(const FilterCandidate& candidate, const FilterContest& contest) const override;
  void prepare(const FilterPick& pick, const FilterContest& contest) override;
  double workOf(std::int32_t block, const FilterContest& contest) const;

 private:
  std::int32_t target_ = -1;
  bool reserving_ = false;
  std::int64_t runSec_ = 0;
  double totalWork_ = 1e-9;
};

// "moon-restrictiveness": filters needing a large Moon separation are favoured while the
// Moon allows them, less so when a later Moon window can take their frames.
class MoonRestrictivenessTerm final : public FilterScoringTerm {
 public:
  const std::string& id() const override;
  double contribution(const FilterCandidate& candidate, const FilterContest& contest) const override;
  void prepare(const FilterPick& pick, const FilterContest& contest) override;
  // The plan's required separation in the pick's bin; +infinity counts as 180.
  double moonOf(std::int32_t block, const FilterContest& contest) const;
  double rewardOf(std::int32_t block, const FilterContest& contest) const;

 private:
  std::int32_t target_ = -1;
  std::int32_t binIdx_ = 0;
  double moonAgeDays_ = 0.0;
  double moonAltDeg_ = 0.0;
  std::int64_t runSec_ = 0;
  bool anyReserved_ = false;
  double totalMoon_ = 1e-9;
};

// "preference": min(strength / PREFERENCE_FULL_STRENGTH, 1) for the plan's filter under
// the bin's conditions; no weight.
class PreferenceTerm final : public FilterScoringTerm {
 public:
  const std::string& id() const override;
  double contribution(const FilterCandidate& candidate, const FilterContest& contest) const override;
  void prepare(const FilterPick& pick, const FilterContest& contest) override;

 private:
  std::int32_t binIdx_ = 0;
};

// "rotation-debt": a filter that keeps winning contested picks carries a growing
// penalty 1 - 0.5^debt; losers' debt halves at each win. Silent when filter changes cost
// an autofocus.
class RotationDebtTerm final : public FilterScoringTerm {
 public:
  const std::string& id() const override;
  double contribution(const FilterCandidate& candidate, const FilterContest& contest) const override;
  void onLockStart(std::int32_t filterCount) override;
  void onScoredWin(std::int32_t winnerIdx) override;
  void prepare(const FilterPick& pick, const FilterContest& contest) override;
  double penaltyOf(const FilterCandidate& candidate, const FilterContest& contest) const;
  const std::vector<double>& rotationDebt() const { return rotationDebt_; }

 private:
  std::vector<double> rotationDebt_;
  bool mixedDitherContest_ = false;
};

// "switch-cost": with autofocus on every filter change, a change costs the autofocus's
// share of the committed run.
class SwitchCostTerm final : public FilterScoringTerm {
 public:
  const std::string& id() const override;
  double contribution(const FilterCandidate& candidate, const FilterContest& contest) const override;
  void prepare(const FilterPick&, const FilterContest&) override {}
  double costOf(std::int32_t block, const FilterContest& contest) const;
};

}  // namespace vesperline::optimizer
