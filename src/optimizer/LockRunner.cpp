#include "optimizer/LockRunner.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "base/Saturate.h"
#include "model/ImagingSession.h"
#include "optimizer/FilterAvailability.h"
#include "optimizer/Indices.h"
#include "optimizer/TimeBins.h"

namespace vesperline::optimizer {

namespace {

constexpr std::int64_t NO_WALL = OverheadState::NO_WALL;

std::int32_t seconds32(std::int64_t s) {
  return static_cast<std::int32_t>(
      std::clamp<std::int64_t>(s, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

}  // namespace

LockRunner::LockRunner(const ImagingSession& session, BinList bins, std::optional<std::int32_t> policyBinCount,
                       std::unique_ptr<FilterSelector> selector,
                       std::optional<std::set<std::string>> unavailableFilters)
    : LockRunner(RunContext::of(session, std::move(bins)), policyBinCount, std::move(selector),
                 std::move(unavailableFilters)) {}

LockRunner::LockRunner(std::shared_ptr<const RunContext> context, std::optional<std::int32_t> policyBinCount,
                       std::unique_ptr<FilterSelector> selector,
                       std::optional<std::set<std::string>> unavailableFilters)
    : context_(std::move(context)),
      selector_(selector ? std::move(selector) : std::make_unique<ScoredFilterSelector>()),
      scored_(dynamic_cast<ScoredFilterSelector*>(selector_.get())),
      ov_(context_->criteria(), context_->session().recenterIntervalSec()) {
  const RunContext& c = *context_;
  const OptimizationCriteria& criteria = c.criteria();
  // A negative slew from unchecked criteria would run the clock backwards at every lock.
  slewSec_ = std::max<std::int64_t>(0, truncToInt64(criteria.slewCenterRotateMinutes * 60.0));
  autofocusAfterSlew_ = criteria.autofocusAfterSlew;
  minExposuresBeforeFilterChange_ = criteria.minExposuresBeforeFilterChange;
  balancing_ = criteria.balanceMosaicPanels;
  // A weight of 0 silences a term when its unweighted share is always a number: a
  // work fraction always is (demand, desired frames and work share are finite); the Moon
  // reward is when no required separation is NaN or -infinity (+infinity counts as
  // 180), its look-ahead scaling being finite; the rotation penalty is when the dither
  // time is finite and not negative, as every candidate's exposure lasts a second or more.
  const double ditherSec = criteria.ditherMinutes * 60.0;
  idleTerms_.work = criteria.filterWorkRemainingWeight == 0.0;
  idleTerms_.moon = criteria.filterMoonRestrictivenessWeight == 0.0 && c.moonRequiredAtMostInfinite();
  idleTerms_.rotation = criteria.filterRotationWeight == 0.0 && std::isfinite(ditherSec) && ditherSec >= 0.0;
  anyIdleTerm_ = idleTerms_.any();

  const auto blocks = static_cast<std::size_t>(c.blockCount());
  available_.resize(blocks);
  for (std::size_t b = 0; b < blocks; ++b) {
    const auto bi = static_cast<std::int32_t>(b);
    available_[b] = unavailableFilters ? (FilterAvailability::isOff(c.plan(bi), *unavailableFilters) ? 0 : 1)
                                       : (c.sessionAvailable(bi) ? 1 : 0);
  }
  // Sums of integers: exact, and fixed once availability is.
  liveDesired_.assign(u(c.targetCount()), 0.0);
  accepted_.assign(u(c.targetCount()), 0.0);
  for (std::int32_t t = 0; t < c.sessionTargetCount(); ++t) {
    std::int64_t desired = 0;
    std::int64_t accepted = 0;
    for (std::int32_t b = c.planBegin(t); b < c.planEnd(t); ++b) {
      if (!isAvailable(b)) continue;
      desired += c.plan(b).desiredIntegrationSeconds;
      accepted += c.plan(b).acceptedSeconds;
    }
    liveDesired_[u(t)] = static_cast<double>(desired);
    accepted_[u(t)] = static_cast<double>(accepted);
  }
  wanted_.assign(c.blockWords(), 0);
  candidates_.reserve(u(c.sessionTargetCount()));
  pool_.reserve(u(c.sessionTargetCount()));
  filterCandidates_.reserve(u(c.maxPlansPerTarget()));
  lockPlans_.reserve(u(c.maxPlansPerTarget()));
  lockPlaces_.reserve(u(c.maxPlansPerTarget()));
  lockBits_.reserve(u(c.maxPlansPerTarget()));
  ov_.ditherCounters.reserve(u(c.maxPlansPerTarget()));
  slots_.reserve(u(c.binCount()) * 2 + c.walls().size() * 2 + 16);
  reset(policyBinCount);
}

void LockRunner::reset(std::optional<std::int32_t> policyBinCount) {
  const RunContext& c = *context_;
  policyBinCount_ = policyBinCount ? *policyBinCount : c.listedBinCount();
  const auto blocks = static_cast<std::size_t>(c.blockCount());
  remaining_.resize(blocks);
  std::fill(wanted_.begin(), wanted_.end(), 0);
  for (std::size_t b = 0; b < blocks; ++b) {
    remaining_[b] = c.initialFrames(static_cast<std::int32_t>(b));
    if (remaining_[b] > OPEN_FRAMES_ABOVE) WordBits::set(wanted_.data(), static_cast<std::int32_t>(b));
  }
  imaged_.assign(u(c.targetCount()), 0.0);
  slots_.clear();
  skyFilled_ = 0;
  lockPlans_.clear();
  lockPlaces_.clear();
  lockBits_.clear();
  lockHasWindows_ = false;
  ++demandVersion_;

  ov_.reset();

  nightRange_ = TwilightRange{1, 0};
  clearMemos();
  nightIdx_ = -1;
  nightStartOffset_ = 0;
  nightBinCount_ = 0;
  nextWall_ = 0;
  lockedTarget_ = NO_TARGET;
  lockStart_ = 0;
  lockStartBin_ = 0;
  filterCursor_ = 0;
  consecutiveOnFilter_ = 0;
}

// --- nights and walls

bool LockRunner::beginNight(std::int32_t nightIdx, const TwilightRange& nightRange) {
  const RunContext& c = *context_;
  const auto& walls = c.walls();
  while (u(nextWall_) < walls.size() && walls[u(nextWall_)].nightIndex < nightIdx) emitWall(nextWall_);
  if (nightIdx < 0 || nightIdx >= c.nightCount() || c.nightBinCount(nightIdx) == 0) return false;
  nightBinCount_ = c.nightBinCount(nightIdx);
  nightRange_ = nightRange;
  clearMemos();
  ov_.nightEnd = nightRange.last;
  nightIdx_ = nightIdx;
  nightStartOffset_ = c.nightFirstBin(nightIdx);
  ov_.t = nightRange.first;
  ov_.lastAutofocusEpoch = nightRange.first;
  ov_.lastExposedFilter = NO_FILTER;
  ov_.recenterAnchor.reset();
  lockedTarget_ = NO_TARGET;
  ov_.deadline.reset();
  ov_.wallStop = nextWallStopTonight();
  return true;
}

std::int64_t LockRunner::nextWallStopTonight() const {
  const auto& walls = context_->walls();
  if (u(nextWall_) < walls.size() && walls[u(nextWall_)].nightIndex == nightIdx_) {
    return walls[u(nextWall_)].startEpochSec;
  }
  return NO_WALL;
}

void LockRunner::emitWall(std::int32_t wall) {
  const RunContext& c = *context_;
  const ReservationWall& w = c.walls()[u(wall)];
  const std::int32_t host = c.wallHost(wall);
  const std::int32_t previous =
      !slots_.empty() && slots_.back().startEpochSec >= w.nightStartEpochSec ? slots_.back().target : NO_TARGET;
  const std::int64_t length = w.endEpochSec - w.startEpochSec;
  const std::int64_t s = std::min(slewSecFor(previous, host), length);
  appendSlot(SlotType::SLEW, host, w.startEpochSec, s);
  appendSlot(SlotType::RESERVED, host, w.startEpochSec + s, length - s);
  ++nextWall_;
}

void LockRunner::passWall() {
  const std::int32_t wall = nextWall_;
  emitWall(wall);
  ov_.t = std::max(ov_.t, context_->walls()[u(wall)].endEpochSec);
  lockedTarget_ = NO_TARGET;
  ov_.lastExposedFilter = context_->wallFilterAfter(wall);
  ov_.wallStop = nextWallStopTonight();
}

void LockRunner::skipBin() {
  const std::int64_t next = ov_.t + context_->binSec();
  if (next >= ov_.wallStop) {
    passWall();
  } else {
    ov_.t = next;
  }
}

void LockRunner::skipTo(std::int64_t epochSec) {
  while (epochSec >= ov_.wallStop) passWall();
  if (epochSec > ov_.t) ov_.t = epochSec;
}

std::int32_t LockRunner::findLocalBin(std::int64_t epochSec) const {
  const std::int64_t binSec = context_->binSec();
  // The clock mostly moves on into the next bin: found without a division.
  if (binMemo_.start < binMemo_.end && epochSec >= binMemo_.end && epochSec - binMemo_.end < binSec &&
      binMemo_.local + 1 < nightBinCount_) {
    binMemo_ = BinMemo{binMemo_.end, binMemo_.end + binSec, binMemo_.local + 1};
    return binMemo_.local;
  }
  const std::int64_t i = (epochSec - nightRange_.first) / binSec;
  const auto local = static_cast<std::int32_t>(std::clamp<std::int64_t>(i, 0, std::max(0, nightBinCount_ - 1)));
  // Only a bin the epoch really falls in is kept: clamped answers are not the bin's own.
  if (epochSec >= nightRange_.first && i == local) {
    const std::int64_t start = nightRange_.first + i * binSec;
    binMemo_ = BinMemo{start, start + binSec, local};
  }
  return local;
}

BinAt LockRunner::binAt(std::int64_t epochSec) const {
  const std::int32_t g = nightStartOffset_ + localBinIdx(epochSec);
  return BinAt{g, &context_->bin(g)};
}

std::int32_t LockRunner::previousTargetTonight() const {
  if (slots_.empty() || slots_.back().startEpochSec < nightRange_.first) return NO_TARGET;
  return slots_.back().target;
}

// --- candidates and opportunity

bool LockRunner::isFeasibleIn(std::int32_t target, std::int32_t binIdx) const {
  const RunContext& c = *context_;
  if (target < 0 || target >= c.sessionTargetCount()) return false;
  const std::size_t words = c.blockWords();
  const std::uint64_t* valid = c.validWords(binIdx);
  const std::uint64_t* mine = c.targetBlockWords(target);
  for (std::size_t w = 0; w < words; ++w) {
    if ((mine[w] & valid[w] & wanted_[w]) != 0) return true;
  }
  return false;
}

bool LockRunner::allBlocksWanted(std::int32_t target) const {
  const RunContext& c = *context_;
  const std::uint64_t* mine = c.targetBlockWords(target);
  for (std::size_t w = 0; w < c.blockWords(); ++w) {
    if ((mine[w] & ~wanted_[w]) != 0) return false;
  }
  return true;
}

bool LockRunner::isFeasibleIn(std::int32_t target, const BinInfo& bin) const {
  const RunContext& c = *context_;
  if (target < 0 || target >= c.sessionTargetCount()) return false;
  for (std::int32_t b = c.planBegin(target); b < c.planEnd(target); ++b) {
    const std::int32_t cb = c.canonicalBlock(b);
    if (remaining_[u(cb)] > OPEN_FRAMES_ABOVE && bin.validBlocks.contains(cb)) return true;
  }
  return false;
}

std::span<const std::int32_t> LockRunner::candidatesAt(std::int32_t binIdx) {
  candidates_.clear();
  const RunContext& c = *context_;
  // Only targets with a block valid in the bin can be feasible there; their bits come in
  // session order.
  const std::uint64_t* validTargets = c.validTargetWords(binIdx);
  for (std::size_t w = 0; w < c.targetWords(); ++w) {
    for (std::uint64_t bits = validTargets[w]; bits != 0; bits &= bits - 1) {
      const auto t = static_cast<std::int32_t>(w * 64 + static_cast<std::size_t>(std::countr_zero(bits)));
      if (isFeasibleIn(t, binIdx)) candidates_.push_back(t);
    }
  }
  return candidates_;
}

bool LockRunner::hasEnoughOpportunity(std::int32_t target) const {
  // True when the remaining demand fits in the minimum, when there is no minimum, or when
  // feasible bins ahead cover it before a wall; the cheap tests go first.
  const std::int64_t minSec = context_->minImagingSec(target);
  if (minSec <= 0) return true;
  if (ov_.wallStop == NO_WALL || minSec <= std::max<std::int64_t>(0, ov_.wallStop - ov_.t)) {
    const std::int64_t needed = context_->minImagingBins(target);
    const std::int32_t local = localBinIdx(ov_.t);
    std::int64_t count = 0;
    if (local < nightBinCount_ && target >= 0 && target < context_->sessionTargetCount() &&
        allBlocksWanted(target)) {
      count = std::min<std::int64_t>(needed, context_->validRunFrom(target, nightStartOffset_ + local));
    } else {
      // Only "at least minSec" is asked: stop counting feasible bins once they cover it.
      for (std::int32_t i = local; i < nightBinCount_ && count < needed; ++i) {
        if (!isFeasibleIn(target, nightStartOffset_ + i)) break;
        ++count;
      }
    }
    if (count >= needed) return true;
  }
  return remainingDemandSec(target) <= static_cast<double>(minSec);
}

std::span<const std::int32_t> LockRunner::opportunityPool(std::span<const std::int32_t> candidates) {
  // A copy of its own: a policy asking candidatesAt while a lock starts must not change
  // the list the driver is walking.
  pool_.clear();
  for (std::int32_t c : candidates) {
    if (hasEnoughOpportunity(c)) pool_.push_back(c);
  }
  if (pool_.empty()) pool_.assign(candidates.begin(), candidates.end());
  return pool_;
}

bool LockRunner::canStartLock(std::span<const std::int32_t> candidates) const {
  const std::int32_t previous = previousTargetTonight();
  std::int64_t s = slewSec_;
  if (!candidates.empty()) {
    s = std::numeric_limits<std::int64_t>::max();
    for (std::int32_t c : candidates) s = std::min(s, slewSecFor(previous, c));
  }
  const std::int64_t a = autofocusAfterSlew_ ? ov_.autofocusSec : 0;
  return nightRange_.last > ov_.t + s + a;
}

// --- locks

bool LockRunner::tryLock(std::int32_t target, std::span<const std::int32_t> planBlocks, Reconsider reconsider) {
  const RunContext& c = *context_;
  // A refused lock never books a frame (the first exposure step books one only when it
  // returns true), so the demand and imaged seconds need no snapshot: only the slot count
  // and the clock state below are restored.
  const std::size_t slotCount = slots_.size();
  const std::int64_t t0 = ov_.t;
  const std::optional<std::int64_t> anchor0 = ov_.recenterAnchor;
  const std::int32_t filter0 = ov_.lastExposedFilter;
  const std::int64_t autofocus0 = ov_.lastAutofocusEpoch;

  const std::int32_t previous = previousTargetTonight();
  const std::int64_t s = slewSecFor(previous, target);
  const std::int64_t a = autofocusAfterSlew_ ? ov_.autofocusSec : 0;
  if (ov_.t + s + a > ov_.wallStop) return false;
  if (!(previous >= 0 && c.isSameObject(previous, target))) ov_.recenterAnchor.reset();

  appendSlot(SlotType::SLEW, target, ov_.t, s);
  ov_.t += s;
  if (autofocusAfterSlew_) {
    appendSlot(SlotType::AUTOFOCUS, target, ov_.t, ov_.autofocusSec);
    ov_.autofocus(NO_FILTER);
  }

  lockedTarget_ = target;
  // A lock books frames only of its plans, which only the session's targets have.
  lockFloor_ = target >= 0 && target < c.targetCount() ? c.floorUntilOf(target) : nullptr;
  lockObject_ = target >= 0 && target < c.targetCount() ? u(c.sameObject(target)) : 0;
  lockPlans_.clear();
  if (!planBlocks.empty()) {
    lockPlans_.assign(planBlocks.begin(), planBlocks.end());
  } else if (target >= 0 && target < c.sessionTargetCount()) {
    for (std::int32_t b = c.planBegin(target); b < c.planEnd(target); ++b) lockPlans_.push_back(b);
  }
  ov_.recentering = c.hasMovingTargets() && c.isMoving(target);
  filterCursor_ = 0;
  consecutiveOnFilter_ = 0;
  // Equal plans share one dither counter: each plan's key is the first equal plan's place
  // (the lock's plans are all the target's, so equal plans share their dither class).
  lockPlaces_.clear();
  lockBits_.clear();
  lockHasWindows_ = false;
  lockExposure_ = 0;
  const double ditherSec = c.criteria().ditherMinutes * 60.0;
  for (std::size_t i = 0; i < lockPlans_.size(); ++i) {
    const std::int32_t b = lockPlans_[i];
    const std::int32_t cls = c.ditherClass(b);
    std::size_t key = 0;
    while (c.ditherClass(lockPlans_[key]) != cls) ++key;
    const std::int32_t exposure = c.exposureSeconds(b);
    const std::int32_t ditherFrequency = c.plan(b).ditherFrequency;
    lockPlaces_.push_back(LockPlace{.block = b,
                                    .canonical = c.canonicalBlock(b),
                                    .ditherKey = static_cast<std::int32_t>(key),
                                    .ditherFrequency = ditherFrequency,
                                    .ditherFromCount = ditherFrequency >= 1
                                                           ? std::int64_t{ditherFrequency}
                                                           : std::numeric_limits<std::int64_t>::max(),
                                    .exposure = exposure,
                                    .filter = c.filterOf(b),
                                    .window = c.hasMoonWindows() ? c.moonWindowOf(b) : -1,
                                    .profile = c.moonProfileOf(b),
                                    .desiredFrames = c.initialFrames(b),
                                    .workShare = c.workShareOf(b),
                                    .ditherShare = ditherSec / (ditherSec + static_cast<double>(exposure))});
    const std::int32_t canonical = lockPlaces_.back().canonical;
    lockBits_.push_back(LockBit{WordBits::wordOf(canonical), WordBits::maskOf(canonical)});
    if (lockPlaces_.back().window >= 0) lockHasWindows_ = true;
    lockExposure_ = i == 0 || exposure == lockExposure_ ? exposure : 0;
  }
  // The picks' candidates are written in place (choosePlan).
  filterCandidates_.resize(lockPlans_.size());
  ov_.startPlans(static_cast<std::int32_t>(lockPlans_.size()));
  selector_->onLockStart(lockPlans_);
  lockStart_ = ov_.t;
  lockStartBin_ = binAt(ov_.t).binIdx;
  const std::int32_t haSlot = target >= 0 ? c.hourAngleSlot(target) : NO_TARGET;
  ov_.transitEpoch = haSlot >= 0 ? c.transitEpochAt(haSlot, lockStartBin_) : std::nullopt;

  if (advanceLockToNextExposure(reconsider)) return true;

  slots_.resize(slotCount);
  skyFilled_ = std::min(skyFilled_, slotCount);
  ov_.lastAutofocusEpoch = autofocus0;
  ov_.lastExposedFilter = filter0;
  ov_.recenterAnchor = anchor0;
  ov_.t = t0;
  lockedTarget_ = NO_TARGET;
  return false;
}

LockRunner::Choice LockRunner::choosePlan(std::int32_t binIdx) {
  const auto plans = static_cast<std::int32_t>(lockPlaces_.size());
  const LockPlace* const places = lockPlaces_.data();
  // A plan is usable when its canonical block still wants frames and is valid in the bin.
  const std::uint64_t* const valid = context_->validWords(binIdx);
  const std::uint64_t* const wanted = wanted_.data();
  const LockBit* const bits = lockBits_.data();
  const auto usableAt = [&](std::int32_t i) {
    const LockBit& bit = bits[i];
    return (wanted[bit.word] & valid[bit.word] & bit.mask) != 0;
  };
  // The run's count first: it rules the plan out at most picks, before its bits are read.
  if (consecutiveOnFilter_ >= 1 && consecutiveOnFilter_ < minExposuresBeforeFilterChange_ && filterCursor_ < plans &&
      usableAt(filterCursor_)) {
    return Choice{filterCursor_, places[filterCursor_].block, 0};
  }
  // Written in place: the list has a place for every plan of the lock (tryLock).
  FilterCandidate* const candidates = filterCandidates_.data();
  std::size_t n = 0;
  for (std::int32_t i = 0; i < plans; ++i) {
    if (usableAt(i)) candidates[n++] = FilterCandidate{i, places[i].block};
  }
  if (n == 0) return Choice{};
  const FilterPick pick{std::span<const FilterCandidate>(candidates, n), binIdx, &context_->bin(binIdx), lockedTarget_};
  FilterCandidate chosen;
  if (scored_ == nullptr) {
    chosen = selector_->pick(pick, *this);
  } else if (anyIdleTerm_) {
    chosen = scored_->pickLeavingOut(pick, *this, idleTerms_);
  } else {
    chosen = scored_->pickFrom(pick, *this);
  }
  return Choice{chosen.index, chosen.block, static_cast<std::int32_t>(n)};
}

void LockRunner::appendSlot(SlotType type, std::int32_t target, std::int64_t start, std::int64_t seconds) {
  // Built where it is kept: a record is written once, not once here and again as a copy.
  RunSlot& slot = slots_.emplace_back();
  slot.type = type;
  slot.target = target;
  slot.startEpochSec = start;
  slot.durationSeconds = seconds32(seconds);
}

void LockRunner::appendOverhead(SlotType type) { appendSlot(type, lockedTarget_, ov_.overheadStart, ov_.overheadSec); }

bool LockRunner::advanceLockToNextExposure(Reconsider reconsider) {
  const RunContext& c = *context_;
  const std::int32_t target = lockedTarget_;
  for (;;) {
    const std::int64_t stop = std::min(ov_.nightEnd, ov_.deadline.value_or(NO_WALL));
    if (stop <= ov_.t) return false;
    const BinAt here = binAt(ov_.t);
    if (here.binIdx >= policyBinCount_) return false;
    if (ov_.t - lockStart_ >= c.minImagingSec(target)) {
      const std::int32_t wanted = reconsider(here.binIdx, *here.bin);
      if (!c.isSameRecord(wanted, target)) return false;
    }
    const Choice choice = choosePlan(here.binIdx);
    if (choice.block == NO_BLOCK) return false;
    // The chosen plan's place in the lock holds what the context would give for its block.
    const LockPlace& place = lockPlaces_[u(choice.index)];
    const std::int64_t e = place.exposure;
    const bool ditherDue = ov_.ditherDue(place.ditherKey, place.ditherFrequency);

    const std::int32_t filter = place.filter;
    const Overhead decision = ov_.nextOverhead(filter, e, ditherDue);
    switch (decision) {
      case Overhead::MERIDIAN_FLIP:
        if (ov_.t + ov_.flipSec > ov_.wallStop) return false;
        ov_.flip();
        appendOverhead(SlotType::MERIDIAN_FLIP);
        continue;
      case Overhead::AUTOFOCUS:
        if (ov_.t + ov_.autofocusSec > ov_.wallStop) return false;
        ov_.autofocus(filter);
        appendOverhead(SlotType::AUTOFOCUS);
        continue;
      case Overhead::DITHER:
        if (ov_.t + ov_.ditherSec > ov_.wallStop) return false;
        ov_.dither();
        appendOverhead(SlotType::DITHER);
        continue;
      case Overhead::RECENTER: {
        const std::int64_t r = ov_.t + ov_.recenterSec;
        if (ov_.transitWithin(ov_.recenterSec + e)) {
          if (ov_.t + ov_.flipSec > ov_.wallStop) return false;
          ov_.flip();
          appendOverhead(SlotType::MERIDIAN_FLIP);
          continue;
        }
        if (std::min(ov_.nightEnd, ov_.deadline.value_or(NO_WALL)) <= r) return false;
        const BinAt there = binAt(r);
        if (there.binIdx >= policyBinCount_) return false;
        if (!c.isValid(there.binIdx, place.canonical)) return false;
        if (ov_.deadline && r + e > *ov_.deadline) return false;
        if (r + e > ov_.wallStop) return false;
        if (!c.aboveFloorThroughout(target, lockFloor_[there.binIdx], r, e)) return false;
        ov_.recenter();
        appendOverhead(SlotType::RECENTER);
        return takeFrame(choice, there.binIdx);
      }
      case Overhead::NONE: return takeFrame(choice, here.binIdx);
    }
  }
}

void LockRunner::bookRemaining(std::int32_t cb, double weight) {
  double& r = remaining_[u(cb)];
  r -= weight;
  if (!(r > OPEN_FRAMES_ABOVE)) WordBits::reset(wanted_.data(), cb);
  ++demandVersion_;
}

bool LockRunner::takeFrame(const Choice& choice, std::int32_t binIdx) {
  const RunContext& c = *context_;
  const LockPlace& place = lockPlaces_[u(choice.index)];
  const std::int32_t e = place.exposure;
  if (ov_.deadline && ov_.t + e > *ov_.deadline) return false;
  if (ov_.t + e > ov_.wallStop) return false;
  // A frame is booked only where its target stays at or above the floor to its end: the
  // bins' validity is taken at their starts, and a frame that sinks under the floor is
  // cut by the plan's altitude condition.
  if (!c.aboveFloorThroughout(lockedTarget_, lockFloor_[binIdx], ov_.t, e)) return false;
  const double weight = c.frameWeight(binIdx);
  const std::int32_t cb = place.canonical;
  bookRemaining(cb, weight);
  imaged_[lockObject_] += static_cast<double>(e);
  appendOrMergeImagingSlot(cb, lockedTarget_, binIdx, e, weight, ov_.t);
  if (choice.contested()) selector_->onScoredWin(choice.index);
  if (choice.index == filterCursor_) {
    ++consecutiveOnFilter_;
  } else {
    consecutiveOnFilter_ = 1;
  }
  if (consecutiveOnFilter_ >= minExposuresBeforeFilterChange_) {
    consecutiveOnFilter_ = 0;
    filterCursor_ = (choice.index + 1) % static_cast<std::int32_t>(lockPlans_.size());
  } else {
    filterCursor_ = choice.index;
  }
  ov_.exposed(place.ditherKey, place.filter, e);
  return true;
}

void LockRunner::appendOrMergeImagingSlot(std::int32_t block, std::int32_t target, std::int32_t binIdx,
                                          std::int32_t seconds, double weight, std::int64_t start) {
  const RunContext& c = *context_;
  const double darkness = c.skyDarkness(binIdx, block);
  if (!slots_.empty()) {
    RunSlot& last = slots_.back();
    if (last.type == SlotType::IMAGING && last.block == block && last.endEpochSec() == start) {
      const std::int32_t n = last.numSubframes;
      last.durationSeconds += seconds;
      last.numSubframes = n + 1;
      last.expectedSubframes += weight;
      last.skyDarkness = (static_cast<double>(n) * last.skyDarkness + darkness) / static_cast<double>(n + 1);
      return;
    }
  }
  // Only a new slot needs the altitude, filled in when the slots are read. The bin's
  // forecast and Moon are read from the bin (see RunSlot).
  RunSlot& slot = slots_.emplace_back();
  slot.type = SlotType::IMAGING;
  slot.target = target;
  slot.block = block;
  slot.bin = binIdx;
  slot.startEpochSec = start;
  slot.durationSeconds = seconds;
  slot.numSubframes = 1;
  slot.expectedSubframes = weight;
  slot.skyDarkness = darkness;
}

void LockRunner::fillSlotSkies() const {
  // How many slots ahead the pass asks for: enough for the misses to overlap, few enough
  // that the places asked for are still in the cache when they are read.
  constexpr std::size_t AHEAD = 4;
  const RunContext& c = *context_;
  const std::size_t n = slots_.size();
  // At the middle of the slot's first frame (its frames are of its block's length).
  const auto midOf = [&c](const RunSlot& s) { return s.startEpochSec + c.exposureSeconds(s.block) / 2; };
  const auto ask = [&](std::size_t i) {
    if (i < n && slots_[i].type == SlotType::IMAGING) c.prefetchSlotSky(slots_[i].target, midOf(slots_[i]));
  };
  for (std::size_t i = skyFilled_; i < skyFilled_ + AHEAD; ++i) ask(i);
  for (std::size_t i = skyFilled_; i < n; ++i) {
    ask(i + AHEAD);
    RunSlot& slot = slots_[i];
    if (slot.type != SlotType::IMAGING) continue;
    const RunContext::SlotSky sky = c.slotSkyAt(slot.target, midOf(slot));
    slot.altitudeDeg = sky.altitudeDeg;
    slot.airmass = sky.airmass;
  }
  skyFilled_ = n;
}

bool LockRunner::wouldDither(std::int32_t block) const {
  const RunContext& c = *context_;
  const std::int32_t frequency = c.plan(block).ditherFrequency;
  for (std::size_t i = 0; i < lockPlans_.size(); ++i) {
    if (lockPlans_[i] == block) return ov_.wouldDither(lockPlaces_[i].ditherKey, frequency);
  }
  for (std::size_t i = 0; i < lockPlans_.size(); ++i) {
    if (c.plan(lockPlans_[i]) == c.plan(block)) return ov_.wouldDither(lockPlaces_[i].ditherKey, frequency);
  }
  return ov_.wouldDither(-1, frequency);
}

Schedule LockRunner::build() {
  const auto wallCount = static_cast<std::int32_t>(context_->walls().size());
  while (nextWall_ < wallCount) emitWall(nextWall_);
  fillSlotSkies();
  Schedule schedule;
  schedule.slots.reserve(slots_.size());
  for (const RunSlot& s : slots_) schedule.slots.push_back(context_->toScheduleSlot(s));
  return schedule;
}

}  // namespace vesperline::optimizer
