#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/loader/CollectedFrames.h"
#include "app/pipeline/ProgressSnapshot.h"
#include "astronomy/TwilightRange.h"
#include "model/Filter.h"
#include "model/ImagingSession.h"

// The replan remainder: the session as it still is to be planned tonight, from the loaded
// session and the imaging plugin's progress snapshot. Targets are reduced by tonight's
// progress or left out when finished, the nights are cut at the current instant, the
// reservations that are over or given up are left out, and a reserved visit under way
// resumes at the cycle phase where NINA stopped. It only keeps, reduces or drops: it
// never adds a target, a filter, a night or a reservation, and never raises a demand.
//
// Operator lines go to the logger "Vesperline"; lines meant for the result file go to
// the diagnostics sink the caller hands in (the run diagnostics in a run).
namespace vesperline::pipeline {

using DiagnosticsSink = std::function<void(const std::string& line)>;

// The key under which target names meet (the loader keys targets and ledger rows by it).
using loader::normalizeTargetName;

// One progress entry from the rows of one normalised name (at least one, in file order).
// Throws std::invalid_argument("Failed requirement.") for none.
VesperlineTargetProgress combineProgressRows(const std::vector<VesperlineTargetProgress>& rows);

// CompletedCount / PlannedCount clamped to 0..1; none unless PlannedCount >= 1 and
// CompletedCount is present.
std::optional<double> completedFractionOf(const VesperlineTargetProgress& row);

// Status "FINISHED" exactly, or a completed fraction of at least 1.
bool isFullyImaged(const VesperlineTargetProgress& row);

// The plan reduced to `fraction` of its desired subframes (whole part of desired
// integration / exposure), rounded half up; none when fewer than one remains. A plan
// without a whole exposure (below 1 s) has no subframe count: it keeps its demand.
std::optional<FilterPlan> scaledBy(const FilterPlan& plan, double fraction);

// What stays of one target: itself (the same object), a copy with less demand, or none.
TargetRef scaledRemainder(const TargetRef& target, const std::optional<VesperlineTargetProgress>& progress,
                          bool snapshotHasProgress, bool nameIsReservationHost, bool subtractedFromLedger,
                          const DiagnosticsSink& diagnostics);

// The nights cut at now: ranges ending after now, in order of start, none starting before
// now; when none is left, the one range from max(first start, now) to the first end.
std::vector<TwilightRange> truncateNightsToNow(const std::vector<TwilightRange>& ranges, std::int64_t nowEpochSec);

// Filter name lower-cased (root locale) -> the registry's spelling; a later definition of
// the same lower-case name wins.
using FilterRegistry = std::map<std::string, std::string>;
FilterRegistry filterRegistryOf(const std::vector<FilterDefinition>& definitions);

// The remainder session: targets, twilight ranges and reservations replaced, every other
// field as it was.
ImagingSession buildRemainder(const ImagingSession& session, const VesperlineProgressSnapshot& snapshot,
                              std::int64_t nowEpochSec, const std::vector<FilterDefinition>& filterDefinitions,
                              const std::set<std::string>& tonightFromLedger, const DiagnosticsSink& diagnostics);

// A target left, or a reservation walls part of the first night.
bool hasWorkTonight(const ImagingSession& session);

// One unit of an exposure cycle as the snapshot's cycle rows give it.
struct RowUnit {
  std::string filter;  // the registry's spelling
  std::int32_t subSeconds = 0;
  std::int32_t gain = 0;
  std::int32_t offset = 0;
  std::optional<std::int32_t> readoutMode;  // none when absent or negative
  std::int32_t count = 0;                   // frames per pass of the cycle
  std::int32_t completed = 0;               // at least 0

  // The unit without its progress: two rows hold the same cycle when their keys agree.
  bool sameKey(const RowUnit& other) const;
  // "RowUnit(filter=Ha, subSeconds=300, ..., readoutMode=null, ...)".
  std::string text() const;
  friend bool operator==(const RowUnit&, const RowUnit&) = default;
};

// What the cycle rows of one reserved visit say.
struct CycleRead {
  struct Read {
    std::vector<RowUnit> units;
    std::int64_t phase = 0;
    friend bool operator==(const Read&, const Read&) = default;
  };
  struct Unreadable {
    std::string why;  // starts in lower case; placed inside a warning sentence
    friend bool operator==(const Unreadable&, const Unreadable&) = default;
  };
  std::variant<Read, Unreadable> value;
  friend bool operator==(const CycleRead&, const CycleRead&) = default;
};

// The six statuses NINA writes.
bool isNinaStatus(std::string_view status);

// Checks the rows (at least one, in file order) and reads the cycle and its phase; the
// first defect gives Unreadable with its text. Never fails.
CycleRead readCycleRows(const std::vector<VesperlineTargetProgress>& rows, const FilterRegistry& registry);

// The reservation, or a copy starting at the phase where NINA stopped when the snapshot
// shows the visit under way with the same cycle.
Reservation resumedVisit(const Reservation& reservation, const VesperlineProgressSnapshot& snapshot,
                         std::int64_t nowEpochSec, const FilterRegistry& registry);

// One note per reservation under way that the run keeps or drops, in order of start.
// `commandWord` is "plan" or "replan".
std::vector<std::string> reservationsUnderWayNotes(const ImagingSession& session, std::int64_t nowEpochSec,
                                                   std::string_view commandWord);

}  // namespace vesperline::pipeline
