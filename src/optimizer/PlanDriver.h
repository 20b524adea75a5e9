#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>

#include "model/Schedule.h"
#include "optimizer/BinInfo.h"
#include "optimizer/LockRunner.h"
#include "optimizer/Reconsider.h"

namespace vesperline {
class ImagingSession;
}

namespace vesperline::optimizer {

// A night-planning policy: which target to try next when no lock runs, and which target
// it wants while one runs. Targets are indices of the run context. A policy reads the
// runner through its queries.
class SchedulingPolicy {
 public:
  virtual ~SchedulingPolicy() = default;
  // The target ranked at place `index` (0 = first choice) among the candidates; asked
  // with index 0, 1, ... and the same list until a lock starts. NO_TARGET counts as a
  // failed attempt.
  virtual std::int32_t candidateAt(std::int32_t index, std::int32_t binIdx, const BinInfo& bin,
                                   std::span<const std::int32_t> candidates) = 0;
  // The target wanted at this bin while a lock runs (once the lock has lasted its
  // target's minimum imaging time), or NO_TARGET. The lock goes on only while this names
  // a target equal (by record) to the locked one.
  virtual std::int32_t reconsider(std::int32_t binIdx, const BinInfo& bin) = 0;

  // The Reconsider callable bound to this policy.
  Reconsider reconsiderCallable() {
    return Reconsider(this, [](void* policy, std::int32_t binIdx, const BinInfo& bin) {
      return static_cast<SchedulingPolicy*>(policy)->reconsider(binIdx, bin);
    });
  }
};

// Turns a session and its bins into a schedule under a policy: the loop over nights and
// bins, with the runner holding the simulated state and the policy choosing targets.
// Stateless; runs on the caller's thread.
namespace PolicyDriver {

using PolicyFactory = std::function<std::unique_ptr<SchedulingPolicy>(LockRunner&)>;

// One simulation with a fresh runner (default filter selector, the session's switched-
// off filters) and the policy the factory makes from it. `policyBinCount` defaults to
// the number of bins. No bins: an empty schedule, and the factory is not called.
Schedule run(const ImagingSession& session, const BinList& bins, const PolicyFactory& policyFactory,
                    std::optional<std::int32_t> policyBinCount = std::nullopt);
// The same on a run context built once for several simulations.
Schedule run(const std::shared_ptr<const RunContext>& context, const PolicyFactory& policyFactory,
                    std::optional<std::int32_t> policyBinCount = std::nullopt);

// The same loop on a runner the caller keeps (reset it before each simulation), for
// simulating many times against one run context without allocating. Leaves the slots
// in the runner; call `build` (or read `slots`) afterwards.
void simulate(LockRunner& runner, SchedulingPolicy& policy);

}  // namespace PolicyDriver

}  // namespace vesperline::optimizer
