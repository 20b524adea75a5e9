#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "export/CycleExport.h"
#include "export/NinaSequenceModel.h"
#include "export/TransitExport.h"
#include "model/CameraControls.h"
#include "model/ImagingSession.h"
#include "model/Schedule.h"
#include "model/TwilightRange.h"
#include "support/json/Json.h"

// One night of a solved schedule as the NINA document of the plan file: the root
// container "TargetsForTonight" with one target container per lock run, the filter
// segments inside them, and the notes on the night's reserved windows.
namespace vesperline::exporter {

// ---- Lock runs and reserved windows -------------------------------------------------

// The reserved windows starting inside `night` (both ends included), sorted by start.
// A SLEW onto the same target object that ends exactly where a RESERVED slot begins is
// part of its window.
std::vector<TwilightRange> reservedWindows(const Schedule& schedule, const TwilightRange& night);

// The night's lock runs in time order, built from the slots that belong in a run and
// start inside the night, with free re-locks merged.
std::vector<LockRun> nightLockRuns(const Schedule& schedule, const TwilightRange& night);

// Joins each run that opens with a zero-length SLEW onto the same target object to the
// run before it, unless a reserved window starts in the gap between them.
std::vector<LockRun> mergeFreeRelocks(std::vector<LockRun> runs, const std::vector<TwilightRange>& windows);

// ---- Filter segments ------------------------------------------------------------------

// `count` frames through `filterPlan`, back to back.
struct Segment {
  FilterPlan filterPlan;
  std::int32_t count = 0;
  friend bool operator==(const Segment&, const Segment&) = default;
};
// A dither belongs here.
struct DitherMarker {
  friend bool operator==(const DitherMarker&, const DitherMarker&) = default;
};
using NightItem = std::variant<Segment, DitherMarker>;

// Cuts a run's time-ordered slots into segments of equal plans, ended by each dither, meridian
// flip, slew or re-center that falls between frames; a dither marker stands at each
// DITHER slot (only when some plan of the run dithers; never two markers in a row).
std::vector<NightItem> partitionIntoSegments(const std::vector<ScheduleSlot>& targetSlots);

// A readout-mode change when needed, then a filter switch and an exposure; looped in a
// "<n>x<sub>s" container when the segment holds two frames or more. Throws ExportError
// for a filter missing from the registry.
std::vector<json::Value> buildSegmentItems(IdAllocator& ids, const std::string& parentId, const Segment& segment,
                                           const FilterSlots& filterSlots, const CameraControls& camera,
                                           ReadoutModeEmitter* emitter);

// One full pass of the cycle, one frame per entry, then one dither when a plan dithers.
std::vector<json::Value> cycleBodyItems(IdAllocator& ids, const std::string& parentId, const CycleBody& body,
                                        const FilterSlots& filterSlots, const CameraControls& camera,
                                        ReadoutModeEmitter* emitter);

// ---- Target container -----------------------------------------------------------------

// How far under the plan's floor the altitude conditions stand. NINA's condition takes the
// coordinates' apparent place of the moment (precession, nutation, aberration, no
// refraction) and rounds its altitude to 0.01 degree; the plan takes the coordinates as
// given. Until 2051 the two altitudes differ by at most the shift between the two places,
// 0.725 degree (ApparentPlace::MAX_SHIFT_DEG_UNTIL_2051), plus 0.005 of the rounding, 0.005
// of the equation of the equinoxes (were NINA to take mean sidereal time) and 0.004 of
// UT1 - UTC: 0.739. So a frame the plan books at or above its floor never stands under
// the condition by NINA's reckoning, and NINA's watchdog cuts none.
inline constexpr double NINA_ALTITUDE_MARGIN_DEG = 0.75;

// The altitude every exported container guards: the lowest point of a usable horizon
// profile, else the criteria's minimum altitude; NINA_ALTITUDE_MARGIN_DEG under it.
double guardFloorDeg(const ImagingSession& session);

// ---- Assembly -------------------------------------------------------------------------

// The document of night `nightIndex` (position among the twilight ranges sorted by
// start; std::out_of_range when there is none). Each run keeps its own target when that
// target is among `currentTargets`; a run's target from outside them is looked up by
// display name (the later entry wins). Throws ExportError for a plan that cannot be
// written (a filter missing from the registry, a non-finite coordinate).
json::Value buildNinaSequence(const Schedule& schedule, const ImagingSession& session, std::int32_t nightIndex,
                              const std::vector<TargetRef>& currentTargets,
                              const std::vector<FilterDefinition>& filterDefinitions,
                              const std::optional<TransitExport>& transit, const MovingExport& moving,
                              const CameraControls& camera, const NightExtras& extras = NightExtras::plain());

// The note for a site whose zone is the longitude's fixed offset (no usable
// `timezoneId`): the plan's local clock fields then ignore daylight-saving time, while
// the UTC keys beside them stay exact. None for a site with a zone of its own.
std::optional<std::string> clockZoneNote(const Location& location);

// The line for the run's diagnostics on a night whose clocks go back, from the file as
// NINA runs it started in the afternoon: NINA reads the plan's clock times on the
// computer's clock, which shows the repeated hour twice. It names each run whose container
// waits out the change in steps and loses frames (how many it takes, of how many: the key
// CLOCK_BACK_FRAMES_KEY says), each container that still ends early (a clock time met on the
// first pass, or a frame refused before the change), each wait that still ends early, and
// each wait in steps for an instant of the second pass, which holds NINA started inside that
// pass, before it, until the wait's first step comes round again. None when there is
// nothing to say, so on every night whose clocks do not go back.
std::optional<std::string> repeatedHourNote(const json::Value& sequence, const Zone& zone);

// The key of a target container cut at the change of the clocks that loses frames: an
// object of its "Planned" frames and of those NINA takes ("Taken").
inline constexpr const char* CLOCK_BACK_FRAMES_KEY = "VesperlineClockBackFrames";

// ---- Notes on reserved windows ----------------------------------------------------------

// One note per reserved transit or visit window of the night, by window start (transit
// notes first on a tie). Empty when `nightIndex` selects no night.
std::vector<std::string> reservationExportNotes(const Schedule& schedule, const ImagingSession& session,
                                                std::int32_t nightIndex, const std::optional<TransitExport>& transit,
                                                const std::vector<FilterDefinition>& filterDefinitions,
                                                const MovingExport& moving,
                                                const NightExtras& extras = NightExtras::plain());

// The root's containers of the night's plan file as NINA runs it, in file order: each from
// the instant NINA goes on to it (the wait before it, else when it leaves the one before) to
// when it leaves it. Empty when `nightIndex` selects no night.
std::vector<TwilightRange> containerSpans(const Schedule& schedule, const ImagingSession& session,
                                         std::int32_t nightIndex, const std::optional<TransitExport>& transit,
                                         const std::vector<FilterDefinition>& filterDefinitions,
                                         const MovingExport& moving,
                                         const NightExtras& extras = NightExtras::plain());

// What the file does in a reserved window it does not run, from the night's `containers`:
// nothing of the plan runs there, and NINA waits in the root for the first container after
// it, or the sequence has ended with the last one before it.
std::string notExportedTail(const std::vector<TwilightRange>& containers, const TwilightRange& window,
                            std::int64_t reservedStartEpochSec);

// ---- Plan file ------------------------------------------------------------------------------

// The document as plan-file text: four-space indents, members in tree order, no line
// break after the last bracket.
std::string planFileText(const json::Value& document);

// Replaces the plan file atomically with the document's text (never written in place).
void writePlanFile(const std::filesystem::path& path, const json::Value& document);

}  // namespace vesperline::exporter
