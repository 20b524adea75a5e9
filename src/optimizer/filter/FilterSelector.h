#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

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
  FilterCandidate pick(const FilterPick& pick, const FilterContest& contest) override;
  void onScoredWin(std::int32_t winnerIdx) override;
  // The sum of the terms' contributions, in term order.
  double scoreOf(const FilterCandidate& candidate, const FilterContest& contest) const;

 private:
  std::vector<std::unique_ptr<FilterScoringTerm>> terms_;
};

}  // namespace vesperline::optimizer
