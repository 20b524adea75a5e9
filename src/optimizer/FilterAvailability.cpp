/*
 * Keeps switched-off filters out of planning. mask removes their blocks from a bin list, and
 * planningView and views decide which set of names it applies. Input bins are not modified: a
 * changed bin is replaced in a copied list, while the others stay shared. The last two functions
 * turn the session's switched-off set into messages about work and reservations it affects.
 */
#include "optimizer/FilterAvailability.h"

#include <algorithm>
#include <cstdio>

#include "model/ImagingSession.h"
#include "support/text/UnicodeText.h"

namespace vesperline::optimizer::FilterAvailability {

bool isOff(const FilterPlan& plan, const std::set<std::string>& switchedOff) {
  return FilterSwitch::isOff(plan.filter.name(), switchedOff);
}

BinList mask(const ImagingSession& session, const BinList& bins, const std::set<std::string>& switchedOff) {
  if (switchedOff.empty() || !bins) return bins;
  const auto& blocks = session.imagingBlocks();
  // Which blocks are switched off, decided once per block.
  std::vector<bool> off(blocks.size());
  for (std::size_t b = 0; b < blocks.size(); ++b) off[b] = isOff(blocks[b]->filterPlan, switchedOff);
  // An index outside the session's block list counts as not masked, so such a block is kept and
  // cannot read past the array.
  const auto isMasked = [&](std::int32_t b) {
    return b >= 0 && static_cast<std::size_t>(b) < off.size() && off[static_cast<std::size_t>(b)];
  };

  std::shared_ptr<std::vector<BinRef>> copy;
  for (std::size_t i = 0; i < bins->size(); ++i) {
    const BinRef& bin = (*bins)[i];
    const auto valid = bin->validBlocks.indices();
    if (std::none_of(valid.begin(), valid.end(), isMasked)) continue;
    // The list is copied once, when the first affected bin is found, and only its pointers are
    // copied.
    if (!copy) copy = std::make_shared<std::vector<BinRef>>(*bins);
    BinInfo masked = *bin;
    std::vector<std::int32_t> kept;
    masked.moonSeparationDeg.clear();
    for (std::size_t j = 0; j < valid.size(); ++j) {
      if (isMasked(valid[j])) continue;
      kept.push_back(valid[j]);
      // Separations are matched to valid blocks by position, so both must be filtered together.
      // Blocks 2, 5, 7 with separations 40, 55, 70 become 2, 7 with 40, 70 when block 5 is off.
      masked.moonSeparationDeg.push_back(bin->moonSeparationDeg[j]);
    }
    masked.validBlocks = BlockSet(std::move(kept));
    (*copy)[i] = std::make_shared<const BinInfo>(std::move(masked));
  }
  return copy ? BinList(copy) : bins;
}

BinList planningView(const ImagingSession& session, const BinList& bins) {
  return mask(session, bins, session.unavailableFilters());
}

Views views(const ImagingSession& session, const BinList& bins,
            const std::optional<std::set<std::string>>& scoringMask) {
  BinList planning = planningView(session, bins);
  // When the scoring set equals the session's own, the planning list is reused, which saves a
  // second pass.
  BinList scoring =
      !scoringMask || *scoringMask == session.unavailableFilters() ? planning : mask(session, bins, *scoringMask);
  return Views{planning, scoring, bins};
}

// Gives up at the first plan that has work left and a usable filter, so the message appears only
// if none exists.
std::optional<std::string> nothingAvailableMessage(const ImagingSession& session) {
  const auto& off = session.unavailableFilters();
  if (off.empty()) return std::nullopt;
  std::vector<std::string> names;
  bool anyWork = false;
  for (const auto& target : session.targets()) {
    for (const FilterPlan& plan : target->filters) {
      if (plan.desiredIntegrationSeconds <= 0) continue;
      anyWork = true;
      if (!isOff(plan, off)) return std::nullopt;
      // Several targets may use the same filter, and each name should be listed once.
      if (std::find(names.begin(), names.end(), plan.filter.name()) == names.end()) names.push_back(plan.filter.name());
    }
  }
  if (!anyWork) return std::nullopt;
  // By character codes, as UTF-16 code units.
  std::sort(names.begin(), names.end(),
            [](const std::string& a, const std::string& b) { return text::compareUtf16(a, b) < 0; });
  std::string joined;
  for (const auto& name : names) {
    if (!joined.empty()) joined += ", ";
    joined += name;
  }
  return "Nothing to plan: every filter with work left is switched off for planning (" + joined + ").";
}


std::vector<std::string> switchedOffReservationNotes(const ImagingSession& session, std::int32_t nightLimit) {
  std::vector<std::string> notes;
  const auto& off = session.unavailableFilters();
  if (off.empty()) return notes;
  for (const ReservationWall& wall : session.reservationWalls().walls) {
    // Skips rather than stops, so the result does not depend on the walls being in night order.
    if (wall.nightIndex >= nightLimit) continue;
    const Reservation& r = wall.reservation;
    const std::optional<std::string> filter = r.effectiveFilterName();
    // A reservation without an effective filter name has nothing to switch on and gets no note.
    if (!filter || !FilterSwitch::isOff(*filter, off)) continue;
    notes.push_back("reserved for " + r.hostLabel() + " " + ReservationWalls::windowText(r.startEpochSec, r.endEpochSec) +
                    " \u2014 its filter " + *filter +
                    " is switched off for planning: the window stays reserved, but "
                    "switch " +
                    *filter + " on or change the reservation's filter before it is imaged");
  }
  return notes;
}

}  // namespace vesperline::optimizer::FilterAvailability
