#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "base/Doubles.h"
#include "optimizer/filter/FilterContest.h"
#include "optimizer/filter/FilterScoringTerm.h"

namespace vesperline::optimizer {

// Chooses the filter plan of each contested exposure of a lock.
class FilterSelector {
 public:
  virtual ~FilterSelector() = default;
  // A lock begins with these plans (block indices in lock-plan order).
  virtual void onLockStart(std::span<const std::int32_t> lockPlans) = 0;
  // One of the candidates (never called with none).
  virtual FilterCandidate pick(const FilterPick& pick, const FilterContest& contest) = 0;
  // The contested pick with this index won and its frame was placed.
  virtual void onScoredWin(std::int32_t winnerIdx) = 0;
};

// Each candidate scores the sum of its terms' contributions; the highest wins, compared
// in the total order of doubles (NaN above every number, -0.0 below +0.0), the earliest
// candidate on ties.
class ScoredFilterSelector final : public FilterSelector {
 public:
  // The default terms: "work-remaining", "moon-restrictiveness", "preference",
  // "rotation-debt", "switch-cost".
  ScoredFilterSelector();
  explicit ScoredFilterSelector(std::vector<std::unique_ptr<FilterScoringTerm>> terms);

  // A new list of fresh default terms.
  static std::vector<std::unique_ptr<FilterScoringTerm>> defaultTerms();

  std::vector<std::string> termIds() const;
  const std::vector<std::unique_ptr<FilterScoringTerm>>& terms() const { return terms_; }

  void onLockStart(std::span<const std::int32_t> lockPlans) override;
  FilterCandidate pick(const FilterPick& pick, const FilterContest& contest) override {
    return pickFrom(pick, contest);
  }
  void onScoredWin(std::int32_t winnerIdx) override;
  // The sum of the terms' contributions, in term order.
  double scoreOf(const FilterCandidate& candidate, const FilterContest& contest) const;

  // `pick` for a contest of a known type: with the default terms, every term is called
  // directly (the contest's own members too, when its type is final).
  template <class Contest>
  FilterCandidate pickFrom(const FilterPick& pick, const Contest& contest);
  // pickFrom with the default terms in `idle` left out, which the caller vouches are
  // idle for this contest (see IdleTerms): the same candidate, without their
  // preparation. Out of line, so that pickFrom stays as small as it was.
  template <class Contest>
  [[gnu::noinline]] FilterCandidate pickLeavingOut(const FilterPick& pick, const Contest& contest,
                                                   const IdleTerms& idle);
  // scoreOf the same way, for a candidate of the pick prepared last.
  template <class Contest>
  double scoreFrom(const FilterCandidate& candidate, const Contest& contest) const {
    if (!hasDefaults_) return scoreOf(candidate, contest);
    double score = 0.0;
    score += defaults_.work->share(candidate);
    score += defaults_.moon->share(candidate, contest);
    score += defaults_.preference->share(candidate, contest);
    score += defaults_.rotation->share(candidate, contest);
    // Without an autofocus on filter changes the switch cost is -0.0, which leaves every
    // sum as it is (NaN and -0.0 included).
    if (contest.autofocusOnFilterChange()) score += defaults_.switching->share(candidate, contest);
    return score;
  }

 private:
  struct DefaultTerms {
    WorkRemainingTerm* work;
    MoonRestrictivenessTerm* moon;
    PreferenceTerm* preference;
    RotationDebtTerm* rotation;
    SwitchCostTerm* switching;
  };

  // The best candidate of the pick its terms have just prepared: the highest score, the
  // earliest on ties.
  template <class Contest>
  [[gnu::always_inline]] inline FilterCandidate bestPrepared(const FilterPick& pick, const Contest& contest) const;

  std::vector<std::unique_ptr<FilterScoringTerm>> terms_;
  bool hasDefaults_ = false;
  DefaultTerms defaults_{};
  // The default terms' shared look-ahead of the current pick.
  MoonWindowAhead ahead_;
};

template <class Contest>
FilterCandidate ScoredFilterSelector::pickLeavingOut(const FilterPick& pick, const Contest& contest,
                                                     const IdleTerms& idle) {
  if (!hasDefaults_ || !idle.any()) return pickFrom(pick, contest);
  if (pick.candidates.size() == 1) return pick.candidates.front();
  // Only the work and Moon terms read the look-ahead.
  if (idle.work && idle.moon) {
    ahead_.leaveOut(contest);
  } else {
    ahead_.prepareFor(pick, contest);
  }
  if (idle.work) {
    defaults_.work->leaveOut(pick, contest);
  } else {
    defaults_.work->prepareFor(pick, contest, ahead_);
  }
  if (idle.moon) {
    defaults_.moon->leaveOut(pick, contest, ahead_);
  } else {
    defaults_.moon->prepareFor(pick, contest, ahead_);
  }
  defaults_.preference->prepareFor(pick);
  if (idle.rotation) {
    defaults_.rotation->leaveOut(pick);
  } else {
    defaults_.rotation->prepareFor(pick, contest);
  }
  return bestPrepared(pick, contest);
}

template <class Contest>
FilterCandidate ScoredFilterSelector::pickFrom(const FilterPick& pick, const Contest& contest) {
  if (hasDefaults_) {
    // A lone candidate wins unscored, and the default terms keep nothing of a pick past
    // it (their lock state changes only through onLockStart and onScoredWin).
    if (pick.candidates.size() == 1) return pick.candidates.front();
    ahead_.prepareFor(pick, contest);
    defaults_.work->prepareFor(pick, contest, ahead_);
    defaults_.moon->prepareFor(pick, contest, ahead_);
    defaults_.preference->prepareFor(pick);
    defaults_.rotation->prepareFor(pick, contest);
  } else {
    for (const auto& t : terms_) t->prepare(pick, contest);
  }
  return bestPrepared(pick, contest);
}

template <class Contest>
FilterCandidate ScoredFilterSelector::bestPrepared(const FilterPick& pick, const Contest& contest) const {
  FilterCandidate best = pick.candidates.front();
  if (pick.candidates.size() == 1) return best;
  double bestScore = scoreFrom(best, contest);
  for (std::size_t i = 1; i < pick.candidates.size(); ++i) {
    const double s = scoreFrom(pick.candidates[i], contest);
    if (compareTotal(s, bestScore) > 0) {
      best = pick.candidates[i];
      bestScore = s;
    }
  }
  return best;
}

}  // namespace vesperline::optimizer
