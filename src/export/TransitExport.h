#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "astronomy/TwilightRange.h"
#include "export/CycleExport.h"
#include "export/MovingExport.h"
#include "export/NinaSequenceModel.h"
#include "model/ImagingSession.h"
#include "model/Schedule.h"
#include "model/Site.h"

// What the night's export needs from the reserved transits, reserved visits and moving
// targets, and the capabilities the importing NINA plugin declares. Until those
// containers are built, `NightExtras` answers with the plain lock runs of the night.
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

// The transit-export settings, with the plugin's flags.
struct TransitExport {};

// A reserved visit window that the export turns into its own lock runs.
struct VisitExport {
  std::string reservationId;
  TwilightRange window;  // first second .. last second
  std::int64_t reservedStartEpochSec = 0;
  bool waitsForStart = false;            // the visit's first run waits for the reserved start
  std::int64_t ownRunStartEpochSec = 0;  // where the visit's own lock run starts
};

// One reserved visit window of the night, exported or not.
struct VisitWindow {
  TwilightRange window;
  std::int64_t reservedStartEpochSec = 0;
  std::shared_ptr<const VisitExport> exported;  // none: not exported
};

// The night's lock runs in time order (exported visits' own runs among them), each
// with the visit it belongs to, and the night's visit windows.
struct NightExportRuns {
  std::vector<LockRun> runs;
  std::vector<std::shared_ptr<const VisitExport>> visits;  // one per run; none: no visit
  std::vector<VisitWindow> visitWindows;

  const VisitExport* visitOf(std::size_t runIndex) const {
    return runIndex < visits.size() ? visits[runIndex].get() : nullptr;
  }
};

// How a moving target's runs are exported: through the Orbitals plugin, or as plain
// target containers re-centred chunk by chunk.
struct MovingRunPlan {
  enum class Kind { Orbitals, Stock };
  Kind kind = Kind::Stock;
  TargetRef target;
  std::int32_t rank = 0;
  std::string orbitalsName;  // Orbitals only
  std::int32_t objectType = 0;

  static MovingRunPlan stock(TargetRef target, std::int32_t rank) {
    return {Kind::Stock, std::move(target), rank, {}, 0};
  }
};

// Moving plans by target identity.
class MovingRunPlans {
 public:
  void put(MovingRunPlan plan) {
    const Target* key = plan.target.get();
    plans_.insert_or_assign(key, std::move(plan));
  }
  const MovingRunPlan* get(const Target* target) const {
    const auto it = plans_.find(target);
    return it == plans_.end() ? nullptr : &it->second;
  }
  bool empty() const { return plans_.empty(); }

 private:
  std::unordered_map<const Target*, MovingRunPlan> plans_;
};

// One reserved transit window of the night: exported as its own container, or degraded
// (left out, with the reason).
struct TransitWindow {
  bool exported = false;
  TwilightRange window;
  std::optional<std::int32_t> readoutMode;  // exported: the camera mode its container sets
  std::string hostLabel;                    // degraded: the host target
  std::string reason;                       // degraded: why it is not exported
  std::int64_t reservedStartEpochSec = 0;   // the earlier of the window's and the reservation's start
  std::size_t handle = 0;                   // the transit exporter's own reference
};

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
                                            const Zone& zone, ReadoutModeEmitter* emitter,
                                            std::optional<std::int64_t> sequenceEndEpochSec) const;
  virtual std::string exportedTransitNote(const TransitWindow& window) const;
  virtual std::string visitExportNote(const VisitWindow& visit, const Schedule& schedule, const ImagingSession& session,
                                      const TwilightRange& night, const MovingRunPlans& moving) const;
};

// Slots that belong in a night run: IMAGING, SLEW, MERIDIAN_FLIP, DITHER, RECENTER.
bool keptInANightRun(const ScheduleSlot& slot);
// The middle of a run: (first imaging second + end) / 2.
std::int64_t chunkCenterEpochSec(const LockRun& run);
// When the run before `run` hands over: its start when it opens with a RECENTER, else
// its first imaging second.
std::int64_t handoffInto(const LockRun& run);

// Filter-wheel slot by lower-cased filter name: the position in the registry, or
// NO_WHEEL_SLOT for every filter of a rig without a wheel.
using FilterSlots = std::unordered_map<std::string, std::int32_t>;
FilterSlots filterSlotsOf(const std::vector<FilterDefinition>& filters);

}  // namespace vesperline::exporter
