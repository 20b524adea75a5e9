#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "optimizer/GaSolveResult.h"

namespace vesperline {
class ImagingSession;
}

// Nights that leave nothing for a search to decide: the session has no imaging block, or
// every filter with work left is switched off while reservation walls still have to be
// written into the plan. They are planned directly: a simulation that never starts a
// lock, so the schedule holds the walls and nothing else. Stateless.
namespace vesperline::optimizer::WallsOnly {

// Whether the session has a wall on that night (any night when none is given).
bool hasWalls(const ImagingSession& session, std::optional<std::int32_t> nightIdx = std::nullopt);

// True for a session without imaging blocks; else, when it has walls on the night, true
// exactly when every filter with work left is switched off; else false.
bool takesOver(const ImagingSession& session, std::optional<std::int32_t> nightIdx = std::nullopt);

// The walls-only schedule scored (non-finite scores become 0.0) as a one-entry front:
// crowding distance 0.0, no statistics, 0 generations, not budget-bound. Fails with
// NothingSchedulableException: "No imaging blocks to schedule" without a wall on the
// night, "No schedulable time bins (check twilight ranges)" without planning bins.
// `scoringMask` defaults to the session's unavailable filters.
GaSolveResult solve(const std::shared_ptr<const ImagingSession>& session,
                    const std::optional<std::set<std::string>>& scoringMask = std::nullopt,
                    std::optional<std::int32_t> nightIdx = std::nullopt);

}  // namespace vesperline::optimizer::WallsOnly
