#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "geneloom/ChartPoint.h"
#include "model/Schedule.h"
#include "optimizer/BinInfo.h"
#include "optimizer/FilterAvailability.h"
#include "optimizer/fit/ScheduleScoring.h"
#include "optimizer/fit/UtilizationObjective.h"

namespace vesperline::optimizer {

// What one solve of a night hands back to the planning commands: the Pareto front of
// schedules, the per-generation statistics of both objectives, and the bookkeeping the
// result file and the schedule report print. Immutable.
struct GaSolveResult {
  std::vector<ParetoEntry> paretoFront;  // distinct first-front solutions, as the solve ordered them
  std::vector<geneloom::ChartPoint> utilizationStats;  // one point per generation; empty without a search
  std::vector<geneloom::ChartPoint> qualityStats;
  TargetSeconds feasibleWindowSec;  // the scoring context's, in session target order
  double maxAchievableBoost = 0.0;
  std::int32_t generationsCompleted = 0;  // generation steps the search ran; 0 without a search
  bool budgetBound = false;               // the time budget, not the generation cap, ended the search
  std::int32_t binCount = 0;              // planning time bins
  std::int64_t precomputeMillis = 0;      // cutting the bins and building the filter views
  std::shared_ptr<const ScheduleScoring> scoring;  // absent: null
  BinList planningBins;                            // absent: null
  BinList unmaskedBins;                            // absent: null

  // Every field: doubles by bit pattern, targets and bins by value, the scoring context by
  // identity; an absent field equals only an absent one.
  friend bool operator==(const GaSolveResult& a, const GaSolveResult& b);
};

// The bins a solve plans on: cut for the session and masked into the filter views (the
// scoring mask defaulting to the session's switched-off filters), with the time that took.
// Fails with NothingSchedulableException "No schedulable time bins (check twilight
// ranges)" when the planning view holds none.
struct SolveBins {
  FilterAvailability::Views views;
  std::int64_t precomputeMillis = 0;
};
SolveBins solveBins(const ImagingSession& session, const std::optional<std::set<std::string>>& scoringMask);

// A result holding what every solve reports of its bins and scoring context (feasible
// windows, achievable boost, bin count, precompute time, the context, the planning and
// unmasked bins); the front and the search's fields are the caller's.
GaSolveResult solveResultOf(const SolveBins& bins, std::shared_ptr<const ScheduleScoring> scoring);

// "GaSolveResult(paretoFront=[...], utilizationStats=[...], ..., unmaskedBins=null)": each
// field in order; schedules by their slot count, targets by display name.
std::string toString(const GaSolveResult& result);

}  // namespace vesperline::optimizer

template <>
struct std::hash<vesperline::optimizer::GaSolveResult> {
  std::size_t operator()(const vesperline::optimizer::GaSolveResult& r) const noexcept;
};
