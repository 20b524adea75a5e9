/*
 * Turns export data into the JSON tree that NINA loads as a sequence, one object per container,
 * instruction, condition or trigger, with type tags and object references in the Json.NET manner.
 * The builders share the caller's IdAllocator, and a child names its parent through the parent's
 * id. So the caller draws a container's id first, builds conditions and items with it, and hands
 * both over to the container builder last. Reals that could be non-finite pass one check that
 * throws and so ends the export. Only the readout-mode emitter keeps state between calls.
 */
#include "export/NinaSequenceModel.h"

#include <cmath>
#include <utility>

#include "astronomy/Coordinates.h"
#include "support/text/Iso8601.h"
#include "support/text/NumberText.h"

namespace vesperline::exporter {

namespace {

using json::Member;
using json::Value;

// These tags are a full .NET type name, a comma and the assembly's name. The reader finds the
// class by this text, so a changed letter or namespace makes the object unreadable.
constexpr const char* SEQUENTIAL_CONTAINER = "NINA.Sequencer.Container.SequentialContainer, NINA.Sequencer";
constexpr const char* DEEP_SKY_OBJECT_CONTAINER = "NINA.Sequencer.Container.DeepSkyObjectContainer, NINA.Sequencer";
// This type lives in the Orbitals plugin's assembly, not in NINA's own, so a plan that holds it
// needs that plugin installed.
constexpr const char* ORBITAL_OBJECT_CONTAINER =
    "NINA.Wexo.Plugin.Orbitals.SequenceItems.OrbitalObjectContainer, NINA.Wexo.Plugin.Orbitals";
constexpr const char* SEQUENTIAL_STRATEGY =
    "NINA.Sequencer.Container.ExecutionStrategy.SequentialStrategy, NINA.Sequencer";
// A generic type's tag carries its element type, with that type's own assembly, in double
// brackets; the `1 is the number of type parameters. The three observable collections differ only
// in the element interface.
constexpr const char* ITEMS_COLLECTION =
    "System.Collections.ObjectModel.ObservableCollection`1[[NINA.Sequencer.SequenceItem.ISequenceItem, "
    "NINA.Sequencer]], System.ObjectModel";
constexpr const char* CONDITIONS_COLLECTION =
    "System.Collections.ObjectModel.ObservableCollection`1[[NINA.Sequencer.Conditions.ISequenceCondition, "
    "NINA.Sequencer]], System.ObjectModel";
constexpr const char* TRIGGERS_COLLECTION =
    "System.Collections.ObjectModel.ObservableCollection`1[[NINA.Sequencer.Trigger.ISequenceTrigger, "
    "NINA.Sequencer]], System.ObjectModel";
constexpr const char* EXPOSURE_INFO_LIST =
    "NINA.Core.Utility.AsyncObservableCollection`1[[NINA.Sequencer.Utility.ExposureInfo, NINA.Sequencer]], NINA.Core";
constexpr const char* INPUT_TARGET = "NINA.Astrometry.InputTarget, NINA.Astrometry";
constexpr const char* INPUT_COORDINATES = "NINA.Astrometry.InputCoordinates, NINA.Astrometry";
constexpr const char* BINNING_MODE = "NINA.Core.Model.Equipment.BinningMode, NINA.Core";

constexpr const char* TAKE_EXPOSURE = "NINA.Sequencer.SequenceItem.Imaging.TakeExposure, NINA.Sequencer";
constexpr const char* SWITCH_FILTER = "NINA.Sequencer.SequenceItem.FilterWheel.SwitchFilter, NINA.Sequencer";
constexpr const char* FILTER_INFO = "NINA.Core.Model.Equipment.FilterInfo, NINA.Core";
constexpr const char* FLAT_WIZARD_FILTER_SETTINGS = "NINA.Core.Model.Equipment.FlatWizardFilterSettings, NINA.Core";
constexpr const char* SET_READOUT_MODE = "NINA.Sequencer.SequenceItem.Camera.SetReadoutMode, NINA.Sequencer";
constexpr const char* COOL_CAMERA = "NINA.Sequencer.SequenceItem.Camera.CoolCamera, NINA.Sequencer";
constexpr const char* DITHER = "NINA.Sequencer.SequenceItem.Guider.Dither, NINA.Sequencer";
constexpr const char* START_GUIDING = "NINA.Sequencer.SequenceItem.Guider.StartGuiding, NINA.Sequencer";
constexpr const char* CENTER_AND_ROTATE = "NINA.Sequencer.SequenceItem.Platesolving.CenterAndRotate, NINA.Sequencer";
constexpr const char* MOVE_FOCUSER_RELATIVE = "NINA.Sequencer.SequenceItem.Focuser.MoveFocuserRelative, NINA.Sequencer";
constexpr const char* RUN_AUTOFOCUS = "NINA.Sequencer.SequenceItem.Autofocus.RunAutofocus, NINA.Sequencer";
constexpr const char* SET_TRACKING = "NINA.Sequencer.SequenceItem.Telescope.SetTracking, NINA.Sequencer";
constexpr const char* WAIT_FOR_TIME = "NINA.Sequencer.SequenceItem.Utility.WaitForTime, NINA.Sequencer";
constexpr const char* WAIT_FOR_TIME_SPAN = "NINA.Sequencer.SequenceItem.Utility.WaitForTimeSpan, NINA.Sequencer";
constexpr const char* ALTITUDE_CONDITION = "NINA.Sequencer.Conditions.AltitudeCondition, NINA.Sequencer";
constexpr const char* LOOP_CONDITION = "NINA.Sequencer.Conditions.LoopCondition, NINA.Sequencer";
constexpr const char* TIME_CONDITION = "NINA.Sequencer.Conditions.TimeCondition, NINA.Sequencer";
constexpr const char* SET_TELESCOPE_SHIFT_RATE =
    "NINA.Wexo.Plugin.Orbitals.SequenceItems.SetTelescopeShiftRate, NINA.Wexo.Plugin.Orbitals";
constexpr const char* SET_TELESCOPE_SHIFT_RATE_TRIGGER =
    "NINA.Wexo.Plugin.Orbitals.SequenceItems.SetTelescopeShiftRateTrigger, NINA.Wexo.Plugin.Orbitals";

Value str(std::string s) { return Value::string(std::move(s)); }
Value integer(std::int64_t i) { return Value::integer(i); }

// A real that NINA reads back as the same double; a non-finite one stops the export.
Value real(const char* key, double v) {
  // JSON has no literal for NaN or infinity. The key goes into the error so the message can say
  // which field was bad; the target is unknown at this depth and stays empty.
  if (!std::isfinite(v)) throw NonFiniteValue(key, v);
  return Value::number(v);
}

// An object that starts with its own new id and type tag.
Value entity(IdAllocator& ids, const char* type) {
  // The id is drawn before the caller adds nested objects, so an object built here has an earlier
  // id than the children added to it afterwards: an input target takes one id, its coordinates the
  // next.
  std::vector<Member> members;
  members.emplace_back("$id", str(ids.next()));
  members.emplace_back("$type", str(type));
  return Value::object(std::move(members));
}

// Appends without looking for an existing key, so member order in the file is the order of the
// calls and adding a key twice would write it twice.
void add(Value& object, std::string key, Value v) { object.members().emplace_back(std::move(key), std::move(v)); }

// The closing fields of an instruction. Conditions and triggers do not use it: they add a Parent
// and have no error behavior or attempts.
void itemTail(Value& item, const std::string& parentId, std::int32_t errorBehavior = 0) {
  add(item, "Parent", jsonRef(parentId));
  add(item, "ErrorBehavior", integer(errorBehavior));
  add(item, "Attempts", integer(1));
}

// Holds a type tag but no id, so it takes nothing from the allocator and no "$ref" can point to
// it.
Value strategy() { return Value::object({Member("$type", str(SEQUENTIAL_STRATEGY))}); }

// The elements are complete when they arrive, so the collection's own id is drawn after theirs.
// Ids therefore need not rise through the file; they only have to be unique.
Value collection(IdAllocator& ids, const char* type, std::vector<Value> members) {
  Value c = entity(ids, type);
  add(c, "$values", Value::array(std::move(members)));
  return c;
}

// Takes two ids, one for the target and one for its coordinates. A non-finite angle or coordinate
// seconds value throws before anything is returned.
Value inputTarget(IdAllocator& ids, const std::string& name, double positionAngleDeg, double raDeg, double decDeg) {
  Value t = entity(ids, INPUT_TARGET);
  add(t, "Expanded", Value::boolean(true));
  add(t, "TargetName", str(name));
  add(t, "PositionAngle", real("PositionAngle", positionAngleDeg));
  add(t, "InputCoordinates", inputCoordinates(ids, raDeg, decDeg));
  return t;
}

// Runs before containerTail, which appends without checking. An extra key must therefore not be
// one of the tail's, such as Items or Parent, or the container would hold it twice.
void addExtra(Value& container, const ExtraKeys& extra) {
  for (const Member& m : extra) container.set(m.first, m.second);
}

// The shared end of the container kinds. Without a parent id Parent is written as null rather than
// left out, as happens for the trigger runner below.
void containerTail(Value& c, Value conditions, Value items, Value triggers,
                   const std::optional<std::string>& parentId) {
  add(c, "Conditions", std::move(conditions));
  add(c, "IsExpanded", Value::boolean(true));
  add(c, "Items", std::move(items));
  add(c, "Triggers", std::move(triggers));
  add(c, "Parent", parentId ? jsonRef(*parentId) : Value::null());
  add(c, "ErrorBehavior", integer(0));
  add(c, "Attempts", integer(1));
}

// Unlike entity, draws no id: the children already point to selfId, so the container has to carry
// exactly that one. "$id" stands first so that a reader has met it before it reaches the
// children's "$ref".
Value selfEntity(const std::string& selfId, const char* type) {
  return Value::object({Member("$id", str(selfId)), Member("$type", str(type))});
}

// The clock fields drop the date and the zone: 21:30:05 local becomes Hours 21, Minutes 30,
// Seconds 5. When clocks go back, two instants an hour apart give the same three numbers, and only
// the UTC text under utcKey tells them apart.
void clockFields(Value& o, std::int64_t epochSec, const Zone& zone, const char* utcKey) {
  const LocalDateTime local = zone.localAt(epochSec);
  add(o, "Hours", integer(local.hour));
  add(o, "Minutes", integer(local.minute));
  add(o, "Seconds", integer(local.second));
  add(o, "MinutesOffset", integer(0));
  add(o, utcKey, str(text::formatInstant(epochSec)));
}

}  // namespace

// The base class is initialized before the members, so the message reads key and target while they
// are still whole; moving them comes afterwards. With a target the text begins: Cannot write
// "RASeconds" of target 'M 31' into the plan.
NonFiniteValue::NonFiniteValue(std::string key, double value, std::optional<std::string> target)
    : ExportError("Cannot write \"" + key + "\"" + (target ? " of target '" + *target + "'" : std::string()) +
                  " into the plan: " + text::formatDouble(value) + " is not a finite number."),
      key_(std::move(key)),
      value_(value),
      target_(std::move(target)) {}

// Points to an object by its "$id" instead of repeating it. The id must belong to an object of the
// same document.
Value jsonRef(const std::string& id) { return Value::object({Member("$ref", str(id))}); }

Value itemsCollection(IdAllocator& ids, std::vector<Value> items) {
  return collection(ids, ITEMS_COLLECTION, std::move(items));
}
Value conditionsCollection(IdAllocator& ids, std::vector<Value> conditions) {
  return collection(ids, CONDITIONS_COLLECTION, std::move(conditions));
}
Value triggersCollection(IdAllocator& ids, std::vector<Value> triggers) {
  return collection(ids, TRIGGERS_COLLECTION, std::move(triggers));
}
// An empty collection is still an object with an id, a type tag and an empty "$values" list, never
// null.
Value emptyTriggersCollection(IdAllocator& ids) { return triggersCollection(ids, {}); }

// Reads back what collection writes. A value that is no object, a missing key or a "$values" that
// is no array all count as empty.
const std::vector<Value>& collectionValues(const Value& object, const char* key) {
  // Static, so the reference returned for the empty case stays valid after the call. In the other
  // case the reference points into `object`, which must outlive it and stay unchanged meanwhile.
  static const std::vector<Value> none;
  const Value* collection = object.isObject() ? object.find(key) : nullptr;
  const Value* values = collection && collection->isObject() ? collection->find("$values") : nullptr;
  return values && values->isArray() ? values->items() : none;
}

// Conditions and items must have been built with selfId as their parent; nothing here checks or
// rewrites their Parent. A missing name is written as null, and the triggers are empty for this
// kind.
Value sequentialContainer(IdAllocator& ids, const std::string& selfId, const std::optional<std::string>& name,
                          Value conditions, Value items, const std::optional<std::string>& parentId,
                          const ExtraKeys& extra) {
  Value c = selfEntity(selfId, SEQUENTIAL_CONTAINER);
  add(c, "Strategy", strategy());
  add(c, "Name", name ? str(*name) : Value::null());
  addExtra(c, extra);
  Value triggers = emptyTriggersCollection(ids);
  containerTail(c, std::move(conditions), std::move(items), std::move(triggers), parentId);
  return c;
}

// The target's name serves twice, for the target and for the container. The container takes no
// triggers from its caller, unlike the orbital one, and its exposure list is written empty.
Value deepSkyObjectContainer(IdAllocator& ids, DeepSkyContainerArgs args) {
  Value c = selfEntity(args.selfId, DEEP_SKY_OBJECT_CONTAINER);
  add(c, "Target", inputTarget(ids, args.targetName, args.positionAngleDeg, args.raDeg, args.decDeg));
  add(c, "ExposureInfoListExpanded", Value::boolean(false));
  add(c, "ExposureInfoList", collection(ids, EXPOSURE_INFO_LIST, {}));
  add(c, "Strategy", strategy());
  add(c, "Name", str(args.targetName));
  // Left out rather than written as null when the target has no id, so a reader has to test
  // whether the key is there.
  if (args.targetId) add(c, "VesperlineTargetId", str(*args.targetId));
  addExtra(c, args.extra);
  Value triggers = emptyTriggersCollection(ids);
  containerTail(c, std::move(args.conditions), std::move(args.items), std::move(triggers), args.parentId);
  return c;
}

// Differs from the deep-sky container in naming the moving object, in an optional offset from it,
// and in taking triggers from the caller, which must carry selfId as their parent.
Value orbitalObjectContainer(IdAllocator& ids, OrbitalContainerArgs args) {
  Value c = selfEntity(args.selfId, ORBITAL_OBJECT_CONTAINER);
  add(c, "ObjectType", integer(args.objectType));
  add(c, "SelectedOrbitalName", str(args.orbitalsName));
  // The two offset keys are written together or not at all: with a separation of zero the position
  // angle would have no meaning.
  if (args.offset && args.offset->separationArcsec > 0.0) {
    add(c, "OffsetSeparationArcsec", real("OffsetSeparationArcsec", args.offset->separationArcsec));
    add(c, "OffsetPositionAngleDeg", real("OffsetPositionAngleDeg", args.offset->positionAngleDeg));
  }
  add(c, "Target", inputTarget(ids, args.targetName, args.positionAngleDeg, args.raDeg, args.decDeg));
  add(c, "Strategy", strategy());
  add(c, "Name", str(args.targetName));
  if (args.targetId) add(c, "VesperlineTargetId", str(*args.targetId));
  addExtra(c, args.extra);
  Value triggerCollection = triggersCollection(ids, std::move(args.triggers));
  containerTail(c, std::move(args.conditions), std::move(args.items), std::move(triggerCollection), args.parentId);
  return c;
}

// Splits degrees into the sexagesimal fields NINA stores: a right ascension of 82.5 becomes 5 h 30
// m 0 s, at 15 degrees to the hour. Only the seconds are fractional, so they alone pass the finite
// check.
Value inputCoordinates(IdAllocator& ids, double raDeg, double decDeg) {
  const Coordinates::Hms ra = Coordinates::raDegToHms(raDeg);
  const Coordinates::Dms dec = Coordinates::decDegToDms(decDeg);
  Value c = entity(ids, INPUT_COORDINATES);
  add(c, "RAHours", integer(ra.hours));
  add(c, "RAMinutes", integer(ra.minutes));
  add(c, "RASeconds", real("RASeconds", ra.seconds));
  // Carries the sign by itself between -1 and 0 degrees, where the whole degrees are 0 and an
  // integer has no negative zero: -0.5 is written as true, 0 degrees, 30 minutes.
  add(c, "NegativeDec", Value::boolean(dec.negative));
  // The degrees repeat the sign while minutes and seconds stay positive: -5.5 gives -5 and 30. The
  // magnitude is widened to a signed 64-bit integer before it is negated.
  add(c, "DecDegrees", integer(dec.negative ? -static_cast<std::int64_t>(dec.degrees) : dec.degrees));
  add(c, "DecMinutes", integer(dec.minutes));
  add(c, "DecSeconds", real("DecSeconds", dec.seconds));
  return c;
}

Value binningMode(IdAllocator& ids, std::int32_t binning) {
  Value b = entity(ids, BINNING_MODE);
  add(b, "X", integer(binning));
  add(b, "Y", integer(binning));
  return b;
}

// Exposures are whole seconds in the plan but go out as a real number, the kind ExposureTime
// holds. ExposureCount starts at 0, since no frame has been taken yet.
Value takeExposure(IdAllocator& ids, const std::string& parentId, std::int32_t exposureSeconds, std::int32_t gain,
                   std::int32_t offset, std::int32_t binning) {
  Value e = entity(ids, TAKE_EXPOSURE);
  add(e, "ExposureTime", Value::number(static_cast<double>(exposureSeconds)));
  add(e, "Gain", integer(gain));
  add(e, "Offset", integer(offset));
  add(e, "Binning", binningMode(ids, binning));
  add(e, "ImageType", str("LIGHT"));
  add(e, "ExposureCount", integer(0));
  itemTail(e, parentId);
  return e;
}

Value switchFilter(IdAllocator& ids, const std::string& parentId, const std::string& filterName,
                   std::int32_t position) {
  Value s = entity(ids, SWITCH_FILTER);
  // Without a wheel slot there is no position to switch to, so Filter is null. The name is kept
  // under a key of our own, so the file still tells which filter the frames are meant for.
  if (position == NO_WHEEL_SLOT) {
    add(s, "Filter", Value::null());
    add(s, "VesperlineFilterName", str(filterName));
  } else {
    add(s, "Filter", filterInfo(ids, filterName, position));
  }
  itemTail(s, parentId);
  return s;
}

// Only the name and the position come from the caller; the other fields are the same for every
// filter. Takes four ids: the filter, its flat settings and two separate binning objects.
Value filterInfo(IdAllocator& ids, const std::string& filterName, std::int32_t position) {
  Value f = entity(ids, FILTER_INFO);
  add(f, "_name", str(filterName));
  add(f, "_focusOffset", integer(0));
  add(f, "_position", integer(position));
  add(f, "_autoFocusExposureTime", Value::number(-1.0));
  add(f, "_autoFocusFilter", Value::boolean(false));
  Value flat = entity(ids, FLAT_WIZARD_FILTER_SETTINGS);
  add(flat, "FlatWizardMode", integer(0));
  add(flat, "HistogramMeanTarget", Value::number(0.4));
  add(flat, "HistogramTolerance", Value::number(0.1));
  add(flat, "MaxFlatExposureTime", Value::number(30.0));
  add(flat, "MinFlatExposureTime", Value::number(0.01));
  add(flat, "MaxAbsoluteFlatDeviceBrightness", integer(100));
  add(flat, "MinAbsoluteFlatDeviceBrightness", integer(20));
  add(flat, "Gain", integer(-1));
  add(flat, "Offset", integer(-1));
  add(flat, "Binning", binningMode(ids, 1));
  add(f, "FlatWizardFilterSettings", std::move(flat));
  add(f, "_autoFocusBinning", binningMode(ids, 1));
  add(f, "_autoFocusGain", integer(-1));
  add(f, "_autoFocusOffset", integer(-1));
  return f;
}

// Writes the mode unconditionally. Leaving out a repeated mode is the job of ReadoutModeEmitter,
// which calls this only on a change.
Value setReadoutMode(IdAllocator& ids, const std::string& parentId, std::int32_t mode) {
  Value r = entity(ids, SET_READOUT_MODE);
  add(r, "Mode", integer(mode));
  itemTail(r, parentId);
  return r;
}

Value coolCamera(IdAllocator& ids, const std::string& parentId, std::int32_t setPointC, const std::string& label) {
  Value c = entity(ids, COOL_CAMERA);
  add(c, "Temperature", Value::number(static_cast<double>(setPointC)));
  add(c, "Duration", Value::number(0.0));
  add(c, "VesperlineCooling", str(label));
  itemTail(c, parentId);
  return c;
}

Value ditherInstruction(IdAllocator& ids, const std::string& parentId) {
  Value d = entity(ids, DITHER);
  itemTail(d, parentId);
  return d;
}

Value startGuiding(IdAllocator& ids, const std::string& parentId) {
  Value g = entity(ids, START_GUIDING);
  add(g, "ForceCalibration", Value::boolean(false));
  itemTail(g, parentId);
  return g;
}

// The coordinates and the angle are written whatever `inherited` says, so they must be finite even
// when the instruction is marked as inheriting.
Value centerAndRotate(IdAllocator& ids, const std::string& parentId, double raDeg, double decDeg,
                      double positionAngleDeg, bool inherited) {
  Value c = entity(ids, CENTER_AND_ROTATE);
  add(c, "PositionAngle", real("PositionAngle", positionAngleDeg));
  add(c, "Inherited", Value::boolean(inherited));
  add(c, "Coordinates", inputCoordinates(ids, raDeg, decDeg));
  itemTail(c, parentId);
  return c;
}

// The count is relative to where the focuser stands, so the result depends on the moves before it;
// undoing a move takes the same count with the opposite sign.
Value moveFocuserRelative(IdAllocator& ids, const std::string& parentId, std::int32_t steps, const std::string& label) {
  Value m = entity(ids, MOVE_FOCUSER_RELATIVE);
  add(m, "RelativePosition", integer(steps));
  add(m, "VesperlineFocus", str(label));
  itemTail(m, parentId);
  return m;
}

Value runAutofocus(IdAllocator& ids, const std::string& parentId) {
  Value a = entity(ids, RUN_AUTOFOCUS);
  add(a, "VesperlineFocus", str("transit-autofocus"));
  itemTail(a, parentId);
  return a;
}

// Mode 0 is the sidereal rate in NINA's list of tracking modes.
Value setTrackingSidereal(IdAllocator& ids, const std::string& parentId) {
  Value t = entity(ids, SET_TRACKING);
  add(t, "TrackingMode", integer(0));
  itemTail(t, parentId);
  return t;
}

// NINA acts on the time of day only; the UTC key beside it records which instant was meant. On a
// night whose clocks go back the time of day alone can be ambiguous.
Value waitForTime(IdAllocator& ids, const std::string& parentId, std::int64_t epochSec, const Zone& zone) {
  Value w = entity(ids, WAIT_FOR_TIME);
  clockFields(w, epochSec, zone, MOVING_CHUNK_UNTIL_UTC_KEY);
  itemTail(w, parentId);
  return w;
}

// A length of time instead of a clock time, so a change of the clocks does not alter it. An
// integer turned into a double is always finite, so the check in real cannot throw here.
Value waitForTimeSpan(IdAllocator& ids, const std::string& parentId, std::int64_t seconds) {
  Value w = entity(ids, WAIT_FOR_TIME_SPAN);
  add(w, "Time", real("Time", static_cast<double>(seconds)));
  itemTail(w, parentId);
  return w;
}

// Writes floorDeg as given. Any margin under the plan's floor must already be taken off by the
// caller, as guardFloorDeg does.
Value altitudeCondition(IdAllocator& ids, const std::string& parentId, double raDeg, double decDeg, double floorDeg) {
  Value a = entity(ids, ALTITUDE_CONDITION);
  add(a, "AltitudeOffset", real("AltitudeOffset", floorDeg));
  add(a, "Coordinates", inputCoordinates(ids, raDeg, decDeg));
  add(a, "Parent", jsonRef(parentId));
  return a;
}

// Iterations is the total number of passes: with 12 and CompletedIterations at 0, all 12 are still
// ahead.
Value loopCondition(IdAllocator& ids, const std::string& parentId, std::int32_t iterations) {
  Value l = entity(ids, LOOP_CONDITION);
  add(l, "CompletedIterations", integer(0));
  add(l, "Iterations", integer(iterations));
  add(l, "Parent", jsonRef(parentId));
  return l;
}

// `dated` changes only the name of the key that holds the UTC instant; the clock fields come out
// the same. Code that reads the plan back can tell the two uses apart by that key.
Value loopUntilTime(IdAllocator& ids, const std::string& parentId, std::int64_t epochSec, const Zone& zone,
                    bool dated) {
  Value t = entity(ids, TIME_CONDITION);
  clockFields(t, epochSec, zone, dated ? MOVING_CHUNK_UNTIL_UTC_KEY : TIME_GATE_UTC_KEY);
  add(t, "Parent", jsonRef(parentId));
  return t;
}

Value orbitalsSetTelescopeShiftRate(IdAllocator& ids, const std::string& parentId) {
  Value s = entity(ids, SET_TELESCOPE_SHIFT_RATE);
  itemTail(s, parentId);
  return s;
}

Value orbitalsSetTelescopeShiftRateTrigger(IdAllocator& ids, const std::string& parentId) {
  Value t = entity(ids, SET_TELESCOPE_SHIFT_RATE_TRIGGER);
  add(t, "Parent", jsonRef(parentId));
  // sequentialContainer draws no id for itself, so the runner's has to be taken here.
  const std::string runnerId = ids.next();
  // Built as separate statements because C++ leaves the order of argument evaluation open; inside
  // the call below, the two collections could swap ids from one compiler to another.
  Value conditions = conditionsCollection(ids, {});
  Value items = itemsCollection(ids, {});
  // The runner is an empty container with neither name nor parent: its Parent is null and does not
  // point back to the trigger.
  add(t, "TriggerRunner",
      sequentialContainer(ids, runnerId, std::nullopt, std::move(conditions), std::move(items), std::nullopt));
  return t;
}

// Optional settings are left out when unset, never written as null. The host and comparison stars
// are plain data objects without id or type tag, unlike the instruction around them.
Value pickTransitExposure(IdAllocator& ids, const PickTransitExposureArgs& args) {
  Value p = entity(ids, PICK_TRANSIT_EXPOSURE_TYPE);
  add(p, "ReservationId", str(args.reservationId));
  if (args.hostTargetId) add(p, "HostTargetId", str(*args.hostTargetId));
  add(p, "FilterName", str(args.filterName));
  // Keeps the caller's order and duplicates. An empty list is still written, as an empty array.
  Value listed = Value::array();
  for (std::int32_t s : args.listedExposures) listed.push(integer(s));
  add(p, "ListedExposures", std::move(listed));
  add(p, "MatchDarkLibrary", Value::boolean(true));
  if (args.seedExposureSeconds) add(p, "SeedExposureSeconds", integer(*args.seedExposureSeconds));
  add(p, "PeakCeilingFraction", real("PeakCeilingFraction", args.peakCeilingFraction));
  if (args.maxExposureSeconds) add(p, "MaxExposureSeconds", integer(*args.maxExposureSeconds));
  add(p, "Gain", integer(args.gain));
  add(p, "Offset", integer(args.offset));
  add(p, "Binning", binningMode(ids, args.binning));
  add(p, "SetupEndsUtc", str(args.setupEndsUtc));
  add(p, "DarkSetTemperatureC", integer(args.darkSetTemperatureC));
  add(p, "CoolingBudgetSeconds", integer(args.coolingBudgetSeconds));
  if (args.exposureFinder) add(p, "ExposureFinder", str(*args.exposureFinder));
  const std::optional<TransitComparisonStars>& comparison = args.comparison;
  // A host star needs both coordinates; with one missing the whole object is left out, even if a
  // magnitude is known.
  if (comparison && comparison->hostRaDeg && comparison->hostDecDeg) {
    Value host = Value::object();
    add(host, "RaDeg", real("RaDeg", *comparison->hostRaDeg));
    add(host, "DecDeg", real("DecDeg", *comparison->hostDecDeg));
    if (comparison->hostVMag) add(host, "VMag", real("VMag", *comparison->hostVMag));
    add(p, "HostStar", std::move(host));
  }
  // An empty list leaves the key out. A single non-finite coordinate or magnitude in any star
  // throws and stops the export, rather than dropping that star.
  if (comparison && !comparison->stars.empty()) {
    Value stars = Value::array();
    for (const ExportedComparisonStar& s : comparison->stars) {
      Value star = Value::object();
      add(star, "Name", str(s.name));
      add(star, "RaDeg", real("RaDeg", s.raDeg));
      add(star, "DecDeg", real("DecDeg", s.decDeg));
      add(star, "VMag", real("VMag", s.vMag));
      stars.push(std::move(star));
    }
    add(p, "ComparisonStars", std::move(stars));
  }
  // The one instruction here with its own error behavior: when it fails, NINA skips the rest of
  // the enclosing instruction set instead of going on to the next instruction in it.
  itemTail(p, args.parentId, NINA_SKIP_INSTRUCTION_SET_ON_ERROR);
  return p;
}

// True only for exactly one filter with the OSC role. An empty list gives false, as do two OSC
// entries, and testing the size first keeps front() off an empty vector.
bool hasNoFilterWheel(const std::vector<FilterDefinition>& filters) {
  return filters.size() == 1 && filters.front().role == FilterRole::OSC;
}

// Calls must come in the order in which NINA will run the instructions, since each is compared
// with the mode emitted last. From a fresh start, the modes none, none, 2, 2, none give an item
// for the default, nothing, an item for 2, nothing, and an item for the default again.
std::vector<Value> ReadoutModeEmitter::itemsBefore(IdAllocator& ids, const std::string& parentId,
                                                   std::optional<std::int32_t> mode) {
  const std::int32_t wanted = mode.value_or(READOUT_MODE_PROFILE_DEFAULT);
  // As long as nothing has been emitted, even the default gives an item, because the camera may
  // still be in a mode set earlier.
  if (lastEmitted_ && *lastEmitted_ == wanted) return {};
  // Recorded as soon as the item is due, so the caller must put the returned item into the plan;
  // dropping it would make later calls skip a change that never took place.
  lastEmitted_ = wanted;
  // Set once a mode other than the default goes out, and not cleared here when a later call
  // returns to the default.
  if (wanted != READOUT_MODE_PROFILE_DEFAULT) emittedStated_ = true;
  std::vector<Value> items;
  items.push_back(setReadoutMode(ids, parentId, wanted));
  return items;
}

}  // namespace vesperline::exporter
