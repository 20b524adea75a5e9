/*
 * Scores filter candidates by summing the contributions of a list of terms, and passes lock starts
 * and wins on to those terms. With the default list the class also keeps typed pointers into it,
 * which the templated pick path in the header uses in place of virtual calls. Contributions depend
 * on the terms having been prepared for the current pick.
 */
#include "optimizer/filter/FilterSelector.h"

namespace vesperline::optimizer {

ScoredFilterSelector::ScoredFilterSelector() : terms_(defaultTerms()), hasDefaults_(true) {
  // The casts are unchecked and go by position, so this order must match the push order in
  // defaultTerms. The pointers don't own; terms_ keeps their objects alive.
  defaults_ = DefaultTerms{static_cast<WorkRemainingTerm*>(terms_[0].get()),
                           static_cast<MoonRestrictivenessTerm*>(terms_[1].get()),
                           static_cast<PreferenceTerm*>(terms_[2].get()), static_cast<RotationDebtTerm*>(terms_[3].get()),
                           static_cast<SwitchCostTerm*>(terms_[4].get())};
}

// hasDefaults_ stays false and the typed pointers null, even if the list holds default term types,
// so all work goes through the virtual calls.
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
  // Floating-point sums depend on order, so scoreFrom adds its shares in this same order.
  for (const auto& t : terms_) score += t->contribution(candidate, contest);
  return score;
}

void ScoredFilterSelector::onScoredWin(std::int32_t winnerIdx) {
  // Of the default terms only the rotation debt follows the wins.
  if (hasDefaults_) {
    defaults_.rotation->onScoredWin(winnerIdx);
    return;
  }
  for (const auto& t : terms_) t->onScoredWin(winnerIdx);
}

}  // namespace vesperline::optimizer
