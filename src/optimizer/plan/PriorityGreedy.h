#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "optimizer/LockRunner.h"
#include "optimizer/PlanDriver.h"
#include "optimizer/plan/PanelPreference.h"
#include "optimizer/plan/PlanStrategy.h"

namespace vesperline::optimizer {

// The greedy-priority policy: tries the bin's candidates best first under the session's
// priority order (ties: lowest completion first, then session order) and, once a lock has
// run its turn (the minimum imaging time, at least 900 s), hands the telescope to the
// best candidate that can still use a turn, unless the mosaic hand-off rule keeps the
// running panel. All state of the night lives in the runner.
class PriorityGreedyPolicy final : public SchedulingPolicy {
 public:
  PriorityGreedyPolicy(LockRunner& runner, const PlanGenerationContext& ctx);

  std::int32_t candidateAt(std::int32_t index, std::int32_t binIdx, const BinInfo& bin,
                           std::span<const std::int32_t> candidates) override;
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
  Key keyOf(std::int32_t target) const;
  static bool before(const Key& a, const Key& b);

  LockRunner& runner_;
  const RunContext& c_;
  std::vector<std::int32_t> rank_;  // priority rank by interned target
  PanelPreference panel_;
  double handoffHours_;
  std::vector<Key> keys_;
  std::vector<std::int32_t> order_;
  std::vector<std::int32_t> pool_;
  std::int32_t orderBin_ = -1;
};

// Greedy by priority: "greedy-priority", "Greedy".
class PriorityGreedyStrategy final : public PlanStrategy {
 public:
  static const PriorityGreedyStrategy& instance();

  ManualPlan generate(const PlanGenerationContext& ctx) const override;
  const std::string& id() const override;
  const std::string& label() const override;

  // The simulated schedule the plan is made from.
  static Schedule simulate(const PlanGenerationContext& ctx);
  static PolicyDriver::PolicyFactory policyFactory(const PlanGenerationContext& ctx);
};

}  // namespace vesperline::optimizer
