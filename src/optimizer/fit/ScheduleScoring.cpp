#include "optimizer/fit/ScheduleScoring.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <stdexcept>
#include <vector>

#include "astronomy/AltAzCalculator.h"
#include "astronomy/Angles.h"
#include "model/ImagingSession.h"
#include "optimizer/fit/FilterPreferenceScoring.h"
#include "support/text/NumberText.h"

namespace vesperline::optimizer {

namespace {

const ImagingSession& checked(const std::shared_ptr<const ImagingSession>& session) {
  if (!session) throw std::invalid_argument("ScheduleScoring needs a session");
  return *session;
}

std::atomic<std::uint64_t> nextScoringSerial{1};

// Air masses of frames by scoring, target and instant, per thread: the schedules of one
// population put frames at the same instants over and over, and each costs an altitude
// (sidereal time, a cosine, an arcsine) and the air mass's power.
struct FrameAirmassEntry {
  std::uint64_t serial = 0;  // no scoring has serial 0
  std::int64_t epochSec = 0;
  std::int32_t target = 0;
  double airmass = 0.0;
};
constexpr std::size_t FRAME_AIRMASS_ENTRIES = 4096;

FrameAirmassEntry& frameAirmassEntry(std::uint64_t serial, std::int32_t target, std::int64_t epochSec) {
  thread_local std::vector<FrameAirmassEntry> entries(FRAME_AIRMASS_ENTRIES);
  const std::uint64_t key = (static_cast<std::uint64_t>(epochSec) * 0x9e3779b97f4a7c15ULL) ^
                            (static_cast<std::uint64_t>(target) << 32) ^ serial;
  return entries[(key * 0xff51afd7ed558ccdULL) >> (64 - std::countr_zero(FRAME_AIRMASS_ENTRIES))];
}

}  // namespace

ScheduleScoring::ScheduleScoring(std::shared_ptr<const ImagingSession> session, BinList bins)
    : serial_(nextScoringSerial.fetch_add(1, std::memory_order_relaxed)),
      session_(std::move(session)),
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
  latDeg_ = s.location().latitude;

  const TargetPositions& positions = s.positions();
  const auto& targets = s.targets();
  for (const TargetRef& t : targets) {
    TargetGeometry g;
    if (const auto track = positions.trackIndexOf(*t)) {
      g.track = static_cast<std::int32_t>(*track);
    } else {
      g.altitude = FixedAltitude(t->dso.raDeg, t->dso.decDeg, s.location());
      g.transitAirmass = AirmassCalculator::airmass(std::clamp(90.0 - std::abs(latDeg_ - t->dso.decDeg), 4.0, 90.0));
    }
    geometry_.push_back(g);
  }

  blockTarget_ = blockTargetPositions(s);
  for (const BlockRef& block : s.imagingBlocks()) {
    const auto f = std::find(filters_.begin(), filters_.end(), block->filterPlan.filter);
    blockFilter_.push_back(static_cast<std::int32_t>(f - filters_.begin()));
    if (f == filters_.end()) filters_.push_back(block->filterPlan.filter);
    blockExposure_.push_back(block->filterPlan.exposureSeconds);
  }

  for (const BinInfo* bin : binsByEpoch_.bins()) {
    const PreferenceConditions c = bin->preferenceConditions();
    binEligible_.push_back(anyRuleIsActive(rules_, c) ? 1 : 0);
    for (const FilterType& f : filters_) binBoost_.push_back(qualityBoostFor(f, c, rules_));
  }
}

double ScheduleScoring::frameAirmass(std::int32_t target, const TargetGeometry& g, std::int64_t midEpochSec) const {
  FrameAirmassEntry& e = frameAirmassEntry(serial_, target, midEpochSec);
  if (e.serial == serial_ && e.epochSec == midEpochSec && e.target == target) return e.airmass;
  double airmass = 0.0;
  if (g.track < 0) {
    airmass = AirmassCalculator::airmass(g.altitude.altitudeDeg(midEpochSec));
  } else {
    const TargetPositions& positions = session_->positions();
    const auto& track = positions.track(static_cast<std::size_t>(g.track));
    const std::size_t k = positions.binIndexAt(midEpochSec);
    airmass = AirmassCalculator::airmass(
        AltAzCalculator::altitudeDeg(track.raDeg[k], track.decDeg[k], session_->location(), midEpochSec));
  }
  e = FrameAirmassEntry{serial_, midEpochSec, target, airmass};
  return airmass;
}

double ScheduleScoring::exposureScore(std::int32_t target, std::int32_t exposureIndex, std::int64_t midEpochSec,
                                      double recordedAirmass) const {
  const TargetGeometry& g = geometry_[static_cast<std::size_t>(target)];
  // The first frame's air mass is the slot's own; later frames' are worked out at their
  // middles.
  const double airmass = exposureIndex == 0 ? recordedAirmass : frameAirmass(target, g, midEpochSec);
  if (g.track < 0) return g.transitAirmass / airmass;
  const TargetPositions& positions = session_->positions();
  const double decDeg = positions.track(static_cast<std::size_t>(g.track)).decDeg[positions.binIndexAt(midEpochSec)];
  return AirmassObjective::transitRelativeScore(latDeg_, decDeg, airmass);
}

double ScheduleScoring::utilization(const Schedule& schedule) const { return utilizationObj_.score(schedule); }

double ScheduleScoring::quality(const Schedule& schedule) const {
  const auto blocks = static_cast<std::int32_t>(blockTarget_.size());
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
