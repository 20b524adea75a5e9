#include "optimizer/fit/ScheduleScoring.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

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

}  // namespace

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

double ScheduleScoring::exposureScore(std::int32_t target, std::int32_t exposureIndex, std::int64_t midEpochSec,
                                      double recordedAirmass) const {
  const TargetGeometry& g = geometry_[static_cast<std::size_t>(target)];
  if (g.track < 0) {
    if (exposureIndex == 0) return g.transitAirmass / recordedAirmass;
    return g.transitAirmass / AirmassCalculator::airmass(g.altitude.altitudeDeg(midEpochSec));
  }
  const TargetPositions& positions = session_->positions();
  const auto& track = positions.track(static_cast<std::size_t>(g.track));
  const std::size_t k = positions.binIndexAt(midEpochSec);
  const double decDeg = track.decDeg[k];
  const double airmass =
      exposureIndex == 0
          ? recordedAirmass
          : AirmassCalculator::airmass(AltAzCalculator::altitudeDeg(track.raDeg[k], decDeg, session_->location(), midEpochSec));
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
