/*
 * Maps times, counts and angles to scores, nominally 0 to 1, from the arguments alone. Inputs that
 * would leave nothing to divide by get a fixed score instead.
 */
#include "optimizer/plan/dispatch/DispatchScores.h"

#include <algorithm>

#include "support/text/Iso8601.h"

namespace vesperline::optimizer::dispatch {

namespace {
double clamp01(double v) { return std::clamp(v, 0.0, 1.0); }
}  // namespace

// Of 4 names the first scores 1 and the last 0.25, so a listed target stays above an unlisted one.
double projectPriorityScore(std::optional<std::int32_t> position, std::int32_t n) {
  if (n <= 0 || !position) return 0.0;
  return 1.0 - static_cast<double>(*position) / static_cast<double>(n);
}

double settingSoonestScore(std::int64_t endEpochSec, const Zone& zone) {
  const text::LocalDate day = zone.localAt(endEpochSec).date;
  const std::int64_t noon = zone.epochOf(day, 12);
  // A run ending exactly at noon belongs to the day before: it scores 0, not 1.
  const std::int64_t anchor = endEpochSec > noon ? noon : zone.epochOf(day.plusDays(-1), 12);
  // An end at 13:00 scores 23/24, one at 11:00 is 23 hours past the previous noon and scores 1/24.
  // When clocks go back, noon to noon lasts 25 hours and the clamp stops a negative score.
  return clamp01(1.0 - static_cast<double>(endEpochSec - anchor) / text::SECONDS_PER_DAY);
}

double meridianFlipScore(std::optional<std::int64_t> transitEpochSec, std::int64_t nowEpochSec, std::int64_t turnSec) {
  if (!transitEpochSec || nowEpochSec > *transitEpochSec) return 1.0;
  if (*transitEpochSec > nowEpochSec + turnSec) return 1.0;
  return 0.0;
}

double urgencyScore(std::int32_t binsAhead, std::int32_t forecast, std::int32_t good) {
  if (binsAhead <= 0 || forecast <= 0) return 0.0;
  if (forecast == binsAhead) return 1.0 - static_cast<double>(good) / static_cast<double>(forecast);
  // Bins without a forecast enlarge the divisor but never count as bad.
  return static_cast<double>(forecast - good) / static_cast<double>(binsAhead);
}

double altitudeScore(double altitudeDeg, double floorDeg) {
  const double span = 90.0 - floorDeg;
  // Written as a negation so that a NaN span also returns 0.
  if (!(span > 0.0)) return 0.0;
  return clamp01((altitudeDeg - floorDeg) / span);
}

double mosaicLagScore(double ownCompletion, double siblingsMean) {
  return ownCompletion < siblingsMean ? siblingsMean - ownCompletion : 0.0;
}

double moonMarginScore(double smallestMarginDeg) { return clamp01(smallestMarginDeg / 180.0); }

}  // namespace vesperline::optimizer::dispatch
