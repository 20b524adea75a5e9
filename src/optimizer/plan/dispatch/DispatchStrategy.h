#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "optimizer/PlanDriver.h"
#include "optimizer/plan/PlanStrategy.h"
#include "optimizer/plan/RankingPolicy.h"
#include "optimizer/plan/dispatch/DispatchContext.h"

namespace vesperline::optimizer {

// The dispatch policy: ranks a bin's candidates by the weighted rule total (then the
// priority order, the less complete first, session order) and, after a lock's turn,
// re-ranks unless less than a turn of feasible time is left for the locked target.
class DispatchPolicy final : public RankingPolicy {
 public:
  DispatchPolicy(LockRunner& runner, const PlanGenerationContext& plan, std::unique_ptr<DispatchContext> ctx);

  std::int32_t reconsider(std::int32_t binIdx, const BinInfo& bin) override;

  // The candidates best first: opens a contest, scores each candidate once, stable sort.
  void rankInto(std::int32_t binIdx, const BinInfo& bin, std::span<const std::int32_t> candidates,
                std::vector<std::int32_t>& out);
  DispatchContext& context() { return *ctx_; }

 private:
  struct Key {
    double score;
    std::int32_t rank;
    double completion;
    std::int32_t original;
    std::int32_t target;
    std::int32_t slot = 0;  // position in the list being sorted
  };
  void rankCandidates(std::int32_t binIdx, const BinInfo& bin, std::span<const std::int32_t> candidates,
                      std::vector<std::int32_t>& out) override {
    rankInto(binIdx, bin, candidates, out);
  }
  void scoreInto(std::int32_t binIdx, const BinInfo& bin, std::span<const std::int32_t> candidates);
  static bool before(const Key& a, const Key& b);

  std::unique_ptr<DispatchContext> ctx_;
  std::vector<Key> keys_;
};

// Dispatch by weighted rules: "dispatch", "Dispatch".
class DispatchStrategy final : public SimulatedPlanStrategy {
 public:
  static const DispatchStrategy& instance();

  static Schedule simulate(const PlanGenerationContext& ctx);
  // Policies over the session's dispatch scoring, or the defaults without one.
  static PolicyDriver::PolicyFactory policyFactory(const PlanGenerationContext& ctx);

 private:
  DispatchStrategy();
};

}  // namespace vesperline::optimizer
