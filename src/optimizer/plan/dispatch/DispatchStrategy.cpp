/*
 * Picks targets by their weighted rule totals, both when a bin is first filled and when a lock is
 * reconsidered. scoreInto opens a contest and fills keys_; rankInto then sorts the keys, while
 * reconsider only looks for the best one. Both compare with the same function, so they agree on
 * the winner. keys_ is overwritten by each scoring, so results are copied out before the next.
 */
#include "optimizer/plan/dispatch/DispatchStrategy.h"


#include "base/Doubles.h"
#include "model/ImagingSession.h"
#include "optimizer/plan/StableOrder.h"
#include "optimizer/plan/dispatch/DispatchRule.h"

namespace vesperline::optimizer {

DispatchPolicy::DispatchPolicy(LockRunner& runner, const PlanGenerationContext& plan,
                               std::unique_ptr<DispatchContext> ctx)
    : RankingPolicy(runner, plan), ctx_(std::move(ctx)) {
  keys_.reserve(static_cast<std::size_t>(c_.sessionTargetCount()));
}

bool DispatchPolicy::before(const Key& a, const Key& b) {
  const int byScore = compareTotal(b.score, a.score);  // descending
  if (byScore != 0) return byScore < 0;
  if (a.rank != b.rank) return a.rank < b.rank;
  const int byCompletion = compareTotal(a.completion, b.completion);
  if (byCompletion != 0) return byCompletion < 0;
  return a.original < b.original;
}

void DispatchPolicy::scoreInto(std::int32_t binIdx, const BinInfo& bin, std::span<const std::int32_t> candidates) {
  // Must come before any scoring, or the totals would use memos of the previous contest.
  ctx_->beginContest(binIdx, bin);
  keys_.clear();
  for (std::int32_t t : candidates) {
    const double score = DispatchRuleRegistry::totalScore(t, *ctx_);
    // The completion is memoised, so if the percent-complete rule has already asked for it,
    // reading it here costs nothing more.
    keys_.push_back(Key{score, priorityRankOf(t), ctx_->completionOf(t), sessionPositionOf(t), t});
  }
}

void DispatchPolicy::rankInto(std::int32_t binIdx, const BinInfo& bin, std::span<const std::int32_t> candidates,
                              std::vector<std::int32_t>& out) {
  scoreInto(binIdx, bin, candidates);
  sortKeepingTies(keys_, before);
  out.clear();
  for (const Key& k : keys_) out.push_back(k.target);
}

// With a turn of 1800 s, a lock held for 1200 s is kept. At 1800 s it is kept if 900 s remain
// feasible, but ranked against the pool if 0 s or a full 1800 s remain.
std::int32_t DispatchPolicy::reconsider(std::int32_t binIdx, const BinInfo& bin) {
  // Done before the early returns, so that whatever is decided here, the next candidateAt ranks
  // afresh.
  forgetOrder();
  const std::int32_t current = runner_.lockedTarget();
  if (current != NO_TARGET) {
    const std::int64_t turn = ctx_->turnSecFor(current);
    if (turn > runner_.lockElapsedSec()) return current;
    // Less than a turn of feasible time left: keep the lock to the end of the run.
    const std::int64_t ahead = runner_.feasibleAheadSecNow(current);
    if (ahead >= 1 && turn > ahead) return current;
  }
  const std::span<const std::int32_t> pool = reconsiderPool(binIdx, current);
  // firstInOrder needs at least one key.
  if (pool.empty()) return NO_TARGET;
  scoreInto(binIdx, bin, pool);
  return firstInOrder(keys_, before).target;
}

DispatchStrategy::DispatchStrategy() : SimulatedPlanStrategy("dispatch", "Dispatch", &policyFactory) {}

const DispatchStrategy& DispatchStrategy::instance() {
  static const DispatchStrategy strategy;
  return strategy;
}

// The factory and the policies it makes hold references to the plan context, which must outlive
// them. A new DispatchContext per runner keeps one simulation's memos out of another's.
PolicyDriver::PolicyFactory DispatchStrategy::policyFactory(const PlanGenerationContext& ctx) {
  return [&ctx](LockRunner& runner) -> std::unique_ptr<SchedulingPolicy> {
    const auto& scoring = ctx.session().dispatchScoring();
    const DispatchScoringConfig& config = scoring ? *scoring : DispatchScoringConfig::defaults();
    return std::make_unique<DispatchPolicy>(runner, ctx, std::make_unique<DispatchContext>(runner, ctx, config));
  };
}

Schedule DispatchStrategy::simulate(const PlanGenerationContext& ctx) { return simulatePlan(ctx, policyFactory(ctx)); }

}  // namespace vesperline::optimizer
