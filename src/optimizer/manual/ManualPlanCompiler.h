#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "model/Schedule.h"
#include "model/plan/ManualPlan.h"
#include "optimizer/BinInfo.h"
#include "support/codec/Codec.h"

namespace vesperline {
class ImagingSession;
}

namespace vesperline::optimizer {

// Why a block delivered less than it asked for, in the order the compiler checks.
enum class ManualBlockWarning {
  OVERLAPS_PREVIOUS,     // the cursor was already past the block's start
  BELOW_TARGET_MINIMUM,  // shorter than the target's minimum imaging time
  PARTIALLY_INFEASIBLE,  // some of its time steps have none of its plans valid
  FULLY_INFEASIBLE,      // none has (or it has no time step, or its night has no bins)
  NO_REMAINING_DEMAND,   // at most 0.5 frames still wanted over its plans at its start
  RAN_DRY_EARLY,         // it imaged, yet stopped before its end (or the night's)
  ENDS_OUTSIDE_NIGHT,    // it ends after its night, or starts in no night
  UNKNOWN_TARGET,        // no target has its name
  UNKNOWN_FILTER,        // a filter name matches none of the target's plans
  INSIDE_RESERVATION,    // it overlaps a reservation wall
  SWITCHED_OFF,          // every plan it may use is switched off for planning
};

// The slot positions of a block in the compiled schedule, both ends included.
struct SlotIndexRange {
  std::int32_t first = 0;
  std::int32_t last = -1;  // below first: no slot

  bool empty() const { return last < first; }
  friend bool operator==(const SlotIndexRange& a, const SlotIndexRange& b) {
    return (a.empty() && b.empty()) || (a.first == b.first && a.last == b.last);
  }
};

// What one block of a manual plan gave.
struct ManualBlockDiagnostic {
  std::int32_t framesEmitted = 0;  // frames of its IMAGING slots
  std::int64_t imagedSec = 0;      // seconds of its IMAGING slots
  std::int64_t overheadSec = 0;    // seconds of its other slots
  std::int64_t idleTailSec = 0;    // block end minus the end of its last slot (or its start), never below 0
  // Frames still wanted per imaging block when its replay began, in the session's block
  // order (blocks of equal records share one count); empty when it never reached the runner.
  std::vector<std::pair<BlockRef, double>> remainingAtStart;
  std::vector<ManualBlockWarning> warnings;  // without repeats, in order of finding
  SlotIndexRange slotIndices;

  // "ManualBlockDiagnostic(framesEmitted=…, …)".
  std::string text() const;
  // Blocks by value, frames by bit pattern.
  friend bool operator==(const ManualBlockDiagnostic& a, const ManualBlockDiagnostic& b);
};

// A replayed plan: the schedule and one diagnostic per block id.
struct CompiledManualPlan {
  Schedule schedule;
  // By block id in insertion order: blocks outside every night first, then night by night
  // in block start order; a repeated id replaces the earlier entry's value in place.
  std::vector<std::pair<std::string, ManualBlockDiagnostic>> diagnostics;

  const ManualBlockDiagnostic* diagnosticOf(const std::string& id) const;
  std::string text() const;
  friend bool operator==(const CompiledManualPlan&, const CompiledManualPlan&) = default;
};

// Replays a manual plan block by block through one lock runner, night by night: each
// block locks its target over its span (the runner still decides filters, overheads and
// walls) and never switches. Nothing is refused; every problem becomes a warning.
//
// A block finds its target by the position it carries when that position holds a target
// of the block's name (plans the strategies made); otherwise by display name, the later
// of two targets of one name winning (blocks from outside).
namespace ManualPlanCompiler {

CompiledManualPlan compile(const ManualPlan& plan, const ImagingSession& session, const BinList& bins,
                                  const std::optional<std::set<std::string>>& unavailableFilters = std::nullopt);

}  // namespace ManualPlanCompiler

}  // namespace vesperline::optimizer

template <>
struct vesperline::codec::EnumNames<vesperline::optimizer::ManualBlockWarning> {
  static const std::vector<std::pair<vesperline::optimizer::ManualBlockWarning, std::string>>& values();
};

template <>
struct std::hash<vesperline::optimizer::ManualBlockDiagnostic> {
  std::size_t operator()(const vesperline::optimizer::ManualBlockDiagnostic& d) const noexcept;
};
template <>
struct std::hash<vesperline::optimizer::CompiledManualPlan> {
  std::size_t operator()(const vesperline::optimizer::CompiledManualPlan& p) const noexcept;
};
