#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "optimizer/filter/FilterContest.h"
#include "optimizer/fit/FilterPreferenceScoring.h"

namespace vesperline::optimizer {

// One term of the filter score. `prepare` runs once per pick, before any `contribution`
// of that pick; `onLockStart` and `onScoredWin` follow the lock.
//
// The default terms below also offer their work as templates over the contest type
// (`prepareFor`, `share`): the lock runner, a final class, calls them through the
// ScoredFilterSelector without a virtual call per term and per candidate. The virtual
// members run the very same code with a FilterContest.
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

// The length of one committed run on a filter whose longest exposure is `longest`
// seconds: longest x max(1, minExposuresBeforeFilterChange), in 64 bits.
inline std::int64_t committedRunSec(std::int32_t longest, const OptimizationCriteria& criteria) {
  const std::int32_t run = std::max(1, criteria.minExposuresBeforeFilterChange);
  return static_cast<std::int64_t>(longest) * run;
}

// The length of one committed run on a filter: the longest exposure among the candidates
// x max(1, minExposuresBeforeFilterChange), in 64 bits. std::out_of_range for none.
template <class Contest>
std::int64_t contestRunSec(std::span<const FilterCandidate> candidates, const Contest& contest) {
  if (candidates.empty()) throw std::out_of_range("no candidates to take a run length from");
  std::int32_t longest = std::numeric_limits<std::int32_t>::min();
  for (const FilterCandidate& c : candidates) longest = std::max(longest, contest.exposureAt(c));
  return committedRunSec(longest, contest.criteria());
}

// The share of the plan's work that `frames` stand for: frames / (desired frames) x
// (1 - completion, or 1 when that is not above 0); 0 for no desired frames.
double filterWorkFraction(const FilterPlan& plan, double frames);

// 0.5^d: from a table when d is a whole number below 64 (0.5^n is exact there, so the
// table holds what pow returns), else pow.
double halfPower(double d);

// The default terms' arithmetic for one candidate, shared by the terms and by the
// selector's pick that works them out together (ScoredFilterSelector::pickFrom).
namespace filterscore {
// A sum of candidates' values as a normaliser: at least 1e-9, NaN for a NaN sum.
inline double normaliser(double sum) { return sum < 1e-9 ? 1e-9 : sum; }
// A candidate's share of a term: its value over the pick's normaliser, weighted.
inline double share(double value, double normaliser, double weight) { return value / normaliser * weight; }
// The frames still wanted that are urgent now: those a later Moon window can take
// (`ahead`, read only while Moon windows reserve frames) are not.
inline double urgentFrames(double remaining, bool reserving, double ahead) {
  if (reserving && ahead > 0.0) return std::max(remaining - ahead, 0.0);
  return remaining;
}
// A required Moon separation as the Moon term counts it: +infinity counts as 180.
inline double moonRequirement(double required) {
  return required == std::numeric_limits<double>::infinity() ? 180.0 : required;
}
// The Moon reward, scaled down by the frames a later window can take when some
// candidate of the pick has frames ahead (a NaN share of frames ahead scales it too).
inline double moonReward(double reward, bool anyAhead, double ahead, double remaining) {
  if (anyAhead && !(ahead <= 0.0)) return std::max(remaining - ahead, 0.0) / remaining * reward;
  return reward;
}
}  // namespace filterscore

// halfPower, remembered by the bits of d: a lock's rotation debts are sums of halvings
// and take few distinct values, which recur from lock to lock and simulation to
// simulation. Tens of thousands of them are alive in a solve, the more the more nights it
// plans: the memo holds two per place, the one found last in front, so that a value asked
// for again after others is still there.
class HalfPowerMemo {
 public:
  // How many values it holds.
  static constexpr std::size_t CAPACITY = std::size_t{2} << 12;

  double operator()(double d) {
    const auto bits = std::bit_cast<std::uint64_t>(d);
    Entry* pair = &entries_[((bits * 0x9e3779b97f4a7c15ULL) >> (64 - PLACE_BITS)) * 2];
    if (pair[0].bits == bits) return pair[0].value;
    if (pair[1].bits == bits) {
      std::swap(pair[0], pair[1]);
      return pair[0].value;
    }
    return miss(pair, bits, d);
  }

 private:
  static constexpr int PLACE_BITS = std::countr_zero(CAPACITY) - 1;
  // Empty entries hold a NaN, whose power is that NaN: right even when asked for it.
  struct Entry {
    std::uint64_t bits = std::bit_cast<std::uint64_t>(std::numeric_limits<double>::quiet_NaN());
    double value = std::numeric_limits<double>::quiet_NaN();
  };
  // The power, worked out and kept in front of the place's pair; out of line, so that
  // the lookups stay small where they are inlined.
  [[gnu::noinline]] static double miss(Entry* pair, std::uint64_t bits, double d) {
    pair[1] = pair[0];
    pair[0] = Entry{bits, halfPower(d)};
    return pair[0].value;
  }
  std::array<Entry, CAPACITY> entries_{};
};

// A value per candidate of the current pick, by the candidate's lock-plan index, that a
// term works out in `prepare` and reads again in `contribution`. Grows to the largest
// index seen, then allocates no more.
class PerCandidate {
 public:
  void fit(std::span<const FilterCandidate> candidates) {
    if (candidates.empty()) return;
    // Candidates come in lock-plan order, so the last has the largest index (a list out
    // of that order makes set and at throw, never touch memory past the end).
    const std::int32_t top = candidates.back().index;
    if (static_cast<std::size_t>(top + 1) > values_.size()) values_.resize(static_cast<std::size_t>(top + 1));
  }
  void set(const FilterCandidate& c, double v) { values_.at(static_cast<std::size_t>(c.index)) = v; }
  // Takes value(c) for every candidate and returns their sum in candidate order as a
  // normaliser: at least 1e-9, NaN for a NaN sum.
  template <class Value>
  double fillNormaliser(std::span<const FilterCandidate> candidates, Value value) {
    fit(candidates);
    double sum = 0.0;
    for (const FilterCandidate& c : candidates) {
      const double v = value(c);
      set(c, v);
      sum += v;
    }
    return filterscore::normaliser(sum);
  }
  double at(const FilterCandidate& c) const { return values_.at(static_cast<std::size_t>(c.index)); }
  // 0 for every candidate.
  void zero(std::span<const FilterCandidate> candidates) {
    fit(candidates);
    for (const FilterCandidate& c : candidates) set(c, 0.0);
  }

 private:
  std::vector<double> values_;
};

// The default terms a contest may leave out of its picks: a term whose weight is 0 and
// whose unweighted share is a number at every pick (never NaN or infinite) adds +0 or -0
// to a score, which leaves the score as it is. A contest that can tell which terms are so
// has the selector pick with them (ScoredFilterSelector::pickLeavingOut), which skips
// their preparation, each term's `leaveOut` giving every candidate an unweighted share of
// 0 instead.
struct IdleTerms {
  bool work = false;
  bool moon = false;
  bool rotation = false;

  bool any() const { return work || moon || rotation; }
};

// The Moon-window frames each candidate of a pick could leave to a later window (counted
// from the bin one committed run ahead), worked out once per pick: the work and Moon
// terms both read them. Without Moon windows nothing is looked up and every share is 0.
class MoonWindowAhead {
 public:
  // Inlined where it is called, as a pick's other preparations.
  template <class Contest>
  [[gnu::always_inline]] void prepareFor(const FilterPick& pick, const Contest& contest) {
    reserving_ = contest.hasMoonWindows();
    any_ = false;
    if (!reserving_) return;
    const std::int64_t runSec = contestRunSec(pick.candidates, contest);
    frames_.fit(pick.candidates);
    for (const FilterCandidate& c : pick.candidates) {
      const double ahead = contest.moonWindowFramesAheadAt(pick.target, c, runSec);
      frames_.set(c, ahead);
      if (ahead > 0.0) any_ = true;
    }
  }
  // No term reads the look-ahead of this pick: none is worked out, and no candidate has
  // frames ahead.
  template <class Contest>
  void leaveOut(const Contest& contest) {
    reserving_ = contest.hasMoonWindows();
    any_ = false;
  }
  bool reserving() const { return reserving_; }
  // Some candidate has frames ahead.
  bool any() const { return any_; }
  double at(const FilterCandidate& c) const { return frames_.at(c); }

 private:
  bool reserving_ = false;
  bool any_ = false;
  PerCandidate frames_;
};

// "work-remaining": the share of each filter's own work still open, normalised over the
// candidates; frames a later Moon window can absorb are not urgent now.
class WorkRemainingTerm final : public FilterScoringTerm {
 public:
  const std::string& id() const override;
  double contribution(const FilterCandidate& candidate, const FilterContest&) const override {
    return share(candidate);
  }
  void prepare(const FilterPick& pick, const FilterContest& contest) override {
    ownAhead_.prepareFor(pick, contest);
    prepareFor(pick, contest, ownAhead_);
  }
  // With the pick's Moon-window frames already worked out. Inlined where it is called, as
  // a pick's other preparations.
  template <class Contest>
  [[gnu::always_inline]] inline void prepareFor(const FilterPick& pick, const Contest& contest,
                                                const MoonWindowAhead& ahead);
  // The contribution of a candidate of the prepared pick.
  double share(const FilterCandidate& candidate) const {
    return filterscore::share(work_.at(candidate), totalWork_, weight_);
  }
  // The pick without its work worked out (see IdleTerms): no candidate has any.
  template <class Contest>
  void leaveOut(const FilterPick& pick, const Contest& contest) {
    weight_ = contest.criteria().filterWorkRemainingWeight;
    work_.zero(pick.candidates);
    totalWork_ = 1e-9;
  }

 private:
  MoonWindowAhead ownAhead_;  // the virtual path's own, kept for its buffer
  double totalWork_ = 1e-9;
  double weight_ = 0.0;
  PerCandidate work_;
};

// "moon-restrictiveness": filters needing a large Moon separation are favoured while the
// Moon allows them, less so when a later Moon window can take their frames.
class MoonRestrictivenessTerm final : public FilterScoringTerm {
 public:
  MoonRestrictivenessTerm() = default;
  // It may point into itself: not copied.
  MoonRestrictivenessTerm(const MoonRestrictivenessTerm&) = delete;
  MoonRestrictivenessTerm& operator=(const MoonRestrictivenessTerm&) = delete;
  const std::string& id() const override;
  double contribution(const FilterCandidate& candidate, const FilterContest& contest) const override {
    return share(candidate, contest);
  }
  void prepare(const FilterPick& pick, const FilterContest& contest) override {
    ownAhead_.prepareFor(pick, contest);
    prepareFor(pick, contest, ownAhead_);
  }
  // With the pick's Moon-window frames already worked out; `ahead` is read again by the
  // shares, so it must live until the pick is decided. Inlined where it is called, as a
  // pick's other preparations.
  template <class Contest>
  [[gnu::always_inline]] inline void prepareFor(const FilterPick& pick, const Contest& contest,
                                                const MoonWindowAhead& ahead);
  template <class Contest>
  double share(const FilterCandidate& candidate, const Contest& contest) const;
  // The pick without its rewards worked out (see IdleTerms): every candidate's is 0.
  template <class Contest>
  void leaveOut(const FilterPick& pick, const Contest& contest, const MoonWindowAhead& ahead) {
    binIdx_ = pick.binIdx;
    target_ = pick.target;
    weight_ = contest.criteria().filterMoonRestrictivenessWeight;
    ahead_ = &ahead;
    moon_.zero(pick.candidates);
    totalMoon_ = 1e-9;
  }
  // The plan's required separation in the pick's bin; +infinity counts as 180.
  template <class Contest>
  double moonOf(const FilterCandidate& candidate, const Contest& contest) const;

 private:
  std::int32_t target_ = -1;
  std::int32_t binIdx_ = 0;
  double totalMoon_ = 1e-9;
  double weight_ = 0.0;
  PerCandidate moon_;
  // The pick's look-ahead: the selector's shared one, or this term's own on the virtual
  // path (and before any pick, where it holds no frames).
  const MoonWindowAhead* ahead_ = &ownAhead_;
  MoonWindowAhead ownAhead_;
};

// "preference": min(strength / PREFERENCE_FULL_STRENGTH, 1) for the plan's filter under
// the bin's conditions; no weight.
class PreferenceTerm final : public FilterScoringTerm {
 public:
  const std::string& id() const override;
  double contribution(const FilterCandidate& candidate, const FilterContest& contest) const override {
    return share(candidate, contest);
  }
  void prepare(const FilterPick& pick, const FilterContest&) override { prepareFor(pick); }
  void prepareFor(const FilterPick& pick) { binIdx_ = pick.binIdx; }
  template <class Contest>
  double share(const FilterCandidate& candidate, const Contest& contest) const {
    return shareOf(contest.preferenceStrengthFor(binIdx_, candidate));
  }
  // The share of a preference strength.
  static double shareOf(double strength) { return std::min(strength / PREFERENCE_FULL_STRENGTH, 1.0); }

 private:
  std::int32_t binIdx_ = 0;
};

// "rotation-debt": a filter that keeps winning contested picks carries a growing
// penalty 1 - 0.5^debt; losers' debt halves at each win. Silent when filter changes cost
// an autofocus.
class RotationDebtTerm final : public FilterScoringTerm {
 public:
  const std::string& id() const override;
  double contribution(const FilterCandidate& candidate, const FilterContest& contest) const override {
    return share(candidate, contest);
  }
  void onLockStart(std::int32_t filterCount) override;
  void onScoredWin(std::int32_t winnerIdx) override;
  void prepare(const FilterPick& pick, const FilterContest& contest) override { prepareFor(pick, contest); }
  template <class Contest>
  [[gnu::always_inline]] inline void prepareFor(const FilterPick& pick, const Contest& contest);
  // The pick without its dithers worked out (see IdleTerms): as if no candidate dithered
  // first.
  void leaveOut(const FilterPick& pick) {
    mixedDitherContest_ = false;
    dithers_.zero(pick.candidates);
  }
  // The contribution of a candidate of the prepared pick.
  template <class Contest>
  double share(const FilterCandidate& candidate, const Contest& contest) const {
    return -(penaltyFor(candidate, dithers_.at(candidate) != 0.0, contest) * contest.criteria().filterRotationWeight);
  }
  double penaltyOf(const FilterCandidate& candidate, const FilterContest& contest) const {
    return penaltyFor(candidate, contest.wouldDither(candidate.block), contest);
  }
  const std::vector<double>& rotationDebt() const { return rotationDebt_; }
  // The penalty of a candidate that would (or would not) dither first, in a pick whose
  // candidates do both (`mixed`) or not.
  template <class Contest>
  [[gnu::always_inline]] inline double penaltyWith(const FilterCandidate& candidate, bool mixed, bool dithers,
                                                   const Contest& contest) const;
  // The same without an autofocus on filter changes, the dither's share of the
  // candidate's exposure asked of `ditherShare()` only when it counts.
  // `held` says the candidate's index is a plan of the lock (below onLockStart's count),
  // as every candidate of the lock runner's own list is; else its debt is read checked.
  template <class DitherShare>
  [[gnu::always_inline]] inline double penaltyOf(const FilterCandidate& candidate, bool mixed, bool dithers,
                                                 DitherShare ditherShare, bool held = false) const {
    if (mixed && !dithers) return 0.0;
    const auto i = static_cast<std::size_t>(candidate.index);
    const double d = held ? rotationDebt_[i] : rotationDebt_.at(i);
    double penalty = d <= 0.0 ? 0.0 : 1.0 - halfPowers_(d);
    if (mixed) penalty += ditherShare();
    return penalty;
  }

 private:
  // penaltyWith in the pick prepared last.
  template <class Contest>
  double penaltyFor(const FilterCandidate& candidate, bool dithers, const Contest& contest) const {
    return penaltyWith(candidate, mixedDitherContest_, dithers, contest);
  }

  std::vector<double> rotationDebt_;
  bool mixedDitherContest_ = false;
  mutable HalfPowerMemo halfPowers_;
  PerCandidate dithers_;  // 1.0 for a candidate whose exposure would first need a dither
};

// "switch-cost": with autofocus on every filter change, a change costs the autofocus's
// share of the committed run.
class SwitchCostTerm final : public FilterScoringTerm {
 public:
  const std::string& id() const override;
  double contribution(const FilterCandidate& candidate, const FilterContest& contest) const override {
    return share(candidate, contest);
  }
  void prepare(const FilterPick&, const FilterContest&) override {}
  template <class Contest>
  double share(const FilterCandidate& candidate, const Contest& contest) const {
    return -costOf(candidate.block, contest);
  }
  template <class Contest>
  double costOf(std::int32_t block, const Contest& contest) const;
};

// --- the terms' work, for any contest type

template <class Contest>
void WorkRemainingTerm::prepareFor(const FilterPick& pick, const Contest& contest, const MoonWindowAhead& ahead) {
  weight_ = contest.criteria().filterWorkRemainingWeight;
  // Frames a later Moon window can take are not urgent now.
  totalWork_ = work_.fillNormaliser(pick.candidates, [&](const FilterCandidate& c) {
    const double frames = contest.remainingFramesAt(pick.target, c);
    return contest.workFractionAt(c, filterscore::urgentFrames(frames, ahead.reserving(),
                                                                ahead.reserving() ? ahead.at(c) : 0.0));
  });
}

template <class Contest>
void MoonRestrictivenessTerm::prepareFor(const FilterPick& pick, const Contest& contest, const MoonWindowAhead& ahead) {
  binIdx_ = pick.binIdx;
  target_ = pick.target;
  weight_ = contest.criteria().filterMoonRestrictivenessWeight;
  ahead_ = &ahead;
  totalMoon_ = moon_.fillNormaliser(pick.candidates, [&](const FilterCandidate& c) { return moonOf(c, contest); });
}

template <class Contest>
double MoonRestrictivenessTerm::moonOf(const FilterCandidate& candidate, const Contest& contest) const {
  return filterscore::moonRequirement(contest.moonRequiredFor(binIdx_, candidate));
}

template <class Contest>
double MoonRestrictivenessTerm::share(const FilterCandidate& candidate, const Contest& contest) const {
  double reward = moon_.at(candidate);
  if (ahead_->any()) {
    reward = filterscore::moonReward(reward, true, ahead_->at(candidate), contest.remainingFramesAt(target_, candidate));
  }
  return filterscore::share(reward, totalMoon_, weight_);
}

template <class Contest>
void RotationDebtTerm::prepareFor(const FilterPick& pick, const Contest& contest) {
  mixedDitherContest_ = false;
  dithers_.fit(pick.candidates);
  if (contest.autofocusOnFilterChange()) return;  // the penalty is 0 before the dithers count
  bool anyDither = false;
  bool anyPlain = false;
  for (const FilterCandidate& c : pick.candidates) {
    const bool dithers = contest.wouldDitherAt(c);
    dithers_.set(c, dithers ? 1.0 : 0.0);
    (dithers ? anyDither : anyPlain) = true;
  }
  mixedDitherContest_ = anyDither && anyPlain;
}

template <class Contest>
double RotationDebtTerm::penaltyWith(const FilterCandidate& candidate, bool mixed, bool dithers,
                                     const Contest& contest) const {
  if (contest.autofocusOnFilterChange()) return 0.0;
  return penaltyOf(candidate, mixed, dithers, [&] { return contest.ditherShareAt(candidate); });
}

template <class Contest>
double SwitchCostTerm::costOf(std::int32_t block, const Contest& contest) const {
  if (!contest.autofocusOnFilterChange()) return 0.0;
  const std::int32_t last = contest.lastExposedFilter();
  if (last < 0 || contest.filterIdOf(block) == last) return 0.0;
  const std::int64_t a = contest.autofocusSec();
  const std::int64_t run = std::max(1, contest.criteria().minExposuresBeforeFilterChange);
  const std::int64_t denominator = a + run * static_cast<std::int64_t>(contest.planOf(block).exposureSeconds);
  return static_cast<double>(a) / static_cast<double>(denominator);
}

}  // namespace vesperline::optimizer
