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

// The line for the run's diagnostics on a night whose clocks go back, naming each
// container whose end, or whose wait, falls in the second pass of the repeated hour: NINA
// reads the plan's clock times on the computer's clock and meets such a time on its first
// pass, an hour early. No item of NINA's names an instant of the second pass: a clock time
// is met on the first, and a span counts from when NINA starts it, which is not the
// plan's instant where the container before ran otherwise. None on any other night.
std::optional<std::string> repeatedHourNote(const json::Value& sequence, const Zone& zone);

// ---- Notes on reserved windows ----------------------------------------------------------

// One note per reserved transit or visit window of the night, by window start (transit
// notes first on a tie). Empty when `nightIndex` selects no night.
std::vector<std::string> reservationExportNotes(const Schedule& schedule, const ImagingSession& session,
                                                std::int32_t nightIndex, const std::optional<TransitExport>& transit,
                                                const std::vector<FilterDefinition>& filterDefinitions,
                                                const MovingExport& moving,
                                                const NightExtras& extras = NightExtras::plain());

// What happens in a reserved window that is not exported.
std::string notExportedTail(const Schedule& schedule, const TwilightRange& night, const TwilightRange& window,
                            std::int64_t reservedStartEpochSec);

// ---- Plan file ------------------------------------------------------------------------------

// The document as plan-file text: four-space indents, members in tree order, no line
// break after the last bracket.
std::string planFileText(const json::Value& document);

// Replaces the plan file atomically with the document's text (never written in place).
void writePlanFile(const std::filesystem::path& path, const json::Value& document);

}  // namespace vesperline::exporter
