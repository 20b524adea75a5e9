/*
 * Splits each night's dark time into equal shares and ranks targets by how far they are from
 * getting theirs. Both ways in, rankCandidates and reconsider, first make the shares fit the
 * night, then recount the seconds given, and only then build sort keys, which read both results.
 * Shares and given seconds are indexed by object, so time spent on one target also counts for
 * others of the same object.
 */
#include "optimizer/plan/proportional/ProportionalStrategy.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/Doubles.h"
#include "model/ImagingSession.h"
#include "optimizer/Indices.h"
#include "optimizer/plan/StableOrder.h"
#include "optimizer/plan/PanelPreference.h"

namespace vesperline::optimizer {

ProportionalPolicy::ProportionalPolicy(LockRunner& runner, const PlanGenerationContext& ctx)
    : RankingPolicy(runner, ctx) {
  const auto count = u(c_.targetCount());
  // Indexed by what sameObject returns, hence sized by all targets; the reserved buffers below
  // hold one night's session targets at most.
  share_.assign(count, 0.0);
  hasShare_.assign(count, 0);
  given_.assign(count, 0.0);
  const auto n = u(c_.sessionTargetCount());
  demands_.reserve(n);
  alloc_.reserve(n);
  capped_.reserve(n);
  kept_.reserve(n);
  keys_.reserve(n);
}

std::size_t ProportionalPolicy::object(std::int32_t target) const { return u(c_.sameObject(target)); }

void ProportionalPolicy::ensureNight(std::int32_t nightIdx) {
  // Shares stay fixed once computed for a night, so later decisions measure the seconds given
  // against the same goal. The index starts at -1, which lets night 0 be computed.
  if (nightIdx == currentNightIdx_) return;
  currentNightIdx_ = nightIdx;
  nightDarkSec_ = runner_.nightDarkSec();
  demands_.clear();
  kept_.clear();
  for (std::int32_t t = 0; t < c_.sessionTargetCount(); ++t) {
    const auto feasible = static_cast<double>(runner_.feasibleSecThisNight(t));
    const double remaining = runner_.remainingDemandSec(t);
    // NaN is tested by hand because std::min(feasible, NaN) would return feasible. A NaN demand
    // then fails the test for more than 0 below, and the target gets no share.
    double demand = std::isnan(feasible) || std::isnan(remaining) ? std::numeric_limits<double>::quiet_NaN()
                                                                  : std::min(feasible, remaining);
    if (demand < 0.0) demand = 0.0;
    if (demand > 0.0) {
      demands_.push_back(demand);
      kept_.push_back(t);
    }
  }
  // With 28800 dark seconds and demands of 3600, 20000 and 20000, the first equal share is 9600;
  // the small demand is met in full and the other two get 12600 each.
  EqualShareAllocator::allocate(demands_, static_cast<double>(nightDarkSec_), alloc_, capped_);
  std::fill(share_.begin(), share_.end(), 0.0);
  std::fill(hasShare_.begin(), hasShare_.end(), 0);
  for (std::size_t i = 0; i < kept_.size(); ++i) {
    share_[object(kept_[i])] = alloc_[i];
    hasShare_[object(kept_[i])] = 1;
  }
}

void ProportionalPolicy::countGivenTonight() {
  std::fill(given_.begin(), given_.end(), 0.0);
  const std::int64_t nightStart = runner_.nightStartEpochSec();
  const std::span<const RunSlot> slots = runner_.slots();
  // Walks back from the newest slot and stops at the first that started before tonight, which
  // relies on slots being in start order. Slots with a negative target count for nobody.
  for (auto it = slots.rbegin(); it != slots.rend() && it->startEpochSec >= nightStart; ++it) {
    if (it->target >= 0) given_[object(it->target)] += static_cast<double>(it->durationSeconds);
  }
}

double ProportionalPolicy::shareOf(std::int32_t target) const { return hasShare_[object(target)] ? share_[object(target)] : 0.0; }

double ProportionalPolicy::givenOf(std::int32_t target) const { return given_[object(target)]; }

double ProportionalPolicy::shareRemainingSec(std::int32_t target) const {
  const double rem = shareOf(target) - givenOf(target);
  // A lock can run past its share, so an overrun reads as nothing left rather than as a negative
  // amount.
  return rem < 0.0 ? 0.0 : rem;
}

bool ProportionalPolicy::isAtRisk(std::int32_t target) const {
  const double rem = shareRemainingSec(target);
  if (!(rem > 0.0)) return false;
  // With 3600 s of share left the threshold is 4500: 4400 feasible seconds put the target at risk,
  // exactly 4500 do not.
  return RISK_FACTOR * rem > static_cast<double>(runner_.feasibleSecRemainingTonight(target));
}

bool ProportionalPolicy::anyOtherAtRisk(std::int32_t current, std::int32_t binIdx) {
  for (std::int32_t t : runner_.candidatesAt(binIdx)) {
    // A target of the same object draws on the same share, so it is no reason to end the lock.
    if (c_.isSameObject(t, current)) continue;
    if (runner_.hasEnoughOpportunity(t) && isAtRisk(t)) return true;
  }
  return false;
}

double ProportionalPolicy::nightProgress() const {
  // A night without dark time counts as over, which also avoids dividing by zero below.
  if (nightDarkSec_ < 1) return 1.0;
  const double progress =
      static_cast<double>(runner_.t() - runner_.nightStartEpochSec()) / static_cast<double>(nightDarkSec_);
  return std::clamp(progress, 0.0, 1.0);
}

double ProportionalPolicy::completionOf(std::int32_t target) const { return completionKeyOf(runner_, target); }

bool ProportionalPolicy::behindPace(double givenSec, double shareSec, double progress) {
  const double pace = shareSec * progress;
  // Halfway through the night a share of 12600 s asks for 6300: 6000 given is behind, 6300 is on
  // pace.
  const bool onPace = std::isnan(givenSec) || std::isnan(pace) || givenSec >= pace;
  return !onPace;
}

void ProportionalPolicy::keysInto(std::span<const std::int32_t> candidates) {
  const double progress = nightProgress();
  keys_.clear();
  for (std::int32_t t : candidates) {
    const double share = shareOf(t);
    const double given = givenOf(t);
    // Without a share there is nothing to divide by; the largest double places the target after
    // those with a share when risk, pace and rank are equal.
    const double delivered = share > 0.0 ? given / share : std::numeric_limits<double>::max();
    keys_.push_back(Key{isAtRisk(t), behindPace(given, share, progress), priorityRankOf(t), delivered, completionOf(t),
                        sessionPositionOf(t), t});
  }
}

bool ProportionalPolicy::before(const Key& a, const Key& b) {
  // Risk and pace outrank priority: a rank 3 target behind its pace goes before a rank 1 target
  // that is on pace.
  if (a.atRisk != b.atRisk) return a.atRisk;
  if (a.behindPace != b.behindPace) return a.behindPace;
  if (a.rank != b.rank) return a.rank < b.rank;
  // Compares fractions, not seconds: 3000 of 12600 goes before 2000 of 3600.
  const int byDelivered = compareTotal(a.delivered, b.delivered);
  if (byDelivered != 0) return byDelivered < 0;
  const int byCompletion = compareTotal(a.completion, b.completion);
  if (byCompletion != 0) return byCompletion < 0;
  return a.original < b.original;
}

void ProportionalPolicy::orderInto(std::span<const std::int32_t> candidates, std::vector<std::int32_t>& out) {
  keysInto(candidates);
  sortKeepingTies(keys_, before);
  out.clear();
  for (const Key& k : keys_) out.push_back(k.target);
}

void ProportionalPolicy::rankCandidates(std::int32_t, const BinInfo& bin, std::span<const std::int32_t> candidates,
                                        std::vector<std::int32_t>& out) {
  ensureNight(bin.nightIdx);
  countGivenTonight();
  orderInto(candidates, out);
}

std::int32_t ProportionalPolicy::reconsider(std::int32_t binIdx, const BinInfo& bin) {
  forgetOrder();
  ensureNight(bin.nightIdx);
  countGivenTonight();
  const std::int32_t current = runner_.lockedTarget();
  if (current != NO_TARGET) {
    // The turn is checked before anything else, so even a target at risk cannot cut it short.
    if (turnSecFor(c_, current) > runner_.lockElapsedSec()) return current;
    if (shareRemainingSec(current) > 0.0 && !anyOtherAtRisk(current, binIdx)) return current;
  }
  const std::span<const std::int32_t> pool = reconsiderPool(binIdx, current);
  if (pool.empty()) return NO_TARGET;
  keysInto(pool);
  // Uses the same keys and comparison as orderInto, but only the best target is needed, so no
  // ordered list is written.
  return firstInOrder(keys_, before).target;
}

ProportionalStrategy::ProportionalStrategy()
    : SimulatedPlanStrategy("proportional", "Proportional", &policyFactory) {}

const ProportionalStrategy& ProportionalStrategy::instance() {
  static const ProportionalStrategy strategy;
  return strategy;
}

PolicyDriver::PolicyFactory ProportionalStrategy::policyFactory(const PlanGenerationContext& ctx) {
  // The factory holds the context by reference, so the context must outlive the factory and every
  // call made to it.
  return [&ctx](LockRunner& runner) { return std::make_unique<ProportionalPolicy>(runner, ctx); };
}

Schedule ProportionalStrategy::simulate(const PlanGenerationContext& ctx) {
  return simulatePlan(ctx, policyFactory(ctx));
}

}  // namespace vesperline::optimizer
