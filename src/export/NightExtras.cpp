// The night's reserved containers: the plain seam (no transit, visit or moving target) and
// the one that exports them. Kept apart from the transit settings so the sequence
// builder and these containers do not include each other's units.
#include "export/NinaSequenceExporter.h"
#include "export/TransitExport.h"

namespace vesperline::exporter {

// Hands out one shared object, built on the first call and kept until the program ends, so a
// caller such as the builder's Night may hold it by reference.
const NightExtras& NightExtras::plain() {
  static const NightExtras instance;
  return instance;
}

NightExportRuns NightExtras::exportRuns(const Schedule& schedule, const ImagingSession&, const TwilightRange& night,
                                        const MovingExport&, const std::vector<FilterDefinition>&) const {
  NightExportRuns out;
  // Reserved windows still matter here: a free re-lock on the same target is merged unless a
  // window starts in the gap. With one run ending at 1000 and the next starting at 1200, a window
  // at 1000 keeps them apart, one at 1200 does not.
  out.runs = nightLockRuns(schedule, night);
  // Keeps one entry per run, since visits are looked up by the run's position in this list. The
  // visit windows stay empty, so no visit notes are asked for.
  out.visits.resize(out.runs.size());
  return out;
}

// Without a cycle, the inner container falls back to the run's filter segments.
std::optional<CycleBody> NightExtras::visitCycleBody(const VisitExport&, const LockRun&) const { return std::nullopt; }

MovingRunPlans NightExtras::movingRunPlans(const std::vector<LockRun>&, const ImagingSession&,
                                           const MovingExport&) const {
  // With no plans, every run stays whole and becomes a deep-sky object container without moving
  // keys.
  return {};
}

// The list must hold the run itself: callers build one container per chunk, so an empty list would
// drop the run from the sequence.
std::vector<LockRun> NightExtras::recenterChunks(const LockRun& run) const { return {run}; }

std::optional<SkyPosition> NightExtras::motionPositionAt(const ImagingSession&, const Target&, std::int64_t) const {
  // No position means the caller keeps the target's own coordinates.
  return std::nullopt;
}

ExtraKeys NightExtras::movingContainerProperties(const MovingRunPlan&, const MovingExport&) const { return {}; }

std::optional<OrbitalsOffset> NightExtras::orbitalsOffsetAt(const ImagingSession&, const Target&, std::int64_t) const {
  return std::nullopt;
}

std::vector<TransitWindow> NightExtras::transitWindows(const Schedule&, const ImagingSession&, const TwilightRange&,
                                                       const std::optional<TransitExport>&,
                                                       const std::vector<FilterDefinition>&) const {
  // With no windows, the root's order holds runs alone, and the sequence builder never asks for a
  // transit container.
  return {};
}

json::Value NightExtras::buildTransitContainer(IdAllocator&, const TransitWindow&, const ImagingSession&,
                                               const std::string&, const Zone&, const NinaReach&, ReadoutModeEmitter*,
                                               std::optional<std::int64_t>) const {
  // Throws because an empty value would end up as a child of the root.
  throw std::logic_error("no transit container can be built without the transit export");
}

std::string NightExtras::exportedTransitNote(const TransitWindow&) const { return {}; }

std::string NightExtras::visitExportNote(const VisitWindow&, const std::vector<TwilightRange>&, const ImagingSession&,
                                         const MovingRunPlans&) const {
  return {};
}

// ---- The night's reserved windows and moving targets -------------------------------------

const ReservedNightExtras& ReservedNightExtras::instance() {
  static const ReservedNightExtras extras;
  return extras;
}

NightExportRuns ReservedNightExtras::exportRuns(const Schedule& schedule, const ImagingSession& session,
                                                const TwilightRange& night, const MovingExport& moving,
                                                const std::vector<FilterDefinition>& filters) const {
  return nightExportRuns(schedule, session, night, moving, filters);
}

std::optional<CycleBody> ReservedNightExtras::visitCycleBody(const VisitExport& visit, const LockRun& run) const {
  // The `exporter::` qualifier is required here and in the methods below that share a free
  // function's name: the bare name would find this member and call it again without end.
  return exporter::visitCycleBody(visit, run);
}

// Takes the night's uncut runs, because the plans decide which runs are then cut into re-center
// chunks.
MovingRunPlans ReservedNightExtras::movingRunPlans(const std::vector<LockRun>& runs, const ImagingSession& session,
                                                   const MovingExport& moving) const {
  return exporter::movingRunPlans(runs, session, moving);
}

std::vector<LockRun> ReservedNightExtras::recenterChunks(const LockRun& run) const {
  return exporter::recenterChunks(run);
}

std::optional<SkyPosition> ReservedNightExtras::motionPositionAt(const ImagingSession& session, const Target& target,
                                                                 std::int64_t epochSec) const {
  // Callers pass the middle of the run's imaging: frames from 1000 to 4600 ask for the position at
  // 2800. A fixed target has no motion and keeps its own coordinates.
  const MotionModel* motion = motionOf(session, target);
  if (!motion) return std::nullopt;
  return motion->positionAt(epochSec);
}

ExtraKeys ReservedNightExtras::movingContainerProperties(const MovingRunPlan& plan, const MovingExport& moving) const {
  return exporter::movingContainerProperties(plan, moving);
}

// Asked only for Orbitals runs, at the same instant as the position, so that offset and
// coordinates agree.
std::optional<OrbitalsOffset> ReservedNightExtras::orbitalsOffsetAt(const ImagingSession& session,
                                                                    const Target& target,
                                                                    std::int64_t epochSec) const {
  return exporter::orbitalsOffsetAt(session, target, epochSec);
}

// The result may include windows not marked as exported: the builder drops them, while the notes
// give their reason.
std::vector<TransitWindow> ReservedNightExtras::transitWindows(const Schedule& schedule, const ImagingSession& session,
                                                               const TwilightRange& night,
                                                               const std::optional<TransitExport>& transit,
                                                               const std::vector<FilterDefinition>& filters) const {
  return exporter::transitWindows(schedule, session, night, transit, filters);
}

// The sequence end is given only when this transit is the root's last item.
json::Value ReservedNightExtras::buildTransitContainer(IdAllocator& ids, const TransitWindow& window,
                                                       const ImagingSession& session, const std::string& parentId,
                                                       const Zone& zone, const NinaReach& reach,
                                                       ReadoutModeEmitter* emitter,
                                                       std::optional<std::int64_t> sequenceEndEpochSec) const {
  // Must come before the dereference below, which is undefined without a detail.
  if (!window.detail) throw std::logic_error("a degraded transit window has no container");
  return exporter::buildTransitContainer(ids, *window.detail, session, parentId, zone, reach, emitter,
                                         sequenceEndEpochSec);
}

std::string ReservedNightExtras::exportedTransitNote(const TransitWindow& window) const {
  // Unlike the container, a missing detail yields an empty note instead of an exception.
  return window.detail ? exporter::exportedTransitNote(*window.detail) : std::string();
}

// `containers` is filled only when the night leaves some window out of the file; otherwise it
// arrives empty.
std::string ReservedNightExtras::visitExportNote(const VisitWindow& visit, const std::vector<TwilightRange>& containers,
                                                 const ImagingSession& session,
                                                 const MovingRunPlans& moving) const {
  return exporter::visitExportNote(visit, containers, session, moving);
}

}  // namespace vesperline::exporter
