#include "optimizer/plan/dispatch/DispatchStrategy.h"

#include <algorithm>
#include <limits>

#include "model/ImagingSession.h"
#include "optimizer/TotalOrder.h"
#include "optimizer/plan/StableOrder.h"
#include "optimizer/manual/ManualPlanDecompiler.h"
#include "optimizer/plan/dispatch/DispatchRule.h"

namespace vesperline::optimizer {

namespace {
std::size_t u(std::int32_t i) { return static_cast<std::size_t>(i); }
}  // namespace

DispatchPolicy::DispatchPolicy(LockRunner& runner, const PlanGenerationContext& plan,
                               std::unique_ptr<DispatchContext> ctx)
    : runner_(runner), c_(runner.context()), ctx_(std::move(ctx)) {
  const auto count = u(c_.targetCount());
  rank_.resize(count);
  original_.assign(count, std::numeric_limits<std::int32_t>::max());
  for (std::int32_t t = 0; t < c_.targetCount(); ++t) rank_[u(t)] = plan.priority().rankOf(*c_.target(t));
  for (std::int32_t t = 0; t < c_.sessionTargetCount(); ++t) original_[u(c_.sameObject(t))] = t;
  const auto n = u(c_.sessionTargetCount());
  keys_.reserve(n);
  ranking_.reserve(n);
  pool_.reserve(n);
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
  ctx_->beginContest(binIdx, bin);
  keys_.clear();
  for (std::int32_t t : candidates) {
    const double score = DispatchRuleRegistry::totalScore(t, *ctx_);
    keys_.push_back(Key{score, rank_[u(t)], ctx_->completionOf(t), original_[u(c_.sameObject(t))], t});
  }
}

void DispatchPolicy::rankInto(std::int32_t binIdx, const BinInfo& bin, std::span<const std::int32_t> candidates,
                              std::vector<std::int32_t>& out) {
  scoreInto(binIdx, bin, candidates);
  sortKeepingTies(keys_, before);
  out.clear();
  for (const Key& k : keys_) out.push_back(k.target);
}

std::int32_t DispatchPolicy::candidateAt(std::int32_t index, std::int32_t binIdx, const BinInfo& bin,
                                         std::span<const std::int32_t> candidates) {
  // One ranking per bin visit: the driver asks 0, 1, 2, ... with one list, and a refused
  // lock leaves the runner as it was.
  if (index == 0 || rankingBin_ != binIdx || ranking_.size() != candidates.size()) {
    rankInto(binIdx, bin, candidates, ranking_);
    rankingBin_ = binIdx;
  }
  if (index < 0 || u(index) >= ranking_.size()) return kNoTarget;
  return ranking_[u(index)];
}

std::int32_t DispatchPolicy::reconsider(std::int32_t binIdx, const BinInfo& bin) {
  rankingBin_ = -1;
  const std::int32_t current = runner_.lockedTarget();
  if (current != kNoTarget) {
    const std::int64_t turn = ctx_->turnSecFor(current);
    if (turn > runner_.lockElapsedSec()) return current;
    // Less than a turn of feasible time left: keep the lock to the end of the run.
    const std::int64_t ahead = runner_.feasibleAheadSecNow(current);
    if (ahead >= 1 && turn > ahead) return current;
  }
  const std::span<const std::int32_t> candidates = runner_.candidatesAt(binIdx);
  pool_.clear();
  for (std::int32_t t : candidates) {
    if (c_.isSameObject(t, current) || runner_.hasEnoughOpportunity(t)) pool_.push_back(t);
  }
  if (pool_.empty()) pool_.assign(candidates.begin(), candidates.end());
  if (pool_.empty()) return kNoTarget;
  // The first of a stable ranking is the earliest best key.
  scoreInto(binIdx, bin, pool_);
  const Key* best = &keys_.front();
  for (const Key& k : keys_) {
    if (before(k, *best)) best = &k;
  }
  return best->target;
}

const DispatchStrategy& DispatchStrategy::instance() {
  static const DispatchStrategy strategy;
  return strategy;
}

const std::string& DispatchStrategy::id() const {
  static const std::string id = "dispatch";
  return id;
}

const std::string& DispatchStrategy::label() const {
  static const std::string label = "Dispatch";
  return label;
}

PolicyDriver::PolicyFactory DispatchStrategy::policyFactory(const PlanGenerationContext& ctx) {
  return [&ctx](LockRunner& runner) -> std::unique_ptr<SchedulingPolicy> {
    const auto& scoring = ctx.session().dispatchScoring();
    const DispatchScoringConfig& config = scoring ? *scoring : DispatchScoringConfig::defaults();
    return std::make_unique<DispatchPolicy>(runner, ctx, std::make_unique<DispatchContext>(runner, ctx, config));
  };
}

Schedule DispatchStrategy::simulate(const PlanGenerationContext& ctx) { return simulatePlan(ctx, policyFactory(ctx)); }

ManualPlan DispatchStrategy::generate(const PlanGenerationContext& ctx) const {
  return ManualPlanDecompiler::decompile(simulate(ctx), ctx.session().twilightRanges(), ctx.session().targets());
}

}  // namespace vesperline::optimizer
