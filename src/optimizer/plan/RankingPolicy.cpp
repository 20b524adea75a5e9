/*
 * Serves a bin's candidates one at a time from an order worked out once per bin visit, and narrows
 * the candidates a reconsideration may pick from. The constructor copies priority ranks and
 * session places into tables, so a derived policy compares targets by array lookup.
 */
#include "optimizer/plan/RankingPolicy.h"

#include <limits>

namespace vesperline::optimizer {

RankingPolicy::RankingPolicy(LockRunner& runner, const PlanGenerationContext& ctx)
    : runner_(runner), c_(runner.context()) {
  const auto count = static_cast<std::size_t>(c_.targetCount());
  rank_.resize(count);
  position_.assign(count, std::numeric_limits<std::int32_t>::max());
  for (std::int32_t t = 0; t < c_.targetCount(); ++t) rank_[static_cast<std::size_t>(t)] = ctx.priority().rankOf(*c_.target(t));
  // Later listings overwrite earlier ones: an object listed at places 0 and 3 ends with 3.
  for (std::int32_t t = 0; t < c_.sessionTargetCount(); ++t) position_[static_cast<std::size_t>(c_.sameObject(t))] = t;
  const auto n = static_cast<std::size_t>(c_.sessionTargetCount());
  order_.reserve(n);
  pool_.reserve(n);
}

std::int32_t RankingPolicy::candidateAt(std::int32_t index, std::int32_t binIdx, const BinInfo& bin,
                                        std::span<const std::int32_t> candidates) {
  // The -1 left by forgetOrder matches no real bin, so it forces a new ranking even at a later
  // attempt.
  if (index == 0 || orderBin_ != binIdx || order_.size() != candidates.size()) {
    rankCandidates(binIdx, bin, candidates, order_);
    orderBin_ = binIdx;
  }
  if (index < 0 || static_cast<std::size_t>(index) >= order_.size()) return NO_TARGET;
  return order_[static_cast<std::size_t>(index)];
}

std::span<const std::int32_t> RankingPolicy::reconsiderPool(std::int32_t binIdx, std::int32_t current) {
  const std::span<const std::int32_t> candidates = runner_.candidatesAt(binIdx);
  pool_.clear();
  for (std::int32_t t : candidates) {
    if (c_.isSameObject(t, current) || runner_.hasEnoughOpportunity(t)) pool_.push_back(t);
  }
  // Falling back to the full list keeps the pool empty only when the bin has no candidates.
  if (pool_.empty()) pool_.assign(candidates.begin(), candidates.end());
  return pool_;
}

}  // namespace vesperline::optimizer
