#include "optimizer/filter/FilterScoringTerm.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "optimizer/fit/FilterPreferenceScoring.h"

namespace vesperline::optimizer {

namespace {

// A normaliser is at least 1e-9; a NaN sum stays NaN.
double normaliser(double sum) { return sum < 1e-9 ? 1e-9 : sum; }

}  // namespace

std::int64_t contestRunSec(std::span<const FilterCandidate> candidates, const FilterContest& contest) {
  if (candidates.empty()) throw std::out_of_range("no candidates to take a run length from");
  std::int32_t longest = std::numeric_limits<std::int32_t>::min();
  for (const FilterCandidate& c : candidates) longest = std::max(longest, contest.planOf(c.block).exposureSeconds);
  const std::int32_t run = std::max(1, contest.criteria().minExposuresBeforeFilterChange);
  return static_cast<std::int64_t>(longest) * run;
}

double FilterContest::workFractionOf(std::int32_t block, double frames) const {
  return filterWorkFraction(planOf(block), frames);
}

double filterWorkFraction(const FilterPlan& plan, double frames) {
  const double desiredFrames =
      static_cast<double>(plan.desiredIntegrationSeconds) / static_cast<double>(plan.exposureSeconds);
  if (desiredFrames <= 0.0) return 0.0;
  double share = 1.0 - plan.completionFraction();
  if (!(share > 0.0)) share = 1.0;
  return frames / desiredFrames * share;
}

// --- work-remaining

const std::string& WorkRemainingTerm::id() const {
  static const std::string id = "work-remaining";
  return id;
}

void WorkRemainingTerm::prepare(const FilterPick& pick, const FilterContest& contest) {
  target_ = pick.target;
  reserving_ = contest.hasMoonWindows();
  if (reserving_) runSec_ = contestRunSec(pick.candidates, contest);
  double sum = 0.0;
  for (const FilterCandidate& c : pick.candidates) sum += workOf(c.block, contest);
  totalWork_ = normaliser(sum);
}

double WorkRemainingTerm::workOf(std::int32_t block, const FilterContest& contest) const {
  double frames = contest.remainingFrames(target_, block);
  if (reserving_) {
    const double ahead = contest.moonWindowFramesAhead(target_, block, runSec_);
    if (ahead > 0.0) frames = std::max(frames - ahead, 0.0);
  }
  return contest.workFractionOf(block, frames);
}

double WorkRemainingTerm::contribution(const FilterCandidate& candidate, const FilterContest& contest) const {
  return workOf(candidate.block, contest) / totalWork_ * contest.criteria().filterWorkRemainingWeight;
}

// --- moon-restrictiveness

const std::string& MoonRestrictivenessTerm::id() const {
  static const std::string id = "moon-restrictiveness";
  return id;
}

void MoonRestrictivenessTerm::prepare(const FilterPick& pick, const FilterContest& contest) {
  binIdx_ = pick.binIdx;
  moonAgeDays_ = pick.bin->moonAgeDays;
  moonAltDeg_ = pick.bin->moonAltDeg;
  anyReserved_ = false;
  if (contest.hasMoonWindows()) {
    target_ = pick.target;
    runSec_ = contestRunSec(pick.candidates, contest);
    for (const FilterCandidate& c : pick.candidates) {
      if (contest.moonWindowFramesAhead(target_, c.block, runSec_) > 0.0) {
        anyReserved_ = true;
        break;
      }
    }
  }
  double sum = 0.0;
  for (const FilterCandidate& c : pick.candidates) sum += moonOf(c.block, contest);
  totalMoon_ = normaliser(sum);
}

double MoonRestrictivenessTerm::moonOf(std::int32_t block, const FilterContest& contest) const {
  const double required = contest.moonRequiredAt(binIdx_, block);
  return required == std::numeric_limits<double>::infinity() ? 180.0 : required;
}

double MoonRestrictivenessTerm::rewardOf(std::int32_t block, const FilterContest& contest) const {
  if (!anyReserved_) return moonOf(block, contest);
  const double ahead = contest.moonWindowFramesAhead(target_, block, runSec_);
  if (ahead <= 0.0) return moonOf(block, contest);
  const double frames = contest.remainingFrames(target_, block);
  return std::max(frames - ahead, 0.0) / frames * moonOf(block, contest);
}

double MoonRestrictivenessTerm::contribution(const FilterCandidate& candidate, const FilterContest& contest) const {
  return rewardOf(candidate.block, contest) / totalMoon_ * contest.criteria().filterMoonRestrictivenessWeight;
}

// --- preference

const std::string& PreferenceTerm::id() const {
  static const std::string id = "preference";
  return id;
}

void PreferenceTerm::prepare(const FilterPick& pick, const FilterContest&) { binIdx_ = pick.binIdx; }

double PreferenceTerm::contribution(const FilterCandidate& candidate, const FilterContest& contest) const {
  return std::min(contest.preferenceStrengthAt(binIdx_, candidate.block) / PREFERENCE_FULL_STRENGTH, 1.0);
}

// --- rotation-debt

const std::string& RotationDebtTerm::id() const {
  static const std::string id = "rotation-debt";
  return id;
}

void RotationDebtTerm::onLockStart(std::int32_t filterCount) {
  rotationDebt_.assign(static_cast<std::size_t>(std::max(0, filterCount)), 0.0);
}

void RotationDebtTerm::onScoredWin(std::int32_t winnerIdx) {
  for (std::size_t i = 0; i < rotationDebt_.size(); ++i) {
    if (static_cast<std::int32_t>(i) == winnerIdx) {
      rotationDebt_[i] += 1.0;
    } else {
      rotationDebt_[i] *= 0.5;
    }
  }
}

void RotationDebtTerm::prepare(const FilterPick& pick, const FilterContest& contest) {
  mixedDitherContest_ = false;
  if (contest.autofocusOnFilterChange()) return;
  bool anyDither = false;
  bool anyPlain = false;
  for (const FilterCandidate& c : pick.candidates) {
    (contest.wouldDither(c.block) ? anyDither : anyPlain) = true;
  }
  mixedDitherContest_ = anyDither && anyPlain;
}

double RotationDebtTerm::penaltyOf(const FilterCandidate& candidate, const FilterContest& contest) const {
  if (contest.autofocusOnFilterChange()) return 0.0;
  const bool dithers = contest.wouldDither(candidate.block);
  if (mixedDitherContest_ && !dithers) return 0.0;
  const double d = rotationDebt_.at(static_cast<std::size_t>(candidate.index));
  double penalty = d <= 0.0 ? 0.0 : 1.0 - std::pow(0.5, d);
  if (mixedDitherContest_) {
    const double ditherSec = contest.criteria().ditherMinutes * 60.0;
    penalty += ditherSec / (ditherSec + static_cast<double>(contest.planOf(candidate.block).exposureSeconds));
  }
  return penalty;
}

double RotationDebtTerm::contribution(const FilterCandidate& candidate, const FilterContest& contest) const {
  return -(penaltyOf(candidate, contest) * contest.criteria().filterRotationWeight);
}

// --- switch-cost

const std::string& SwitchCostTerm::id() const {
  static const std::string id = "switch-cost";
  return id;
}

double SwitchCostTerm::costOf(std::int32_t block, const FilterContest& contest) const {
  if (!contest.autofocusOnFilterChange()) return 0.0;
  const std::int32_t last = contest.lastExposedFilter();
  if (last < 0 || contest.filterIdOf(block) == last) return 0.0;
  const std::int64_t a = contest.autofocusSec();
  const std::int64_t run = std::max(1, contest.criteria().minExposuresBeforeFilterChange);
  const std::int64_t denominator = a + run * static_cast<std::int64_t>(contest.planOf(block).exposureSeconds);
  return static_cast<double>(a) / static_cast<double>(denominator);
}

double SwitchCostTerm::contribution(const FilterCandidate& candidate, const FilterContest& contest) const {
  return -costOf(candidate.block, contest);
}

}  // namespace vesperline::optimizer
