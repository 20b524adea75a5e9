#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/Doubles.h"
#include "export/NinaSequenceModel.h"
#include "model/ImagingSession.h"
#include "model/MovingTrack.h"
#include "model/Schedule.h"

namespace vesperline::exporter {

// The name and object type under which NINA's Orbitals plugin knows a comet or asteroid.
struct OrbitalsIdentity {
  std::optional<std::string> orbitalsName;
  std::optional<std::int32_t> objectType;

  friend bool operator==(const OrbitalsIdentity&, const OrbitalsIdentity&) = default;
};

// What the config, the importing NINA plugin and the rig allow for exporting moving
// targets. The loader fills it from the config; the planning commands then replace the
// importer's four flags by copy (`with`).
struct MovingExport {
  bool orbitalsInstalled = false;
  bool importerBuildsOrbitals = false;
  std::string noImporterReason;  // why not Orbitals when the importer cannot build it
  bool orbitalsEveryTarget = false;
  bool importerOffsetsOrbitals = false;
  std::optional<double> pixelScaleArcsecPerPx;  // none when the rig states no optics
  // Per target id, in config order; one entry per id.
  std::vector<std::pair<std::string, OrbitalsIdentity>> identities;
  std::optional<bool> importerBuildsReservedVisit;

  // The identity stored under the target id, or null.
  const OrbitalsIdentity* identityOf(const std::string& targetId) const {
    for (const auto& [id, identity] : identities) {
      if (id == targetId) return &identity;
    }
    return nullptr;
  }

  template <class Change>
  MovingExport with(Change&& change) const {
    MovingExport copy = *this;
    change(copy);
    return copy;
  }

  friend bool operator==(const MovingExport& a, const MovingExport& b) {
    return a.orbitalsInstalled == b.orbitalsInstalled && a.importerBuildsOrbitals == b.importerBuildsOrbitals &&
           a.noImporterReason == b.noImporterReason && a.orbitalsEveryTarget == b.orbitalsEveryTarget &&
           a.importerOffsetsOrbitals == b.importerOffsetsOrbitals &&
           sameOptionalDouble(a.pixelScaleArcsecPerPx, b.pixelScaleArcsecPerPx) && a.identities == b.identities &&
           a.importerBuildsReservedVisit == b.importerBuildsReservedVisit;
  }
};

// How a moving target's runs of one night are exported: through the Orbitals plugin, or
// as plain target containers re-centred chunk by chunk.
struct MovingRunPlan {
  enum class Kind { ORBITALS, STOCK };
  Kind kind = Kind::STOCK;
  TargetRef target;
  std::int32_t rank = 0;     // 1-based place in the night's priority order
  std::string orbitalsName;  // Orbitals only
  std::int32_t objectType = 0;
  // Stock only: why not Orbitals; none when Orbitals is not installed at all.
  std::optional<std::string> whyNotOrbitals;

  static MovingRunPlan stock(TargetRef target, std::int32_t rank,
                             std::optional<std::string> whyNotOrbitals = std::nullopt) {
    return {Kind::STOCK, std::move(target), rank, {}, 0, std::move(whyNotOrbitals)};
  }
};

// A night's moving plans in rank order.
class MovingRunPlans {
 public:
  void put(MovingRunPlan plan);
  // The plan of that very target object, else the plan stored under its target id; none
  // for a target without id that holds no plan itself.
  const MovingRunPlan* get(const Target* target) const;
  const std::vector<MovingRunPlan>& values() const { return plans_; }
  bool empty() const { return plans_.empty(); }

 private:
  std::vector<MovingRunPlan> plans_;
};

// The reasons a moving target goes out as a stock target.
namespace MovingDegrade {
inline constexpr const char* NO_NAME = "it has no Orbitals name in the config";
inline constexpr const char* UNKNOWN_KIND = "its kind is not one this build knows how to name to Orbitals";
inline constexpr const char* NO_OFFSET =
    "its frame offset needs an Orbitals the NINA plugin reports can offset a frame \u2014 update Orbitals (NINA "
    "\u203a Options \u203a Plugins) and the Vesperline plugin";
std::string onePerNight(const std::string& winner);
}  // namespace MovingDegrade

// The session's motion of the target (by target id); none for a fixed target.
const MotionModel* motionOf(const ImagingSession& session, const Target& target);
// The target's motion when it is a comet framed off its head.
const TailOffsetTrack* tailOffsetOf(const ImagingSession& session, const Target& target);
// The same object, or `a` has a target id and `b` has that same id.
bool sameMovingTarget(const Target& a, const Target& b);

// Orbitals or stock for every moving target among the night's runs (given in start
// order), ranked by first start, ties by display name ignoring case. Unless the importer
// runs Orbitals for every target, only the first target that may use Orbitals gets it.
MovingRunPlans movingRunPlans(const std::vector<LockRun>& runs, const ImagingSession& session,
                              const MovingExport& moving);

// The run cut into one chunk per stretch between RECENTER slots, each holding at least
// one exposure; the run itself alone when it is not cut.
std::vector<LockRun> recenterChunks(const LockRun& run);
// The middle of a run's imaging: (first imaging second + end) / 2, toward zero.
std::int64_t chunkCenterEpochSec(const LockRun& run);
// Where a run takes over from the container before it: the start of its leading
// RECENTER, else its first imaging second.
std::int64_t handoffInto(const LockRun& run);
// "VesperlineMovingRank", then the target's Orbitals name and object type when known.
ExtraKeys movingContainerProperties(const MovingRunPlan& plan, const MovingExport& moving);
// The frame offset of a comet framed off its head at the instant; none otherwise.
std::optional<OrbitalsOffset> orbitalsOffsetAt(const ImagingSession& session, const Target& target,
                                               std::int64_t epochSec);

// How far a moving target moves during one sub-exposure.
struct MovingTrail {
  std::int32_t exposureSec = 0;
  double arcsecPerMin = 0.0;
  double perSubArcsec = 0.0;
  std::optional<double> scale;  // arcsec per pixel, when finite and above 0

  std::optional<double> px() const {
    return scale ? std::optional<double>(perSubArcsec / *scale) : std::nullopt;
  }
};

std::string fmt1(double v);
std::string fmt2(double v);
std::optional<MovingTrail> movingTrail(const Target& target, const std::vector<LockRun>& runs,
                                       const ImagingSession& session, std::optional<double> pixelScale);
std::string trailSentence(const Target& target, const std::vector<LockRun>& runs, const ImagingSession& session,
                          std::optional<double> pixelScale);
std::string tailOffsetSentence(const Target& target, const std::vector<LockRun>& runs,
                               const ImagingSession& session);
// One note per moving target of the night (rank order), then the note on a re-center
// interval that could not be used; none for a night beyond the session's.
std::vector<std::string> movingExportNotes(const Schedule& schedule, const ImagingSession& session,
                                           std::int32_t nightIndex, const MovingExport& moving,
                                           const std::vector<FilterDefinition>& filters);
// Seconds budgeted for one re-center: a quarter of a slew with centering and rotation.
std::int64_t recenterCostSec(const ImagingSession& session);

}  // namespace vesperline::exporter
