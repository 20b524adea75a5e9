#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "model/TwilightRange.h"
#include "model/FilterPlan.h"
#include "model/OptimizationCriteria.h"
#include "model/Target.h"

namespace vesperline {
class ImagingSession;
}

// Whether each target of a session can be imaged at all, per filter plan and night, and
// if not, why. Samples the sky itself at the bin length (no forecast, no walls, no
// overheads): a bin is feasible for a plan when, at its start, the target's window is
// open, the target is at or above the altitude floor and the Moon far enough away.
namespace vesperline::optimizer {

// Why a filter plan cannot be imaged in a night.
enum class BlockReason { NONE, ALTITUDE, MOON, ALTITUDE_AND_MOON, NO_DEMAND, OUTSIDE_WINDOW, SWITCHED_OFF };

const char* toString(BlockReason reason);

// One filter plan in one night.
struct NightFilterFeasibility {
  std::int32_t nightIdx = 0;
  std::int32_t feasibleBins = 0;
  BlockReason reason = BlockReason::NONE;
  double peakAltitudeDeg = 0.0;        // over the window-open bins; 0.0 when none
  double bestSeparationDeg = 0.0;      // in the best bin; 0.0 when none
  double requiredSeparationDeg = 0.0;  // in the best bin, else for the Moon at mid-night

  friend bool operator==(const NightFilterFeasibility& a, const NightFilterFeasibility& b);
};

// One filter plan over all nights.
struct FilterFeasibility {
  FilterPlan filterPlan;
  std::vector<NightFilterFeasibility> nights;

  std::int32_t feasibleBins() const;
  bool isBlockedEveryNight() const { return feasibleBins() == 0; }
  // At least one night, each SWITCHED_OFF.
  bool isSwitchedOff() const;
  // The commonest reason among the blocked nights (the first in night order on ties);
  // NONE when no night is blocked.
  BlockReason primaryReason() const;

  friend bool operator==(const FilterFeasibility& a, const FilterFeasibility& b);
};

// One target.
struct TargetFeasibility {
  TargetRef target;
  std::vector<FilterFeasibility> filters;
  std::vector<std::int64_t> longestUninterruptedFeasibleSec;  // per night
  std::vector<std::int64_t> feasibleSecondsByNight;           // per night

  bool isSchedulable() const;
  std::int64_t totalFeasibleSec() const;
  std::int64_t bestUninterruptedFeasibleSec() const;
  bool meetsMinimumImagingTime() const;

  friend bool operator==(const TargetFeasibility& a, const TargetFeasibility& b);
};

// The whole session.
struct FeasibilityReport {
  std::int32_t nightCount = 0;
  std::vector<TargetFeasibility> targets;  // in session order
  std::vector<std::string> reservations;   // verdict lines, then switched-off filter notes

  // Schedulable targets that do not meet their minimum imaging time, in report order.
  std::vector<TargetFeasibility> insufficientContiguousTime() const;

  friend bool operator==(const FeasibilityReport&, const FeasibilityReport&) = default;
};

struct NightGrid {
  std::int32_t nightIdx = 0;
  std::int64_t startEpochSec = 0;
  std::int32_t binCount = 0;
  std::int64_t binSec = 0;

  friend bool operator==(const NightGrid&, const NightGrid&) = default;
};

// A plan's own bin arrays, one per night; all false without demand or switched off.
struct FilterMasks {
  FilterPlan filterPlan;
  bool hasDemand = false;
  std::vector<std::vector<bool>> moonOk;
  std::vector<std::vector<bool>> feasible;
  bool switchedOff = false;

  friend bool operator==(const FilterMasks&, const FilterMasks&) = default;
};

// A target's bin arrays, one per night; moonOk and feasible over its plans that have
// demand and are not switched off.
struct TargetMasks {
  TargetRef target;
  std::vector<std::vector<bool>> altitudeOk;
  std::vector<std::vector<bool>> moonOk;
  std::vector<std::vector<bool>> feasible;
  std::vector<FilterMasks> filters;
  std::vector<std::vector<bool>> inWindow;
};

struct FeasibilityMasks {
  std::int64_t binSec = 0;
  std::vector<NightGrid> nights;
  std::vector<TargetMasks> targets;
};

struct FeasibilityDiagnosis {
  FeasibilityReport report;
  FeasibilityMasks masks;
};

// The diagnosis with the masks it was made from. Throws std::invalid_argument for a bin
// length below one second.
FeasibilityDiagnosis diagnoseFeasibilityWithMasks(const ImagingSession& session);
// The report alone.
FeasibilityReport diagnoseFeasibility(const ImagingSession& session);

// Bins of a night: 0 when it lasts less than a second, else ceil(length / binSec).
std::int32_t binCount(const TwilightRange& night, std::int64_t binSec);
// The longest run of true elements.
std::int64_t longestRun(const std::vector<bool>& bins);

}  // namespace vesperline::optimizer
