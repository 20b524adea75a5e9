/*
 * Plans a night without a search when reservation walls are all that can go into it. takesOver
 * tells whether that case holds, and solve runs one lock-runner simulation over the planning view,
 * scores the result with the scoring view and wraps it as the only front entry. takesOver can be
 * true with no wall on the night, and solve then throws.
 */
#include "optimizer/WallsOnly.h"

#include <cmath>

#include "model/ImagingSession.h"
#include "optimizer/FilterAvailability.h"
#include "optimizer/LockRunner.h"
#include "optimizer/NothingSchedulableException.h"

namespace vesperline::optimizer::WallsOnly {

namespace {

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
  // Tested before the bins are built, so a night without walls is reported ahead of one without
  // bins.
  if (!hasWalls(*session, nightIdx)) throw NothingSchedulableException(NO_IMAGING_BLOCKS);
  const SolveBins solved = solveBins(*session, scoringMask);
  auto scoring = std::make_shared<const ScheduleScoring>(session, solved.views.scoring);
  LockRunner runner(*session, solved.views.planning);
  Schedule schedule = runner.build();
  const auto raw = scoring->score(schedule);
  const double u = finiteOrZero(raw[0]);
  const double q = finiteOrZero(raw[1]);
  schedule.fitnessObjectives = std::make_shared<const std::vector<double>>(std::vector<double>{u, q});

  // The scoring is given away here, so score() has to come first.
  GaSolveResult result = solveResultOf(solved, std::move(scoring));
  result.paretoFront.push_back(ParetoEntry{u, q, std::move(schedule), 0.0});
  return result;
}

}  // namespace vesperline::optimizer::WallsOnly
