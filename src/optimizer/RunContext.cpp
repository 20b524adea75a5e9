/*
 * Works out, once per session and bin list, the tables that simulations then read by index.
 * Targets, blocks, filters and Moon profiles become small integers, and the bins are regrouped by
 * night under a global index g. The preparation steps fill flat arrays that later steps read, so
 * their order in the factory matters. The finished context is handed out as const and can serve
 * several simulations. It points into the session's criteria, blocks and plans without owning
 * them, so the session must outlive it.
 */
#include "optimizer/RunContext.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <unordered_map>

#include "astronomy/MoonCalculator.h"
#include "model/ImagingSession.h"
#include "optimizer/FilterAvailability.h"
#include "optimizer/TimeBins.h"
#include "optimizer/fit/ExposureWalk.h"
#include "optimizer/filter/FilterScoringTerm.h"
#include "optimizer/fit/FilterPreferenceScoring.h"

namespace vesperline::optimizer {

namespace {

// Places of the slot sky table per session target and bin. Laid out by target and time,
// a target's places are loaded only where schedules visit it, so they can be many: fewer
// answers are worked out again (8 against 4 saved about a tenth of a week's CPU).
constexpr std::size_t SKY_TABLE_ENTRIES_PER_TARGET_BIN = 8;

// The fastest an altitude changes: the sky turns 360.9856 degrees a day (0.004178 a
// second), with room for a moving target's own motion. A target standing m degrees from
// every floor of the horizon cannot reach one in less than m / this seconds.
constexpr double ALTITUDE_RATE_BOUND_DEG_PER_SEC = 0.0042;
// The scan's step where the target may cross the floor; a stay above or under it that
// is shorter is not seen. Found crossings are then pinned to the second.
constexpr std::int64_t FLOOR_SCAN_STEP_SEC = 60;

}  // namespace

// The caller's bin list is shared, which keeps the bins behind the raw pointers of binOrder_
// alive. The session and its criteria are held as plain pointers.
std::shared_ptr<const RunContext> RunContext::of(const ImagingSession& session, BinList bins) {
  std::shared_ptr<RunContext> c(new RunContext());
  c->session_ = &session;
  c->criteria_ = &session.criteria();
  c->qualityRules_ = optimizer::qualityRules(session);
  // A missing list becomes an empty one, so the later steps can dereference bins_ without a test.
  c->bins_ = bins ? std::move(bins) : std::make_shared<const std::vector<BinRef>>();
  c->binSec_ = effectiveBinSec(session);
  // The session's once-derived values, built now rather than by the first worker thread.
  session.prepare();
  // Blocks need the target indices and record classes from the first step. Walls may add filter
  // names, which must be complete before prepareBins sizes its preference table. Grouping needs
  // the walls, the target tables need the valid words of prepareBins, and the floor scan needs the
  // valid targets.
  c->internTargets();
  c->internBlocks();
  c->prepareWalls();
  c->groupBins();
  c->prepareBins();
  c->prepareTargetBins();
  c->buildMoonWindows();
  c->prepareFloorStretches();
  c->slotSky_ =
      TargetInstantTable<SlotSky>(u(c->sessionTargets_), *c->bins_, c->binSec_, SKY_TABLE_ENTRIES_PER_TARGET_BIN);
  return c;
}

// Session targets take the indices from 0 to sessionTargets_ - 1 and reservation hosts follow.
// Comparing an index with sessionTargets_ therefore tells the two apart, here and in the later
// steps.
void RunContext::internTargets() {
  const auto& sessionTargets = session_->targets();
  sessionTargets_ = static_cast<std::int32_t>(sessionTargets.size());
  targets_ = sessionTargets;
  // Reservation hosts are targets of their own unless they are session target objects.
  for (const ReservationWall& wall : session_->reservationWalls().walls) {
    const TargetRef& host = wall.reservation.host;
    if (!host) throw std::invalid_argument("reservation " + wall.reservation.id + " is walled without a host target");
    // The search covers hosts already added, so a host shared by two walls is listed once.
    const bool known = std::any_of(targets_.begin(), targets_.end(), [&](const TargetRef& t) { return t == host; });
    if (!known) targets_.push_back(host);
  }
  const std::size_t n = targets_.size();
  sameObject_.resize(n);
  sameRecord_.resize(n);
  std::unordered_map<const Target*, std::int32_t> firstObject;
  std::unordered_map<std::size_t, std::vector<std::int32_t>> byHash;
  for (std::size_t i = 0; i < n; ++i) {
    const auto idx = static_cast<std::int32_t>(i);
    // try_emplace keeps the first index stored for an object. If places 0 and 1 hold the same
    // object and place 2 another, the result is 0, 0, 2.
    sameObject_[i] = firstObject.try_emplace(targets_[i].get(), idx).first->second;
    // The hash only narrows the search. Records are then compared in full, so two different
    // records with the same hash stay apart.
    auto& bucket = byHash[std::hash<Target>{}(*targets_[i])];
    auto same =
        std::find_if(bucket.begin(), bucket.end(), [&](std::int32_t j) { return *targets_[u(j)] == *targets_[i]; });
    if (same == bucket.end()) {
      sameRecord_[i] = idx;
      bucket.push_back(idx);
    } else {
      sameRecord_[i] = *same;
    }
  }
  hourAngleSlot_.resize(n);
  minImagingSec_.resize(n);
  moving_.assign(n, 0);
  std::vector<std::string> movingIds;
  for (const MotionEntry& m : session_->motions()) movingIds.push_back(m.targetId);
  for (std::size_t i = 0; i < n; ++i) {
    // Session targets come first, so a host equal to one of them has that target's index as its
    // record class and uses its hour angles. Other hosts get none.
    hourAngleSlot_[i] = sameRecord_[i] < sessionTargets_ ? sameRecord_[i] : NO_TARGET;
    // The widening comes before the multiplication, so the product is formed in 64 bits.
    minImagingSec_[i] = static_cast<std::int64_t>(targets_[i]->minimumImagingTimeMinutes) * 60;
    const auto& id = targets_[i]->targetId;
    if (static_cast<std::int32_t>(i) < sessionTargets_ && id &&
        std::find(movingIds.begin(), movingIds.end(), *id) != movingIds.end()) {
      moving_[i] = 1;
    }
  }
  // Updating in place works because the first index of an object maps to itself and so keeps its
  // own value for the later ones to read.
  for (std::size_t i = 0; i < n; ++i) moving_[i] = moving_[u(sameObject_[i])];
  altitudes_ = TargetAltitudes(*session_, targets_);
  hasMoving_ = std::any_of(moving_.begin(), moving_.end(), [](std::uint8_t m) { return m != 0; });

  mosaicGroups_ = MosaicGroups(targets_, sessionTargets_, sameObject_);
  std::vector<std::int32_t> perGroup(u(mosaicGroups_.groupCount()), 0);
  // Only session targets are counted, so a host does not turn a single target into a mosaic.
  for (std::int32_t i = 0; i < sessionTargets_; ++i) ++perGroup[u(mosaicGroups_.groupIndexOf(i))];
  panel_.assign(n, 0);
  for (std::int32_t i = 0; i < sessionTargets_; ++i) {
    // The mark goes to the object's first index, and the loop below spreads it to the other places
    // of that object. One object listed in two groups is thus a panel everywhere if either group
    // has two members.
    if (perGroup[u(mosaicGroups_.groupIndexOf(i))] >= 2) panel_[u(sameObject_[u(i)])] = 1;
  }
  for (std::size_t i = 0; i < n; ++i) panel_[i] = panel_[u(sameObject_[i])];
  for (std::int32_t i = 0; i < sessionTargets_; ++i) {
    if (panel_[u(i)]) mosaicPanels_.push_back(i);
  }
}

// Compares addresses, not records, and returns the first match, which agrees with sameObject_.
std::int32_t RunContext::indexOfObject(const Target* object) const {
  for (std::size_t i = 0; i < targets_.size(); ++i) {
    if (targets_[i].get() == object) return static_cast<std::int32_t>(i);
  }
  return NO_TARGET;
}

// A target without a track keeps its catalogue coordinates. A tracked one takes the sample that
// binIndexAt picks for the time, with no interpolation between samples.
SkyPosition RunContext::positionAt(std::int32_t t, std::int64_t epochSec) const {
  const std::int32_t k = altitudes_.track(t);
  if (k < 0) return SkyPosition{targets_[u(t)]->dso.raDeg, targets_[u(t)]->dso.decDeg};
  const TargetPositions& positions = session_->positions();
  const auto& track = positions.track(u(k));
  const std::size_t i = positions.binIndexAt(epochSec);
  return SkyPosition{track.raDeg[i], track.decDeg[i]};
}

const BlockRef& RunContext::block(std::int32_t b) const { return session_->imagingBlocks()[u(b)]; }

// A filter's id is its place in filterNames_. Names are only appended, so an id once given stays
// valid.
std::int32_t RunContext::filterIdOf(const std::string& name) const {
  auto it = std::find(filterNames_.begin(), filterNames_.end(), name);
  return it == filterNames_.end() ? NO_FILTER : static_cast<std::int32_t>(it - filterNames_.begin());
}

// One counter b runs through the plans of all targets and through the session's blocks together.
// This relies on the session listing its blocks target by target, in plan order. Targets with 2
// and 3 plans give planBegin_ the values 0, 2, 5, so the blocks of t run from planBegin_[t] up to
// but not including planBegin_[t + 1].
void RunContext::internBlocks() {
  const auto& blocks = session_->imagingBlocks();
  const auto count = blocks.size();
  planBegin_.assign(u(sessionTargets_) + 1, 0);
  plans_.resize(count);
  blockTarget_.resize(count);
  canonical_.resize(count);
  ditherClass_.resize(count);
  blockFilter_.resize(count);
  exposure_.resize(count);
  blockProfile_.resize(count);
  initialFrames_.resize(count);
  workShare_.resize(count);
  available_.resize(count);
  // Index 0 is reserved for a null profile, so plans without a profile of their own share it and
  // need no special case.
  profileList_.assign(1, nullptr);

  std::size_t b = 0;
  for (std::int32_t t = 0; t < sessionTargets_; ++t) {
    planBegin_[u(t)] = static_cast<std::int32_t>(b);
    const Target& target = *targets_[u(t)];
    maxPlans_ = std::max(maxPlans_, static_cast<std::int32_t>(target.filters.size()));
    for (std::size_t k = 0; k < target.filters.size(); ++k, ++b) {
      const FilterPlan& plan = blocks[b]->filterPlan;
      plans_[b] = &plan;
      blockTarget_[b] = t;
      // Tested before the division below, so a plan that wants integration cannot divide by zero
      // or by a negative exposure.
      if (plan.desiredIntegrationSeconds > 0 && plan.exposureSeconds < 1) {
        throw std::invalid_argument("filter plan " + plan.filter.name() + " of target '" + target.displayName +
                                    "' wants " + std::to_string(plan.desiredIntegrationSeconds) +
                                    " s of integration with exposureSeconds " + std::to_string(plan.exposureSeconds) +
                                    ": an exposure must last at least one second");
      }
      exposure_[b] = plan.exposureSeconds;
      // The count stays fractional: 1000 s wanted in frames of 300 s gives 3.33.
      initialFrames_[b] =
          static_cast<double>(plan.desiredIntegrationSeconds) / static_cast<double>(plan.exposureSeconds);
      // The share still to be done: a plan a quarter complete gives 0.75. A complete plan would
      // give 0, and it counts as 1.0 instead, like one not yet begun.
      const double share = 1.0 - plan.completionFraction();
      workShare_[b] = share > 0.0 ? share : 1.0;
      available_[b] = FilterAvailability::isOff(plan, session_->unavailableFilters()) ? 0 : 1;
      std::int32_t f = filterIdOf(plan.filter.name());
      if (f == NO_FILTER) {
        f = static_cast<std::int32_t>(filterNames_.size());
        filterNames_.push_back(plan.filter.name());
      }
      blockFilter_[b] = f;
      const MoonAvoidanceProfile* profile = plan.moonProfile.get();
      // Profiles are told apart by address, so two equal profiles in separate objects get separate
      // columns in the Moon tables.
      auto p = std::find(profileList_.begin(), profileList_.end(), profile);
      if (p == profileList_.end()) p = profileList_.insert(profileList_.end(), profile);
      blockProfile_[b] = static_cast<std::int32_t>(p - profileList_.begin());
      // Plans of the same target sharing a dither counter: the first equal plan.
      std::int32_t cls = static_cast<std::int32_t>(b);
      // Only earlier plans of the same target are searched. Plans A, B, A starting at block 4 get
      // the classes 4, 5, 4, so both A plans advance one dither counter.
      for (std::int32_t j = planBegin_[u(t)]; j < static_cast<std::int32_t>(b); ++j) {
        if (*plans_[u(j)] == plan) {
          cls = j;
          break;
        }
      }
      ditherClass_[b] = cls;
    }
  }
  // The closing entry gives the last target an end like the others.
  planBegin_[u(sessionTargets_)] = static_cast<std::int32_t>(b);
  profiles_ = profileList_.size();

  // The demand map is keyed by (target record, plan record): equal keys share the last
  // block put under them.
  std::unordered_map<std::size_t, std::vector<std::int32_t>> byKey;
  // A later equal block overwrites the entry in its bucket. The representative is therefore known
  // only after all blocks are seen, which is why a second pass fills canonical_. If blocks 1 and 4
  // are equal in target and plan, both get 4.
  for (std::size_t i = 0; i < count; ++i) {
    const std::int32_t rec = sameRecord_[u(blockTarget_[i])];
    const std::size_t key = hashCombine(std::hash<std::int32_t>{}(rec), std::hash<FilterPlan>{}(*plans_[i]));
    auto& bucket = byKey[key];
    auto same = std::find_if(bucket.begin(), bucket.end(), [&](std::int32_t j) {
      return sameRecord_[u(blockTarget_[u(j)])] == rec && *plans_[u(j)] == *plans_[i];
    });
    if (same == bucket.end()) {
      bucket.push_back(static_cast<std::int32_t>(i));
    } else {
      *same = static_cast<std::int32_t>(i);
    }
  }
  for (std::size_t i = 0; i < count; ++i) {
    const std::int32_t rec = sameRecord_[u(blockTarget_[i])];
    const auto& bucket = byKey[hashCombine(std::hash<std::int32_t>{}(rec), std::hash<FilterPlan>{}(*plans_[i]))];
    canonical_[i] = *std::find_if(bucket.begin(), bucket.end(), [&](std::int32_t j) {
      return sameRecord_[u(blockTarget_[u(j)])] == rec && *plans_[u(j)] == *plans_[i];
    });
  }
  // Rounds up to whole 64-bit words: 64 blocks take one word and 65 take two. A session without
  // blocks still gets one, so the row width is not zero.
  words_ = std::max<std::size_t>(1, (count + 63) / 64);
}

// Finds each wall's host index and the filter left in the wheel after it.
void RunContext::prepareWalls() {
  walls_ = session_->reservationWalls().walls;
  wallHost_.resize(walls_.size());
  wallFilter_.resize(walls_.size());
  for (std::size_t w = 0; w < walls_.size(); ++w) {
    wallHost_[w] = indexOfObject(walls_[w].reservation.host.get());
    const std::optional<std::string> filter = session_->filterAfterWall(walls_[w]);
    if (!filter) {
      wallFilter_[w] = NO_FILTER;
      continue;
    }
    std::int32_t f = filterIdOf(*filter);
    // A reservation may leave a filter that no plan uses. It gets an id here as well, and
    // prepareBins then works out its preference strengths with the rest.
    if (f == NO_FILTER) {
      f = static_cast<std::int32_t>(filterNames_.size());
      filterNames_.push_back(*filter);
    }
    wallFilter_[w] = f;
  }
}

// Lays the bins out night by night, keeping their list order within a night. A bin whose night
// index is out of range is left out, so a global index g refers to binOrder_ and not to the list
// passed in. Nights of 3 and 2 bins start at 0 and 3.
void RunContext::groupBins() {
  nights_ = sortedNights(*session_);
  const std::size_t nights = nights_.size();
  std::vector<std::vector<const BinInfo*>> byNight(nights);
  for (const BinRef& bin : *bins_) {
    if (bin->nightIdx >= 0 && static_cast<std::size_t>(bin->nightIdx) < nights) {
      byNight[u(bin->nightIdx)].push_back(bin.get());
    }
  }
  nightFirstBin_.resize(nights);
  nightBinCount_.resize(nights);
  for (std::size_t n = 0; n < nights; ++n) {
    nightFirstBin_[n] = static_cast<std::int32_t>(binOrder_.size());
    nightBinCount_[n] = static_cast<std::int32_t>(byNight[n].size());
    binOrder_.insert(binOrder_.end(), byNight[n].begin(), byNight[n].end());
  }
  // The walls of night n are the entries from nightWallBegin_[n] up to nightWallBegin_[n + 1], and
  // the extra last entry closes the final night.
  nightWallBegin_.assign(nights + 1, 0);
  for (std::size_t n = 0; n < nights; ++n) {
    nightWallBegin_[n] = static_cast<std::int32_t>(nightWallList_.size());
    for (std::size_t w = 0; w < walls_.size(); ++w) {
      if (walls_[w].nightIndex == static_cast<std::int32_t>(n)) nightWallList_.push_back(static_cast<std::int32_t>(w));
    }
  }
  nightWallBegin_[nights] = static_cast<std::int32_t>(nightWallList_.size());
}

// A night index out of range gives an empty span, so callers can pass a bin's own night without
// testing it.
std::span<const std::int32_t> RunContext::nightWalls(std::int32_t n) const {
  if (n < 0 || n >= nightCount()) return {};
  const auto begin = nightWallList_.begin() + nightWallBegin_[u(n)];
  const auto end = nightWallList_.begin() + nightWallBegin_[u(n) + 1];
  return std::span<const std::int32_t>(begin, end);
}

// A bin of 300 s with 120 s under walls leaves 180. Overlaps are summed wall by wall, and the
// result stops at 0 when they add up to more than the bin.
std::int64_t RunContext::unwalledSecOf(std::int64_t binStart, std::span<const std::int32_t> wallIndices) const {
  if (wallIndices.empty()) return binSec_;
  std::int64_t covered = 0;
  const std::int64_t binEnd = binStart + binSec_;
  for (std::int32_t w : wallIndices) covered += walls_[u(w)].overlapSec(binStart, binEnd);
  return std::max<std::int64_t>(0, binSec_ - covered);
}

// Two layouts are in use. Tables read for one bin across blocks, profiles or filters are indexed
// by g times the row width plus the item. Darkness and transits, read for one item across bins,
// are indexed by the item times n plus g. Mixing the two up reads another bin's values without any
// error.
void RunContext::prepareBins() {
  const std::size_t n = binOrder_.size();
  const std::size_t blocks = blockTarget_.size();
  binEpoch_.resize(n);
  frameWeight_.resize(n);
  binConditions_.resize(n);
  noBinConditions_ = slotConditions(ScheduleSlot{});
  validWords_.assign(n * words_, 0);
  // Block by block, every bin: a lock reads one block's darkness bin after bin, from
  // neighbouring places, with no test of validity on the way.
  darkness_.assign(blocks * n, 0.0);
  hourAngleCount_.resize(n);
  transitEpoch_.assign(u(sessionTargets_) * n, 0);
  moonRequired_.resize(n * profiles_);
  moonCounted_.resize(n * profiles_);
  preferenceStrength_.resize(n * filterNames_.size());
  std::vector<FilterType> filters;
  for (const auto& name : filterNames_) filters.emplace_back(name);

  for (std::size_t g = 0; g < n; ++g) {
    const BinInfo& bin = *binOrder_[g];
    binEpoch_[g] = bin.epochSec;
    // A bin without a cloud forecast counts its frames in full.
    frameWeight_[g] = bin.cloudCoverPct ? frameWeightOfCloud(*bin.cloudCoverPct) : 1.0;
    binConditions_[g] = bin.preferenceConditions();
    const auto valid = bin.validBlocks.indices();
    // The separations are matched to the valid blocks by position, so unequal lengths would pair
    // values with the wrong blocks or read past the end.
    if (bin.moonSeparationDeg.size() != valid.size()) {
      throw std::invalid_argument("a bin's Moon separations do not match its valid blocks");
    }
    std::uint64_t* words = validWords_.data() + g * words_;
    for (std::int32_t b : valid) {
      // The cast makes a negative number huge, so this one test rejects both ends before a bit is
      // set outside the row.
      if (static_cast<std::size_t>(b) >= blocks) throw std::invalid_argument("a bin names a block the session lacks");
      WordBits::set(words, b);
    }
    // Blocks not valid in this bin have no Moon separation, so they take the darkness at 180
    // degrees, the greatest separation there is. The loop after the fill overwrites the valid
    // blocks with values from their own separations.
    const double invalid = 1.0 - MoonCalculator::moonBrightening(bin.moonIllumination, bin.moonAltDeg, 180.0);
    for (std::size_t b = 0; b < blocks; ++b) darkness_[b * n + g] = invalid;
    for (std::size_t k = 0; k < valid.size(); ++k) {
      darkness_[u(valid[k]) * n + g] =
          1.0 - MoonCalculator::moonBrightening(bin.moonIllumination, bin.moonAltDeg, bin.moonSeparationDeg[k]);
    }
    // A bin may list fewer hour angles than there are targets. Slots at or past this count keep
    // the 0 from the initial fill in transitEpoch_, so the count must be checked before that value
    // is used as a transit.
    hourAngleCount_[g] = static_cast<std::int32_t>(std::min(bin.targetHourAngleDeg.size(), u(sessionTargets_)));
    for (std::int32_t slot = 0; slot < hourAngleCount_[g]; ++slot) {
      transitEpoch_[u(slot) * n + g] = *computeTransitEpoch(slot, bin);
    }
    for (std::size_t p = 0; p < profiles_; ++p) {
      const double required = moonRequired(profileList_[p], *criteria_, bin.moonAgeDays, bin.moonAltDeg);
      moonRequired_[g * profiles_ + p] = required;
      moonCounted_[g * profiles_ + p] = filterscore::moonRequirement(required);
      // One NaN or minus infinity, in a single bin and profile, clears the flag for the whole
      // context.
      if (std::isnan(required) || required == -std::numeric_limits<double>::infinity()) {
        moonRequiredAtMostInfinite_ = false;
      }
    }
    const PreferenceConditions conditions = bin.preferenceConditions();
    for (std::size_t f = 0; f < filters.size(); ++f) {
      preferenceStrength_[g * filters.size() + f] = preferenceStrengthFor(filters[f], conditions, qualityRules_);
    }
  }
}

void RunContext::prepareTargetBins() {
  const auto targets = u(sessionTargets_);
  const std::size_t n = binOrder_.size();
  targetBlocks_.assign(targets * words_, 0);
  for (std::int32_t t = 0; t < sessionTargets_; ++t) {
    // A target's mask holds canonical block numbers, so equal plans set one shared bit. A bin
    // makes the target valid only if its own valid blocks include such a canonical number.
    for (std::int32_t b = planBegin(t); b < planEnd(t); ++b) WordBits::set(&targetBlocks_[u(t) * words_], canonicalBlock(b));
  }
  targetWords_ = std::max<std::size_t>(1, (targets + 63) / 64);
  validTargets_.assign(n * targetWords_, 0);
  validRun_.assign(targets * n, 0);
  minImagingBins_.resize(minImagingSec_.size());
  for (std::size_t t = 0; t < minImagingSec_.size(); ++t) {
    // Rounds up to whole bins: with bins of 300 s, 3600 s needs 12 and 3601 s needs 13. Nothing
    // required gives 0.
    minImagingBins_[t] = minImagingSec_[t] <= 0 ? 0 : (minImagingSec_[t] + binSec_ - 1) / binSec_;
  }
  for (std::int32_t t = 0; t < sessionTargets_; ++t) {
    const std::uint64_t* mine = targetBlockWords(t);
    for (std::size_t g = 0; g < n; ++g) {
      const std::uint64_t* valid = validWords_.data() + g * words_;
      for (std::size_t w = 0; w < words_; ++w) {
        // One common bit is enough, so the remaining words need no look.
        if ((mine[w] & valid[w]) != 0) {
          WordBits::set(&validTargets_[g * targetWords_], t);
          break;
        }
      }
    }
    // Runs counted from each night's end backwards, so none crosses into the next night.
    for (std::int32_t night = 0; night < nightCount(); ++night) {
      // Each entry counts the valid bins in a row from g onwards, g included. Validity of yes,
      // yes, no, yes gives 2, 1, 0, 1, so whether a long enough stay begins at g is a single
      // comparison with minImagingBins_.
      std::int32_t run = 0;
      for (std::int32_t g = nightFirstBin(night) + nightBinCount(night) - 1; g >= nightFirstBin(night); --g) {
        run = WordBits::test(&validTargets_[u(g) * targetWords_], t) ? run + 1 : 0;
        validRun_[u(g) * targets + u(t)] = run;
      }
    }
  }
}


// Prepares, for blocks whose filter a Moon rule prefers, which bins are open to them under an
// active Moon rule and how many frames those bins still hold. A block keeps window -1 when no Moon
// rule prefers its filter or when no bin is open to it.
void RunContext::buildMoonWindows() {
  const std::size_t count = blockTarget_.size();
  blockWindow_.assign(count, -1);
  std::vector<const FilterPreferenceRule*> moonRules;
  for (const auto& rule : qualityRules_) {
    if (rule.condition == PreferenceCondition::MOON) moonRules.push_back(&rule);
  }
  if (moonRules.empty()) return;
  const std::size_t n = binOrder_.size();
  // Per filter of the Moon blocks: whether one of its Moon rules is active in each bin.
  std::vector<std::int32_t> activeFilter;
  std::vector<std::vector<std::uint8_t>> active;
  std::vector<double> unwalled(n);
  for (std::size_t g = 0; g < n; ++g) {
    // The time outside walls depends on the bin alone, so it is worked out once before the loop
    // over blocks.
    unwalled[g] = static_cast<double>(unwalledSecOf(binEpoch_[g], nightWalls(binOrder_[g]->nightIdx)));
  }
  for (std::size_t b = 0; b < count; ++b) {
    const FilterType& filter = plans_[b]->filter;
    const bool moonBlock = std::any_of(moonRules.begin(), moonRules.end(),
                                       [&](const FilterPreferenceRule* r) { return r->prefers(filter); });
    if (!moonBlock) continue;
    // Blocks with the same filter share one row of rule activity, found by filter id, so the rules
    // are evaluated once per filter and bin.
    auto af = std::find(activeFilter.begin(), activeFilter.end(), blockFilter_[b]);
    if (af == activeFilter.end()) {
      std::vector<std::uint8_t> on(n, 0);
      for (std::size_t g = 0; g < n; ++g) {
        const PreferenceConditions c = binOrder_[g]->preferenceConditions();
        for (const FilterPreferenceRule* r : moonRules) {
          if (r->prefers(filter) && r->isActive(c)) {
            on[g] = 1;
            break;
          }
        }
      }
      activeFilter.push_back(blockFilter_[b]);
      active.push_back(std::move(on));
      af = activeFilter.end() - 1;
    }
    const auto& on = active[u(static_cast<std::int32_t>(af - activeFilter.begin()))];
    std::vector<std::uint8_t> open(n, 0);
    // The extra last place stays 0, so the frames in bins i up to but not including j are
    // frames[i] - frames[j], even when j is n.
    std::vector<double> frames(n + 1, 0.0);
    bool any = false;
    const double e = static_cast<double>(exposure_[b]);
    // Runs backwards because each entry adds its own bin to the total after it. With weight 0.8,
    // 300 s outside walls and an exposure of 60 s, a bin holds 4 frames. Two such bins followed by
    // a closed one give 8, 4, 0, 0.
    for (std::size_t i = n; i-- > 0;) {
      open[i] = on[i] && isValid(static_cast<std::int32_t>(i), static_cast<std::int32_t>(b)) ? 1 : 0;
      any = any || open[i];
      frames[i] = frames[i + 1] + (open[i] ? frameWeight_[i] * unwalled[i] / e : 0.0);
    }
    if (!any) continue;
    // Window w takes n places in windowOpen_ but n + 1 in windowFrames_, so the two tables need
    // different strides. Both are appended in the order of the window numbers.
    blockWindow_[b] = windowCount_++;
    windowOpen_.insert(windowOpen_.end(), open.begin(), open.end());
    windowFrames_.insert(windowFrames_.end(), frames.begin(), frames.end());
  }
}

// Finds, for each session target with plans, the stretches of a night in which it stands on or
// above the altitude floor. It then sums them up per bin in floorUntil_. An entry there is the
// last good second, NO_FLOOR_STRETCH when the bin meets no stretch, or SEVERAL_STRETCHES when one
// end second cannot answer for the bin. Hosts and targets without plans keep NO_FLOOR_STRETCH.
void RunContext::prepareFloorStretches() {
  const std::size_t bins = binOrder_.size();
  const std::size_t targets = targets_.size();
  floorUntil_.assign(targets * bins, NO_FLOOR_STRETCH);
  stretches_.clear();
  stretchBegin_.assign(targets + 1, 0);
  const OptimizationCriteria& criteria = *criteria_;
  const bool horizon = criteria.horizon && criteria.horizon->isUsable();
  // The two limits bracket the floor in all directions. Without a usable horizon both are the
  // minimum altitude, and the floor is flat.
  const double lowest = horizon ? criteria.horizon->lowestAltitudeDeg() : criteria.minAltitudeDeg;
  const double highest = horizon ? criteria.horizon->highestAltitudeDeg() : criteria.minAltitudeDeg;
  const Location& site = session_->location();
  for (std::size_t t = 0; t < targets; ++t) {
    // Set before the skip below, so a skipped target has an empty range and not a stale one.
    stretchBegin_[t] = stretches_.size();
    const auto target = static_cast<std::int32_t>(t);
    if (target >= sessionTargets_ || planCount(target) == 0) continue;
    std::int64_t longest = 0;
    for (std::int32_t b = planBegin(target); b < planEnd(target); ++b) {
      longest = std::max<std::int64_t>(longest, exposure_[u(b)]);
    }
    struct Sample {
      bool above = false;
      double margin = 0.0;  // degrees to the nearest floor the horizon may hold
    };
    // The floor as the bins' validity takes it, at one second.
    const auto sample = [&](std::int64_t epochSec) {
      const SkyPosition p = positionAt(target, epochSec);
      const AltAz altAz = AltAzCalculator::compute(p.raDeg, p.decDeg, site, epochSec);
      const double alt = altAz.altitudeDeg;
      Sample out;
      // An altitude exactly on the floor counts as above it.
      out.above = alt >= altitudeFloorAt(criteria, altAz.azimuthDeg);
      // Between the two limits the floor depends on the azimuth, so the margin stays 0 there and
      // the scan falls back to its shortest step.
      if (alt > highest) {
        out.margin = alt - highest;
      } else if (alt < lowest) {
        out.margin = lowest - alt;
      }
      return out;
    };
    for (std::int32_t n = 0; n < nightCount(); ++n) {
      const std::int32_t first = nightFirstBin(n);
      const std::int32_t end = first + nightBinCount(n);
      // A night in which no bin is valid for the target is not scanned, which saves the altitude
      // calculations.
      bool candidate = false;
      for (std::int32_t g = first; g < end && !candidate; ++g) {
        candidate = WordBits::test(&validTargets_[u(g) * targetWords_], target);
      }
      if (!candidate) continue;
      // Frames start inside the night and may end one frame past it.
      const std::int64_t from = nights_[u(n)].first;
      const std::int64_t to = nights_[u(n)].last + longest;
      const std::size_t nightBegin = stretches_.size();
      std::int64_t at = from;
      Sample here = sample(at);
      // The start of the current stretch; it has a meaning only while the target is above the
      // floor.
      std::int64_t open = at;
      while (at < to) {
        // The margin tells how long no crossing is possible. A margin of 10.5 degrees allows a
        // jump of 2500 s, while 0.2 degrees would allow 47 s and so takes the 60 s step. The cap
        // of one day also keeps the conversion to an integer in range.
        const double ahead = here.margin / ALTITUDE_RATE_BOUND_DEG_PER_SEC;
        const std::int64_t step =
            ahead > static_cast<double>(FLOOR_SCAN_STEP_SEC) ? static_cast<std::int64_t>(std::min(ahead, 86400.0))
                                                           : FLOOR_SCAN_STEP_SEC;
        // Cut to the end of the scan, so the last sample falls exactly on it.
        const std::int64_t next = std::min(at + step, to);
        const Sample there = sample(next);
        if (there.above != here.above) {
          // One crossing between the two: the first second on the other side.
          std::int64_t lo = at;
          std::int64_t hi = next;
          // Throughout the halving, lo stays on the old side of the floor and hi on the new side.
          // They end one second apart, with hi the first second after the crossing; a gap of 60 s
          // needs about six rounds.
          while (hi - lo > 1) {
            const std::int64_t mid = lo + (hi - lo) / 2;
            (sample(mid).above == here.above ? lo : hi) = mid;
          }
          if (here.above) {
            // A stretch includes both of its ends, so a fall below the floor at hi closes it at hi
            // - 1.
            stretches_.push_back(FloorStretch{open, hi - 1});
          } else {
            open = hi;
          }
        }
        at = next;
        here = there;
      }
      // A target still above the floor when the scan ends gets a stretch up to that end, which
      // leaves room for a longest frame begun in the night's last second.
      if (here.above) stretches_.push_back(FloorStretch{open, to});
      // Each bin's frames start in its seconds: the end of the one stretch that holds them
      // all from the bin's start, when there is one.
      std::size_t k = nightBegin;
      // The index k only moves forward, so this relies on the bins of a night being in time order.
      // It starts at this night's first stretch, so those of earlier nights are not considered.
      for (std::int32_t g = first; g < end; ++g) {
        const std::int64_t lo = binEpoch_[u(g)];
        const std::int64_t hi = lo + binSec_ - 1;
        while (k < stretches_.size() && stretches_[k].until < lo) ++k;
        // A bin that lies wholly below the floor keeps NO_FLOOR_STRETCH.
        if (k == stretches_.size() || stretches_[k].from > hi) continue;
        // For a bin from 1000 to 1299, a stretch from 900 to 5000 gives 5000. One from 1100 to
        // 5000 misses the bin's start, so 5000 would wrongly cover a frame begun at 1050, and the
        // bin is marked SEVERAL_STRETCHES although it meets just one.
        const bool alone = k + 1 == stretches_.size() || stretches_[k + 1].from > hi;
        floorUntil_[t * bins + u(g)] = alone && stretches_[k].from <= lo ? stretches_[k].until : SEVERAL_STRETCHES;
      }
    }
  }
  // The closing entry lets the last target's range be read like the others.
  stretchBegin_[targets] = stretches_.size();
}

// Answers from the stretches themselves, with a binary search that needs them ordered by their
// first second.
bool RunContext::aboveFloorInStretches(std::int32_t t, std::int64_t start, std::int64_t seconds) const {
  const auto begin = stretches_.begin() + static_cast<std::ptrdiff_t>(stretchBegin_[u(t)]);
  const auto end = stretches_.begin() + static_cast<std::ptrdiff_t>(stretchBegin_[u(t) + 1]);
  // The last stretch that opens at or before the start.
  auto it = std::upper_bound(begin, end, start, [](std::int64_t s, const FloorStretch& f) { return s < f.from; });
  // With no stretch open at or before the start, the frame would begin below the floor.
  if (it == begin) return false;
  --it;
  // The second at which the frame ends must still lie in the stretch: 300 s from 1000 need a
  // stretch that lasts to 1300 or later.
  return start + seconds <= it->until;
}

// Turns the indices of a run slot back into shared targets and blocks. The target index must be
// valid, as it is used without a test.
ScheduleSlot RunContext::toScheduleSlot(const RunSlot& s) const {
  ScheduleSlot slot;
  slot.type = s.type;
  slot.target = targets_[u(s.target)];
  if (s.block != NO_BLOCK) slot.block = block(s.block);
  slot.startEpochSec = s.startEpochSec;
  slot.durationSeconds = s.durationSeconds;
  slot.numSubframes = s.numSubframes;
  slot.expectedSubframes = s.expectedSubframes;
  slot.altitudeDeg = s.altitudeDeg;
  slot.airmass = s.airmass;
  slot.skyDarkness = s.skyDarkness;
  // The forecast and Moon fields come from the bin; a slot without one keeps the defaults of
  // ScheduleSlot.
  if (s.bin != NO_BIN) {
    const BinInfo* bin = binOrder_[u(s.bin)];
    slot.seeingForecast = bin->seeingForecast;
    slot.transparencyForecast = bin->transparencyForecast;
    slot.cloudCoverPct = bin->cloudCoverPct;
    slot.isAstronomicallyDark = bin->isAstronomicallyDark;
    slot.moonAltDeg = bin->moonAltDeg;
    slot.moonIllumination = bin->moonIllumination;
  }
  return slot;
}

}  // namespace vesperline::optimizer
