#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "astronomy/AltAzCalculator.h"
#include "model/FilterPreference.h"
#include "model/OptimizationCriteria.h"
#include "model/Reservation.h"
#include "model/Schedule.h"
#include "model/Site.h"
#include "model/Target.h"
#include "model/TwilightRange.h"
#include "optimizer/BinInfo.h"
#include "optimizer/Indices.h"
#include "optimizer/MosaicGroups.h"
#include "optimizer/TargetAltitudes.h"
#include "optimizer/TargetInstantTable.h"

namespace vesperline {
class ImagingSession;
}

namespace vesperline::optimizer {

inline constexpr std::int32_t NO_TARGET = -1;
inline constexpr std::int32_t NO_FILTER = -1;
inline constexpr std::int32_t NO_BLOCK = -1;
inline constexpr std::int32_t NO_BIN = -1;

// One slot as the runner writes it, with targets and blocks by index; the fields after
// `bin` are those of ScheduleSlot. The conditions a schedule slot records (forecast,
// astronomical darkness, Moon) are those of the bin of its first frame: the record keeps
// that bin, and its readers take them from there (RunContext::toScheduleSlot), so that a
// new slot writes half the bytes. Overhead, slew and wall slots keep the defaults, the
// conditions those of a ScheduleSlot.
struct RunSlot {
  SlotType type = SlotType::IMAGING;
  std::int32_t target = NO_TARGET;  // interned target index
  std::int32_t block = NO_BLOCK;    // block index (IMAGING only)
  std::int32_t bin = NO_BIN;        // global bin of the first frame (IMAGING only)
  std::int64_t startEpochSec = 0;
  std::int32_t durationSeconds = 0;
  std::int32_t numSubframes = 0;
  double expectedSubframes = 0.0;
  double altitudeDeg = 0.0;
  double airmass = 0.0;
  double skyDarkness = 0.0;

  std::int64_t endEpochSec() const { return startEpochSec + durationSeconds; }
};

// Everything a simulation reads that depends only on the session and its bins, built
// once per planning run and shared read-only by every simulation on every thread.
//
// Targets, blocks and filters are interned to indices:
// - targets: the session's targets by position, then every reservation wall's host that
//   is not itself a session target object. Two indices name "the very same target" when
//   `sameObject` agrees, and equal target records when `sameRecord` agrees.
// - blocks: the session's imaging blocks by index; block planBegin(t) + k is the k-th
//   filter plan of session target t. The runner's demand map is keyed by the block of
//   equal (target record, plan record), `canonicalBlock`, as record-keyed maps alias
//   equal duplicates.
// - filters: the names of the session's plans in first-appearance order, then the
//   filters that walls leave in place.
// - bins: by global bin index, the bins of night 0 first, then night 1, and so on.
//
// The session must outlive the context.
class RunContext {
 public:
  // Throws std::invalid_argument for a bin length below one second, or for a filter plan
  // that wants integration time with exposureSeconds below 1 (its frames would never
  // advance the clock).
  static std::shared_ptr<const RunContext> of(const ImagingSession& session, BinList bins);

  RunContext(const RunContext&) = delete;
  RunContext& operator=(const RunContext&) = delete;

  const ImagingSession& session() const { return *session_; }
  const OptimizationCriteria& criteria() const { return *criteria_; }
  // The filter-preference rules in force (qualityRules of the session).
  const std::vector<FilterPreferenceRule>& qualityRules() const { return qualityRules_; }
  const BinList& bins() const { return bins_; }
  std::int64_t binSec() const { return binSec_; }

  // --- targets
  std::int32_t sessionTargetCount() const { return sessionTargets_; }
  std::int32_t targetCount() const { return static_cast<std::int32_t>(targets_.size()); }
  const TargetRef& target(std::int32_t t) const { return targets_[u(t)]; }
  std::int32_t sameObject(std::int32_t t) const { return sameObject_[u(t)]; }
  std::int32_t sameRecord(std::int32_t t) const { return sameRecord_[u(t)]; }
  bool isSameObject(std::int32_t a, std::int32_t b) const {
    return a >= 0 && b >= 0 && sameObject_[u(a)] == sameObject_[u(b)];
  }
  bool isSameRecord(std::int32_t a, std::int32_t b) const {
    return a >= 0 && b >= 0 && sameRecord_[u(a)] == sameRecord_[u(b)];
  }
  // The first index holding this object, or NO_TARGET.
  std::int32_t indexOfObject(const Target* object) const;
  // The target's minimum imaging time in seconds.
  std::int64_t minImagingSec(std::int32_t t) const { return minImagingSec_[u(t)]; }
  // The bins minImagingSec spans, rounded up (0 without a minimum).
  std::int64_t minImagingBins(std::int32_t t) const { return minImagingBins_[u(t)]; }
  // A moving target (its targetId has a motion), by identity.
  bool isMoving(std::int32_t t) const { return moving_[u(t)] != 0; }
  bool hasMovingTargets() const { return hasMoving_; }
  // The target's coordinates at the epoch, as the session's positions give them (a
  // moving target's track, else its catalogue place), its track found once per run rather
  // than by name at every call.
  SkyPosition positionAt(std::int32_t t, std::int64_t epochSec) const;
  // AltAzCalculator::altitudeDeg of the target's position at the epoch from the site,
  // a fixed target's sines taken once per run.
  double altitudeDeg(std::int32_t t, std::int64_t epochSec) const { return altitudes_.altitudeDeg(t, epochSec); }
  // A new imaging slot's altitude and air mass, at the middle of its first frame.
  struct SlotSky {
    double altitudeDeg = 0.0;
    double airmass = 0.0;
  };
  // The slot sky of the target at the epoch: altitudeDeg and the air mass of it. Kept for
  // every simulation of the solve on every thread (see TargetInstantTable): the one part
  // of the context that is written after it is built, by any thread, with answers that
  // are the same bits whoever works them out.
  SlotSky slotSkyAt(std::int32_t t, std::int64_t epochSec) const {
    return slotSky_.get(t, epochSec, [&] {
      const double alt = altitudes_.altitudeDeg(t, epochSec);
      return SlotSky{alt, AirmassCalculator::airmass(alt)};
    });
  }
  // Starts loading the place slotSkyAt will read for the key (see TargetInstantTable).
  void prefetchSlotSky(std::int32_t t, std::int64_t epochSec) const { slotSky_.prefetch(t, epochSec); }
  // The session position whose hour angle the bins hold for this target (the first with
  // an equal record), or NO_TARGET.
  std::int32_t hourAngleSlot(std::int32_t t) const { return hourAngleSlot_[u(t)]; }
  // computeTransitEpoch of the session position in bin g, kept per position and bin: a
  // lock asks at its start, and reading it from the bin record would chase three pointers.
  std::optional<std::int64_t> transitEpochAt(std::int32_t slot, std::int32_t g) const {
    if (slot >= hourAngleCount_[u(g)]) return std::nullopt;
    return transitEpoch_[u(slot) * binOrder_.size() + u(g)];
  }

  // --- blocks and plans
  std::int32_t blockCount() const { return static_cast<std::int32_t>(blockTarget_.size()); }
  // Session targets only: their plans are blocks planBegin..planEnd-1.
  std::int32_t planBegin(std::int32_t t) const { return planBegin_[u(t)]; }
  std::int32_t planEnd(std::int32_t t) const { return planBegin_[u(t) + 1]; }
  std::int32_t planCount(std::int32_t t) const { return planEnd(t) - planBegin(t); }
  std::int32_t maxPlansPerTarget() const { return maxPlans_; }
  const BlockRef& block(std::int32_t b) const;
  const FilterPlan& plan(std::int32_t b) const { return *plans_[u(b)]; }
  std::int32_t blockTarget(std::int32_t b) const { return blockTarget_[u(b)]; }
  std::int32_t canonicalBlock(std::int32_t b) const { return canonical_[u(b)]; }
  // The first block of the same target whose plan record equals this one: plans that
  // share a dither counter within a lock.
  std::int32_t ditherClass(std::int32_t b) const { return ditherClass_[u(b)]; }
  std::int32_t filterOf(std::int32_t b) const { return blockFilter_[u(b)]; }
  std::int32_t exposureSeconds(std::int32_t b) const { return exposure_[u(b)]; }
  // desiredIntegrationSeconds / exposureSeconds, as doubles.
  double initialFrames(std::int32_t b) const { return initialFrames_[u(b)]; }
  // filterWorkFraction of the block's plan for `frames`, from the plan's desired frames
  // and work share taken once (the same operations, so the same value).
  double workFraction(std::int32_t b, double frames) const {
    return workFractionOf(initialFrames_[u(b)], workShare_[u(b)], frames);
  }
  // The same from a plan's desired frames and work share.
  static double workFractionOf(double desiredFrames, double workShare, double frames) {
    if (desiredFrames <= 0.0) return 0.0;
    return frames / desiredFrames * workShare;
  }
  // 1 - completion of the block's plan, 1.0 when that is not above 0.
  double workShareOf(std::int32_t b) const { return workShare_[u(b)]; }
  // The plan's filter is not switched off in the session.
  bool sessionAvailable(std::int32_t b) const { return available_[u(b)] != 0; }

  // --- filters
  std::int32_t filterCount() const { return static_cast<std::int32_t>(filterNames_.size()); }
  const std::string& filterName(std::int32_t f) const { return filterNames_[u(f)]; }
  std::int32_t filterIdOf(const std::string& name) const;

  // --- nights and bins
  std::int32_t nightCount() const { return static_cast<std::int32_t>(nights_.size()); }
  // The session's nights sorted by start (stably); a night's index is its place here.
  const std::vector<TwilightRange>& nights() const { return nights_; }
  // Bins grouped by night: night n holds global bins nightFirstBin(n) .. + nightBinCount(n).
  std::int32_t nightFirstBin(std::int32_t n) const { return nightFirstBin_[u(n)]; }
  std::int32_t nightBinCount(std::int32_t n) const { return nightBinCount_[u(n)]; }
  // The number of grouped bins (bins of a night outside the session's nights are left out).
  std::int32_t binCount() const { return static_cast<std::int32_t>(binOrder_.size()); }
  // The number of bins in the list the context was built from.
  std::int32_t listedBinCount() const { return static_cast<std::int32_t>(bins_ ? bins_->size() : 0); }
  const BinInfo& bin(std::int32_t g) const { return *binOrder_[u(g)]; }
  std::int64_t binEpoch(std::int32_t g) const { return binEpoch_[u(g)]; }
  // 1 - cloud/100 held to 0..1; 1.0 without a cloud value.
  double frameWeight(std::int32_t g) const { return frameWeight_[u(g)]; }
  bool isValid(std::int32_t g, std::int32_t b) const {
    return WordBits::test(&validWords_[u(g) * words_], b);
  }
  // The valid-block bits of bin g, `blockWords` words.
  const std::uint64_t* validWords(std::int32_t g) const { return validWords_.data() + u(g) * words_; }
  std::size_t blockWords() const { return words_; }
  // A session target's canonical blocks, as bits (blockWords() words).
  const std::uint64_t* targetBlockWords(std::int32_t t) const { return targetBlocks_.data() + u(t) * words_; }
  // The session targets with a block valid in bin g, as bits (targetWords() words): the
  // only ones a simulation can find feasible there.
  const std::uint64_t* validTargetWords(std::int32_t g) const { return validTargets_.data() + u(g) * targetWords_; }
  std::size_t targetWords() const { return targetWords_; }
  // How many bins from g on, in g's night, hold a valid block of the session target: the
  // run a simulation finds feasible while all of the target's blocks still want frames.
  std::int32_t validRunFrom(std::int32_t t, std::int32_t g) const { return validRun_[u(g) * u(sessionTargets_) + u(t)]; }
  // 1 - the Moon's brightening at the block's separation in bin g (180 degrees when the
  // bin holds no separation for it).
  double skyDarkness(std::int32_t g, std::int32_t b) const { return darkness_[u(b) * binOrder_.size() + u(g)]; }
  // moonRequired for the block's plan with the bin's Moon age and altitude.
  double moonRequiredAt(std::int32_t g, std::int32_t b) const { return moonRequiredOfProfile(g, moonProfileOf(b)); }
  // The block's Moon profile, and moonRequiredAt by it.
  std::int32_t moonProfileOf(std::int32_t b) const { return blockProfile_[u(b)]; }
  double moonRequiredOfProfile(std::int32_t g, std::int32_t profile) const {
    return moonRequiredOfProfile(g)[u(profile)];
  }
  // The same for every profile, by profile.
  const double* moonRequiredOfProfile(std::int32_t g) const { return moonRequired_.data() + u(g) * profiles_; }
  // The same row as the Moon filter term counts it (filterscore::moonRequirement), kept
  // per bin and profile so that a pick does not count it again for every candidate.
  const double* moonCountedOfProfile(std::int32_t g) const { return moonCounted_.data() + u(g) * profiles_; }
  // Every moonRequiredAt is a number or +infinity (never NaN or -infinity).
  bool moonRequiredAtMostInfinite() const { return moonRequiredAtMostInfinite_; }
  // preferenceStrengthFor the filter under the bin's conditions and the rules in force.
  double preferenceStrengthAt(std::int32_t g, std::int32_t f) const { return preferenceStrengthAt(g)[u(f)]; }
  // The same for every filter, by filter.
  const double* preferenceStrengthAt(std::int32_t g) const {
    return preferenceStrength_.data() + u(g) * filterNames_.size();
  }

  // --- the floor
  // Per target and bin, where the bin's frames must end: the last second of the stretch
  // at or above the floor that holds the bin's start and is the only one meeting the bin;
  // NO_FLOOR_STRETCH when the target stands under the floor through the bin, and
  // SEVERAL_STRETCHES when it crosses the floor within the bin otherwise (its list of
  // stretches then answers). A lock takes its target's row once.
  static constexpr std::int64_t NO_FLOOR_STRETCH = std::numeric_limits<std::int64_t>::min();
  static constexpr std::int64_t SEVERAL_STRETCHES = std::numeric_limits<std::int64_t>::min() + 1;
  const std::int64_t* floorUntilOf(std::int32_t t) const { return floorUntil_.data() + u(t) * binOrder_.size(); }
  // Whether target t stands at or above its floor (the horizon at its azimuth where a
  // usable horizon is given, else the minimum altitude: the floor the bins' validity
  // reads) at every second of a frame from `start` to `start + seconds`, the frame
  // starting in the bin whose entry of the target's row is `until`: a frame that sinks
  // under the floor before it ends, or starts under it, is not one a guarded container
  // runs to its end.
  bool aboveFloorThroughout(std::int32_t t, std::int64_t until, std::int64_t start, std::int64_t seconds) const {
    if (start + seconds <= until) return true;
    return until == SEVERAL_STRETCHES && aboveFloorInStretches(t, start, seconds);
  }

  // --- walls
  const std::vector<ReservationWall>& walls() const { return walls_; }
  std::int32_t wallHost(std::int32_t w) const { return wallHost_[u(w)]; }
  // The filter the wall leaves in place, NO_FILTER when none.
  std::int32_t wallFilterAfter(std::int32_t w) const { return wallFilter_[u(w)]; }
  // Indices into walls() of the walls of night n, in order.
  std::span<const std::int32_t> nightWalls(std::int32_t n) const;
  // Seconds of a bin starting at `binStart` outside the given walls.
  std::int64_t unwalledSecOf(std::int64_t binStart, std::span<const std::int32_t> wallIndices) const;

  // --- Moon windows
  bool hasMoonWindows() const { return windowCount_ > 0; }
  // The window of a block (by its own index, not the canonical one), or -1.
  std::int32_t moonWindowOf(std::int32_t b) const { return blockWindow_[u(b)]; }
  bool moonWindowOpen(std::int32_t window, std::int32_t g) const {
    return windowOpen_[u(window) * u(binCount()) + u(g)] != 0;
  }
  // Expected frames obtainable in open bins from g to the end of the run; g may be binCount.
  double moonWindowFramesFrom(std::int32_t window, std::int32_t g) const {
    return windowFrames_[u(window) * (u(binCount()) + 1) + u(g)];
  }

  // --- mosaics
  const MosaicGroups& mosaicGroups() const { return mosaicGroups_; }
  // Session targets whose group holds at least two session targets (identity).
  bool isMosaicPanel(std::int32_t t) const { return panel_[u(t)] != 0; }
  const std::vector<std::int32_t>& mosaicPanels() const { return mosaicPanels_; }

  // The schedule slot of a run slot's record (see RunSlot).
  ScheduleSlot toScheduleSlot(const RunSlot& slot) const;
  // The conditions the slot records as filter preferences read them: its bin's, a
  // schedule slot's defaults for a slot other than an imaging one.
  const PreferenceConditions& conditionsOf(const RunSlot& slot) const {
    return slot.bin == NO_BIN ? noBinConditions_ : binConditions_[u(slot.bin)];
  }

 private:
  RunContext() = default;
  void internTargets();
  void internBlocks();
  void groupBins();
  void prepareBins();
  void prepareTargetBins();
  void prepareWalls();
  void buildMoonWindows();
  void prepareFloorStretches();
  bool aboveFloorInStretches(std::int32_t t, std::int64_t start, std::int64_t seconds) const;

  const ImagingSession* session_ = nullptr;
  const OptimizationCriteria* criteria_ = nullptr;
  std::vector<FilterPreferenceRule> qualityRules_;
  BinList bins_;
  std::int64_t binSec_ = 0;

  std::int32_t sessionTargets_ = 0;
  std::vector<TargetRef> targets_;
  std::vector<std::int32_t> sameObject_, sameRecord_, hourAngleSlot_;
  std::vector<std::int64_t> minImagingSec_;
  std::vector<std::int64_t> minImagingBins_;
  std::vector<std::uint8_t> moving_;
  TargetAltitudes altitudes_;  // per interned target
  TargetInstantTable<SlotSky> slotSky_{2};
  bool hasMoving_ = false;

  std::vector<std::int32_t> planBegin_;
  std::int32_t maxPlans_ = 0;
  std::vector<const FilterPlan*> plans_;
  std::vector<std::int32_t> blockTarget_, canonical_, ditherClass_, blockFilter_, exposure_, blockProfile_;
  std::vector<double> initialFrames_;
  std::vector<double> workShare_;  // 1 - completion, 1.0 when that is not above 0
  std::vector<std::uint8_t> available_;
  std::vector<std::string> filterNames_;
  std::size_t profiles_ = 1;
  std::vector<const MoonAvoidanceProfile*> profileList_;

  std::vector<TwilightRange> nights_;
  std::vector<std::int32_t> nightFirstBin_, nightBinCount_;
  std::vector<const BinInfo*> binOrder_;
  std::vector<std::int64_t> binEpoch_;
  std::vector<double> frameWeight_;
  std::vector<PreferenceConditions> binConditions_;  // per bin
  PreferenceConditions noBinConditions_;
  std::size_t words_ = 1;
  std::vector<std::uint64_t> validWords_;
  std::vector<std::uint64_t> targetBlocks_;  // per session target and block word
  std::size_t targetWords_ = 1;
  std::vector<std::uint64_t> validTargets_;  // per bin and target word
  std::vector<std::int32_t> validRun_;       // per bin and session target: the candidates of a bin side by side
  std::vector<double> darkness_;                // per block and bin (see skyDarkness)
  std::vector<std::int32_t> hourAngleCount_;    // per bin: the positions it holds hour angles of
  std::vector<std::int64_t> transitEpoch_;      // per session position and bin
  std::vector<double> moonRequired_;         // per bin and Moon profile
  std::vector<double> moonCounted_;          // the same as the Moon term counts it
  bool moonRequiredAtMostInfinite_ = true;
  std::vector<double> preferenceStrength_;   // per bin and filter

  std::vector<ReservationWall> walls_;
  std::vector<std::int32_t> wallHost_, wallFilter_;
  std::vector<std::int32_t> nightWallBegin_, nightWallList_;

  // Seconds at or above the floor, first and last included.
  struct FloorStretch {
    std::int64_t from = 0;
    std::int64_t until = 0;
  };
  std::vector<std::int64_t> floorUntil_;   // per target and bin
  std::vector<FloorStretch> stretches_;     // per target, in time order
  std::vector<std::size_t> stretchBegin_;   // per target: its first in stretches_; one more at the end

  std::int32_t windowCount_ = 0;
  std::vector<std::int32_t> blockWindow_;
  std::vector<std::uint8_t> windowOpen_;
  std::vector<double> windowFrames_;

  MosaicGroups mosaicGroups_;
  std::vector<std::uint8_t> panel_;
  std::vector<std::int32_t> mosaicPanels_;
};

}  // namespace vesperline::optimizer
