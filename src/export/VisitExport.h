#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "model/TwilightRange.h"
#include "export/CycleExport.h"
#include "export/MovingExport.h"
#include "model/Filter.h"
#include "model/ImagingSession.h"
#include "model/Reservation.h"
#include "model/Schedule.h"

// Reserved visits in the night's export: whether each walled visit goes out as its own
// run, the night's runs with the visits' runs among them, the cycle body of a visit's
// chunk, and the note on each visit window.
namespace vesperline::exporter {

// A reserved visit window that the export writes as its own run.
struct VisitExport {
  std::string reservationId;
  TwilightRange window;  // first second .. last second
  std::int64_t reservedStartEpochSec = 0;
  bool waitsForStart = false;            // the visit's first run waits for the reserved start
  std::int64_t ownRunStartEpochSec = 0;  // where the visit's own lock run starts
  std::shared_ptr<const Reservation> reservation;
  // The visit timeline's target, its slots that belong in a night run, and its first
  // imaging second.
  std::optional<LockRun> run;
  // The importing plugin said it can run a reserved visit.
  bool importerBuildsReservedVisit = false;

  // The run images the very same target object inside the window.
  bool owns(const LockRun& candidate) const;
};

// One reserved visit window of the night, exported or not.
struct VisitWindow {
  TwilightRange window;
  std::int64_t reservedStartEpochSec = 0;
  std::shared_ptr<const VisitExport> exported;  // none: not exported
  std::shared_ptr<const Reservation> reservation;
  std::string reason;  // why it is not exported

  std::string hostLabel() const { return reservation ? reservation->hostLabel() : std::string(); }
};

// The night's runs in start order (exported visits' own runs among them), each with the
// visit that owns it, and the night's visit windows.
struct NightExportRuns {
  std::vector<LockRun> runs;
  std::vector<std::shared_ptr<const VisitExport>> visits;  // one per run; none: no visit
  std::vector<VisitWindow> visitWindows;

  const VisitExport* visitOf(std::size_t runIndex) const {
    return runIndex < visits.size() ? visits[runIndex].get() : nullptr;
  }
  // The first exported visit that owns the run (or a chunk cut from it).
  const VisitExport* visitOf(const LockRun& run) const;
};

// Why a visit window is not exported.
namespace VisitDegrade {
inline constexpr const char* NO_FRAME = "not one of its exposures fits in the window after the slew";
inline constexpr const char* NO_PLUGIN =
    "the rig's NINA plugin did not say it can run a reserved visit (an older plugin)";
std::string filterNotInRegistry(const std::string& filterName);
}  // namespace VisitDegrade

// Slots that belong in a night run: IMAGING, SLEW, MERIDIAN_FLIP, DITHER, RECENTER.
bool keptInANightRun(const ScheduleSlot& slot);

// The visit reservation of the first wall whose bounds are exactly the window's (the
// wall's exclusive end is the window's last second); none when that wall is not a visit.
std::optional<Reservation> visitAt(const std::vector<ReservationWall>& walls, const TwilightRange& window);

std::vector<VisitWindow> visitWindows(const Schedule& schedule, const ImagingSession& session,
                                      const TwilightRange& night, const MovingExport& moving,
                                      const std::vector<FilterDefinition>& filters);
// The night's lock runs with the exported visits' runs, stably by start (a lock run
// before a visit run on a tie).
NightExportRuns nightExportRuns(const Schedule& schedule, const ImagingSession& session, const TwilightRange& night,
                                const MovingExport& moving, const std::vector<FilterDefinition>& filters);

// The cycle phase at which the visit's imaging stands at `epochSec`: the start phase
// advanced by the frames of the visit run's IMAGING slots that start before it.
std::int64_t visitPhaseAt(const VisitExport& visit, std::int64_t epochSec);
// The cycle body of one chunk of a visit's run, continuing the cycle where the chunks
// before it left it.
std::optional<CycleBody> visitCycleBody(const VisitExport& visit, const LockRun& chunk);

// The note on a visit window; for one not exported, it ends with what the file does in
// the window, from the night's `containers` (see containerSpans).
std::string visitExportNote(const VisitWindow& window, const std::vector<TwilightRange>& containers,
                            const ImagingSession& session, const MovingRunPlans& movingRunPlans);

}  // namespace vesperline::exporter
