#include "optimizer/WallsOnly.h"

#include <chrono>
#include <cmath>

#include "model/ImagingSession.h"
#include "optimizer/FilterAvailability.h"
#include "optimizer/LockRunner.h"
#include "optimizer/NothingSchedulableException.h"
#include "optimizer/TimeBins.h"

namespace vesperline::optimizer::WallsOnly {

namespace {

std::int64_t steadyMillisSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count() /
         1'000'000;
}

double finiteOrZero(double v) { return std::isfinite(v) ? v : 0.0; }

}  // namespace

bool hasWalls(const ImagingSession& session, std::optional<std::int32_t> nightIdx) {
  for (const ReservationWall& w : session.reservationWalls().walls) {
    if (!nightIdx || w.nightIndex == *nightIdx) return true;
  }
  return false;
}

bool takesOver(const ImagingSession& session, std::optional<std::int32_t> nightIdx) {
  if (session.imagingBlocks().empty()) return true;
  if (hasWalls(session, nightIdx)) return FilterAvailability::nothingAvailableMessage(session).has_value();
  return false;
}

GaSolveResult solve(const std::shared_ptr<const ImagingSession>& session,
                    const std::optional<std::set<std::string>>& scoringMask, std::optional<std::int32_t> nightIdx) {
  if (!hasWalls(*session, nightIdx)) throw NothingSchedulableException(NO_IMAGING_BLOCKS);
  const auto start = std::chrono::steady_clock::now();
  const BinList bins = precompute(*session);
  const FilterAvailability::Views views = FilterAvailability::views(*session, bins, scoringMask);
  const std::int64_t precomputeMillis = steadyMillisSince(start);
  if (!views.planning || views.planning->empty()) throw NothingSchedulableException(NO_SCHEDULABLE_BINS);

  auto scoring = std::make_shared<const ScheduleScoring>(session, views.scoring);
  LockRunner runner(*session, views.planning);
  Schedule schedule = runner.build();
  const auto raw = scoring->score(schedule);
  const double u = finiteOrZero(raw[0]);
  const double q = finiteOrZero(raw[1]);
  schedule.fitnessObjectives = std::make_shared<const std::vector<double>>(std::vector<double>{u, q});

  GaSolveResult result;
  result.paretoFront.push_back(ParetoEntry{u, q, std::move(schedule), 0.0});
  result.feasibleWindowSec = scoring->feasibleWindowSec();
  result.maxAchievableBoost = scoring->maxAchievableBoost();
  result.generationsCompleted = 0;
  result.budgetBound = false;
  result.binCount = static_cast<std::int32_t>(views.planning->size());
  result.precomputeMillis = precomputeMillis;
  result.scoring = std::move(scoring);
  result.planningBins = views.planning;
  result.unmaskedBins = views.unmasked;
  return result;
}

}  // namespace vesperline::optimizer::WallsOnly
