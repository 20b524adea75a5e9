#include "optimizer/plan/PriorityGreedy.h"

#include <algorithm>
#include <numeric>

#include "model/ImagingSession.h"
#include "optimizer/TotalOrder.h"
#include "optimizer/plan/StableOrder.h"
#include "optimizer/manual/ManualPlanDecompiler.h"

namespace vesperline::optimizer {

namespace {

std::vector<std::int32_t> sessionPositions(const RunContext& c) {
  std::vector<std::int32_t> all(static_cast<std::size_t>(c.sessionTargetCount()));
  std::iota(all.begin(), all.end(), 0);
  return all;
}

}  // namespace

PriorityGreedyPolicy::PriorityGreedyPolicy(LockRunner& runner, const PlanGenerationContext& ctx)
    : runner_(runner),
      c_(runner.context()),
      panel_(runner, sessionPositions(runner.context())),
      handoffHours_(runner.context().criteria().mosaicPanelHandoffHours) {
  rank_.resize(static_cast<std::size_t>(c_.targetCount()));
  for (std::int32_t t = 0; t < c_.targetCount(); ++t) rank_[static_cast<std::size_t>(t)] = ctx.priority().rankOf(*c_.target(t));
  const auto n = static_cast<std::size_t>(c_.sessionTargetCount());
  keys_.reserve(n);
  order_.reserve(n);
  pool_.reserve(n);
}

PriorityGreedyPolicy::Key PriorityGreedyPolicy::keyOf(std::int32_t target) const {
  return Key{rank_[static_cast<std::size_t>(target)], panel_.keyOf(target), panel_.positionOf(target), target};
}

bool PriorityGreedyPolicy::before(const Key& a, const Key& b) {
  if (a.rank != b.rank) return a.rank < b.rank;
  const int byCompletion = compareTotal(a.completion, b.completion);
  if (byCompletion != 0) return byCompletion < 0;
  return a.position < b.position;
}

void PriorityGreedyPolicy::orderInto(std::span<const std::int32_t> candidates, std::vector<std::int32_t>& out) {
  keys_.clear();
  for (std::int32_t t : candidates) keys_.push_back(keyOf(t));
  sortKeepingTies(keys_, before);
  out.clear();
  for (const Key& k : keys_) out.push_back(k.target);
}

std::int32_t PriorityGreedyPolicy::candidateAt(std::int32_t index, std::int32_t binIdx, const BinInfo&,
                                               std::span<const std::int32_t> candidates) {
  // The driver asks 0, 1, 2, ... with one list, and a refused lock leaves the runner as it
  // was: the order made for attempt 0 serves the later attempts of the bin.
  if (index == 0 || orderBin_ != binIdx || order_.size() != candidates.size()) {
    orderInto(candidates, order_);
    orderBin_ = binIdx;
  }
  if (index < 0 || static_cast<std::size_t>(index) >= order_.size()) return kNoTarget;
  return order_[static_cast<std::size_t>(index)];
}

std::int32_t PriorityGreedyPolicy::reconsider(std::int32_t binIdx, const BinInfo&) {
  orderBin_ = -1;
  const std::int32_t current = runner_.lockedTarget();
  if (current != kNoTarget && runner_.lockElapsedSec() < turnSecFor(c_, current)) return current;
  const std::span<const std::int32_t> candidates = runner_.candidatesAt(binIdx);
  pool_.clear();
  for (std::int32_t t : candidates) {
    if (c_.isSameObject(t, current) || runner_.hasEnoughOpportunity(t)) pool_.push_back(t);
  }
  if (pool_.empty()) pool_.assign(candidates.begin(), candidates.end());
  if (pool_.empty()) return kNoTarget;
  Key best = keyOf(pool_[0]);
  for (std::size_t i = 1; i < pool_.size(); ++i) {
    const Key k = keyOf(pool_[i]);
    if (before(k, best)) best = k;
  }
  const auto isPanel = [this](std::int32_t t) { return c_.isMosaicPanel(t); };
  const auto groupOf = [this](std::int32_t t) { return c_.mosaicGroups().groupIndexOf(t); };
  if (keepsIncumbentPanel(runner_, current, best.target, pool_, isPanel, groupOf, handoffHours_)) return current;
  return best.target;
}

const PriorityGreedyStrategy& PriorityGreedyStrategy::instance() {
  static const PriorityGreedyStrategy strategy;
  return strategy;
}

const std::string& PriorityGreedyStrategy::id() const {
  static const std::string id = "greedy-priority";
  return id;
}

const std::string& PriorityGreedyStrategy::label() const {
  static const std::string label = "Greedy";
  return label;
}

PolicyDriver::PolicyFactory PriorityGreedyStrategy::policyFactory(const PlanGenerationContext& ctx) {
  return [&ctx](LockRunner& runner) { return std::make_unique<PriorityGreedyPolicy>(runner, ctx); };
}

Schedule PriorityGreedyStrategy::simulate(const PlanGenerationContext& ctx) {
  return simulatePlan(ctx, policyFactory(ctx));
}

ManualPlan PriorityGreedyStrategy::generate(const PlanGenerationContext& ctx) const {
  return ManualPlanDecompiler::decompile(simulate(ctx), ctx.session().twilightRanges(), ctx.session().targets());
}

}  // namespace vesperline::optimizer
