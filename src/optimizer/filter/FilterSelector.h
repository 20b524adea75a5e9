#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>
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
  // Through the terms, which stay prepared for the pick (scoreOf reads them); a lone
  // candidate wins unscored, with the default terms unprepared.
  FilterCandidate pick(const FilterPick& pick, const FilterContest& contest) override {
    if (hasDefaults_ && pick.candidates.size() == 1) return pick.candidates.front();
    prepareFrom(pick, contest);
    return bestPrepared(pick, contest);
  }
  void onScoredWin(std::int32_t winnerIdx) override;
  // The sum of the terms' contributions, in term order.
  double scoreOf(const FilterCandidate& candidate, const FilterContest& contest) const;

  // `pick` for a contest of a known type, the same candidate: with the default terms,
  // every candidate's values are worked out together and then scored, with the terms'
  // own arithmetic (see filterscore) and in their order; the contest's own members are
  // called directly when its type is final. The terms themselves are not prepared:
  // prepareFrom does that, for scoreFrom.
  template <class Contest>
  FilterCandidate pickFrom(const FilterPick& pick, const Contest& contest);
  // Prepares every term for the pick, as `pick` through the terms would.
  template <class Contest>
  void prepareFrom(const FilterPick& pick, const Contest& contest);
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
  // pickFrom's values per candidate of the pick, by position; they grow to the largest
  // pick, then allocate no more.
  struct Scratch {
    std::vector<double> ahead, remaining, work, moon, preference;
    std::vector<std::uint8_t> dithers;
    void fit(std::size_t n) {
      if (work.size() >= n) return;
      for (auto* v : {&ahead, &remaining, &work, &moon, &preference}) v->resize(n);
      dithers.resize(n);
    }
  };
  Scratch scratch_;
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
void ScoredFilterSelector::prepareFrom(const FilterPick& pick, const Contest& contest) {
  if (!hasDefaults_) {
    for (const auto& t : terms_) t->prepare(pick, contest);
    return;
  }
  ahead_.prepareFor(pick, contest);
  defaults_.work->prepareFor(pick, contest, ahead_);
  defaults_.moon->prepareFor(pick, contest, ahead_);
  defaults_.preference->prepareFor(pick);
  defaults_.rotation->prepareFor(pick, contest);
}

template <class Contest>
FilterCandidate ScoredFilterSelector::pickFrom(const FilterPick& pick, const Contest& contest) {
  if (!hasDefaults_) {
    prepareFrom(pick, contest);
    return bestPrepared(pick, contest);
  }
  // A lone candidate wins unscored, and the default terms keep nothing of a pick past it
  // (their lock state changes only through onLockStart and onScoredWin).
  const std::span<const FilterCandidate> candidates = pick.candidates;
  if (candidates.size() == 1) return candidates.front();
  const std::size_t n = candidates.size();
  scratch_.fit(n);
  // By pointer: the stores into them would otherwise make every vector's data be read
  // again.
  double* const ahead = scratch_.ahead.data();
  double* const remaining = scratch_.remaining.data();
  double* const work = scratch_.work.data();
  double* const moon = scratch_.moon.data();
  double* const preference = scratch_.preference.data();
  std::uint8_t* const dithering = scratch_.dithers.data();
  // Each candidate's parts; the Moon normaliser is summed in candidate order.
  const bool afOnChange = contest.autofocusOnFilterChange();
  std::int32_t longest = std::numeric_limits<std::int32_t>::min();
  double moonSum = 0.0;
  bool anyDither = false;
  bool anyPlain = false;
  for (std::size_t i = 0; i < n; ++i) {
    const typename Contest::CandidateParts parts = contest.partsAt(pick.target, pick.binIdx, candidates[i]);
    remaining[i] = parts.remainingFrames;
    moon[i] = filterscore::moonRequirement(parts.moonRequired);
    moonSum += moon[i];
    preference[i] = parts.preferenceStrength;
    longest = std::max(longest, parts.exposure);
    dithering[i] = parts.dithers ? 1 : 0;
    (parts.dithers ? anyDither : anyPlain) = true;
  }
  // The Moon-window frames each candidate could leave to a later window, counted from
  // the bin one committed run ahead (MoonWindowAhead).
  const bool reserving = contest.hasMoonWindows();
  bool anyAhead = false;
  if (reserving) {
    const std::int64_t runSec = committedRunSec(longest, contest.criteria());
    for (std::size_t i = 0; i < n; ++i) {
      ahead[i] = contest.moonWindowFramesAheadAt(pick.target, candidates[i], runSec);
      if (ahead[i] > 0.0) anyAhead = true;
    }
  }
  // The work normaliser, summed in candidate order.
  double workSum = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    work[i] = contest.workFractionAt(candidates[i],
                                     filterscore::urgentFrames(remaining[i], reserving, reserving ? ahead[i] : 0.0));
    workSum += work[i];
  }
  const double totalWork = filterscore::normaliser(workSum);
  const double totalMoon = filterscore::normaliser(moonSum);
  // The rotation penalty is 0 before the dithers count.
  const bool mixed = !afOnChange && anyDither && anyPlain;
  const OptimizationCriteria& criteria = contest.criteria();
  const double workWeight = criteria.filterWorkRemainingWeight;
  const double moonWeight = criteria.filterMoonRestrictivenessWeight;
  const double rotationWeight = criteria.filterRotationWeight;
  // The terms' scores in their order (scoreFrom): the highest wins, the earliest on ties.
  const auto scoreAt = [&](std::size_t i) {
    const FilterCandidate& c = candidates[i];
    double score = 0.0;
    score += filterscore::share(work[i], totalWork, workWeight);
    const double reward = filterscore::moonReward(moon[i], anyAhead, anyAhead ? ahead[i] : 0.0, remaining[i]);
    score += filterscore::share(reward, totalMoon, moonWeight);
    score += PreferenceTerm::shareOf(preference[i]);
    score += -(defaults_.rotation->penaltyWith(c, mixed, dithering[i] != 0, contest) * rotationWeight);
    if (afOnChange) score += defaults_.switching->share(c, contest);
    return score;
  };
  std::size_t best = 0;
  double bestScore = scoreAt(0);
  for (std::size_t i = 1; i < n; ++i) {
    const double s = scoreAt(i);
    // Numbers apart compare in the total order as they do in the usual one; equal
    // numbers (+0.0 and -0.0) and NaNs are left to the total order.
    if (s > bestScore || (!(s < bestScore) && compareTotal(s, bestScore) > 0)) {
      best = i;
      bestScore = s;
    }
  }
  return candidates[best];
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
