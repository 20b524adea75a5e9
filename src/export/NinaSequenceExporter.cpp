#include "export/NinaSequenceExporter.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <numeric>
#include <stdexcept>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "astronomy/ApparentPlace.h"
#include "export/ClockBackForm.h"
#include "export/NinaWaits.h"
#include "model/Reservation.h"
#include "support/files/Files.h"
#include "support/log/Log.h"
#include "support/text/Iso8601.h"
#include "support/text/UnicodeCase.h"

namespace vesperline::exporter {

namespace {

using json::Value;

constexpr const char* LOGGER = log::PROGRAM_LOGGER;

std::int32_t saturatedCount(std::int64_t n) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(n, 0, std::numeric_limits<std::int32_t>::max()));
}

void append(std::vector<Value>& to, std::vector<Value> from) {
  for (Value& v : from) to.push_back(std::move(v));
}

bool sameTargetObject(const TargetRef& a, const TargetRef& b) { return a.get() == b.get(); }

// The night at `nightIndex` after a stable sort by start, if there is one.
std::optional<TwilightRange> nightAt(const ImagingSession& session, std::int32_t nightIndex) {
  std::vector<TwilightRange> nights = session.twilightRanges();
  std::stable_sort(nights.begin(), nights.end(),
                   [](const TwilightRange& a, const TwilightRange& b) { return a.first < b.first; });
  if (nightIndex < 0 || static_cast<std::size_t>(nightIndex) >= nights.size()) return std::nullopt;
  return nights[static_cast<std::size_t>(nightIndex)];
}

Target placedAt(const Target& target, const SkyPosition& position) {
  Target placed = target;
  placed.dso.raDeg = position.raDeg;
  placed.dso.decDeg = position.decDeg;
  return placed;
}

ExtraKeys concat(ExtraKeys a, const ExtraKeys& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

ExtraKeys visitContainerProperties(const VisitExport* visit) {
  if (!visit) return {};
  return {json::Member("VesperlineReservationId", Value::string(visit->reservationId))};
}

}  // namespace

// ---- Lock runs and reserved windows -------------------------------------------------

std::vector<TwilightRange> reservedWindows(const Schedule& schedule, const TwilightRange& night) {
  std::vector<TwilightRange> windows;
  const std::vector<ScheduleSlot>& slots = schedule.slots;
  for (std::size_t i = 0; i < slots.size(); ++i) {
    const ScheduleSlot& r = slots[i];
    if (r.type != SlotType::RESERVED) continue;
    std::int64_t start = r.startEpochSec;
    if (i > 0) {
      const ScheduleSlot& prev = slots[i - 1];
      if (prev.type == SlotType::SLEW && sameTargetObject(prev.target, r.target) &&
          prev.endEpochSec() == r.startEpochSec) {
        start = prev.startEpochSec;
      }
    }
    if (night.first <= start && start <= night.last) windows.push_back(TwilightRange{start, r.endEpochSec()});
  }
  std::stable_sort(windows.begin(), windows.end(),
                   [](const TwilightRange& a, const TwilightRange& b) { return a.first < b.first; });
  return windows;
}

std::vector<LockRun> nightLockRuns(const Schedule& schedule, const TwilightRange& night) {
  std::vector<ScheduleSlot> kept;
  for (const ScheduleSlot& s : schedule.slots) {
    if (keptInANightRun(s) && night.first <= s.startEpochSec && s.startEpochSec <= night.last) kept.push_back(s);
  }
  std::stable_sort(kept.begin(), kept.end(),
                   [](const ScheduleSlot& a, const ScheduleSlot& b) { return a.startEpochSec < b.startEpochSec; });
  return mergeFreeRelocks(partitionIntoLockRuns(kept), reservedWindows(schedule, night));
}

std::vector<LockRun> mergeFreeRelocks(std::vector<LockRun> runs, const std::vector<TwilightRange>& windows) {
  // Window starts, sorted, so each gap is one binary search.
  std::vector<std::int64_t> starts;
  starts.reserve(windows.size());
  for (const TwilightRange& w : windows) starts.push_back(w.first);
  std::sort(starts.begin(), starts.end());
  const auto windowStartsIn = [&](std::int64_t from, std::int64_t before) {
    const auto it = std::lower_bound(starts.begin(), starts.end(), from);
    return it != starts.end() && *it < before;
  };

  std::vector<LockRun> out;
  out.reserve(runs.size());
  for (LockRun& run : runs) {
    if (!out.empty()) {
      LockRun& last = out.back();
      if (run.slots.front().isFreeSlew() && sameTargetObject(last.target, run.target) &&
          !windowStartsIn(last.endEpochSec(), run.startEpochSec())) {
        last.slots.insert(last.slots.end(), std::make_move_iterator(run.slots.begin()),
                          std::make_move_iterator(run.slots.end()));
        continue;
      }
    }
    out.push_back(std::move(run));
  }
  return out;
}

// ---- Filter segments ------------------------------------------------------------------

namespace {

// Whether some plan of the run dithers.
bool runDithers(const std::vector<ScheduleSlot>& slots) {
  return std::any_of(slots.begin(), slots.end(), [](const ScheduleSlot& s) {
    return s.isImaging() && s.block && s.block->filterPlan.ditherFrequency >= 1;
  });
}

// The segments of `targetSlots`, a run or a part of one; `dithering` is the run's. A marker
// stands only where the plan books a dither. A meridian flip (by the user's trigger, which
// re-centres after it), a re-centring and a re-lock onto the same target move the frame as
// a dither does, and the plan counts each as the run's dither (its counts start again): a
// Dither item there would be one more than the run has time for, and NINA's time condition
// would refuse the run's last frame.
std::vector<NightItem> segmentsOf(const std::vector<ScheduleSlot>& targetSlots, bool dithering) {
  std::vector<NightItem> result;
  const FilterPlan* current = nullptr;
  std::int64_t count = 0;
  bool moved = false;
  const auto flush = [&] {
    if (current && count >= 1) result.emplace_back(Segment{*current, saturatedCount(count)});
    current = nullptr;
    count = 0;
  };
  const auto addDitherMarker = [&] {
    if (dithering && (result.empty() || !std::holds_alternative<DitherMarker>(result.back()))) {
      result.emplace_back(DitherMarker{});
    }
  };
  for (const ScheduleSlot& slot : targetSlots) {
    switch (slot.type) {
      case SlotType::IMAGING: {
        const FilterPlan& p = slot.block->filterPlan;
        if (moved && current) flush();
        if (current && p == *current) {
          count += slot.numSubframes;
        } else {
          flush();
          current = &p;
          count = slot.numSubframes;
        }
        moved = false;
        break;
      }
      case SlotType::DITHER:
        flush();
        addDitherMarker();
        moved = false;
        break;
      case SlotType::MERIDIAN_FLIP:
        flush();
        moved = false;
        break;
      case SlotType::SLEW:
      case SlotType::RECENTER:
        moved = true;
        break;
      case SlotType::AUTOFOCUS:
      case SlotType::RESERVED:
        break;
    }
  }
  flush();
  return result;
}

}  // namespace

std::vector<NightItem> partitionIntoSegments(const std::vector<ScheduleSlot>& targetSlots) {
  return segmentsOf(targetSlots, runDithers(targetSlots));
}

std::vector<Value> buildSegmentItems(IdAllocator& ids, const std::string& parentId, const Segment& segment,
                                     const FilterSlots& filterSlots, const CameraControls& camera,
                                     ReadoutModeEmitter* emitter) {
  const FilterPlan& p = segment.filterPlan;
  const std::int32_t offset = camera.hasOffset ? p.offset : -1;
  const auto slot = filterSlots.find(text::toLowerCase(p.filter.name()));
  if (slot == filterSlots.end()) {
    throw ExportError("Filter '" + p.filter.name() +
                      "' is not in the filter registry, so its filter-wheel slot is unknown. Add it on the Imaging "
                      "System page (Filter Definitions) before exporting.");
  }
  std::vector<Value> items;
  if (emitter) items = emitter->itemsBefore(ids, parentId, p.readoutMode);
  if (segment.count <= 1) {
    items.push_back(switchFilter(ids, parentId, p.filter.name(), slot->second));
    items.push_back(takeExposure(ids, parentId, p.exposureSeconds, p.gain, offset, 1));
    return items;
  }
  const std::string s = ids.next();
  std::vector<Value> inner;
  inner.push_back(switchFilter(ids, s, p.filter.name(), slot->second));
  inner.push_back(takeExposure(ids, s, p.exposureSeconds, p.gain, offset, 1));
  Value innerItems = itemsCollection(ids, std::move(inner));
  std::vector<Value> loop;
  loop.push_back(loopCondition(ids, s, segment.count));
  Value conditions = conditionsCollection(ids, std::move(loop));
  items.push_back(sequentialContainer(ids, s,
                                      std::to_string(segment.count) + "x" + std::to_string(p.exposureSeconds) + "s",
                                      std::move(conditions), std::move(innerItems), parentId));
  return items;
}

std::vector<Value> cycleBodyItems(IdAllocator& ids, const std::string& parentId, const CycleBody& body,
                                  const FilterSlots& filterSlots, const CameraControls& camera,
                                  ReadoutModeEmitter* emitter) {
  if (emitter) emitter->markLoops();
  std::vector<Value> items;
  for (std::int32_t i : body.pairs()) {
    append(items, buildSegmentItems(ids, parentId, Segment{body.plans()[static_cast<std::size_t>(i)], 1}, filterSlots,
                                    camera, emitter));
  }
  const auto& plans = body.plans();
  if (std::any_of(plans.begin(), plans.end(), [](const FilterPlan& p) { return p.ditherFrequency >= 1; })) {
    items.push_back(ditherInstruction(ids, parentId));
  }
  return items;
}

// ---- Target container -----------------------------------------------------------------

// The margin covers the apparent place's shift, NINA's rounding, the equation of the
// equinoxes and UT1 - UTC (see its comment).
static_assert(NINA_ALTITUDE_MARGIN_DEG >= ApparentPlace::MAX_SHIFT_DEG_UNTIL_2051 + 0.005 + 0.005 + 0.004);

double guardFloorDeg(const ImagingSession& session) {
  const OptimizationCriteria& c = session.criteria();
  const double floor = c.horizon && c.horizon->isUsable() ? c.horizon->lowestAltitudeDeg() : c.minAltitudeDeg;
  return floor - NINA_ALTITUDE_MARGIN_DEG;
}

namespace {

// The document-wide values every run's container reads.
struct Night {
  const ImagingSession& session;
  const NightExtras& extras;
  const MovingExport& moving;
  const CameraControls& camera;
  const FilterSlots& filterSlots;
  const Zone& zone;
  bool readoutModesInUse;
};

std::optional<CycleBody> bodyOf(const Night& n, const VisitExport* visit, const LockRun& run) {
  if (!visit) return std::nullopt;
  return n.extras.visitCycleBody(*visit, run);
}

// What one target container is built from. Filled with designated initialisers at the
// call; the run and the night's values by reference.
struct TargetContainerArgs {
  const Night& night;
  const LockRun& run;
  const Target& livePosition;
  std::int64_t handoffEpochSec = 0;
  std::string parentId;
  ReadoutModeEmitter* emitter = nullptr;
  const ExtraKeys& extra;
  const MovingRunPlan* orbitals = nullptr;  // none: a deep-sky object container
  std::optional<OrbitalsOffset> orbitalsOffset;
  bool datedGuard = false;
  const VisitExport* visit = nullptr;  // the run images the visit's exposure cycle
  const ClockBackForm& form;
};

// The inner container of `parentId` that repeats `part` (the run's slots, or a part of them
// cut at a change of the clocks) until `untilEpochSec`: one pass of the visit's cycle from
// where the part starts in it, else the part's filter segments.
Value innerContainer(IdAllocator& ids, const TargetContainerArgs& args, const std::string& parentId,
                     const LockRun& part, bool dithering, std::int64_t untilEpochSec,
                     std::int32_t countedAhead = 0) {
  const Night& n = args.night;
  std::optional<CycleBody> cycle = bodyOf(n, args.visit, part);
  if (cycle && countedAhead > 0) {
    // The part starts inside one of the visit run's slots, all of whose frames the cycle's
    // phase counts as taken before the part: its own `countedAhead` are not.
    const auto length = static_cast<std::int64_t>(cycle->cycle().order().size());
    const std::int64_t phase = length > 0 ? ((cycle->phase() - countedAhead) % length + length) % length : 0;
    cycle = CycleBody(cycle->cycle(), cycle->plans(), phase, cycle->planned());
  }
  const std::string i = ids.next();
  std::vector<Value> innerConditionList;
  innerConditionList.push_back(loopUntilTime(ids, i, untilEpochSec, n.zone, args.datedGuard));
  Value innerConditions = conditionsCollection(ids, std::move(innerConditionList));
  std::vector<Value> exposures;
  if (cycle) {
    exposures = cycleBodyItems(ids, i, *cycle, n.filterSlots, n.camera, args.emitter);
  } else {
    for (const NightItem& entry : segmentsOf(part.slots, dithering)) {
      if (const Segment* segment = std::get_if<Segment>(&entry)) {
        append(exposures, buildSegmentItems(ids, i, *segment, n.filterSlots, n.camera, args.emitter));
      } else {
        exposures.push_back(ditherInstruction(ids, i));
      }
    }
  }
  Value innerItems = itemsCollection(ids, std::move(exposures));
  ExtraKeys innerExtra;
  if (cycle) innerExtra.emplace_back("VesperlineExposureCycle", exposureCycleProperty(*cycle, *args.run.target));
  return sequentialContainer(ids, i, std::string("Targets_For_Tonight"), std::move(innerConditions),
                             std::move(innerItems), parentId, innerExtra);
}

// The part of the run made of `slots`, when they hold a frame.
std::optional<LockRun> partOf(const LockRun& run, const std::vector<ScheduleSlot>& slots) {
  const auto frame = std::find_if(slots.begin(), slots.end(),
                                  [](const ScheduleSlot& s) { return s.isImaging() && s.numSubframes >= 1; });
  if (frame == slots.end()) return std::nullopt;
  return LockRun{run.target, slots, frame->startEpochSec};
}

// One lock run (or re-center chunk) as a deep-sky object container, or as an Orbitals
// container when `orbitals` is given. Name and target id come from the run's own
// target; coordinates and rotation from `livePosition`.
json::Value buildTargetContainer(IdAllocator& ids, const TargetContainerArgs& args) {
  const Night& n = args.night;
  const Target& own = *args.run.target;
  const ClockBackForm& form = args.form;
  const bool split = form.kind == ClockBackForm::Kind::SPLIT;
  try {
    const double ra = args.livePosition.dso.raDeg;
    const double dec = args.livePosition.dso.decDeg;
    const double pa = args.livePosition.rotationAngleDeg;
    const std::string c = ids.next();
    std::vector<Value> items;
    if (args.orbitals) items.push_back(orbitalsSetTelescopeShiftRate(ids, c));
    items.push_back(centerAndRotate(ids, c, ra, dec, pa, args.orbitals != nullptr));
    items.push_back(startGuiding(ids, c));

    const bool dithering = runDithers(args.run.slots);
    if (!split) {
      const std::int64_t until =
          form.kind == ClockBackForm::Kind::UNTIL_END ? args.run.endEpochSec() : args.handoffEpochSec;
      items.push_back(innerContainer(ids, args, c, args.run, dithering, until));
    } else {
      const std::int64_t change = form.change.changeEpochSec;
      if (const std::optional<LockRun> before = partOf(args.run, form.before)) {
        items.push_back(innerContainer(ids, args, c, *before, dithering, change - CLOCK_STEP_SEC));
      }
      if (form.steps) append(items, stepsAcross(ids, c, change, CLOCK_STEP_SEC, n.zone));
      if (const std::optional<LockRun> after = partOf(args.run, form.after)) {
        // The cut may fall inside a slot of frames: its frames after the cut are counted
        // ahead by a cycle's phase at the slot's start.
        const ScheduleSlot& cut = form.after.front();
        const bool inside = !form.before.empty() && form.before.back().isImaging() && cut.isImaging() &&
                            form.before.back().block == cut.block &&
                            form.before.back().endEpochSec() == cut.startEpochSec;
        items.push_back(innerContainer(ids, args, c, *after, dithering, form.afterUntilEpochSec,
                                       inside ? cut.numSubframes : 0));
      }
    }

    // Cut at a change of the clocks, the container holds no Time condition: one at the
    // run's end would be met on the clock's first pass, and its parts end it.
    std::vector<Value> conditionList;
    if (!split) conditionList.push_back(loopUntilTime(ids, c, args.run.endEpochSec(), n.zone, args.datedGuard));
    conditionList.push_back(altitudeCondition(ids, c, ra, dec, guardFloorDeg(n.session)));
    conditionList.push_back(loopCondition(ids, c, 1));
    Value conditions = conditionsCollection(ids, std::move(conditionList));
    Value itemCollection = itemsCollection(ids, std::move(items));
    ExtraKeys extra = args.extra;
    if (form.losesFrames()) {
      // For the run's diagnostics (repeatedHourNote), which read the file.
      extra.emplace_back(CLOCK_BACK_FRAMES_KEY,
                         Value::object({json::Member("Planned", Value::integer(form.plannedFrames)),
                                        json::Member("Taken", Value::integer(form.framesTaken))}));
    }
    if (!args.orbitals) {
      return deepSkyObjectContainer(ids, {.selfId = c,
                                          .targetName = own.displayName,
                                          .raDeg = ra,
                                          .decDeg = dec,
                                          .positionAngleDeg = pa,
                                          .conditions = std::move(conditions),
                                          .items = std::move(itemCollection),
                                          .parentId = args.parentId,
                                          .extra = extra,
                                          .targetId = own.targetId});
    }
    std::vector<Value> triggers;
    triggers.push_back(orbitalsSetTelescopeShiftRateTrigger(ids, c));
    return orbitalObjectContainer(ids, {.selfId = c,
                                        .targetName = own.displayName,
                                        .objectType = args.orbitals->objectType,
                                        .orbitalsName = args.orbitals->orbitalsName,
                                        .offset = args.orbitalsOffset,
                                        .raDeg = ra,
                                        .decDeg = dec,
                                        .positionAngleDeg = pa,
                                        .conditions = std::move(conditions),
                                        .items = std::move(itemCollection),
                                        .triggers = std::move(triggers),
                                        .parentId = args.parentId,
                                        .extra = extra,
                                        .targetId = own.targetId});
  } catch (const NonFiniteValue& e) {
    if (e.target()) throw;
    throw NonFiniteValue(e.key(), e.value(), own.displayName);
  }
}

}  // namespace

// ---- Assembly -------------------------------------------------------------------------

namespace {

std::optional<ReadoutModeEmitter> freshEmitter(const Night& n) {
  return n.readoutModesInUse ? std::optional<ReadoutModeEmitter>(ReadoutModeEmitter()) : std::nullopt;
}

// What the stock stand-in of one Orbitals run is built from.
struct StockFallbackArgs {
  const Night& night;
  const LockRun& run;
  const Target& target;
  std::int64_t until = 0;
  std::string parentId;
  const MovingRunPlan& stockPlan;
  const VisitExport* visit = nullptr;
  const ExtraKeys& visitProperties;
};

// The stock target containers, one per re-center chunk, that stand in for an Orbitals
// container when the plugin cannot run it: in its place in the root, behind its wait.
std::vector<Value> stockFallback(IdAllocator& ids, const StockFallbackArgs& args) {
  const Night& n = args.night;
  std::vector<Value> containers;
  const std::vector<LockRun> chunks = n.extras.recenterChunks(args.run);
  for (std::size_t k = 0; k < chunks.size(); ++k) {
    const LockRun& chunk = chunks[k];
    const std::optional<SkyPosition> at =
        n.extras.motionPositionAt(n.session, *args.run.target, chunkCenterEpochSec(chunk));
    const Target placed = at ? placedAt(args.target, *at) : args.target;
    const std::int64_t chunkUntil = k + 1 < chunks.size() ? handoffInto(chunks[k + 1]) : args.until;
    std::optional<ReadoutModeEmitter> emitter = freshEmitter(n);
    const ExtraKeys extra = concat(n.extras.movingContainerProperties(args.stockPlan, n.moving), args.visitProperties);
    containers.push_back(buildTargetContainer(ids, {.night = n,
                                                    .run = chunk,
                                                    .livePosition = placed,
                                                    .handoffEpochSec = chunkUntil,
                                                    .parentId = args.parentId,
                                                    .emitter = emitter ? &*emitter : nullptr,
                                                    .extra = extra,
                                                    .datedGuard = true,
                                                    .visit = args.visit,
                                                    .form = clockBackFormOf(chunk, chunkUntil, n.zone)}));
  }
  return containers;
}

// The night's runs with each stock moving run cut into its re-center chunks, each with
// the position of the night run it came from.
struct ExpandedRuns {
  std::vector<LockRun> runs;
  std::vector<std::size_t> origin;
};

ExpandedRuns expandedRuns(const NightExportRuns& nightRuns, const MovingRunPlans& movingPlans,
                          const NightExtras& extras) {
  ExpandedRuns out;
  out.runs.reserve(nightRuns.runs.size());
  out.origin.reserve(nightRuns.runs.size());
  for (std::size_t r = 0; r < nightRuns.runs.size(); ++r) {
    const LockRun& run = nightRuns.runs[r];
    const MovingRunPlan* plan = movingPlans.get(run.target.get());
    if (plan && plan->kind == MovingRunPlan::Kind::STOCK) {
      for (LockRun& chunk : extras.recenterChunks(run)) {
        out.runs.push_back(std::move(chunk));
        out.origin.push_back(r);
      }
    } else {
      out.runs.push_back(run);
      out.origin.push_back(r);
    }
  }
  return out;
}

// The night's transit windows that go out as transit containers.
std::vector<TransitWindow> exportedTransits(const Schedule& schedule, const ImagingSession& session,
                                            const TwilightRange& night, const std::optional<TransitExport>& transit,
                                            const std::vector<FilterDefinition>& filterDefinitions,
                                            const NightExtras& extras) {
  std::vector<TransitWindow> transits;
  if (!transit) return transits;
  for (TransitWindow& w : extras.transitWindows(schedule, session, night, transit, filterDefinitions)) {
    if (w.exported) transits.push_back(std::move(w));
  }
  return transits;
}

// A run keeps its own target when the caller's targets hold that very object; a
// run's target from elsewhere is found by display name, the later entry winning.
class RunTargets {
 public:
  // Warns once per display name that two of `currentTargets` share.
  explicit RunTargets(const std::vector<TargetRef>& currentTargets) {
    std::unordered_set<std::string> warnedNames;
    for (const TargetRef& t : currentTargets) {
      if (!t) continue;
      current_.insert(t.get());
      const auto [it, fresh] = byName_.try_emplace(t->displayName, t);
      if (fresh || it->second.get() == t.get()) continue;
      if (warnedNames.insert(t->displayName).second) {
        log::warn(LOGGER, "Two targets share the display name '" + t->displayName +
                               "'; each run keeps its own target's coordinates and rotation.");
      }
      it->second = t;
    }
  }

  const Target& targetFor(const TargetRef& own) const {
    if (current_.contains(own.get())) return *own;
    const auto it = byName_.find(own->displayName);
    return it != byName_.end() ? *it->second : *own;
  }

 private:
  std::unordered_set<const Target*> current_;
  std::unordered_map<std::string, TargetRef> byName_;
};

// Whether any exposure of the document states a readout mode the camera can set.
bool readoutModesInUse(const CameraControls& camera, const std::vector<LockRun>& runs,
                       const std::vector<TransitWindow>& transits) {
  if (!camera.hasReadoutMode) return false;
  bool inUse = false;
  for (const LockRun& run : runs) {
    for (const ScheduleSlot& s : run.slots) {
      if (s.isImaging() && s.block && s.block->filterPlan.readoutMode) inUse = true;
    }
  }
  for (const TransitWindow& w : transits) {
    if (w.readoutMode) inUse = true;
  }
  return inUse;
}

// One child of the root: a run, or a transit window.
struct Item {
  std::int64_t key;
  bool isTransit;
  std::size_t index;
};

// Runs by start and transits by window start; a run first on a tie.
std::vector<Item> itemOrder(const std::vector<LockRun>& runs, const std::vector<TransitWindow>& transits) {
  std::vector<Item> order;
  order.reserve(runs.size() + transits.size());
  for (std::size_t k = 0; k < runs.size(); ++k) order.push_back(Item{runs[k].startEpochSec(), false, k});
  if (!transits.empty()) {
    for (std::size_t k = 0; k < transits.size(); ++k) order.push_back(Item{transits[k].window.first, true, k});
    std::stable_sort(order.begin(), order.end(), [](const Item& a, const Item& b) { return a.key < b.key; });
  }
  return order;
}

std::vector<std::int64_t> startsOf(const std::vector<TwilightRange>& windows) {
  std::vector<std::int64_t> starts;
  starts.reserve(windows.size());
  for (const TwilightRange& w : windows) starts.push_back(w.first);
  return starts;
}

// Where run `k`'s container hands over: into the next run, else at the night's end (or
// the run's, when later); earlier at the next reserved wall and at its visit's end.
std::int64_t runUntil(const std::vector<LockRun>& runs, std::size_t k, const std::vector<std::int64_t>& wallStarts,
                      std::int64_t nightLast, const VisitExport* visit) {
  const LockRun& run = runs[k];
  const auto wall = std::lower_bound(wallStarts.begin(), wallStarts.end(), run.endEpochSec());
  const std::int64_t handoff = k + 1 < runs.size() ? handoffInto(runs[k + 1]) : std::max(nightLast, run.endEpochSec());
  std::int64_t until = handoff;
  if (wall != wallStarts.end()) until = std::min(until, *wall);
  if (visit) until = std::min(until, visit->window.last);
  return until;
}

// A run placed in the document: the target it shows, its moving plan and visit, if any,
// and where its container hands over.
struct PlacedRun {
  const LockRun& run;
  const Target& target;
  const MovingRunPlan* plan = nullptr;
  const VisitExport* visit = nullptr;
  std::int64_t until = 0;
  const ClockBackForm& form;
};

// The run's containers under the root: a deep-sky object container, with the moving keys
// and a dated guard for a stock moving run; for an Orbitals run, its container (its
// stock stand-in among the keys) and then the return to sidereal tracking.
std::vector<Value> runContainers(IdAllocator& ids, const Night& n, const PlacedRun& placedRun,
                                 ReadoutModeEmitter* e) {
  const LockRun& run = placedRun.run;
  const Target& target = placedRun.target;
  const MovingRunPlan* plan = placedRun.plan;
  const VisitExport* visit = placedRun.visit;
  const ImagingSession& session = n.session;
  const NightExtras& extras = n.extras;
  const std::string root = ROOT_ID;

  std::optional<SkyPosition> motionAt;
  if (plan) motionAt = extras.motionPositionAt(session, *run.target, chunkCenterEpochSec(run));
  const Target placed = plan && motionAt ? placedAt(target, *motionAt) : target;
  const ExtraKeys visitProperties = visitContainerProperties(visit);

  ExtraKeys extra =
      plan ? concat(extras.movingContainerProperties(*plan, n.moving), visitProperties) : visitProperties;
  const MovingRunPlan* orbitals = plan && plan->kind != MovingRunPlan::Kind::STOCK ? plan : nullptr;
  std::optional<OrbitalsOffset> offset;
  if (orbitals) {
    const MovingRunPlan stockPlan = MovingRunPlan::stock(plan->target, plan->rank);
    Value fallback = Value::array(stockFallback(ids, {.night = n,
                                                      .run = run,
                                                      .target = target,
                                                      .until = placedRun.until,
                                                      .parentId = root,
                                                      .stockPlan = stockPlan,
                                                      .visit = visit,
                                                      .visitProperties = visitProperties}));
    extra.emplace_back("VesperlineRecenterMinutes", Value::integer(session.recenterMinutes()));
    extra.emplace_back("VesperlineStockFallback", std::move(fallback));
    offset = extras.orbitalsOffsetAt(session, *run.target, chunkCenterEpochSec(run));
  }

  std::vector<Value> children;
  children.push_back(buildTargetContainer(ids, {.night = n,
                                                .run = run,
                                                .livePosition = placed,
                                                .handoffEpochSec = placedRun.until,
                                                .parentId = root,
                                                .emitter = e,
                                                .extra = extra,
                                                .orbitals = orbitals,
                                                .orbitalsOffset = offset,
                                                .datedGuard = plan && !orbitals,  // a stock moving run
                                                .visit = visit,
                                                .form = placedRun.form}));
  if (orbitals) children.push_back(setTrackingSidereal(ids, root));
  return children;
}

// The instant a container waits for, in the root just before it, when NINA would reach
// it early: the night's first container (NINA may be started at any time of that day after
// its sunrise) and
// one that starts after the end of the item before it wait for their start, the start of
// their run's first slot, the slew (not its first frame: the slew, centring and any
// autofocus then happen when the plan has them); a reserved visit's own run waits for the
// visit's reserved start too. In the root, not inside the container: NINA checks a
// container's conditions before its first item, and an older NINA ends the container of a
// target still rising under its altitude condition at once, so a wait inside would be
// reached too late.
std::optional<std::int64_t> waitBefore(const std::optional<std::int64_t>& busyUntil, std::int64_t start,
                                       bool laterChunk, const std::optional<std::int64_t>& visitStart) {
  std::optional<std::int64_t> wait;
  if (!laterChunk && (!busyUntil || start > *busyUntil)) wait = start;
  if (visitStart) wait = std::max(wait.value_or(*visitStart), *visitStart);
  return wait;
}

// One item of the root as NINA runs it: the wait before it, when NINA reaches the wait's
// items and then the item, the instant it goes on to the item (its wait's, else when it
// leaves the items before), a run's hand-over and its form across the clocks going back,
// and when NINA leaves the item.
struct RootStep {
  std::optional<std::int64_t> wait;
  NinaReach waitReach;
  NinaReach itemReach;
  std::int64_t goesOn = 0;
  std::int64_t until = 0;
  ClockBackForm form;
  std::int64_t leaves = 0;
};

// The night's values the document and the notes on its reserved windows are built from,
// worked out once.
struct NightLayout {
  TwilightRange night;
  std::vector<TwilightRange> walls;
  NightExportRuns nightRuns;
  MovingRunPlans movingPlans;
  ExpandedRuns expanded;
  std::vector<TransitWindow> transits;
  std::vector<Item> order;
  std::vector<RootStep> steps;
};

std::vector<RootStep> rootSteps(const NightLayout& l, const ImagingSession& session, const Zone& zone) {
  const std::vector<LockRun>& runs = l.expanded.runs;
  const std::vector<std::int64_t> wallStarts = startsOf(l.walls);
  // NINA is started after that morning's sunrise, before the first container.
  const std::int64_t rollover = ninaRolloverEpochSec(l.night.first, session.location());
  NinaReach reach{rollover, rollover};
  std::optional<std::int64_t> leftAt;  // when NINA leaves the items before, none before the first
  std::vector<RootStep> steps;
  steps.reserve(l.order.size());
  for (const Item& item : l.order) {
    RootStep step;
    if (item.isTransit) {
      const TransitWindow& window = l.transits[item.index];
      step.wait = waitBefore(leftAt, window.reservedStartEpochSec, false, std::nullopt);
      // Its exposures run until the window's end, unless the clocks going back end them.
      const std::int64_t frame = window.detail ? window.detail->loopExposureSeconds : 0;
      step.leaves = timeMetEarly(window.window.last, window.reservedStartEpochSec, frame, zone)
                        .value_or(window.window.last);
    } else {
      const std::size_t k = item.index;
      const LockRun& run = runs[k];
      const VisitExport* visit = l.nightRuns.visitOf(l.expanded.origin[k]);
      // A run's later chunks follow its first without a break of the run's own.
      const bool laterChunk = k > 0 && l.expanded.origin[k] == l.expanded.origin[k - 1];
      const std::optional<std::int64_t> visitStart =
          visit && visit->waitsForStart && run.startEpochSec() == visit->ownRunStartEpochSec
              ? std::optional<std::int64_t>(visit->reservedStartEpochSec)
              : std::nullopt;
      step.wait = waitBefore(leftAt, run.startEpochSec(), laterChunk, visitStart);
      step.until = runUntil(runs, k, wallStarts, l.night.last, visit);
      step.form = clockBackFormOf(run, step.until, zone);
      step.leaves = step.form.leavesEpochSec;
    }
    step.waitReach = reach;
    if (step.wait) {
      reach.earliestEpochSec = std::max(reach.earliestEpochSec, firstPassEpochSec(*step.wait, zone));
      reach.plannedEpochSec = std::max(reach.plannedEpochSec, *step.wait);
    }
    step.goesOn = reach.plannedEpochSec;
    step.itemReach = reach;
    leftAt = std::max(leftAt.value_or(step.leaves), step.leaves);
    reach.plannedEpochSec = *leftAt;
    steps.push_back(std::move(step));
  }
  return steps;
}

// The layout of the night, from its export runs (`nightRuns`, as extras.exportRuns gives
// them) when the caller has them already.
NightLayout nightLayout(const Schedule& schedule, const ImagingSession& session, const TwilightRange& night,
                        const std::optional<TransitExport>& transit,
                        const std::vector<FilterDefinition>& filterDefinitions, const MovingExport& moving,
                        const NightExtras& extras, std::optional<NightExportRuns> nightRuns = std::nullopt) {
  NightLayout l;
  l.night = night;
  l.walls = reservedWindows(schedule, night);
  l.nightRuns =
      nightRuns ? std::move(*nightRuns) : extras.exportRuns(schedule, session, night, moving, filterDefinitions);
  l.movingPlans = extras.movingRunPlans(l.nightRuns.runs, session, moving);
  l.expanded = expandedRuns(l.nightRuns, l.movingPlans, extras);
  l.transits = exportedTransits(schedule, session, night, transit, filterDefinitions, extras);
  l.order = itemOrder(l.expanded.runs, l.transits);
  l.steps = rootSteps(l, session, zoneId(session.location()));
  return l;
}

std::vector<TwilightRange> spansOf(const NightLayout& layout) {
  std::vector<TwilightRange> spans;
  spans.reserve(layout.steps.size());
  for (const RootStep& step : layout.steps) spans.push_back(TwilightRange{step.goesOn, step.leaves});
  return spans;
}

}  // namespace

std::optional<std::string> clockZoneNote(const Location& location) {
  if (location.timezoneId && Zone::of(*location.timezoneId)) return std::nullopt;
  const Zone zone = zoneId(location);
  // The offset of UTC itself is named "Z"; written out it reads as the offset it is.
  const std::string offset = zone.id() == "Z" ? "+00:00" : zone.id();
  return "The site has no usable timezoneId, so the plan's clock times (waits and time limits) use the fixed "
         "offset " +
         offset +
         " from its longitude, without daylight-saving time, which can differ from the site's clock by an hour or "
         "more. The VesperlineUntilUtc and VesperlineTimeUtc keys beside them hold the exact UTC instants; set "
         "location.timezoneId to fix the clock times.";
}

namespace {

// The plan's clock time of a wait or a Time condition: the instant its UTC key holds.
std::optional<std::int64_t> clockTimeOf(const Value& item) {
  const Value* utc = item.find(MOVING_CHUNK_UNTIL_UTC_KEY);
  if (!utc) utc = item.find(TIME_GATE_UTC_KEY);
  const std::optional<text::Instant> instant = utc && utc->isString() ? text::parseInstant(utc->text()) : std::nullopt;
  if (!instant || !item.find("Hours")) return std::nullopt;
  return instant->epochSecond;
}

std::string utcMinute(std::int64_t epochSec) { return ReservationWalls::hhmm(epochSec) + " UTC"; }

std::string textOf(const Value* v) { return v && v->isString() ? v->text() : std::string(); }

bool isSpan(const Value& item) { return item.isObject() && item.find("Time") && !item.find("Hours"); }

// The longest exposure a container holds, in seconds.
std::int64_t longestExposure(const Value& container) {
  std::int64_t longest = 0;
  for (const Value& item : collectionValues(container, "Items")) {
    if (!item.isObject()) continue;
    if (const Value* e = item.find("ExposureTime"); e && e->isNumber()) {
      longest = std::max(longest, static_cast<std::int64_t>(std::stod(e->text())));
    }
    if (item.find("Items")) longest = std::max(longest, longestExposure(item));
  }
  return longest;
}

// The file walked as NINA runs it, started in the afternoon: `at` is when NINA is at the
// item walked (at the latest the plan's instant), and each clock time is met where the
// clock first shows it from there on.
class RepeatedHourWalk {
 public:
  explicit RepeatedHourWalk(const Zone& zone) : zone_(zone) {}

  void root(const Value& sequence) {
    const std::vector<Value>& items = collectionValues(sequence, "Items");
    for (std::size_t i = 0; i < items.size(); ++i) {
      const Value& item = items[i];
      if (!item.isObject()) continue;
      if (item.find("Conditions")) {
        named_ = false;
        // A transit's exposures run back to back until its time, so the frame NINA refuses
        // before the change is known from the exposure's length; a run's frames are the
        // plan's, whose container refuses none but where it is cut (the key says it).
        transit_ = item.find("VesperlineReservationKind") != nullptr;
        container(item, textOf(item.find("Name")), {});
        continue;
      }
      const Value* next = nullptr;
      for (std::size_t j = i + 1; j < items.size() && !next; ++j) {
        if (items[j].isObject() && items[j].find("Conditions")) next = items[j].find("Name");
      }
      const std::string reached = textOf(next).empty() ? std::string("the next container") : textOf(next);
      if (const std::optional<std::int64_t> t = clockTimeOf(item)) {
        if (i > 0 && isSpan(items[i - 1]) && firstPassEpochSec(*t, zone_) < *t) {
          lines_.push_back("NINA started inside the repeated hour's second pass, before the wait for " + reached +
                           " at " + utcMinute(*t) + ", is held until that wait's first step comes round again");
        }
        wait(*t, "NINA reaches " + reached);
      } else if (isSpan(item)) {
        span(item);
      }
    }
  }

  const std::vector<std::string>& lines() const { return lines_; }

 private:
  void wait(std::int64_t t, const std::string& who) {
    const std::optional<std::int64_t> met = at_ ? timeMetEarly(t, *at_, 0, zone_) : std::optional(firstPassEpochSec(t, zone_));
    if (met && *met < t) {
      lines_.push_back(who + " at " + utcMinute(*met) + ", not " + utcMinute(t));
      at_ = std::max(at_.value_or(*met), *met);
    } else {
      at_ = std::max(at_.value_or(t), t);
    }
  }

  void span(const Value& item) {
    if (at_) *at_ += static_cast<std::int64_t>(std::stod(item.find("Time")->text()));
  }

  // Walks a container entered at `at_` under its ancestors' Time conditions `times`; `at_`
  // ends where NINA leaves it.
  void container(const Value& c, const std::string& rootName, std::vector<std::int64_t> times) {
    bool ownTime = false;
    for (const Value& condition : collectionValues(c, "Conditions")) {
      if (const std::optional<std::int64_t> t = clockTimeOf(condition)) {
        times.push_back(*t);
        ownTime = true;
      }
    }
    const Value* frames = c.find(CLOCK_BACK_FRAMES_KEY);
    if (frames && frames->find("Planned") && frames->find("Taken")) {
      lines_.push_back(rootName + " takes " + frames->find("Taken")->text() + " of its " +
                       frames->find("Planned")->text() + " frames, waiting out the change in two steps");
      named_ = true;
    }
    const std::optional<std::int64_t> entered = at_;
    for (const Value& item : collectionValues(c, "Items")) {
      if (!item.isObject()) continue;
      if (item.find("Items")) {
        container(item, rootName, times);
      } else if (const std::optional<std::int64_t> t = clockTimeOf(item)) {
        wait(*t, rootName + " waits");
      } else if (isSpan(item)) {
        span(item);
      }
    }
    if (!ownTime || times.empty()) return;
    // It takes its frames until the earliest of its times, or until NINA meets one early.
    const std::int64_t planned = *std::min_element(times.begin(), times.end());
    std::optional<std::int64_t> ends;
    for (const std::int64_t t : times) {
      // Entered before any clock time of the file, NINA may be in it from the afternoon on.
      const std::int64_t from = entered.value_or(t - text::SECONDS_PER_DAY);
      const std::optional<std::int64_t> met = timeMetEarly(t, from, transit_ ? longestExposure(c) : 0, zone_);
      if (met && (!ends || *met < *ends)) ends = met;
    }
    if (ends && *ends < planned) {
      if (!named_) lines_.push_back(rootName + " ends at " + utcMinute(*ends) + ", not " + utcMinute(planned));
      named_ = true;
      at_ = std::max(entered.value_or(*ends), *ends);
    } else {
      at_ = std::max(at_.value_or(planned), planned);
    }
  }

  const Zone& zone_;
  std::optional<std::int64_t> at_;  // none before the first clock time: NINA is started in the afternoon
  std::vector<std::string> lines_;
  bool named_ = false;    // the root container walked is named in a line
  bool transit_ = false;  // the root container walked is a transit's
};

}  // namespace

std::optional<std::string> repeatedHourNote(const json::Value& sequence, const Zone& zone) {
  RepeatedHourWalk walk(zone);
  walk.root(sequence);
  if (walk.lines().empty()) return std::nullopt;
  std::string line =
      "The clocks go back tonight: NINA reads the plan's clock times on the computer's clock, which shows the "
      "repeated hour twice, so ";
  for (std::size_t k = 0; k < walk.lines().size(); ++k) line += (k ? "; " : "") + walk.lines()[k];
  return line + ".";
}

json::Value buildNinaSequence(const Schedule& schedule, const ImagingSession& session, std::int32_t nightIndex,
                              const std::vector<TargetRef>& currentTargets,
                              const std::vector<FilterDefinition>& filterDefinitions,
                              const std::optional<TransitExport>& transit, const MovingExport& moving,
                              const CameraControls& camera, const NightExtras& extras) {
  const std::optional<TwilightRange> nightRange = nightAt(session, nightIndex);
  if (!nightRange) {
    throw std::out_of_range("night index " + std::to_string(nightIndex) + " selects no twilight range");
  }
  const TwilightRange night = *nightRange;
  const NightLayout layout = nightLayout(schedule, session, night, transit, filterDefinitions, moving, extras);
  const std::vector<LockRun>& runs = layout.expanded.runs;
  const std::vector<TransitWindow>& transits = layout.transits;
  const FilterSlots filterSlots = filterSlotsOf(filterDefinitions);
  const RunTargets targets(currentTargets);

  const Zone zone = zoneId(session.location());
  if (!runs.empty() || !transits.empty()) {
    if (const std::optional<std::string> note = clockZoneNote(session.location())) log::warn(LOGGER, *note);
  }

  const std::vector<Item>& order = layout.order;
  const std::int64_t sequenceEnd = runs.empty() ? night.last : std::max(night.last, runs.back().endEpochSec());

  const Night n{session, extras, moving, camera, filterSlots, zone, readoutModesInUse(camera, runs, transits)};
  IdAllocator ids;
  const std::string root = ROOT_ID;
  std::vector<Value> children;
  std::optional<ReadoutModeEmitter> lastEmitter;

  for (std::size_t o = 0; o < order.size(); ++o) {
    const Item& item = order[o];
    const RootStep& step = layout.steps[o];
    std::optional<ReadoutModeEmitter> emitter = freshEmitter(n);
    ReadoutModeEmitter* e = emitter ? &*emitter : nullptr;
    if (step.wait) append(children, waitUntil(ids, root, *step.wait, step.waitReach, zone));
    if (item.isTransit) {
      const bool last = o + 1 == order.size();
      children.push_back(extras.buildTransitContainer(ids, transits[item.index], session, root, zone, step.itemReach,
                                                      e,
                                                      last ? std::optional<std::int64_t>(sequenceEnd) : std::nullopt));
    } else {
      const std::size_t k = item.index;
      const LockRun& run = runs[k];
      append(children, runContainers(ids, n,
                                     PlacedRun{.run = run,
                                               .target = targets.targetFor(run.target),
                                               .plan = layout.movingPlans.get(run.target.get()),
                                               .visit = layout.nightRuns.visitOf(layout.expanded.origin[k]),
                                               .until = step.until,
                                               .form = step.form},
                                     e));
    }
    lastEmitter = std::move(emitter);
  }

  if (lastEmitter && lastEmitter->needsRestore()) {
    children.push_back(setReadoutMode(ids, root, READOUT_MODE_PROFILE_DEFAULT));
  }
  Value conditions = conditionsCollection(ids, {});
  Value items = itemsCollection(ids, std::move(children));
  return sequentialContainer(ids, root, std::string("TargetsForTonight"), std::move(conditions), std::move(items),
                             std::nullopt);
}

// ---- Notes on reserved windows ----------------------------------------------------------

std::vector<TwilightRange> containerSpans(const Schedule& schedule, const ImagingSession& session,
                                         std::int32_t nightIndex, const std::optional<TransitExport>& transit,
                                         const std::vector<FilterDefinition>& filterDefinitions,
                                         const MovingExport& moving, const NightExtras& extras) {
  const std::optional<TwilightRange> night = nightAt(session, nightIndex);
  if (!night) return {};
  return spansOf(nightLayout(schedule, session, *night, transit, filterDefinitions, moving, extras));
}

std::string notExportedTail(const std::vector<TwilightRange>& containers, const TwilightRange& window,
                            std::int64_t reservedStartEpochSec) {
  // The file holds nothing for the window: NINA waits in the root for the first container
  // after it, or the sequence has ended with the last one before it.
  const auto next = std::find_if(containers.begin(), containers.end(),
                                 [&](const TwilightRange& c) { return c.first >= window.last; });
  const bool open = window.first > reservedStartEpochSec;
  if (next != containers.end()) {
    return std::string("nothing of this plan runs in the window") + (open ? ", which is already open" : "") +
           ": NINA waits until " + ReservationWalls::hhmm(next->first) + " UTC for the next target";
  }
  if (open || containers.empty()) return open ? "nothing runs in the window, which is already open"
                                              : "nothing runs in the window";
  std::int64_t ends = containers.front().last;
  for (const TwilightRange& c : containers) ends = std::max(ends, c.last);
  return "the sequence ends at " + ReservationWalls::hhmm(ends) + " UTC";
}

std::vector<std::string> reservationExportNotes(const Schedule& schedule, const ImagingSession& session,
                                                std::int32_t nightIndex, const std::optional<TransitExport>& transit,
                                                const std::vector<FilterDefinition>& filterDefinitions,
                                                const MovingExport& moving, const NightExtras& extras) {
  const std::optional<TwilightRange> nightRange = nightAt(session, nightIndex);
  if (!nightRange) return {};
  const TwilightRange night = *nightRange;
  const std::vector<TransitWindow> transitWindows =
      extras.transitWindows(schedule, session, night, transit, filterDefinitions);
  const NightExportRuns nightRuns = extras.exportRuns(schedule, session, night, moving, filterDefinitions);
  // What the file runs around the windows it leaves out, worked out only for a night that has one.
  const bool leftOut =
      std::any_of(transitWindows.begin(), transitWindows.end(), [](const TransitWindow& w) { return !w.exported; }) ||
      std::any_of(nightRuns.visitWindows.begin(), nightRuns.visitWindows.end(),
                  [](const VisitWindow& v) { return !v.exported; });
  const std::optional<NightLayout> layout =
      leftOut ? std::optional(
                    nightLayout(schedule, session, night, transit, filterDefinitions, moving, extras, nightRuns))
              : std::nullopt;
  const std::vector<TwilightRange> containers = layout ? spansOf(*layout) : std::vector<TwilightRange>();
  std::vector<std::pair<std::int64_t, std::string>> notes;
  for (const TransitWindow& w : transitWindows) {
    if (w.exported) {
      notes.emplace_back(w.window.first, extras.exportedTransitNote(w));
    } else {
      notes.emplace_back(w.window.first, w.hostLabel + " reserved " + ReservationWalls::hhmm(w.reservedStartEpochSec) +
                                             "\u2013" + ReservationWalls::hhmm(w.window.last) +
                                             " UTC: not exported as a transit \u2014 " + w.reason + " \u2014 so " +
                                             notExportedTail(containers, w.window, w.reservedStartEpochSec));
    }
  }
  if (!nightRuns.visitWindows.empty()) {
    const MovingRunPlans plans =
        layout ? layout->movingPlans : extras.movingRunPlans(nightRuns.runs, session, moving);
    for (const VisitWindow& v : nightRuns.visitWindows) {
      notes.emplace_back(v.window.first, extras.visitExportNote(v, containers, session, plans));
    }
    std::stable_sort(notes.begin(), notes.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  }
  std::vector<std::string> out;
  out.reserve(notes.size());
  for (auto& [key, note] : notes) out.push_back(std::move(note));
  return out;
}

// ---- Plan file ------------------------------------------------------------------------------

std::string planFileText(const json::Value& document) { return json::writePretty(document); }

void writePlanFile(const std::filesystem::path& path, const json::Value& document) {
  files::replaceFile(path, planFileText(document));
}

}  // namespace vesperline::exporter
