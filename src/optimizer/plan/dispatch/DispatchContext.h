#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "model/FitnessWeights.h"
#include "optimizer/LockRunner.h"
#include "optimizer/plan/PlanStrategy.h"
#include "support/time/Zone.h"

namespace vesperline::optimizer {

class DispatchRule;

// The feasible run of a target from the present bin on: global bins first .. first+count-1.
struct BinRun {
  std::int32_t first = 0;
  std::int32_t count = 0;
};

// What the dispatch rules read of one simulation, shared by its policy and every rule.
// A contest (one ranking of the candidates of a bin) memoises the costly queries per
// target; the memos are stamped with the contest, so opening one clears nothing.
class DispatchContext {
 public:
  static constexpr std::size_t RULE_COUNT = 11;
  // Each rule's weight, in rule order: the config's weight for its id, else the rule's
  // default. Defined beside the rules (DispatchRules.cpp), so that this context does not
  // include the rules that include it.
  static std::array<std::int32_t, RULE_COUNT> ruleWeights(const DispatchScoringConfig& config);

  DispatchContext(LockRunner& runner, const PlanGenerationContext& plan, const DispatchScoringConfig& config);

  const LockRunner& runner() const { return runner_; }
  const RunContext& run() const { return c_; }
  const PlanGenerationContext& plan() const { return plan_; }
  const ImagingSession& session() const { return plan_.session(); }
  const OptimizationCriteria& criteria() const { return c_.criteria(); }
  const DispatchScoringConfig& config() const { return config_; }
  const Zone& zone() const { return zone_; }
  std::int64_t nowEpochSec() const { return runner_.t(); }

  // Opens the contest of one bin.
  void beginContest(std::int32_t binIdx, const BinInfo& bin);
  // The contest's bin; std::logic_error before the first contest.
  const BinInfo& bin() const;
  std::int32_t binIdx() const;

  // The rule's configured weight in percent (the first entry for its id), else its default.
  std::int32_t weightOf(std::size_t rulePosition) const { return weights_[rulePosition]; }

  // Mean over the target's available plans of 1 - their remaining work fraction, 0..1.
  double completionOf(std::int32_t target);
  // Seconds of the target's run of feasible bins from now, capped at the next wall.
  std::int64_t feasibleAheadSec(std::int32_t target);
  // That run's bins, before the next wall.
  BinRun feasibleBinsAhead(std::int32_t target);
  // The target's blocks valid in the contest bin, in block order (into the given buffer).
  void feasibleBlocksHere(std::int32_t target, std::vector<std::int32_t>& out) const;
  // The target of the latest IMAGING or RESERVED slot of tonight, or NO_TARGET.
  std::int32_t previousTarget();
  // The other panels of the target's mosaic, in session order.
  std::span<const std::int32_t> mosaicSiblings(std::int32_t target) const;
  std::int64_t turnSecFor(std::int32_t target) const { return optimizer::turnSecFor(c_, target); }
  // The project-priority score of the target: its key's place in the priority order
  // without repeats (1 - i / n), 0 when unlisted; fixed for the run.
  double priorityScore(std::int32_t target) const { return priorityScore_[static_cast<std::size_t>(target)]; }

 private:
  LockRunner& runner_;
  const RunContext& c_;
  const PlanGenerationContext& plan_;
  const DispatchScoringConfig& config_;
  Zone zone_;
  std::array<std::int32_t, RULE_COUNT> weights_{};
  std::vector<double> priorityScore_;
  std::vector<std::vector<std::int32_t>> siblings_;

  const BinInfo* bin_ = nullptr;
  std::int32_t binIdx_ = -1;
  std::uint32_t contest_ = 0;
  std::vector<std::uint32_t> completionStamp_, aheadStamp_, binsStamp_;
  std::vector<double> completion_;
  std::vector<std::int64_t> ahead_;
  std::vector<BinRun> binsAhead_;
  std::uint32_t previousStamp_ = 0;
  std::int32_t previous_ = NO_TARGET;
  std::vector<std::int32_t> scratch_;
};

}  // namespace vesperline::optimizer
