/*
 * Rates a schedule by how near each exposure's air mass comes to the best its target can reach.
 * The session's bins first give the range of reachable scores, which the constructor takes; score
 * then averages over the exposures and stretches that mean over the range.
 */
#include "optimizer/fit/AirmassObjective.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "astronomy/AltAzCalculator.h"
#include "model/ImagingSession.h"
#include "optimizer/fit/ExposureWalk.h"

namespace vesperline::optimizer {

double AirmassObjective::transitRelativeScore(double latDeg, double decDeg, double airmass) {
  // At latitude 50, declination 20 gives 60 degrees, while declination -45 gives -5, which is held
  // to 4 so that the air mass is still asked for a usable altitude.
  const double transitAltitude = std::clamp(90.0 - std::abs(latDeg - decDeg), 4.0, 90.0);
  return AirmassCalculator::airmass(transitAltitude) / airmass;
}

std::optional<ScoreRange> AirmassObjective::computeAchievableScoreRange(const ImagingSession& session,
                                                                        const BinList& bins) {
  const double latDeg = session.location().latitudeDeg;
  // The inverted infinities make high - low negative infinity when no pair qualifies, so the
  // spread test below also covers missing or empty bins.
  double low = std::numeric_limits<double>::infinity();
  double high = -std::numeric_limits<double>::infinity();
  if (bins) {
    const auto& blocks = session.imagingBlocks();
    for (const BinRef& bin : *bins) {
      for (std::int32_t b : bin->validBlocks.indices()) {
        const Target& target = *blocks.at(static_cast<std::size_t>(b))->target;
        const double ra = bin->raDegOf(target);
        const double dec = bin->decDegOf(target);
        const double altitude = AltAzCalculator::altitudeDeg(ra, dec, session.location(), bin->epochSec);
        // Written as a negation so that a NaN altitude is skipped too.
        if (!(altitude > 0.0)) continue;
        const double score = transitRelativeScore(latDeg, dec, AirmassCalculator::airmass(altitude));
        low = std::min(low, score);
        high = std::max(high, score);
      }
    }
  }
  // The strict test keeps the divisor in normalised above zero.
  if (high - low > MIN_RANGE) return ScoreRange{low, high};
  return std::nullopt;
}

double AirmassObjective::normalised(double mean) const {
  if (!achievableRange_) return std::clamp(mean, 0.0, 1.0);
  // With a range of 0.4 to 0.9, a mean of 0.65 gives 0.5. The clamp is needed because the range
  // samples bin starts while exposures are rated at other moments, so a mean can fall outside it.
  return std::clamp((mean - achievableRange_->low) / (achievableRange_->high - achievableRange_->low), 0.0, 1.0);
}

double AirmassObjective::score(const Schedule& schedule, const ImagingSession& session) const {
  const double latDeg = session.location().latitudeDeg;
  const TargetPositions& positions = session.positions();
  SecondsWeightedMean mean;
  forEachExposure(schedule.slots, [&](const ScheduleSlot& slot, std::int32_t i, std::int64_t start, std::int32_t e) {
    const double dec = positions.decDegAt(*slot.target, midEpochOf(start, e));
    // Exposure 0 brings the slot's recorded air mass, yet its declination is still taken at the
    // midpoint.
    const double airmass = exposureAirmass(slot, i, start, e, session);
    mean.add(transitRelativeScore(latDeg, dec, airmass), static_cast<double>(e));
  });
  const auto m = mean.mean();
  return m ? normalised(*m) : 0.0;
}

}  // namespace vesperline::optimizer
