#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "optimizer/PlanDriver.h"
#include "optimizer/plan/PlanStrategy.h"
#include "optimizer/plan/RankingPolicy.h"
#include "optimizer/plan/proportional/EqualShareAllocator.h"

namespace vesperline::optimizer {

// The proportional policy: at a night's first decision it shares the night equally
// (water-filling) among the targets that still want time and can use it tonight; during
// the night targets at risk of missing their share come first, then those behind their
// pro-rata pace. A lock is kept past its turn while its target has share left and no
// other target is at risk.
class ProportionalPolicy final : public RankingPolicy {
 public:
  // The risk margin: a share is at risk when 1.25 x what is left of it exceeds the
  // feasible seconds left tonight.
  static constexpr double RISK_FACTOR = 1.25;

  ProportionalPolicy(LockRunner& runner, const PlanGenerationContext& ctx);

  std::int32_t reconsider(std::int32_t binIdx, const BinInfo& bin) override;

  // Makes the shares describe the night (computed once, at its first decision).
  void ensureNight(std::int32_t nightIdx);
  // Recounts tonight's seconds per target from the runner's slots.
  void countGivenTonight();
  double shareOf(std::int32_t target) const;
  double givenOf(std::int32_t target) const;
  double shareRemainingSec(std::int32_t target) const;
  bool isAtRisk(std::int32_t target) const;
  bool anyOtherAtRisk(std::int32_t current, std::int32_t binIdx);
  double nightProgress() const;
  double completionOf(std::int32_t target) const;
  // Given fewer seconds than the share's pro-rata part of the night so far; a NaN
  // comparison counts as on pace.
  static bool behindPace(double givenSec, double shareSec, double progress);
  // The candidates best first under the current given seconds (stable; keys once each).
  void orderInto(std::span<const std::int32_t> candidates, std::vector<std::int32_t>& out);

 private:
  struct Key {
    bool atRisk;
    bool behindPace;
    std::int32_t rank;
    double delivered;
    double completion;
    std::int32_t original;
    std::int32_t target;
    std::int32_t slot = 0;  // position in the list being sorted
  };
  // Makes the shares and the seconds given describe the bin's night, then orders.
  void rankCandidates(std::int32_t binIdx, const BinInfo& bin, std::span<const std::int32_t> candidates,
                      std::vector<std::int32_t>& out) override;
  void keysInto(std::span<const std::int32_t> candidates);
  static bool before(const Key& a, const Key& b);
  std::size_t object(std::int32_t target) const;

  std::vector<double> share_;           // tonight's share by object
  std::vector<char> hasShare_;
  std::vector<double> given_;           // tonight's seconds by object
  std::int32_t currentNightIdx_ = -1;
  std::int64_t nightDarkSec_ = 0;

  std::vector<double> demands_, alloc_;
  std::vector<char> capped_;
  std::vector<std::int32_t> kept_;
  std::vector<Key> keys_;
};

// Equal shares of every night: "proportional", "Proportional".
class ProportionalStrategy final : public SimulatedPlanStrategy {
 public:
  static const ProportionalStrategy& instance();

  static Schedule simulate(const PlanGenerationContext& ctx);
  static PolicyDriver::PolicyFactory policyFactory(const PlanGenerationContext& ctx);

 private:
  ProportionalStrategy();
};

}  // namespace vesperline::optimizer
