#pragma once

#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "model/Schedule.h"
#include "model/TwilightRange.h"
#include "optimizer/BinInfo.h"
#include "optimizer/OverheadState.h"
#include "optimizer/Reconsider.h"
#include "optimizer/RunContext.h"
#include "optimizer/filter/FilterContest.h"
#include "optimizer/filter/FilterSelector.h"

namespace vesperline::optimizer {

// A bin of the current night with its global index.
struct BinAt {
  std::int32_t binIdx = 0;
  const BinInfo* bin = nullptr;
};

// The simulator of one run of imaging nights: a clock per night, locks on targets filled
// frame by frame with the overheads that fall due, reservation walls kept free, and the
// slots that result. A driver (the policy driver, the manual-plan compiler) tells it what
// to do; policies read it through the queries below.
//
// Targets, blocks and filters are indices of the run context (see RunContext). One runner
// serves one simulation at a time on one thread; `reset` prepares it for the next one and
// keeps every buffer, so a runner reused across simulations allocates nothing per bin or
// per frame once its buffers have grown.
class LockRunner final : public FilterContest {
 public:
  // `policyBinCount`: the global bin index from which no exposure may be placed (default:
  // the number of bins); `selector`: the filter selector (default: a ScoredFilterSelector
  // with the default terms); `unavailableFilters`: filters switched off (default: the
  // session's).
  explicit LockRunner(std::shared_ptr<const RunContext> context, std::optional<std::int32_t> policyBinCount = {},
                      std::unique_ptr<FilterSelector> selector = nullptr,
                      std::optional<std::set<std::string>> unavailableFilters = {});
  // Builds the run context of the session and bins first.
  LockRunner(const ImagingSession& session, BinList bins, std::optional<std::int32_t> policyBinCount = {},
             std::unique_ptr<FilterSelector> selector = nullptr,
             std::optional<std::set<std::string>> unavailableFilters = {});

  // Back to the state right after construction, for a new simulation (the selector's
  // terms are reset by the next lock start).
  void reset(std::optional<std::int32_t> policyBinCount = {});

  const RunContext& context() const { return *context_; }
  const std::shared_ptr<const RunContext>& contextRef() const { return context_; }
  std::int32_t policyBinCount() const { return policyBinCount_; }

  // --- nights and walls
  // Starts a night; false when it has no bins (walls of earlier nights are written first).
  bool beginNight(std::int32_t nightIdx, const TwilightRange& nightRange);
  // Advances the clock by one bin, passing a wall the step reaches.
  void skipBin();
  // Advances the clock to the epoch (never backwards), passing every wall on the way.
  void skipTo(std::int64_t epochSec);
  // Writes the next wall, moves the clock past it and resets what a wall changes.
  void passWall();
  // Writes one wall's SLEW and RESERVED slots.
  void emitWall(std::int32_t wall);
  // Start of the next unwritten wall when it belongs to the current night, else NO_WALL.
  std::int64_t nextWallStopTonight() const;

  // --- locks
  // Whether a lock could still begin before the night ends (walls not considered).
  bool canStartLock(std::span<const std::int32_t> candidates) const;
  // Opens a lock on the target with its first frame, or leaves the runner as it was.
  // `planBlocks` are block indices of the target's plans (empty: all its plans).
  bool tryLock(std::int32_t target, std::span<const std::int32_t> planBlocks, Reconsider reconsider);
  // Adds the lock's next frame, after the overheads due; false when the lock ends.
  bool advanceLockToNextExposure(Reconsider reconsider);
  void releaseLock() { lockedTarget_ = NO_TARGET; }

  // --- queries for drivers and policies
  // The session's targets feasible in bin g, in session order; valid until the next call.
  std::span<const std::int32_t> candidatesAt(std::int32_t binIdx);
  bool isCandidateAt(std::int32_t target, std::int32_t binIdx) const { return isFeasibleIn(target, binIdx); }
  // Whether the target can still use a lock of at least its minimum imaging time.
  bool hasEnoughOpportunity(std::int32_t target) const;
  // The candidates with enough opportunity, in order; all of them when none has. A list of
  // its own (later calls of candidatesAt leave it alone), valid until the next call.
  std::span<const std::int32_t> opportunityPool(std::span<const std::int32_t> candidates);
  // The current night's bin holding the epoch (clamped to the night).
  BinAt binAt(std::int64_t epochSec) const;
  std::int32_t localBinIdx(std::int64_t epochSec) const {
    // Most calls ask for the bin of the clock, which changes bin far less often than it
    // is asked: the last bin found answers for any epoch inside it without a division.
    if (epochSec >= binMemo_.start && epochSec < binMemo_.end) return binMemo_.local;
    return findLocalBin(epochSec);
  }
  // Expected frames still wanted, by block index.
  std::span<const double> remainingSnapshot() const { return remaining_; }
  // The slots written so far, in order, every field set.
  std::span<const RunSlot> slots() const {
    fillSlotSkies();
    return slots_;
  }
  // Writes the walls not yet written and returns the schedule (fitness fields at their
  // defaults).
  Schedule build();

  // --- look-ahead (read-only)
  bool isFeasibleIn(std::int32_t target, std::int32_t binIdx) const;
  bool isFeasibleIn(std::int32_t target, const BinInfo& bin) const;
  std::int64_t unwalledSecOf(std::int64_t binStart, std::span<const std::int32_t> wallIndices) const {
    return context_->unwalledSecOf(binStart, wallIndices);
  }
  // Seconds of consecutive feasible bins from the local index, capped at the next wall.
  std::int64_t feasibleAheadSec(std::int32_t target, std::int32_t localIdx) const;
  std::int64_t feasibleAheadSecNow(std::int32_t target) const;
  // Global indices of the feasible bins from the clock's bin on, before the next wall.
  void feasibleBinsAheadNow(std::int32_t target, std::vector<std::int32_t>& out) const;
  std::int64_t feasibleSecRemainingTonight(std::int32_t target) const;
  std::int64_t feasibleSecThisNight(std::int32_t target) const;
  double remainingFrames(std::int32_t, std::int32_t block) const override {
    return remaining_[u(context_->canonicalBlock(block))];
  }
  double remainingDemandSec(std::int32_t target) const;
  // Desired integration seconds over the target's available plans (fixed for the runner).
  double liveDesiredSec(std::int32_t target) const { return liveDesired_[static_cast<std::size_t>(target)]; }
  // Seconds of frames accepted before this run over the target's available plans (fixed
  // for the runner).
  double acceptedSec(std::int32_t target) const { return accepted_[static_cast<std::size_t>(target)]; }
  double imagedSecOf(std::int32_t target) const {
    return imaged_[static_cast<std::size_t>(context_->sameObject(target))];
  }
  bool isAvailable(std::int32_t block) const { return available_[static_cast<std::size_t>(block)] != 0; }
  double moonWindowFramesAhead(std::int32_t, std::int32_t block, std::int64_t horizonSec) const override {
    if (!context_->hasMoonWindows()) return 0.0;
    return moonWindowFramesAheadOf(context_->moonWindowOf(block), horizonSec);
  }

  // --- exposures
  // 0 from a target to the very same target object, else the slew time.
  std::int64_t slewSecFor(std::int32_t from, std::int32_t to) const {
    return from >= 0 && context_->isSameObject(from, to) ? 0 : slewSec_;
  }
  bool wouldDither(std::int32_t block) const override;
  // The same answer for a candidate of choosePlan: its place in the lock gives its dither
  // key (equal blocks share one key, so the first place holding the block has the same).
  bool wouldDitherAt(const FilterCandidate& candidate) const {
    if (const LockPlace* p = placeOf(candidate)) return ov_.wouldDither(p->ditherKey, p->ditherFrequency);
    return wouldDither(candidate.block);
  }
  // A pick's view (see FilterContest::PickView): the candidates' places in the lock, the
  // demand, the dither counts and the pick's bin of the run context's tables, taken once
  // for the pick. It answers only for candidates the lock holds where they say.
  class PickView;
  PickView pickView(const FilterPick& pick) const;
  // The FilterContest queries for a candidate, from its place in the lock when it holds
  // the candidate's block (the same values: the place keeps what the context gives).
  std::int32_t exposureAt(const FilterCandidate& c) const {
    const LockPlace* p = placeOf(c);
    return p ? p->exposure : context_->exposureSeconds(c.block);
  }
  double remainingFramesAt(std::int32_t, const FilterCandidate& c) const {
    const LockPlace* p = placeOf(c);
    return remaining_[u(p ? p->canonical : context_->canonicalBlock(c.block))];
  }
  double workFractionAt(const FilterCandidate& c, double frames) const {
    const LockPlace* p = placeOf(c);
    return p ? RunContext::workFractionOf(p->desiredFrames, p->workShare, frames) : context_->workFraction(c.block, frames);
  }
  double moonWindowFramesAheadAt(std::int32_t target, const FilterCandidate& c, std::int64_t horizonSec) const {
    const LockPlace* p = placeOf(c);
    return p ? moonWindowFramesAheadOf(p->window, horizonSec) : moonWindowFramesAhead(target, c.block, horizonSec);
  }
  double moonRequiredFor(std::int32_t binIdx, const FilterCandidate& c) const {
    const LockPlace* p = placeOf(c);
    return p ? context_->moonRequiredOfProfile(binIdx, p->profile) : context_->moonRequiredAt(binIdx, c.block);
  }
  double preferenceStrengthFor(std::int32_t binIdx, const FilterCandidate& c) const {
    const LockPlace* p = placeOf(c);
    return context_->preferenceStrengthAt(binIdx, p ? p->filter : context_->filterOf(c.block));
  }
  double ditherShareAt(const FilterCandidate& c) const {
    const LockPlace* p = placeOf(c);
    return p ? p->ditherShare : FilterContest::ditherShareAt(c);
  }

  // --- state
  std::int64_t t() const { return ov_.t; }
  void setT(std::int64_t t) { ov_.t = t; }
  OverheadState& overheads() { return ov_; }
  const OverheadState& overheads() const { return ov_; }
  std::int64_t wallStop() const { return ov_.wallStop; }
  const std::optional<std::int64_t>& lockDeadline() const { return ov_.deadline; }
  void setLockDeadline(std::optional<std::int64_t> deadline) { ov_.deadline = deadline; }
  std::int32_t lockedTarget() const { return lockedTarget_; }
  // The global bin the current lock's first frame was asked in.
  std::int32_t lockStartBin() const { return lockStartBin_; }
  std::int64_t lockElapsedSec() const { return ov_.t - lockStart_; }
  std::span<const std::int32_t> lockPlans() const { return lockPlans_; }
  std::int32_t filterCursor() const { return filterCursor_; }
  std::int32_t consecutiveOnFilter() const { return consecutiveOnFilter_; }
  std::int32_t nightIdx() const { return nightIdx_; }
  const TwilightRange& nightRange() const { return nightRange_; }
  bool nightHasTimeLeft() const { return ov_.t < nightRange_.last; }
  std::int64_t nightStartEpochSec() const { return nightRange_.first; }
  std::int32_t nightStartOffset() const { return nightStartOffset_; }
  std::int32_t nightBinCount() const { return nightBinCount_; }
  std::int64_t nightDarkSec() const { return static_cast<std::int64_t>(nightBinCount_) * context_->binSec(); }
  // The target of the last slot when it belongs to the current night, else NO_TARGET.
  std::int32_t previousTargetTonight() const;
  std::int32_t nextWall() const { return nextWall_; }
  std::int64_t slewSec() const { return slewSec_; }
  // Grows with every frame booked: derived values of the demand (completion keys) may be
  // cached while it stays the same.
  std::uint64_t demandVersion() const { return demandVersion_; }

  // --- mosaic panels
  const MosaicGroups& mosaicGroups() const { return context_->mosaicGroups(); }
  bool isMosaicPanel(std::int32_t target) const { return context_->isMosaicPanel(target); }
  // The mosaic panels when the criteria balance them, else none.
  bool isBalancedPanel(std::int32_t target) const { return balancing_ && context_->isMosaicPanel(target); }
  bool balancingPanels() const { return balancing_ && !context_->mosaicPanels().empty(); }

  // --- FilterContest
  const OptimizationCriteria& criteria() const override { return context_->criteria(); }
  const std::vector<FilterPreferenceRule>& qualityRules() const override { return context_->qualityRules(); }
  bool autofocusOnFilterChange() const override { return ov_.autofocusOnFilterChange; }
  std::int64_t autofocusSec() const override { return ov_.autofocusSec; }
  bool hasMoonWindows() const override { return context_->hasMoonWindows(); }
  std::int32_t lastExposedFilter() const override { return ov_.lastExposedFilter; }
  const FilterPlan& planOf(std::int32_t block) const override { return context_->plan(block); }
  double workFractionOf(std::int32_t block, double frames) const override {
    return context_->workFraction(block, frames);
  }
  std::int32_t filterIdOf(std::int32_t block) const override { return context_->filterOf(block); }
  double moonRequiredAt(std::int32_t binIdx, std::int32_t block) const override {
    return context_->moonRequiredAt(binIdx, block);
  }
  double preferenceStrengthAt(std::int32_t binIdx, std::int32_t block) const override {
    return context_->preferenceStrengthAt(binIdx, context_->filterOf(block));
  }
  // The default filter-scoring terms this runner's picks may leave out (see IdleTerms).
  const IdleTerms& idleTerms() const { return idleTerms_; }

 private:
  struct Choice {
    std::int32_t index = -1;
    std::int32_t block = NO_BLOCK;
    // How many plans competed (a plan kept on by the cursor is not counted), as a word of
    // its own: a one-byte flag beside the indices made the returned record a stalled
    // store and reload.
    std::int32_t contenders = 0;
    bool contested() const { return contenders >= 2; }
  };

  // The last local bin found by localBinIdx, [start, end) its seconds; empty at first.
  struct BinMemo {
    std::int64_t start = std::numeric_limits<std::int64_t>::max();
    std::int64_t end = std::numeric_limits<std::int64_t>::min();
    std::int32_t local = 0;
  };
  // The global bin from which Moon-window frames count for a horizon from the clock:
  // the bin reached horizonSec from now, held to the night (its end included). Every
  // candidate of a filter choice asks with the same clock and horizon, so the last
  // answer is kept.
  struct AheadMemo {
    std::int64_t t = std::numeric_limits<std::int64_t>::min();
    std::int64_t horizonSec = 0;
    std::int32_t bin = 0;
  };

  std::int32_t findLocalBin(std::int64_t epochSec) const;
  std::int32_t aheadBin(std::int64_t horizonSec) const {
    if (ov_.t != aheadMemo_.t || horizonSec != aheadMemo_.horizonSec) findAheadBin(horizonSec);
    return aheadMemo_.bin;
  }
  void findAheadBin(std::int64_t horizonSec) const;
  // Forget the memos (the night or the simulation changes).
  void clearMemos() {
    binMemo_ = BinMemo{};
    aheadMemo_ = AheadMemo{};
  }
  // What a filter pick reads of one plan of the lock, taken once per lock (see tryLock).
  struct LockPlace {
    std::int32_t block = NO_BLOCK;
    std::int32_t canonical = NO_BLOCK;
    // The plan's dither key (see tryLock) and dither frequency.
    std::int32_t ditherKey = 0;
    std::int32_t ditherFrequency = 0;
    // The key's count from which the plan's next frame needs a dither first (wouldDither:
    // count + 1 above a frequency of at least 1), never for a plan that does not dither.
    std::int64_t ditherFromCount = std::numeric_limits<std::int64_t>::max();
    std::int32_t exposure = 0;
    std::int32_t filter = NO_FILTER;
    std::int32_t window = -1;  // Moon window, -1 for none
    std::int32_t profile = 0;  // Moon profile
    double desiredFrames = 0.0;
    double workShare = 0.0;
    double ditherShare = 0.0;  // FilterContest::ditherShareAt
  };
  // The place of a candidate of this lock, null for one the lock does not hold there.
  const LockPlace* placeOf(const FilterCandidate& c) const {
    // lockPlans_ holds as many as lockPlaces_, and its size is found without a division.
    const auto i = static_cast<std::size_t>(c.index);
    return i < lockPlans_.size() && lockPlaces_[i].block == c.block ? &lockPlaces_[i] : nullptr;
  }
  // Moon-window frames ahead for a plan of the window (-1: none), as moonWindowFramesAhead.
  double moonWindowFramesAheadOf(std::int32_t window, std::int64_t horizonSec) const {
    if (window < 0) return 0.0;
    return moonWindowFramesAheadOf(window, nightStartOffset_ + localBinIdx(ov_.t), aheadBin(horizonSec));
  }
  // The same with the clock's global bin and aheadBin(horizonSec) found already.
  double moonWindowFramesAheadOf(std::int32_t window, std::int32_t now, std::int32_t ahead) const {
    const RunContext& c = *context_;
    if (window < 0) return 0.0;
    if (c.moonWindowOpen(window, now)) return 0.0;
    return c.moonWindowFramesFrom(window, ahead);
  }
  // Whether every canonical block of the session target still wants frames: its
  // feasibility is then the context's validity alone.
  bool allBlocksWanted(std::int32_t target) const;
  Choice choosePlan(std::int32_t binIdx);
  // Appends a slot other than an imaging one: its type, target, start and length.
  void appendSlot(SlotType type, std::int32_t target, std::int64_t start, std::int64_t seconds);
  void appendOverhead(SlotType type);
  void appendOrMergeImagingSlot(std::int32_t block, std::int32_t target, std::int32_t binIdx, std::int32_t seconds,
                                double weight, std::int64_t start);
  bool takeFrame(const Choice& choice, std::int32_t binIdx);
  void bookRemaining(std::int32_t canonicalBlock, double weight);

  std::shared_ptr<const RunContext> context_;
  std::unique_ptr<FilterSelector> selector_;
  // The selector when it is a ScoredFilterSelector, else null: its pick then runs with
  // this runner's own type, every scoring call direct.
  ScoredFilterSelector* scored_ = nullptr;
  std::int32_t policyBinCount_ = 0;
  std::int64_t slewSec_ = 0;
  bool autofocusAfterSlew_ = false;
  std::int32_t minExposuresBeforeFilterChange_ = 1;
  bool balancing_ = false;
  IdleTerms idleTerms_;
  bool anyIdleTerm_ = false;
  std::vector<std::uint8_t> available_;
  std::vector<double> liveDesired_;  // by interned target; 0 outside the session
  std::vector<double> accepted_;     // by interned target; 0 outside the session

  // The demand, and whether a block still wants more than 0.5 frames, as bits.
  std::vector<double> remaining_;
  std::vector<std::uint64_t> wanted_;
  std::vector<double> imaged_;               // by object (sameObject)
  // A new imaging slot's altitude and air mass are looked up when the slots are read
  // (slots(), build()), all of them in one pass: each lookup is most often a cache miss in
  // the solve's shared table, and in one pass the misses overlap instead of stalling the
  // simulation at every new slot. The slots from skyFilled_ on are still to be completed;
  // a runner serves one thread, so the const readers may complete them.
  void fillSlotSkies() const;
  mutable std::vector<RunSlot> slots_;
  mutable std::size_t skyFilled_ = 0;
  std::vector<std::int32_t> candidates_;
  std::vector<std::int32_t> pool_;
  std::vector<FilterCandidate> filterCandidates_;
  std::vector<std::int32_t> lockPlans_;
  // Per place in the lock, taken once per lock rather than at every frame and pick.
  std::vector<LockPlace> lockPlaces_;
  // Per place in the lock, its canonical block's word and bit (WordBits), side by side for
  // the usable test of every pick.
  struct LockBit {
    std::size_t word = 0;
    std::uint64_t mask = 0;
  };
  std::vector<LockBit> lockBits_;
  bool lockHasWindows_ = false;  // a place of the lock has a Moon window
  std::int32_t lockExposure_ = 0;  // the exposure of every place of the lock, 0 when they differ
  std::uint64_t demandVersion_ = 0;

  OverheadState ov_;
  TwilightRange nightRange_{1, 0};
  std::int32_t nightIdx_ = -1;
  std::int32_t nightStartOffset_ = 0;
  std::int32_t nightBinCount_ = 0;
  std::int32_t nextWall_ = 0;
  std::int32_t lockedTarget_ = NO_TARGET;
  // Where the locked target's frames must end, by global bin (RunContext::floorUntilOf).
  const std::int64_t* lockFloor_ = nullptr;
  std::size_t lockObject_ = 0;  // the locked target's place in imaged_ (its sameObject)
  std::int64_t lockStart_ = 0;
  std::int32_t lockStartBin_ = 0;
  std::int32_t filterCursor_ = 0;
  std::int32_t consecutiveOnFilter_ = 0;
  // Answers of pure queries, kept for the next call with the same arguments (the runner
  // serves one thread).
  mutable BinMemo binMemo_;
  mutable AheadMemo aheadMemo_;
};

class LockRunner::PickView {
 public:
  PickView(const LockRunner& runner, const FilterPick& pick)
      : runner_(&runner),
        pick_(&pick),
        places_(runner.lockPlaces_.data()),
        remaining_(runner.remaining_.data()),
        counters_(runner.ov_.ditherCounters.data()),
        moonCounted_(runner.context_->moonCountedOfProfile(pick.binIdx)),
        preference_(runner.context_->preferenceStrengthAt(pick.binIdx)) {}
  // The candidates it answers for are places of the lock, whose rotation debts the
  // runner's selector holds (its onLockStart is given the lock's plans).
  static constexpr bool HOLDS_PLACES = true;
  // Its parts' moonRequired is counted already (filterscore::moonRequirement).
  static constexpr bool MOON_COUNTED = true;
  // Whether every candidate is a place of the lock (as every candidate of choosePlan is,
  // written in the runner's own list): only then does the view answer for them.
  bool answersAll() const {
    if (pick_->candidates.data() == runner_->filterCandidates_.data()) return true;
    for (const FilterCandidate& c : pick_->candidates) {
      if (runner_->placeOf(c) == nullptr) return false;
    }
    return true;
  }
  std::int32_t longestExposure() const {
    if (runner_->lockExposure_ > 0) return runner_->lockExposure_;
    std::int32_t longest = std::numeric_limits<std::int32_t>::min();
    for (const FilterCandidate& c : pick_->candidates) longest = std::max(longest, placeOf(c).exposure);
    return longest;
  }
  CandidateParts partsOf(const FilterCandidate& c) const {
    const LockPlace& p = placeOf(c);
    // A place's dither key is a place of the lock, and the lock's counters hold one per
    // place from its start (OverheadState::startPlans).
    return CandidateParts{remaining_[u(p.canonical)], moonCounted_[u(p.profile)], preference_[u(p.filter)], p.exposure,
                          counters_[u(p.ditherKey)] >= p.ditherFromCount};
  }
  // The clock's bin and the horizon's are found only when the lock holds a plan with a
  // Moon window.
  void lookAhead(std::int64_t horizonSec) {
    if (!runner_->lockHasWindows_) return;
    now_ = runner_->nightStartOffset_ + runner_->localBinIdx(runner_->ov_.t);
    ahead_ = runner_->aheadBin(horizonSec);
  }
  double framesAheadOf(const FilterCandidate& c) const {
    return runner_->moonWindowFramesAheadOf(placeOf(c).window, now_, ahead_);
  }
  double workFractionOf(const FilterCandidate& c, double frames) const {
    const LockPlace& p = placeOf(c);
    return RunContext::workFractionOf(p.desiredFrames, p.workShare, frames);
  }
  double ditherShareOf(const FilterCandidate& c) const { return placeOf(c).ditherShare; }

 private:
  const LockPlace& placeOf(const FilterCandidate& c) const { return places_[static_cast<std::size_t>(c.index)]; }

  const LockRunner* runner_;
  const FilterPick* pick_;
  const LockPlace* places_;
  const double* remaining_;
  const std::int32_t* counters_;  // the dither counts
  const double* moonCounted_;   // the pick's bin's row, by Moon profile, as the Moon term counts it
  const double* preference_;    // the pick's bin's row, by filter
  std::int32_t now_ = 0;
  std::int32_t ahead_ = 0;
};

inline LockRunner::PickView LockRunner::pickView(const FilterPick& pick) const { return PickView(*this, pick); }

}  // namespace vesperline::optimizer
