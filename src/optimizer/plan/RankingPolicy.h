#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "optimizer/LockRunner.h"
#include "optimizer/PlanDriver.h"
#include "optimizer/plan/PlanStrategy.h"

namespace vesperline::optimizer {

// What the rule-based policies share. A bin's candidates are tried best first, in an
// order of the policy's own made at attempt 0 of each bin visit: a refused lock leaves
// the runner as it was, so that order serves every later attempt of the bin. A
// reconsideration chooses among the candidates that are the running target or can still
// use a turn (all of them when none can). One policy steers one simulation; its buffers
// are kept, so it allocates nothing once they have grown.
class RankingPolicy : public SchedulingPolicy {
 public:
  std::int32_t candidateAt(std::int32_t index, std::int32_t binIdx, const BinInfo& bin,
                           std::span<const std::int32_t> candidates) final;

  // The target's rank in the session's priority order (interned index).
  std::int32_t priorityRankOf(std::int32_t target) const { return rank_[static_cast<std::size_t>(target)]; }
  // The target's place among the session's targets, by object (the last listing counts);
  // a target outside the session comes last.
  std::int32_t sessionPositionOf(std::int32_t target) const {
    return position_[static_cast<std::size_t>(c_.sameObject(target))];
  }

 protected:
  RankingPolicy(LockRunner& runner, const PlanGenerationContext& ctx);

  // The candidates best first, into `out`.
  virtual void rankCandidates(std::int32_t binIdx, const BinInfo& bin, std::span<const std::int32_t> candidates,
                              std::vector<std::int32_t>& out) = 0;
  // The next candidateAt makes a new order whatever its attempt number.
  void forgetOrder() { orderBin_ = -1; }
  // The bin's candidates that are `current` or have enough opportunity, in order; all of
  // them when none has. Valid until the next call.
  std::span<const std::int32_t> reconsiderPool(std::int32_t binIdx, std::int32_t current);

  LockRunner& runner_;
  const RunContext& c_;

 private:
  std::vector<std::int32_t> rank_;      // by interned target
  std::vector<std::int32_t> position_;  // by object
  std::vector<std::int32_t> order_;
  std::vector<std::int32_t> pool_;
  std::int32_t orderBin_ = -1;
};

}  // namespace vesperline::optimizer
