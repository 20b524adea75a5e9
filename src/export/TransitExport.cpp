/*
 * Turns the --plugin-capabilities text into a list of ids, answers the night export's questions
 * about reserved windows and moving targets, and maps filter names to wheel slots. The answers
 * come in two forms with the same methods: NightExtras gives neutral ones (plain lock runs, empty
 * lists, no position), while ReservedNightExtras passes the questions on to the free functions of
 * this namespace. Both are handed out as one shared const object, so what a method needs about the
 * night arrives in its arguments. A transit container is built from a window that transitWindows
 * returned, and only when that window carries its detail.
 */
#include "export/TransitExport.h"

#include <algorithm>
#include <stdexcept>

#include "export/NinaSequenceExporter.h"
#include "model/UnicodeText.h"
#include "support/text/UnicodeCase.h"

namespace vesperline::exporter {

// The ids must stay in lower case: parse lowers its input before it searches here, so an entry
// with a capital would never match. The warning for an unknown id lists them in this order.
const std::vector<std::string>& PluginCapabilities::known() {
  static const std::vector<std::string> ids = {"transit",
                                               "orbitals",
                                               "exoplanets",
                                               "orbitals-every-target",
                                               "transit-cooling",
                                               "orbitals-offset",
                                               "transit-autofocus-span",
                                               "reserved-visit"};
  return ids;
}

// Cuts the text at its commas and keeps each known id once, in the order of first appearance. For
// example, "Transit,,foo, transit" gives just "transit" and one warning, for foo; the empty piece
// and the repeat pass silently. An unknown id does not stop the parse. The warn callback must hold
// a function, since an empty std::function throws when it is called.
std::vector<std::string> PluginCapabilities::parse(std::string_view value,
                                                   const std::function<void(const std::string&)>& warn) {
  std::vector<std::string> result;
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = value.find(',', start);
    // Without a further comma the length stays npos, so substr runs to the end of the text.
    // Subtracting start from npos would give a meaningless length.
    const std::size_t length = comma == std::string_view::npos ? std::string_view::npos : comma - start;
    const std::string_view piece = unicode::trimSpaceAndControls(value.substr(start, length));
    if (!piece.empty()) {
      const std::string id = text::toLowerCase(piece);
      const auto& ids = known();
      if (std::find(ids.begin(), ids.end(), id) != ids.end()) {
        if (std::find(result.begin(), result.end(), id) == result.end()) result.push_back(id);
      } else {
        std::string knownList;
        for (const std::string& k : ids) knownList += (knownList.empty() ? "" : ", ") + k;
        warn("Unrecognized --plugin-capabilities id '" + std::string(piece) + "' \u2014 ignored. Known: " + knownList +
             ".");
      }
    }
    // Tested only after the piece is handled, so the last id, which has no comma behind it, still
    // counts. After a trailing comma start equals the text's size, which substr accepts, and the
    // empty piece is skipped.
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return result;
}

const NightExtras& NightExtras::plain() {
  static const NightExtras instance;
  return instance;
}

NightExportRuns NightExtras::exportRuns(const Schedule& schedule, const ImagingSession&, const TwilightRange& night,
                                        const MovingExport&, const std::vector<FilterDefinition>&) const {
  NightExportRuns out;
  out.runs = nightLockRuns(schedule, night);
  // One default entry for each run keeps the two lists equally long, so an index into the runs is
  // valid in the visits too.
  out.visits.resize(out.runs.size());
  return out;
}

std::optional<CycleBody> NightExtras::visitCycleBody(const VisitExport&, const LockRun&) const { return std::nullopt; }

MovingRunPlans NightExtras::movingRunPlans(const std::vector<LockRun>&, const ImagingSession&,
                                           const MovingExport&) const {
  return {};
}

// The run comes back whole as the only chunk. An empty list here would make a caller that loops
// over the chunks lose the run.
std::vector<LockRun> NightExtras::recenterChunks(const LockRun& run) const { return {run}; }

std::optional<SkyPosition> NightExtras::motionPositionAt(const ImagingSession&, const Target&, std::int64_t) const {
  return std::nullopt;
}

ExtraKeys NightExtras::movingContainerProperties(const MovingRunPlan&, const MovingExport&) const { return {}; }

std::optional<OrbitalsOffset> NightExtras::orbitalsOffsetAt(const ImagingSession&, const Target&, std::int64_t) const {
  return std::nullopt;
}

std::vector<TransitWindow> NightExtras::transitWindows(const Schedule&, const ImagingSession&, const TwilightRange&,
                                                       const std::optional<TransitExport>&,
                                                       const std::vector<FilterDefinition>&) const {
  return {};
}

// Throws because there is no neutral container to return. The plain transitWindows yields no
// windows, so an export that builds containers only from those never gets here.
json::Value NightExtras::buildTransitContainer(IdAllocator&, const TransitWindow&, const ImagingSession&,
                                               const std::string&, const Zone&, ReadoutModeEmitter*,
                                               std::optional<std::int64_t>) const {
  throw std::logic_error("no transit container can be built without the transit export");
}

std::string NightExtras::exportedTransitNote(const TransitWindow&) const { return {}; }

std::string NightExtras::visitExportNote(const VisitWindow&, const Schedule&, const ImagingSession&,
                                         const TwilightRange&, const MovingRunPlans&) const {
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

// The namespace must be spelled out here and in the methods below that share a free function's
// name. Inside the class the bare name finds the member first, and with these same arguments it
// would call itself without end.
std::optional<CycleBody> ReservedNightExtras::visitCycleBody(const VisitExport& visit, const LockRun& run) const {
  return exporter::visitCycleBody(visit, run);
}

MovingRunPlans ReservedNightExtras::movingRunPlans(const std::vector<LockRun>& runs, const ImagingSession& session,
                                                   const MovingExport& moving) const {
  return exporter::movingRunPlans(runs, session, moving);
}

std::vector<LockRun> ReservedNightExtras::recenterChunks(const LockRun& run) const {
  return exporter::recenterChunks(run);
}

std::optional<SkyPosition> ReservedNightExtras::motionPositionAt(const ImagingSession& session, const Target& target,
                                                                 std::int64_t epochSec) const {
  const MotionModel* motion = motionOf(session, target);
  // No motion model means no position, which tells the caller something different from a position
  // that happens not to change.
  if (!motion) return std::nullopt;
  return motion->positionAt(epochSec);
}

ExtraKeys ReservedNightExtras::movingContainerProperties(const MovingRunPlan& plan, const MovingExport& moving) const {
  return exporter::movingContainerProperties(plan, moving);
}

std::optional<OrbitalsOffset> ReservedNightExtras::orbitalsOffsetAt(const ImagingSession& session,
                                                                    const Target& target,
                                                                    std::int64_t epochSec) const {
  return exporter::orbitalsOffsetAt(session, target, epochSec);
}

std::vector<TransitWindow> ReservedNightExtras::transitWindows(const Schedule& schedule, const ImagingSession& session,
                                                               const TwilightRange& night,
                                                               const std::optional<TransitExport>& transit,
                                                               const std::vector<FilterDefinition>& filters) const {
  return exporter::transitWindows(schedule, session, night, transit, filters);
}

json::Value ReservedNightExtras::buildTransitContainer(IdAllocator& ids, const TransitWindow& window,
                                                       const ImagingSession& session, const std::string& parentId,
                                                       const Zone& zone, ReadoutModeEmitter* emitter,
                                                       std::optional<std::int64_t> sequenceEndEpochSec) const {
  // The check must come before the dereference below, as an empty detail has nothing to build
  // from. Callers have to sort out degraded windows themselves; exportedTransitNote is more
  // lenient and gives an empty text for them.
  if (!window.detail) throw std::logic_error("a degraded transit window has no container");
  return exporter::buildTransitContainer(ids, *window.detail, session, parentId, zone, emitter, sequenceEndEpochSec);
}

std::string ReservedNightExtras::exportedTransitNote(const TransitWindow& window) const {
  return window.detail ? exporter::exportedTransitNote(*window.detail) : std::string();
}

std::string ReservedNightExtras::visitExportNote(const VisitWindow& visit, const Schedule& schedule,
                                                 const ImagingSession& session, const TwilightRange& night,
                                                 const MovingRunPlans& moving) const {
  return exporter::visitExportNote(visit, schedule, session, night, moving);
}

// Keys are lower-cased names, so a lookup must lower its name in the same way. The slot is the
// filter's index in the list: L, R, Ha give l 0, r 1, ha 2. Reordering the list therefore changes
// the slots. An empty list gives an empty map.
FilterSlots filterSlotsOf(const std::vector<FilterDefinition>& filters) {
  const bool noWheel = hasNoFilterWheel(filters);
  FilterSlots slots;
  for (std::size_t i = 0; i < filters.size(); ++i) {
    // With names that differ only in case the later one wins: Ha at 0 and HA at 3 leave ha at 3.
    // Without a wheel the single filter gets NO_WHEEL_SLOT rather than 0, which would read as a
    // real first position.
    slots.insert_or_assign(text::toLowerCase(filters[i].name), noWheel ? NO_WHEEL_SLOT : static_cast<std::int32_t>(i));
  }
  return slots;
}

}  // namespace vesperline::exporter
