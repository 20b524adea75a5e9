#include "optimizer/filter/FilterSelector.h"

#include "base/Doubles.h"

namespace vesperline::optimizer {

ScoredFilterSelector::ScoredFilterSelector() : terms_(defaultTerms()) {}

ScoredFilterSelector::ScoredFilterSelector(std::vector<std::unique_ptr<FilterScoringTerm>> terms)
    : terms_(std::move(terms)) {}

std::vector<std::unique_ptr<FilterScoringTerm>> ScoredFilterSelector::defaultTerms() {
  std::vector<std::unique_ptr<FilterScoringTerm>> terms;
  terms.push_back(std::make_unique<WorkRemainingTerm>());
  terms.push_back(std::make_unique<MoonRestrictivenessTerm>());
  terms.push_back(std::make_unique<PreferenceTerm>());
  terms.push_back(std::make_unique<RotationDebtTerm>());
  terms.push_back(std::make_unique<SwitchCostTerm>());
  return terms;
}

std::vector<std::string> ScoredFilterSelector::termIds() const {
  std::vector<std::string> ids;
  for (const auto& t : terms_) ids.push_back(t->id());
  return ids;
}

void ScoredFilterSelector::onLockStart(std::span<const std::int32_t> lockPlans) {
  for (const auto& t : terms_) t->onLockStart(static_cast<std::int32_t>(lockPlans.size()));
}

double ScoredFilterSelector::scoreOf(const FilterCandidate& candidate, const FilterContest& contest) const {
  double score = 0.0;
  for (const auto& t : terms_) score += t->contribution(candidate, contest);
  return score;
}

FilterCandidate ScoredFilterSelector::pick(const FilterPick& pick, const FilterContest& contest) {
  for (const auto& t : terms_) t->prepare(pick, contest);
  FilterCandidate best = pick.candidates.front();
  if (pick.candidates.size() == 1) return best;
  double bestScore = scoreOf(best, contest);
  for (std::size_t i = 1; i < pick.candidates.size(); ++i) {
    const double s = scoreOf(pick.candidates[i], contest);
    if (compareTotal(s, bestScore) > 0) {
      best = pick.candidates[i];
      bestScore = s;
    }
  }
  return best;
}

void ScoredFilterSelector::onScoredWin(std::int32_t winnerIdx) {
  for (const auto& t : terms_) t->onScoredWin(winnerIdx);
}

}  // namespace vesperline::optimizer
