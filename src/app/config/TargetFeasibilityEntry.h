#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/codec/Codec.h"

namespace vesperline {

// One row of the feasibility report: what the diagnosis found for one target over the
// nights of the run.
struct TargetFeasibilityEntry {
  std::string name;  // the display name of the target's sky object
  bool schedulable = false;
  std::string reason = "NONE";  // a block reason's name
  std::int64_t feasibleSeconds = 0;
  std::int64_t bestUninterruptedSeconds = 0;
  std::int32_t minimumImagingMinutes = 0;
  bool meetsMinimumImagingTime = false;
  bool contested = false;
  std::vector<std::string> blockedFilters;

  // The diagnosis of one filter of a target, as the row needs it.
  struct FilterOutcome {
    std::string filter;
    std::int64_t feasibleBins = 0;  // summed over the nights
    std::string primaryReason;      // a block reason's name ("MOON", "NO_DEMAND", ...)
  };
  // The diagnosis of one target, filters in the target's order.
  struct TargetOutcome {
    std::string name;
    bool schedulable = false;
    std::int64_t feasibleSeconds = 0;
    std::int64_t bestUninterruptedSeconds = 0;
    std::int32_t minimumImagingMinutes = 0;
    bool meetsMinimumImagingTime = false;
    std::vector<FilterOutcome> filters;
  };

  // A blocked filter has no feasible bin in any night and a primary reason other than
  // NO_DEMAND (a filter without demand is never blocked).
  static bool isBlocked(const FilterOutcome& f);
  // "NONE" for a schedulable target; otherwise the primary reason shared by the most
  // blocked filters, ties going to the reason met first in filter order; "NONE" when
  // no filter is blocked.
  static std::string reasonOf(bool schedulable, const std::vector<FilterOutcome>& filters);
  // The row of one target. `insufficientNames` are the display names of the targets
  // that are schedulable but miss their minimum imaging time; targets that share a name
  // share `contested`.
  static TargetFeasibilityEntry of(const TargetOutcome& target, const std::vector<std::string>& insufficientNames);

  static const codec::RecordCodec<TargetFeasibilityEntry>& codec();
  friend bool operator==(const TargetFeasibilityEntry& a, const TargetFeasibilityEntry& b) {
    return codec().equal(a, b);
  }
};

}  // namespace vesperline
