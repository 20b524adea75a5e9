#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "astronomy/SkyMotion.h"
#include "base/Doubles.h"
#include "model/Filter.h"
#include "support/json/Json.h"
#include "support/time/Zone.h"

// The object graph of a NINA Advanced Sequencer document and the builders of its
// containers, items and conditions. Every object that NINA tracks carries a "$id" (a
// decimal string, first key) and a "$type" (the .NET type and assembly, second key);
// a child names its container through "Parent": {"$ref": id}. NINA registers an id
// when it reads "$id", so the key order here is what lets the file load at all.
namespace vesperline::exporter {

// Hands out the "$id"s of one document. The root container takes "1" itself, so the
// first id drawn is "2". Never shared between documents or threads.
class IdAllocator {
 public:
  IdAllocator() = default;
  explicit IdAllocator(std::int64_t counter) : counter_(counter) {}
  // The counter as decimal text; the counter then moves on by one.
  std::string next() { return std::to_string(counter_++); }
  std::int64_t counter() const { return counter_; }

 private:
  std::int64_t counter_ = 2;
};

inline constexpr const char* ROOT_ID = "1";
inline constexpr std::int32_t NO_WHEEL_SLOT = -1;
inline constexpr std::int32_t READOUT_MODE_PROFILE_DEFAULT = -1;
inline constexpr std::int32_t NINA_SKIP_INSTRUCTION_SET_ON_ERROR = 1;
inline constexpr const char* ORBITALS_ASSEMBLY = "NINA.Wexo.Plugin.Orbitals";
inline constexpr const char* PICK_TRANSIT_EXPOSURE_TYPE =
    "HollisKane.NINA.Vesperline.Sequencer.VesperlinePickTransitExposure, HollisKane.NINA.Vesperline";
inline constexpr const char* MOVING_CHUNK_UNTIL_UTC_KEY = "VesperlineUntilUtc";
inline constexpr const char* TIME_GATE_UTC_KEY = "VesperlineTimeUtc";

// A plan that cannot be exported; the message says why, for the user.
class ExportError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A real value that NINA could not use (NaN, infinite) met while building. The message
// names the key and, once the target container adds it, the target.
class NonFiniteValue : public ExportError {
 public:
  NonFiniteValue(std::string key, double value, std::optional<std::string> target = std::nullopt);
  const std::string& key() const { return key_; }
  double value() const { return value_; }
  const std::optional<std::string>& target() const { return target_; }

 private:
  std::string key_;
  double value_;
  std::optional<std::string> target_;
};

// Product keys for a container, inserted after its "Name" in this order; a key already
// present keeps its place and takes the later value.
using ExtraKeys = std::vector<json::Member>;

// The frame offset of a moving target in the Orbitals plugin.
struct OrbitalsOffset {
  double separationArcsec = 0.0;
  double positionAngleDeg = 0.0;
};

// A comparison star handed to the imaging plugin with a reserved transit.
struct ExportedComparisonStar {
  std::string name;
  double raDeg = 0.0;
  double decDeg = 0.0;
  double vMag = 0.0;

  friend bool operator==(const ExportedComparisonStar& a, const ExportedComparisonStar& b) {
    return a.name == b.name && sameDouble(a.raDeg, b.raDeg) && sameDouble(a.decDeg, b.decDeg) &&
           sameDouble(a.vMag, b.vMag);
  }
};
// A reserved transit's host star and comparison stars. The host position may carry its
// proper motion until it is moved to the window's epoch.
struct TransitComparisonStars {
  std::optional<double> hostRaDeg;
  std::optional<double> hostDecDeg;
  std::optional<double> hostVMag;
  std::vector<ExportedComparisonStar> stars;
  std::optional<StellarMotion> hostMotion;

  // The host moved to `epochYear` by its proper motion, without a motion of its own
  // afterwards (a moved position is not moved again); the comparison stars stay. The
  // same record when there is no usable motion, host position or epoch.
  TransitComparisonStars atEpoch(double epochYear) const;

  friend bool operator==(const TransitComparisonStars& a, const TransitComparisonStars& b) {
    return sameOptionalDouble(a.hostRaDeg, b.hostRaDeg) && sameOptionalDouble(a.hostDecDeg, b.hostDecDeg) &&
           sameOptionalDouble(a.hostVMag, b.hostVMag) && a.stars == b.stars && a.hostMotion == b.hostMotion;
  }
};

// The one reference form: {"$ref": id}.
json::Value jsonRef(const std::string& id);

// Collections: "$id" (drawn now, after the members were built), "$type", "$values".
json::Value itemsCollection(IdAllocator& ids, std::vector<json::Value> items);
json::Value conditionsCollection(IdAllocator& ids, std::vector<json::Value> conditions);
json::Value triggersCollection(IdAllocator& ids, std::vector<json::Value> triggers);
json::Value emptyTriggersCollection(IdAllocator& ids);
// The members of the collection at `key` of a container or the root, as a reader of a
// sequence document finds them; none where there is no such collection.
const std::vector<json::Value>& collectionValues(const json::Value& object, const char* key);

// Containers take their own id from the caller, who drew it before building the
// children. `name` none writes "Name": null; `parentId` none writes "Parent": null.
json::Value sequentialContainer(IdAllocator& ids, const std::string& selfId, const std::optional<std::string>& name,
                                json::Value conditions, json::Value items, const std::optional<std::string>& parentId,
                                const ExtraKeys& extra = {});

// A deep-sky object container: the target's name, position and id, the conditions and
// items built for it, and the product keys after "Name". Filled with designated
// initialisers at the call; the product keys, which can be large, by reference.
struct DeepSkyContainerArgs {
  std::string selfId;
  std::string targetName;
  double raDeg = 0.0;
  double decDeg = 0.0;
  double positionAngleDeg = 0.0;
  json::Value conditions;
  json::Value items;
  std::string parentId;
  const ExtraKeys& extra;
  std::optional<std::string> targetId;
};
json::Value deepSkyObjectContainer(IdAllocator& ids, DeepSkyContainerArgs args);

// An Orbitals container: as a deep-sky one, plus the plugin's object type and name, the
// frame offset and the triggers built for it.
struct OrbitalContainerArgs {
  std::string selfId;
  std::string targetName;
  std::int32_t objectType = 0;
  std::string orbitalsName;
  std::optional<OrbitalsOffset> offset;
  double raDeg = 0.0;
  double decDeg = 0.0;
  double positionAngleDeg = 0.0;
  json::Value conditions;
  json::Value items;
  std::vector<json::Value> triggers;
  std::string parentId;
  const ExtraKeys& extra;
  std::optional<std::string> targetId;
};
json::Value orbitalObjectContainer(IdAllocator& ids, OrbitalContainerArgs args);

// RA and Dec as NINA's sexagesimal fields (RA reduced into 0..24 h, Dec capped at 90).
json::Value inputCoordinates(IdAllocator& ids, double raDeg, double decDeg);
json::Value binningMode(IdAllocator& ids, std::int32_t binning = 1);

// Items (with the tail "Parent", "ErrorBehavior": 0, "Attempts": 1) and conditions
// (with "Parent" alone). Each draws its own id first, then those of what it nests.
json::Value takeExposure(IdAllocator& ids, const std::string& parentId, std::int32_t exposureSeconds, std::int32_t gain,
                         std::int32_t offset, std::int32_t binning = 1);
// Position NO_WHEEL_SLOT writes "Filter": null and the name under "VesperlineFilterName".
json::Value switchFilter(IdAllocator& ids, const std::string& parentId, const std::string& filterName,
                         std::int32_t position);
json::Value filterInfo(IdAllocator& ids, const std::string& filterName, std::int32_t position);
json::Value setReadoutMode(IdAllocator& ids, const std::string& parentId, std::int32_t mode);
json::Value coolCamera(IdAllocator& ids, const std::string& parentId, std::int32_t setPointC, const std::string& label);
json::Value ditherInstruction(IdAllocator& ids, const std::string& parentId);
json::Value startGuiding(IdAllocator& ids, const std::string& parentId);
json::Value centerAndRotate(IdAllocator& ids, const std::string& parentId, double raDeg, double decDeg,
                            double positionAngleDeg, bool inherited);
json::Value moveFocuserRelative(IdAllocator& ids, const std::string& parentId, std::int32_t steps,
                                const std::string& label);
json::Value runAutofocus(IdAllocator& ids, const std::string& parentId);
json::Value setTrackingSidereal(IdAllocator& ids, const std::string& parentId);
// The instant's local clock time in `zone` (daylight-saving time included) and the
// instant itself in UTC under "VesperlineUntilUtc".
json::Value waitForTime(IdAllocator& ids, const std::string& parentId, std::int64_t epochSec, const Zone& zone);
// A wait of `seconds` counted from when NINA starts it ("Time", a real, in seconds).
json::Value waitForTimeSpan(IdAllocator& ids, const std::string& parentId, std::int64_t seconds);
json::Value altitudeCondition(IdAllocator& ids, const std::string& parentId, double raDeg, double decDeg,
                              double floorDeg);
json::Value loopCondition(IdAllocator& ids, const std::string& parentId, std::int32_t iterations);
// As waitForTime; the UTC instant goes under "VesperlineUntilUtc" when `dated`, else
// under "VesperlineTimeUtc".
json::Value loopUntilTime(IdAllocator& ids, const std::string& parentId, std::int64_t epochSec, const Zone& zone,
                          bool dated);
json::Value orbitalsSetTelescopeShiftRate(IdAllocator& ids, const std::string& parentId);
// The trigger with its runner container (no name, no parent) built in place.
json::Value orbitalsSetTelescopeShiftRateTrigger(IdAllocator& ids, const std::string& parentId);

// The item with which the imaging plugin picks a transit's exposure. Filled with
// designated initialisers at the call; the exposure ladder and the comparison stars by
// reference.
struct PickTransitExposureArgs {
  std::string parentId;
  std::string reservationId;
  std::optional<std::string> hostTargetId;
  std::string filterName;
  const std::vector<std::int32_t>& listedExposures;
  std::optional<std::int32_t> seedExposureSeconds;
  double peakCeilingFraction = 0.0;
  std::int32_t gain = 0;
  std::int32_t offset = 0;
  std::string setupEndsUtc;
  std::int32_t darkSetTemperatureC = 0;
  std::int64_t coolingBudgetSeconds = 0;
  std::optional<std::string> exposureFinder;
  const std::optional<TransitComparisonStars>& comparison;
  std::optional<std::int32_t> maxExposureSeconds;
  std::int32_t binning = 1;
};
json::Value pickTransitExposure(IdAllocator& ids, const PickTransitExposureArgs& args);

// True exactly when the rig has one single filter and it is the OSC one (no wheel).
bool hasNoFilterWheel(const std::vector<FilterDefinition>& filters);

// Remembers the readout mode already set inside one container, so that a
// SetReadoutMode item is written only when the next exposure wants another one.
class ReadoutModeEmitter {
 public:
  // No item when `mode` (none: the profile default, -1) is the one set last; else one
  // SetReadoutMode item under `parentId`.
  std::vector<json::Value> itemsBefore(IdAllocator& ids, const std::string& parentId, std::optional<std::int32_t> mode);
  // Marks the emitter as used inside an exposure cycle.
  void markLoops() { loops_ = true; }

  const std::optional<std::int32_t>& lastEmitted() const { return lastEmitted_; }
  bool emittedStated() const { return emittedStated_; }
  bool loops() const { return loops_; }
  // The camera must be put back to its default mode after this container.
  bool needsRestore() const {
    return lastEmitted_ && (*lastEmitted_ != READOUT_MODE_PROFILE_DEFAULT || (loops_ && emittedStated_));
  }

 private:
  std::optional<std::int32_t> lastEmitted_;
  bool emittedStated_ = false;
  bool loops_ = false;
};

}  // namespace vesperline::exporter
