/*
 * Ranks candidates by sort keys, both to order a bin's attempts and to decide whether a running
 * lock should give way. Trying a lock sorts the whole list, while reconsidering needs only the
 * first entry in the same order. Both paths refill the shared keys_ buffer, so its contents last
 * only until the next call.
 */
#include "optimizer/plan/PriorityGreedy.h"

#include "base/Doubles.h"
#include "optimizer/plan/StableOrder.h"

namespace vesperline::optimizer {

PriorityGreedyPolicy::PriorityGreedyPolicy(LockRunner& runner, const PlanGenerationContext& ctx)
    : RankingPolicy(runner, ctx),
      panel_(runner),
      handoffHours_(runner.context().criteria().mosaicPanelHandoffHours) {
  keys_.reserve(static_cast<std::size_t>(c_.sessionTargetCount()));
}

void PriorityGreedyPolicy::keysInto(std::span<const std::int32_t> candidates) {
  keys_.clear();
  for (std::int32_t t : candidates) keys_.push_back(Key{priorityRankOf(t), panel_.keyOf(t), sessionPositionOf(t), t});
}

// Rank decides before completion: rank 0 at 0.8 goes ahead of rank 1 at 0.1, while at equal rank
// 0.2 goes ahead of 0.8.
bool PriorityGreedyPolicy::before(const Key& a, const Key& b) {
  if (a.rank != b.rank) return a.rank < b.rank;
  const int byCompletion = compareTotal(a.completion, b.completion);
  if (byCompletion != 0) return byCompletion < 0;
  return a.position < b.position;
}

void PriorityGreedyPolicy::orderInto(std::span<const std::int32_t> candidates, std::vector<std::int32_t>& out) {
  keysInto(candidates);
  sortKeepingTies(keys_, before);
  out.clear();
  for (const Key& k : keys_) out.push_back(k.target);
}

void PriorityGreedyPolicy::rankCandidates(std::int32_t, const BinInfo&, std::span<const std::int32_t> candidates,
                                          std::vector<std::int32_t>& out) {
  orderInto(candidates, out);
}

std::int32_t PriorityGreedyPolicy::reconsider(std::int32_t binIdx, const BinInfo&) {
  forgetOrder();
  const std::int32_t current = runner_.lockedTarget();
  // With a minimum imaging time of 600 s the turn is 900 s: at 899 s the lock stays, at 900 s it
  // is weighed against the pool.
  if (current != NO_TARGET && runner_.lockElapsedSec() < turnSecFor(c_, current)) return current;
  const std::span<const std::int32_t> pool = reconsiderPool(binIdx, current);
  // This must precede firstInOrder, whose result is read as a key and needs at least one entry.
  if (pool.empty()) return NO_TARGET;
  keysInto(pool);
  const std::int32_t best = firstInOrder(keys_, before).target;
  const auto isPanel = [this](std::int32_t t) { return c_.isMosaicPanel(t); };
  const auto groupOf = [this](std::int32_t t) { return c_.mosaicGroups().groupIndexOf(t); };
  if (keepsIncumbentPanel(runner_, current, best, pool, isPanel, groupOf, handoffHours_)) return current;
  return best;
}

PriorityGreedyStrategy::PriorityGreedyStrategy() : SimulatedPlanStrategy("greedy-priority", "Greedy", &policyFactory) {}

const PriorityGreedyStrategy& PriorityGreedyStrategy::instance() {
  static const PriorityGreedyStrategy strategy;
  return strategy;
}

PolicyDriver::PolicyFactory PriorityGreedyStrategy::policyFactory(const PlanGenerationContext& ctx) {
  // The context is captured by reference, so it must outlive the factory and each call to it.
  return [&ctx](LockRunner& runner) { return std::make_unique<PriorityGreedyPolicy>(runner, ctx); };
}

Schedule PriorityGreedyStrategy::simulate(const PlanGenerationContext& ctx) {
  return simulatePlan(ctx, policyFactory(ctx));
}

}  // namespace vesperline::optimizer
