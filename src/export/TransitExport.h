#pragma once

#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <map>
#include <unordered_map>
#include <vector>

#include "model/TwilightRange.h"
#include "export/CycleExport.h"
#include "export/MovingExport.h"
#include "export/VisitExport.h"
#include "model/CameraControls.h"
#include "model/Reservation.h"
#include "model/TransitDarkSet.h"
#include "export/NinaSequenceModel.h"
#include "export/NinaWaits.h"
#include "model/ImagingSession.h"
#include "model/Schedule.h"
#include "model/Site.h"

// What the night's export needs from the reserved transits, reserved visits and moving
// targets, and the capabilities the importing NINA plugin declares.
namespace vesperline::exporter {

// The features the importing NINA plugin says it can build (`--plugin-capabilities`).
struct PluginCapabilities {
  // The known ids, in the order the warning lists them.
  static const std::vector<std::string>& known();
  // Splits the value at commas, trims and lower-cases each piece; known ids are kept in
  // the order first seen, without repeats; every other non-empty piece gives one
  // warning line.
  static std::vector<std::string> parse(std::string_view value, const std::function<void(const std::string&)>& warn);
};

// The rig's transit-export settings: built once per run from the config, overlaid per
// reservation with what that reservation recorded, and told by the planning commands
// what the importing NINA plugin can do.
struct TransitExport {
  static constexpr double PEAK_CEILING_DEFAULT = 0.7;
  static constexpr std::int64_t AUTOFOCUS_LEAD_DEFAULT_SEC = 600;
  static constexpr std::int64_t AUTOFOCUS_LEAD_FLOOR_SEC = 600;

  std::optional<TransitDarkSet> darkSet;
  std::optional<double> peakCeilingFraction;  // valid in (0, 1]
  std::optional<std::string> exposureFinder;  // "pick" or "exoplanets"
  std::optional<bool> importerBuildsExoPlanets;
  std::map<std::string, TransitComparisonStars> comparisons;  // by reservation id
  std::optional<bool> importerCools;
  std::optional<std::int32_t> maxExposureSec;  // below 1: no limit
  bool importerHoldsAutofocusSpan = false;
  std::optional<std::int32_t> binning;  // missing or below 1: 1
  CameraControls camera;

  std::vector<std::int32_t> ladder() const;
  // The dark set as the camera can shoot it (offset and readout mode it lacks cleared).
  std::optional<TransitDarkSet> darkSetRead() const;
  double ceiling() const;
  bool ceilingRefused() const;
  std::optional<std::int32_t> maxExposure() const;
  std::int32_t resolvedBinning() const { return TransitBinning::resolve(binning); }
  bool exoPlanetsChosen() const;
  bool exposureFinderUnknown() const;

  TransitExport withImporterBuildsExoPlanets(bool builds) const;
  TransitExport withImporterCools(bool cools) const;
  TransitExport withImporterHoldsAutofocusSpan(bool holds) const;
  // The settings a reservation recorded take precedence; flags, comparisons and camera
  // stay the rig's.
  TransitExport forReservation(const Reservation& reservation) const;
  // The reservation's recorded dark set is not the rig's (both as the camera reads them).
  bool recordedDarkSetDiffers(const std::optional<TransitDarkSet>& recorded) const;
  // The dark set's darks are shot at another binning than the rig shoots transits at.
  std::optional<std::string> binningMismatch(bool recordedNote = false) const;

  friend bool operator==(const TransitExport& a, const TransitExport& b);
};

// The finder ids the transit export knows.
namespace TransitExposureFinders {
inline constexpr const char* PICK = "pick";
inline constexpr const char* EXOPLANETS = "exoplanets";
}  // namespace TransitExposureFinders

// The reasons a transit is not exported as asked (an unknown filter is a visit's reason:
// VisitDegrade::filterNotInRegistry).
namespace TransitDegrade {
std::string binningMismatch(std::int32_t shot, std::int32_t set, bool recorded);
std::string darkSetIncomplete(const std::string& reason, bool recorded);
std::string unknownFinder(const std::string& finderId);
}  // namespace TransitDegrade

// The stored host star when it has a position; else the host target's catalogue
// position with the stored magnitude and comparison stars.
TransitComparisonStars hostStarOf(const std::optional<TransitComparisonStars>& stored, const Target& host);

// Everything the transit container and its note need of one exported window.
struct TransitWindowExported {
  TwilightRange window;
  Reservation reservation;
  TargetRef host;
  std::string filterName;
  std::int32_t filterSlot = NO_WHEEL_SLOT;
  std::vector<std::int32_t> ladder;
  std::optional<std::int32_t> seedExposureSeconds;
  bool seedDropped = false;
  std::int32_t loopExposureSeconds = 0;
  std::int32_t gain = -1;
  std::int32_t offset = -1;
  std::optional<std::int32_t> readoutMode;
  std::int32_t coolToC = 0;
  double peakCeilingFraction = TransitExport::PEAK_CEILING_DEFAULT;
  bool ceilingRefused = false;
  bool exoPlanets = false;
  bool exoPlanetsCapabilityStated = false;
  std::optional<std::string> exoPlanetsWithheld;
  TransitComparisonStars comparisons;
  bool defaultFilter = false;
  bool darkSetRecorded = false;
  std::optional<std::int32_t> maxExposureSeconds;
  bool autofocusSpan = false;
  std::optional<std::int64_t> autofocusLeadSec;
  std::int32_t binning = 1;

  std::string hostLabel() const { return host->displayName; }
  std::int64_t reservedStartEpochSec() const { return std::min(window.first, reservation.startEpochSec); }
  std::optional<std::int32_t> defocusSteps() const { return reservation.defocusSteps; }
  // Ten minutes into the window, or its last second when it is shorter.
  std::int64_t setupEndsEpochSec() const;
  // Predicted ingress to egress widened by the timing margin, within the reservation.
  std::optional<TwilightRange> protectedSpan() const;
  std::optional<std::int64_t> autofocusHeldFromEpochSec() const;
  bool noTimeForStartAutofocus() const;
};

// One reserved transit window of the night: exported as its own container, or degraded
// (left out, with the reason).
struct TransitWindow {
  bool exported = false;
  TwilightRange window;
  std::optional<std::int32_t> readoutMode;  // exported: the camera mode its container sets
  std::string hostLabel;
  std::string reason;                      // degraded: why it is not exported
  std::int64_t reservedStartEpochSec = 0;  // the earlier of the window's and the reservation's start
  std::shared_ptr<const TransitWindowExported> detail;  // exported: what the container is built from

  static TransitWindow of(TransitWindowExported exported);
  static TransitWindow degraded(const TwilightRange& window, std::string hostLabel, std::string reason,
                                std::int64_t reservedStartEpochSec);
};

// The decision for one reserved window: the first failing check degrades it.
TransitWindow transitDecision(const TwilightRange& window, const std::string& label, const Reservation* reservation,
                              const ImagingSession& session, const std::optional<TransitExport>& rig,
                              const std::vector<FilterDefinition>& filters);
// The night's transit windows (its reserved windows that are not visits), by start.
std::vector<TransitWindow> transitWindows(const Schedule& schedule, const ImagingSession& session,
                                          const TwilightRange& night, const std::optional<TransitExport>& rig,
                                          const std::vector<FilterDefinition>& filters);
// The container of an exported transit under `parentId`.
// NINA reaches it as `reach` says (the wait it opens with then holds it, see waitUntil).
json::Value buildTransitContainer(IdAllocator& ids, const TransitWindowExported& window, const ImagingSession& session,
                                  const std::string& parentId, const Zone& zone, const NinaReach& reach,
                                  ReadoutModeEmitter* readoutEmitter, std::optional<std::int64_t> nightEndEpochSec);
// The whole stand-alone sequence for one exported transit.
json::Value buildTransitSequence(const TransitWindowExported& window, const ImagingSession& session);
// The one-sentence note on an exported transit (no final full stop).
std::string exportedTransitNote(const TransitWindowExported& window);

// The export settings as the importing NINA plugin's declared capabilities allow: the
// transit settings with its three importer flags (none at all without "transit"), and
// the moving-target settings with the importer's four fields. The planning commands call
// it once after loading, before the sequence is built.
struct CapabilityOverlay {
  std::optional<TransitExport> transit;
  MovingExport moving;
};
CapabilityOverlay overlayPluginCapabilities(const std::vector<std::string>& capabilityIds,
                                            const std::optional<TransitExport>& transit, const MovingExport& moving);

// The seam where the reserved transits, visits and moving targets join the night. The
// answers here are those of a night without any: its plain lock runs, no visit, no
// moving plan, no transit.
class NightExtras {
 public:
  virtual ~NightExtras() = default;
  static const NightExtras& plain();

  virtual NightExportRuns exportRuns(const Schedule& schedule, const ImagingSession& session,
                                     const TwilightRange& night, const MovingExport& moving,
                                     const std::vector<FilterDefinition>& filters) const;
  virtual std::optional<CycleBody> visitCycleBody(const VisitExport& visit, const LockRun& run) const;
  virtual MovingRunPlans movingRunPlans(const std::vector<LockRun>& runs, const ImagingSession& session,
                                        const MovingExport& moving) const;
  // The run cut at its RECENTER slots, in time order.
  virtual std::vector<LockRun> recenterChunks(const LockRun& run) const;
  // Where the session's motion of `target` puts it at `epochSec`; none for a fixed target.
  virtual std::optional<SkyPosition> motionPositionAt(const ImagingSession& session, const Target& target,
                                                      std::int64_t epochSec) const;
  virtual ExtraKeys movingContainerProperties(const MovingRunPlan& plan, const MovingExport& moving) const;
  virtual std::optional<OrbitalsOffset> orbitalsOffsetAt(const ImagingSession& session, const Target& target,
                                                         std::int64_t epochSec) const;
  virtual std::vector<TransitWindow> transitWindows(const Schedule& schedule, const ImagingSession& session,
                                                    const TwilightRange& night,
                                                    const std::optional<TransitExport>& transit,
                                                    const std::vector<FilterDefinition>& filters) const;
  virtual json::Value buildTransitContainer(IdAllocator& ids, const TransitWindow& window,
                                            const ImagingSession& session, const std::string& parentId,
                                            const Zone& zone, const NinaReach& reach,
                                            ReadoutModeEmitter* emitter,
                                            std::optional<std::int64_t> sequenceEndEpochSec) const;
  virtual std::string exportedTransitNote(const TransitWindow& window) const;
  virtual std::string visitExportNote(const VisitWindow& visit, const std::vector<TwilightRange>& containers,
                                      const ImagingSession& session, const MovingRunPlans& moving) const;
};

// The night's reserved transits, reserved visits and moving targets as this system
// exports them: the functions above behind the builder's seam. The planning commands
// pass it to `buildNinaSequence` and `reservationExportNotes`.
class ReservedNightExtras final : public NightExtras {
 public:
  static const ReservedNightExtras& instance();

  NightExportRuns exportRuns(const Schedule& schedule, const ImagingSession& session, const TwilightRange& night,
                             const MovingExport& moving, const std::vector<FilterDefinition>& filters) const override;
  std::optional<CycleBody> visitCycleBody(const VisitExport& visit, const LockRun& run) const override;
  MovingRunPlans movingRunPlans(const std::vector<LockRun>& runs, const ImagingSession& session,
                                const MovingExport& moving) const override;
  std::vector<LockRun> recenterChunks(const LockRun& run) const override;
  std::optional<SkyPosition> motionPositionAt(const ImagingSession& session, const Target& target,
                                              std::int64_t epochSec) const override;
  ExtraKeys movingContainerProperties(const MovingRunPlan& plan, const MovingExport& moving) const override;
  std::optional<OrbitalsOffset> orbitalsOffsetAt(const ImagingSession& session, const Target& target,
                                                 std::int64_t epochSec) const override;
  std::vector<TransitWindow> transitWindows(const Schedule& schedule, const ImagingSession& session,
                                            const TwilightRange& night, const std::optional<TransitExport>& transit,
                                            const std::vector<FilterDefinition>& filters) const override;
  json::Value buildTransitContainer(IdAllocator& ids, const TransitWindow& window, const ImagingSession& session,
                                    const std::string& parentId, const Zone& zone,
                                    const NinaReach& reach, ReadoutModeEmitter* emitter,
                                    std::optional<std::int64_t> sequenceEndEpochSec) const override;
  std::string exportedTransitNote(const TransitWindow& window) const override;
  std::string visitExportNote(const VisitWindow& visit, const std::vector<TwilightRange>& containers,
                              const ImagingSession& session, const MovingRunPlans& moving) const override;
};

// Filter-wheel slot by lower-cased filter name: the position in the registry, or
// NO_WHEEL_SLOT for every filter of a rig without a wheel.
using FilterSlots = std::unordered_map<std::string, std::int32_t>;
FilterSlots filterSlotsOf(const std::vector<FilterDefinition>& filters);

}  // namespace vesperline::exporter
