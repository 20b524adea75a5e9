#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "model/FilterPlan.h"
#include "optimizer/BinInfo.h"

namespace vesperline {
class ImagingSession;
}

// Filters switched off for planning keep their plans, demand and reservations; they are
// only masked out of the bins' valid blocks. Stateless.
namespace vesperline::optimizer::FilterAvailability {

// The bin lists a planner works on.
struct Views {
  BinList planning;  // switched-off filters' blocks removed; every planner simulates on this
  BinList scoring;   // masked with the scoring mask; the same list as `planning` by default
  BinList unmasked;  // the bins as precompute gave them
};

// Whether the plan's filter is switched off (exact name).
bool isOff(const FilterPlan& plan, const std::set<std::string>& switchedOff);

// The bins without the blocks of switched-off filters. Bins that lose nothing are shared
// with the input; when no bin loses anything (or the set is empty) the input list itself
// is returned. Bins are never dropped, so indices and night indices stay aligned.
BinList mask(const ImagingSession& session, const BinList& bins, const std::set<std::string>& switchedOff);

// mask with the session's unavailable filters.
BinList planningView(const ImagingSession& session, const BinList& bins);

// The three views; the scoring mask defaults to the session's unavailable filters.
Views views(const ImagingSession& session, const BinList& bins,
            const std::optional<std::set<std::string>>& scoringMask = std::nullopt);

// "Nothing to plan: every filter with work left is switched off for planning (Ha, OIII)."
// when every plan with work left uses a switched-off filter; none otherwise (also when
// nothing has work left).
std::optional<std::string> nothingAvailableMessage(const ImagingSession& session);

// One note per reservation wall (of a night below nightLimit) whose filter is switched
// off, in the walls' order.
std::vector<std::string> switchedOffReservationNotes(
    const ImagingSession& session, std::int32_t nightLimit = std::numeric_limits<std::int32_t>::max());

}  // namespace vesperline::optimizer::FilterAvailability
