#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "optimizer/LockRunner.h"
#include "optimizer/PlanDriver.h"
#include "optimizer/plan/PanelPreference.h"
#include "optimizer/plan/PlanStrategy.h"
#include "optimizer/plan/RankingPolicy.h"

namespace vesperline::optimizer {

// The greedy-priority policy: tries the bin's candidates best first under the session's
// priority order (ties: lowest completion first, then session order) and, once a lock has
// run its turn (the minimum imaging time, at least 900 s), hands the telescope to the
// best candidate that can still use a turn, unless the mosaic hand-off rule keeps the
// running panel. All state of the night lives in the runner.
class PriorityGreedyPolicy final : public RankingPolicy {
 public:
  PriorityGreedyPolicy(LockRunner& runner, const PlanGenerationContext& ctx);

  std::int32_t reconsider(std::int32_t binIdx, const BinInfo& bin) override;

  // The candidates best first (a stable sort; each key computed once).
  void orderInto(std::span<const std::int32_t> candidates, std::vector<std::int32_t>& out);

 private:
  struct Key {
    std::int32_t rank;
    double completion;
    std::int32_t position;
    std::int32_t target;
    std::int32_t slot = 0;  // position in the list being sorted
  };
  void rankCandidates(std::int32_t binIdx, const BinInfo& bin, std::span<const std::int32_t> candidates,
                      std::vector<std::int32_t>& out) override;
  void keysInto(std::span<const std::int32_t> candidates);
  static bool before(const Key& a, const Key& b);

  PanelPreference panel_;
  double handoffHours_;
  std::vector<Key> keys_;
};

// Greedy by priority: "greedy-priority", "Greedy".
class PriorityGreedyStrategy final : public SimulatedPlanStrategy {
 public:
  static const PriorityGreedyStrategy& instance();

  // The simulated schedule the plan is made from.
  static Schedule simulate(const PlanGenerationContext& ctx);
  static PolicyDriver::PolicyFactory policyFactory(const PlanGenerationContext& ctx);

 private:
  PriorityGreedyStrategy();
};

}  // namespace vesperline::optimizer
