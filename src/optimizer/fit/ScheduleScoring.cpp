/*
 * Prepares once the tables that scoring needs and then scores schedules against them. The
 * constructor settles the rules in force, derives the boost ceiling and blend weight from them,
 * builds both objectives and fills tables by target, block and bin. Quality scoring goes from a
 * slot to its block, from there to target, filter and exposure length, and has exposureScore rate
 * each exposure. Tables are joined by position alone, so each must be filled in the order of the
 * session list or bin lookup it mirrors.
 */
#include "optimizer/fit/ScheduleScoring.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "astronomy/AltAzCalculator.h"
#include "model/ImagingSession.h"
#include "optimizer/fit/FilterPreferenceScoring.h"
#include "support/text/NumberText.h"

namespace vesperline::optimizer {

namespace {

// Called while binSec_ is initialised, the first use of the session, so the later initialisers may
// dereference session_ without a test.
const ImagingSession& checked(const std::shared_ptr<const ImagingSession>& session) {
  if (!session) throw std::invalid_argument("ScheduleScoring needs a session");
  return *session;
}

// Places of the frame air mass table per session target and bin (many, as the slot sky
// table's: see RunContext).
constexpr std::size_t AIRMASS_TABLE_ENTRIES_PER_TARGET_BIN = 8;

}  // namespace

// Initialisers run in the order the class declares the members, and later ones read earlier ones:
// rules_ feeds the boost ceiling and the blend weight, bins_ and binSec_ feed the objectives.
// Moving a field in the class can therefore read an unset member. Both arguments are moved from at
// once, so only the members may be used afterwards.
ScheduleScoring::ScheduleScoring(std::shared_ptr<const ImagingSession> session, BinList bins)
    : session_(std::move(session)),
      bins_(bins ? std::move(bins) : throw std::invalid_argument("ScheduleScoring needs its bins")),
      binSec_(checked(session_).effectiveBinSec()),
      rules_(qualityRules(*session_)),
      maxAchievableBoost_(optimizer::maxAchievableBoost(rules_, bins_, session_->imagingBlocks())),
      blendWeight_(preferenceBlendWeight(rules_)),
      utilizationObj_(*session_, UtilizationObjective::computeFeasibleWindowSec(*session_, bins_, binSec_),
                      session_->criteria().utilizationGlobalWeight, session_->criteria().completionInfluenceWeight,
                      UtilizationObjective::computeDarkSeconds(bins_, binSec_,
                                                               session_->reservationWalls().totalWalledSec)),
      binsByEpoch_(bins_),
      airmassObj_(AirmassObjective::computeAchievableScoreRange(*session_, bins_)) {
  const ImagingSession& s = *session_;
  latDeg_ = s.location().latitudeDeg;

  const auto& targets = s.targets();
  altitudes_ = TargetAltitudes(s, targets);
  for (std::size_t t = 0; t < targets.size(); ++t) {
    const double decDeg = targets[t]->dso.decDeg;
    // A negative track marks a fixed target. At latitude 50 and declination 20 it transits at 60
    // degrees; at declination -45 the -5 is raised to 4. Other targets get a 0.0 that only keeps
    // positions aligned, since exposureScore leaves before reading it.
    transitAirmass_.push_back(altitudes_.track(static_cast<std::int32_t>(t)) < 0
                                  ? AirmassCalculator::airmass(std::clamp(90.0 - std::abs(latDeg_ - decDeg), 4.0, 90.0))
                                  : 0.0);
  }

  blockTarget_ = blockTargetPositions(s);
  for (const BlockRef& block : s.imagingBlocks()) {
    const auto f = std::find(filters_.begin(), filters_.end(), block->filterPlan.filter);
    // The index is taken before push_back, which may invalidate f. A filter not seen yet gets the
    // position it is about to fill: filters A, B, A give 0, 1, 0.
    blockFilter_.push_back(static_cast<std::int32_t>(f - filters_.begin()));
    if (f == filters_.end()) filters_.push_back(block->filterPlan.filter);
    blockExposure_.push_back(block->filterPlan.exposureSeconds);
  }

  for (const BinInfo* bin : binsByEpoch_.bins()) {
    const PreferenceConditions c = bin->preferenceConditions();
    binEligible_.push_back(anyRuleIsActive(rules_, c) ? 1 : 0);
    // Rows are bins and columns are filters, so filters_ must be complete by now. With 3 filters,
    // bin 2 and filter 1 sit at 2 x 3 + 1 = 7.
    for (const FilterType& f : filters_) binBoost_.push_back(qualityBoostFor(f, c, rules_));
  }
  frameAirmass_ = TargetInstantTable<double>(targets.size(), *bins_, binSec_, AIRMASS_TABLE_ENTRIES_PER_TARGET_BIN);
}

double ScheduleScoring::exposureScore(std::int32_t target, std::int32_t exposureIndex, std::int64_t midEpochSec,
                                      double recordedAirmass) const {
  // The first frame's air mass is the slot's own; later frames' are worked out at their
  // middles.
  const double airmass = exposureIndex == 0 ? recordedAirmass : frameAirmass(target, midEpochSec);
  const std::int32_t track = altitudes_.track(target);
  // The score is relative to the target's best: a transit air mass of 1.2 against 1.5 for the
  // frame gives 0.8.
  if (track < 0) return transitAirmass_[static_cast<std::size_t>(target)] / airmass;
  const TargetPositions& positions = session_->positions();
  // A tracked target has a declination per bin, so the one at the frame's middle is used.
  const double decDeg = positions.track(static_cast<std::size_t>(track)).decDeg[positions.binIndexAt(midEpochSec)];
  return AirmassObjective::transitRelativeScore(latDeg_, decDeg, airmass);
}

double ScheduleScoring::utilization(const Schedule& schedule) const { return utilizationObj_.score(schedule); }

double ScheduleScoring::quality(const Schedule& schedule) const {
  const auto blocks = static_cast<std::int32_t>(blockTarget_.size());
  // These views leave firstFrame null, so qualityOf works out the first-frame terms from the
  // slot's conditions when it blends.
  return qualityOf(std::span<const ScheduleSlot>(schedule.slots),
                   [blocks](const ScheduleSlot& s) { return scoredSlotOf(s, blocks); });
}

std::array<double, 2> ScheduleScoring::score(const Schedule& schedule) const {
  const double u = utilization(schedule);
  return {u, quality(schedule)};
}

std::string ScheduleScoring::text() const {
  const auto& range = airmassObj_.achievableRange();
  std::string s = "ScheduleScoring(binSec=";
  s += std::to_string(binSec_);
  s += ", bins=";
  s += std::to_string(bins_->size());
  s += ", darkSeconds=";
  s += std::to_string(darkSeconds());
  s += ", maxAchievableBoost=";
  s += text::formatDouble(maxAchievableBoost_);
  s += ", achievableAirmassRange=";
  if (range) {
    s += '[';
    s += text::formatDouble(range->low);
    s += ", ";
    s += text::formatDouble(range->high);
    s += ']';
  } else {
    s += "null";
  }
  s += ')';
  return s;
}

}  // namespace vesperline::optimizer
