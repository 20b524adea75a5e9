/*
 * Simulates the nights of a session one after another and returns the slots that result. The
 * runner holds the clock, the lock and the slots, while the policy only names targets. The session
 * form of run builds a run context and hands it to the other, which makes a runner and a policy,
 * calls simulate and then builds the schedule. Within a night, a running lock is advanced first,
 * and a new target is sought only when none is locked.
 */
#include "optimizer/PlanDriver.h"

#include "model/ImagingSession.h"
#include "optimizer/TimeBins.h"

namespace vesperline::optimizer {

Schedule PolicyDriver::run(const ImagingSession& session, const BinList& bins, const PolicyFactory& policyFactory,
                           std::optional<std::int32_t> policyBinCount) {
  if (!bins || bins->empty()) return Schedule{};
  return run(RunContext::of(session, bins), policyFactory, policyBinCount);
}

Schedule PolicyDriver::run(const std::shared_ptr<const RunContext>& context, const PolicyFactory& policyFactory,
                           std::optional<std::int32_t> policyBinCount) {
  if (context->listedBinCount() == 0) return Schedule{};
  LockRunner runner(context, policyBinCount);
  // Declared after the runner, so the policy is destroyed first and may keep a reference to it.
  std::unique_ptr<SchedulingPolicy> policy = policyFactory(runner);
  simulate(runner, *policy);
  return runner.build();
}

void PolicyDriver::simulate(LockRunner& runner, SchedulingPolicy& policy) {
  const RunContext& c = runner.context();
  const std::vector<TwilightRange>& nights = c.nights();
  const Reconsider reconsider = policy.reconsiderCallable();
  for (std::size_t n = 0; n < nights.size(); ++n) {
    if (!runner.beginNight(static_cast<std::int32_t>(n), nights[n])) continue;
    while (runner.nightHasTimeLeft()) {
      if (runner.lockedTarget() != NO_TARGET) {
        // A lock that cannot go on is released, and the loop tests the night's time again before
        // it seeks a new target.
        if (!runner.advanceLockToNextExposure(reconsider)) runner.releaseLock();
        continue;
      }
      const BinAt here = runner.binAt(runner.t());
      // Ends this night only: the outer loop still begins the next one.
      if (here.binIdx >= runner.policyBinCount()) break;
      const std::span<const std::int32_t> candidates = runner.candidatesAt(here.binIdx);
      if (candidates.empty()) {
        runner.skipBin();
        continue;
      }
      // The candidates with enough opportunity, in order, at the front of a scratch copy;
      // all of them when none has.
      std::span<const std::int32_t> pool = runner.opportunityPool(candidates);
      if (!runner.canStartLock(pool)) break;
      bool locked = false;
      // Here i is a rank for the policy, not a place in the pool. With three candidates and
      // NO_TARGET at rank 0, ranks 1 and 2 are still tried.
      for (std::size_t i = 0; i < pool.size() && !locked; ++i) {
        const std::int32_t target = policy.candidateAt(static_cast<std::int32_t>(i), here.binIdx, *here.bin, pool);
        if (target == NO_TARGET) continue;
        locked = runner.tryLock(target, {}, reconsider);
      }
      // When no candidate could be locked, the clock must leave this bin, or the same attempts
      // would repeat.
      if (!locked) runner.skipBin();
    }
  }
}

}  // namespace vesperline::optimizer
