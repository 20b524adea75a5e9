/*
 * Answers what the rules ask about a target, computing the costly answers at most once per
 * contest. The constructor settles what stays fixed for the simulation: weights, priority scores
 * and mosaic siblings. beginContest then advances a counter, and a memo is valid only while its
 * stamp equals that counter. The memoised answers come from the live runner, so a new contest must
 * be opened once the runner has moved on, or the rules would read old values.
 */
#include "optimizer/plan/dispatch/DispatchContext.h"

#include <algorithm>
#include <stdexcept>
#include <unordered_map>

#include "model/ImagingSession.h"
#include "optimizer/Indices.h"
#include "optimizer/plan/dispatch/DispatchScores.h"

namespace vesperline::optimizer {

DispatchContext::DispatchContext(LockRunner& runner, const PlanGenerationContext& plan,
                                 const DispatchScoringConfig& config)
    : runner_(runner), c_(runner.context()), plan_(plan), config_(config), zone_(zoneId(plan.session().location())) {
  weights_ = ruleWeights(config);

  // The priority order without repeats, first occurrence kept.
  std::unordered_map<std::string, std::int32_t> index;
  // The size is read before the insertion, so new names get consecutive places and repeats change
  // nothing: A, B, A, C gives A 0, B 1, C 2 and n = 3.
  for (const std::string& name : plan.session().targetPriorityOrder()) {
    index.try_emplace(name, static_cast<std::int32_t>(index.size()));
  }
  const auto n = static_cast<std::int32_t>(index.size());
  const auto count = u(c_.targetCount());
  priorityScore_.resize(count);
  siblings_.resize(count);
  for (std::int32_t t = 0; t < c_.targetCount(); ++t) {
    const Target& target = *c_.target(t);
    // Panels look up their mosaic's id and so share one priority; other targets look up their
    // display name. Place 1 of 3 scores 1 - 1/3, about 0.67.
    const auto it = index.find(target.mosaicId ? *target.mosaicId : target.displayName);
    priorityScore_[u(t)] =
        dispatch::projectPriorityScore(it == index.end() ? std::nullopt : std::optional<std::int32_t>(it->second), n);
    if (!target.mosaicId || t >= c_.sessionTargetCount()) continue;
    for (std::int32_t s = 0; s < c_.sessionTargetCount(); ++s) {
      const Target& other = *c_.target(s);
      // Comparing by object also keeps out a second listing of the same panel, which would
      // otherwise count as its own sibling.
      if (!c_.isSameObject(s, t) && other.mosaicId && *other.mosaicId == *target.mosaicId) siblings_[u(t)].push_back(s);
    }
  }
  // Stamp 0 means never filled. The first beginContest moves the counter to 1, which is why a
  // contest must be open before the memoised queries are used.
  completionStamp_.assign(count, 0);
  aheadStamp_.assign(count, 0);
  binsStamp_.assign(count, 0);
  completion_.assign(count, 0.0);
  ahead_.assign(count, 0);
  binsAhead_.assign(count, BinRun{});
  scratch_.reserve(u(c_.binCount()));
}

// Only the address of the bin is kept, so the bin must outlive the contest.
void DispatchContext::beginContest(std::int32_t binIdx, const BinInfo& bin) {
  bin_ = &bin;
  binIdx_ = binIdx;
  // After 4294967295 the counter returns to 0, where a very old stamp could match again by chance.
  // Restarting at 1 keeps 0 free for "never filled".
  if (++contest_ == 0) {  // the stamps wrapped: forget every memo
    std::fill(completionStamp_.begin(), completionStamp_.end(), 0);
    std::fill(aheadStamp_.begin(), aheadStamp_.end(), 0);
    std::fill(binsStamp_.begin(), binsStamp_.end(), 0);
    previousStamp_ = 0;
    contest_ = 1;
  }
}

const BinInfo& DispatchContext::bin() const {
  if (bin_ == nullptr) throw std::logic_error("the dispatch context has no contest bin before its first contest");
  return *bin_;
}

std::int32_t DispatchContext::binIdx() const {
  if (bin_ == nullptr) throw std::logic_error("the dispatch context has no contest bin before its first contest");
  return binIdx_;
}

// Blocks that are unavailable count neither in the sum nor in the divisor. Two available blocks
// with 0.2 and 0.6 of their work left give (0.8 + 0.4) / 2 = 0.6. A target outside the session, or
// with no available block, gets 0.
double DispatchContext::completionOf(std::int32_t target) {
  if (completionStamp_[u(target)] == contest_) return completion_[u(target)];
  double value = 0.0;
  if (target < c_.sessionTargetCount()) {
    double sum = 0.0;
    std::int32_t kept = 0;
    for (std::int32_t b = c_.planBegin(target); b < c_.planEnd(target); ++b) {
      if (!runner_.isAvailable(b)) continue;
      sum += 1.0 - c_.workFraction(b, runner_.remainingFrames(target, b));
      ++kept;
    }
    if (kept > 0) value = std::clamp(sum / static_cast<double>(kept), 0.0, 1.0);
  }
  completionStamp_[u(target)] = contest_;
  completion_[u(target)] = value;
  return value;
}

std::int64_t DispatchContext::feasibleAheadSec(std::int32_t target) {
  if (aheadStamp_[u(target)] != contest_) {
    aheadStamp_[u(target)] = contest_;
    ahead_[u(target)] = runner_.feasibleAheadSecNow(target);
  }
  return ahead_[u(target)];
}

BinRun DispatchContext::feasibleBinsAhead(std::int32_t target) {
  if (binsStamp_[u(target)] != contest_) {
    binsStamp_[u(target)] = contest_;
    // The buffer is shared by all targets, so only its first bin and length are kept. This relies
    // on the bins being consecutive: 40, 41, 42 becomes {40, 3}. An empty run becomes {0, 0}, over
    // which a caller's loop does nothing.
    runner_.feasibleBinsAheadNow(target, scratch_);
    binsAhead_[u(target)] =
        scratch_.empty() ? BinRun{} : BinRun{scratch_.front(), static_cast<std::int32_t>(scratch_.size())};
  }
  return binsAhead_[u(target)];
}

void DispatchContext::feasibleBlocksHere(std::int32_t target, std::vector<std::int32_t>& out) const {
  out.clear();
  // Tested before bin() is called, so a target outside the session gives an empty list even when
  // no contest is open.
  if (target < 0 || target >= c_.sessionTargetCount()) return;
  const BinInfo& here = bin();
  for (std::int32_t b = c_.planBegin(target); b < c_.planEnd(target); ++b) {
    if (here.validBlocks.contains(b)) out.push_back(b);
  }
}

std::int32_t DispatchContext::previousTarget() {
  // Before the first contest both numbers are 0 and would match, hence the second test. A
  // NO_TARGET result is memoised too, which saves repeating a fruitless scan for the next
  // candidate.
  if (previousStamp_ == contest_ && contest_ != 0) return previous_;
  previousStamp_ = contest_;
  previous_ = NO_TARGET;
  const std::int64_t nightStart = runner_.nightStartEpochSec();
  const std::span<const RunSlot> slots = runner_.slots();
  // Walking backwards makes the first match the latest slot. Slots of other types are passed over,
  // so a gap between two exposures does not hide the target before it.
  for (auto it = slots.rbegin(); it != slots.rend(); ++it) {
    if ((it->type == SlotType::IMAGING || it->type == SlotType::RESERVED) && it->startEpochSec >= nightStart) {
      previous_ = it->target;
      break;
    }
  }
  return previous_;
}

std::span<const std::int32_t> DispatchContext::mosaicSiblings(std::int32_t target) const {
  return siblings_[u(target)];
}

}  // namespace vesperline::optimizer
