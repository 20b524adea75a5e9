/*
 * Turns a night's reserved windows into export runs and describes the result. nightExportRuns
 * drives the work: it takes the night's lock runs, has visitWindows match each window to a visit
 * wall through visitAt, merges the exported visits' runs in, and pairs runs with their visits.
 * Each exported visit is one shared object, reachable from its window and from the runs it owns.
 * visitPhaseAt and visitCycleBody later read that object's whole run to place a chunk in the
 * cycle, and visitExportNote words the outcome for a window.
 */
#include "export/VisitExport.h"

#include "export/NinaSequenceExporter.h"

#include <algorithm>

#include "support/text/UnicodeCase.h"

namespace vesperline::exporter {

// Targets are compared by address, so an equal copy of the target does not match. Both bounds are
// inclusive: with a window of 1000 to 2000, a run ending at 2000 is owned and one ending at 2001
// is not. A visit without a run owns nothing.
bool VisitExport::owns(const LockRun& candidate) const {
  return run && candidate.target.get() == run->target.get() && candidate.startEpochSec() >= window.first &&
         candidate.endEpochSec() <= window.last;
}

// The result points into an object held by visitWindows, so it is good only while that entry, or
// another owner of the visit, lives.
const VisitExport* NightExportRuns::visitOf(const LockRun& run) const {
  for (const VisitWindow& w : visitWindows) {
    if (w.exported && w.exported->owns(run)) return w.exported.get();
  }
  return nullptr;
}

// The same words for a visit and a transit.
std::string VisitDegrade::filterNotInRegistry(const std::string& filterName) {
  // A clause rather than a sentence, since visitExportNote sets it between two dashes.
  return "its filter \"" + filterName + "\" is not in this config's filter list";
}

bool keptInANightRun(const ScheduleSlot& slot) {
  switch (slot.type) {
    case SlotType::IMAGING:
    case SlotType::SLEW:
    case SlotType::MERIDIAN_FLIP:
    case SlotType::DITHER:
    case SlotType::RECENTER:
      return true;
    case SlotType::AUTOFOCUS:
    case SlotType::RESERVED:
      return false;
  }
  // Reached only by a value outside the cases above, which is then left out of the run.
  return false;
}

std::optional<Reservation> visitAt(const std::vector<ReservationWall>& walls, const TwilightRange& window) {
  // The window's last second is the wall's exclusive end, so the bounds compare as they
  // are; the first wall with these bounds decides, whatever its kind.
  for (const ReservationWall& wall : walls) {
    if (wall.startEpochSec == window.first && wall.endEpochSec == window.last) {
      if (wall.reservation.kind != ReservationKinds::VISIT) return std::nullopt;
      return wall.reservation;
    }
  }
  return std::nullopt;
}

// Gives one entry per reserved window that has a visit wall; other windows are dropped. An entry
// ends up with either a reason or an exported visit, and the first reason that applies wins:
// plugin, then missing timeline, then unknown filter.
std::vector<VisitWindow> visitWindows(const Schedule& schedule, const ImagingSession& session,
                                      const TwilightRange& night, const MovingExport& moving,
                                      const std::vector<FilterDefinition>& filters) {
  std::vector<VisitWindow> out;
  const std::vector<TwilightRange> windows = reservedWindows(schedule, night);
  if (windows.empty()) return out;
  const std::vector<ReservationWall>& walls = session.reservationWalls().walls;
  for (const TwilightRange& window : windows) {
    std::optional<Reservation> visit = visitAt(walls, window);
    if (!visit) continue;
    VisitWindow entry;
    entry.window = window;
    // Takes the earlier of the two starts: a visit reserved from 900 whose window begins at 1000
    // gives 900. It must be read before the reservation is moved away on the next line.
    entry.reservedStartEpochSec = std::min(window.first, visit->startEpochSec);
    entry.reservation = std::make_shared<const Reservation>(std::move(*visit));
    const Reservation& r = *entry.reservation;
    const auto timeline = session.visitTimelines().find(r.id);
    std::optional<std::string> unknownFilter;
    if (r.visitCycle) {
      for (const CycleUnit& unit : r.visitCycle->units()) {
        // Filter names match without regard to case. The search stops at the first unknown filter,
        // so the note names just one.
        const std::string lower = text::toLowerCase(unit.filter().name());
        const bool known = std::any_of(filters.begin(), filters.end(),
                                       [&](const FilterDefinition& f) { return text::toLowerCase(f.name) == lower; });
        if (!known) {
          unknownFilter = unit.filter().name();
          break;
        }
      }
    }
    // Only an explicit false stops the export here. Unless the value is true, a visit that still
    // goes out does not wait for its start, and its note says it may start early.
    if (moving.importerBuildsReservedVisit == false) {
      entry.reason = VisitDegrade::NO_PLUGIN;
    } else if (timeline == session.visitTimelines().end()) {
      entry.reason = VisitDegrade::NO_FRAME;
    } else if (unknownFilter) {
      entry.reason = VisitDegrade::filterNotInRegistry(*unknownFilter);
    } else {
      LockRun run{timeline->second.target, {}, timeline->second.firstImagingEpochSec};
      for (const ScheduleSlot& s : timeline->second.slots) {
        if (keptInANightRun(s)) run.slots.push_back(s);
      }
      auto exported = std::make_shared<VisitExport>();
      exported->reservationId = r.id;
      exported->window = window;
      exported->reservedStartEpochSec = entry.reservedStartEpochSec;
      exported->importerBuildsReservedVisit = moving.importerBuildsReservedVisit == true;
      exported->waitsForStart = exported->importerBuildsReservedVisit;
      // With no kept slots, the window's first second stands in for the run's start. This has to
      // be worked out before the run is moved below.
      exported->ownRunStartEpochSec = run.slots.empty() ? window.first : run.startEpochSec();
      exported->reservation = entry.reservation;
      exported->run = std::move(run);
      entry.exported = std::move(exported);
    }
    // Windows that are not exported are kept too, because visitExportNote needs their reason.
    out.push_back(std::move(entry));
  }
  return out;
}

NightExportRuns nightExportRuns(const Schedule& schedule, const ImagingSession& session, const TwilightRange& night,
                                const MovingExport& moving, const std::vector<FilterDefinition>& filters) {
  NightExportRuns out;
  out.runs = nightLockRuns(schedule, night);
  out.visitWindows = visitWindows(schedule, session, night, moving, filters);
  const std::size_t lockRuns = out.runs.size();
  for (const VisitWindow& w : out.visitWindows) {
    // The run is copied, not moved: the visit still needs its own for owns and visitPhaseAt. A
    // visit whose run has no slots adds no run but keeps its window entry.
    if (w.exported && w.exported->run && !w.exported->run->slots.empty()) out.runs.push_back(*w.exported->run);
  }
  if (out.runs.size() != lockRuns) {
    // Visit runs were appended after the lock runs, so a stable sort is what keeps a lock run
    // first on equal starts.
    std::stable_sort(out.runs.begin(), out.runs.end(),
                     [](const LockRun& a, const LockRun& b) { return a.startEpochSec() < b.startEpochSec(); });
  }
  // Filled only after the sort, since visits and runs are matched by index; reordering runs later
  // would break the pairing.
  out.visits.reserve(out.runs.size());
  for (const LockRun& run : out.runs) {
    const VisitExport* owner = out.visitOf(run);
    std::shared_ptr<const VisitExport> shared;
    // visitOf gives a bare pointer, so this finds the shared pointer to the same object, letting
    // the run's entry keep the visit alive.
    for (const VisitWindow& w : out.visitWindows) {
      if (w.exported.get() == owner) shared = w.exported;
    }
    out.visits.push_back(owner ? shared : nullptr);
  }
  return out;
}

// A slot counts in full once it has started, even if it is still running at epochSec. With 5-frame
// slots starting at 100, 200 and 300, asking at 300 advances the cycle by 10 frames, as the slot
// starting at 300 is not before it.
std::int64_t visitPhaseAt(const VisitExport& visit, std::int64_t epochSec) {
  const Reservation& r = *visit.reservation;
  if (!r.visitCycle || r.visitCycle->length() == 0) return 0;
  std::int64_t frames = 0;
  if (visit.run) {
    for (const ScheduleSlot& s : visit.run->slots) {
      if (s.type == SlotType::IMAGING && s.startEpochSec < epochSec) frames += s.numSubframes;
    }
  }
  return r.visitCycle->advance(r.visitStartPhase, frames);
}

std::optional<CycleBody> visitCycleBody(const VisitExport& visit, const LockRun& chunk) {
  const Reservation& r = *visit.reservation;
  if (!r.visitCycle || !r.visitPlans()) return std::nullopt;
  const std::vector<FilterPlan>& plans = *r.visitPlans();
  // The timeline's slots image through blocks of their own, one per unit, each holding a
  // copy of the unit's plan: each unit takes the first block not yet taken whose plan is
  // its own.
  std::vector<const FilterPlan*> blocks;
  if (visit.run) {
    for (const ScheduleSlot& s : visit.run->slots) {
      // Blocks are told apart by the address of their plan, so several slots of one block add one
      // entry, in order of first use.
      if (s.isImaging() && s.block && std::find(blocks.begin(), blocks.end(), &s.block->filterPlan) == blocks.end()) {
        blocks.push_back(&s.block->filterPlan);
      }
    }
  }
  std::vector<const FilterPlan*> unitPlans;
  std::vector<bool> taken(blocks.size(), false);
  for (const FilterPlan& plan : plans) {
    // A unit with no matching block left keeps the reservation's own plan.
    const FilterPlan* chosen = &plan;
    for (std::size_t b = 0; b < blocks.size(); ++b) {
      // The taken flag keeps two units with equal plans off the same block. For units R, R, G and
      // blocks R1, G1, R2, the units get R1, R2 and G1.
      if (!taken[b] && *blocks[b] == plan) {
        taken[b] = true;
        chosen = blocks[b];
        break;
      }
    }
    unitPlans.push_back(chosen);
  }
  // The phase is counted over the visit's whole run, not the chunk, so a later chunk does not
  // restart the cycle.
  return cycleBodyOf(*r.visitCycle, unitPlans, chunk,
                     [&visit](std::int64_t epochSec) { return visitPhaseAt(visit, epochSec); });
}

std::string visitExportNote(const VisitWindow& window, const std::vector<TwilightRange>& containers,
                            const ImagingSession& session, const MovingRunPlans& movingRunPlans) {
  const std::string head = window.hostLabel() + " reserved " + ReservationWalls::hhmm(window.reservedStartEpochSec) +
                           "\u2013" + ReservationWalls::hhmm(window.window.last) + " UTC";
  if (!window.exported) {
    return head + ": not exported as a visit \u2014 " + window.reason + " \u2014 so " +
           notExportedTail(containers, window.window, window.reservedStartEpochSec);
  }
  const VisitExport& visit = *window.exported;
  const Reservation& r = *visit.reservation;
  const std::string cycle = r.visitCycle ? cycleOrderText(*r.visitCycle) : std::string();
  // The plan is looked up by the target's address, so movingRunPlans must have been built from the
  // same target objects.
  const MovingRunPlan* plan = visit.run ? movingRunPlans.get(visit.run->target.get()) : nullptr;
  const std::optional<std::int32_t>& asked = session.movingRecenterMinutes();
  // A missing interval or one below 1 falls back to 10 minutes: 0 prints 10, 3 prints 3.
  const std::string recenter = plan && plan->kind == MovingRunPlan::Kind::ORBITALS
                                   ? std::string("Orbitals")
                                   : "re-centered every " + std::to_string(asked && *asked >= 1 ? *asked : 10) + " min";
  return head + ": cycles " + cycle + " (" + recenter + ")" +
         (visit.importerBuildsReservedVisit ? "" : "; it may start early if the targets before it end early");
}

}  // namespace vesperline::exporter
