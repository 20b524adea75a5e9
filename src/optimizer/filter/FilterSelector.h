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
  [[gnu::always_inline]] inline FilterCandidate pickFrom(const FilterPick& pick, const Contest& contest);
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
  // pickFrom's values per candidate of the pick, by position, side by side (no byte-sized
  // array among them: a store through one may alias anything, and every member the pick
  // reads would be read again after it); they grow to the largest pick, then allocate no
  // more.
  struct Values {
    double remaining;
    double moon;
    double preference;
    double ahead;
    double work;
    bool dithers;
  };
  struct Scratch {
    std::vector<Values> values;
    Values* fit(std::size_t n) {
      if (values.size() < n) values.resize(n);
      return values.data();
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
  auto view = contest.pickView(pick);
  // Through the terms when the view cannot answer for every candidate.
  if (!view.answersAll()) {
    prepareFrom(pick, contest);
    return bestPrepared(pick, contest);
  }
  const std::size_t n = candidates.size();
  Values* const v = scratch_.fit(n);
  const bool afOnChange = contest.autofocusOnFilterChange();
  // The Moon-window frames each candidate could leave to a later window count from the
  // bin one committed run ahead (MoonWindowAhead).
  const bool reserving = contest.hasMoonWindows();
  if (reserving) view.lookAhead(committedRunSec(view.longestExposure(), contest.criteria()));
  // Each candidate's values; the Moon and work normalisers are summed in candidate order.
  double moonSum = 0.0;
  double workSum = 0.0;
  std::size_t dithering = 0;
  bool anyAhead = false;
  for (std::size_t i = 0; i < n; ++i) {
    const FilterCandidate& c = candidates[i];
    const typename Contest::CandidateParts parts = view.partsOf(c);
    Values& x = v[i];
    x.remaining = parts.remainingFrames;
    x.moon = Contest::PickView::MOON_COUNTED ? parts.moonRequired : filterscore::moonRequirement(parts.moonRequired);
    moonSum += x.moon;
    x.preference = parts.preferenceStrength;
    x.dithers = parts.dithers;
    dithering += parts.dithers ? 1 : 0;
    if (reserving) {
      x.ahead = view.framesAheadOf(c);
      if (x.ahead > 0.0) anyAhead = true;
    }
    x.work = view.workFractionOf(c, filterscore::urgentFrames(x.remaining, reserving, reserving ? x.ahead : 0.0));
    workSum += x.work;
  }
  const double totalWork = filterscore::normaliser(workSum);
  const double totalMoon = filterscore::normaliser(moonSum);
  // The rotation penalty is 0 before the dithers count.
  const bool mixed = !afOnChange && dithering > 0 && dithering < n;
  const OptimizationCriteria& criteria = contest.criteria();
  const double workWeight = criteria.filterWorkRemainingWeight;
  const double moonWeight = criteria.filterMoonRestrictivenessWeight;
  const double rotationWeight = criteria.filterRotationWeight;
  const RotationDebtTerm& rotation = *defaults_.rotation;
  // The view answers for lock places only (answersAll), whose debts the term holds.
  constexpr bool held = Contest::PickView::HOLDS_PLACES;
  // The terms' scores in their order (scoreFrom): the highest wins, the earliest on ties.
  const auto scoreAt = [&](std::size_t i) {
    const FilterCandidate& c = candidates[i];
    const Values& x = v[i];
    double score = 0.0;
    score += filterscore::share(x.work, totalWork, workWeight);
    const double reward = filterscore::moonReward(x.moon, anyAhead, anyAhead ? x.ahead : 0.0, x.remaining);
    score += filterscore::share(reward, totalMoon, moonWeight);
    score += PreferenceTerm::shareOf(x.preference);
    const double penalty =
        afOnChange ? 0.0 : rotation.penaltyOf(c, mixed, x.dithers, [&] { return view.ditherShareOf(c); }, held);
    score += -(penalty * rotationWeight);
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
