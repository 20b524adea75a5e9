/*
 * Turns a loaded session and a progress snapshot into the session that is still to be planned.
 * buildRemainder drives the work: it merges progress rows by normalised name, passes each target
 * through scaledRemainder, cuts the nights at the current instant, and sends the surviving
 * reservations through resumedVisit. That step matches rows by reservation id, validates the cycle
 * they describe and sets a start phase only if it equals the reserved cycle. Where progress is
 * ambiguous or unreadable, the target or visit is kept as it was, with a warning in most such
 * cases. Inputs are not modified; a changed target or reservation is a copy.
 */
#include "app/pipeline/ReplanSession.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <memory>
#include <stdexcept>
#include <unordered_map>
#include <utility>

#include "app/loader/LoaderLog.h"
#include "model/Reservation.h"
#include "optimizer/WallsOnly.h"
#include "support/log/Log.h"
#include "support/text/NumberText.h"
#include "support/text/UnicodeCase.h"
#include "support/text/UnicodeText.h"

namespace vesperline::pipeline {

namespace {

constexpr const char* LOGGER = log::PROGRAM_LOGGER;
// Compared exactly, including case; "finished" would not count.
constexpr std::string_view FINISHED = "FINISHED";

std::string countText(const std::optional<std::int32_t>& n) { return n ? std::to_string(*n) : "null"; }

// Math.round on a non-negative value: halves go up.
std::int64_t roundHalfUp(double x) { return static_cast<std::int64_t>(std::floor(x + 0.5)); }

}  // namespace

// A single row passes through with all its fields. A merged row carries only name, counts and
// status: 10 of 10 FINISHED with 4 of 20 RUNNING gives 14 of 30 RUNNING. Frames, ids and cycle
// data stay empty because they belong to one container and have no meaning for the sum.
VesperlineTargetProgress combineProgressRows(const std::vector<VesperlineTargetProgress>& rows) {
  if (rows.empty()) throw std::invalid_argument("Failed requirement.");
  if (rows.size() == 1) return rows.front();
  VesperlineTargetProgress out;
  out.Name = rows.front().Name;
  // One row without usable counts leaves both totals empty. A partial sum would overstate or
  // understate progress, whereas empty counts make completedFractionOf return none, and the target
  // then keeps its demand unless its status says finished.
  const bool counted = std::all_of(rows.begin(), rows.end(), [](const VesperlineTargetProgress& r) {
    return r.PlannedCount && *r.PlannedCount >= 1 && r.CompletedCount;
  });
  if (counted) {
    std::int64_t planned = 0;
    std::int64_t completed = 0;
    for (const auto& r : rows) {
      planned += *r.PlannedCount;
      completed += *r.CompletedCount;
    }
    // Each count fits 32 bits; their sum may not: keep it at the top of the range.
    out.PlannedCount = static_cast<std::int32_t>(std::min<std::int64_t>(planned, INT32_MAX));
    // Unlike the planned counts, which are each at least 1 here, a completed count may be
    // negative, so this sum is bounded at both ends.
    out.CompletedCount = static_cast<std::int32_t>(std::clamp<std::int64_t>(completed, INT32_MIN, INT32_MAX));
  }
  // An absent status also differs from FINISHED. The merged row is therefore finished only when
  // each row is; otherwise it takes the status of the first row that is not, which may be no
  // status at all.
  const auto firstOther =
      std::find_if(rows.begin(), rows.end(), [](const VesperlineTargetProgress& r) { return r.Status != FINISHED; });
  if (firstOther == rows.end()) {
    out.Status = std::string(FINISHED);
  } else {
    out.Status = firstOther->Status;
  }
  return out;
}

std::optional<double> completedFractionOf(const VesperlineTargetProgress& row) {
  // The test for a planned count below 1 also keeps the division below from dividing by zero.
  if (!row.PlannedCount || *row.PlannedCount < 1 || !row.CompletedCount) return std::nullopt;
  const double f = static_cast<double>(*row.CompletedCount) / static_cast<double>(*row.PlannedCount);
  // NINA's count can exceed the plan: 12 of 10 gives 1.0, and -3 of 10 gives 0.0.
  return std::clamp(f, 0.0, 1.0);
}

bool isFullyImaged(const VesperlineTargetProgress& row) {
  // The status outranks the counts, so a FINISHED row showing 3 of 10 is still treated as fully
  // imaged.
  if (row.Status == FINISHED) return true;
  const std::optional<double> f = completedFractionOf(row);
  return f && *f >= 1.0;
}

// With 3600 s desired at 300 s there are 12 subframes; a fraction of 0.375 gives 4.5, rounded up
// to 5, so 1500 s remain. A fraction of 0.04 gives 0.48, which rounds to 0 and returns none.
std::optional<FilterPlan> scaledBy(const FilterPlan& plan, double fraction) {
  // A plan must hold whole exposures of at least a second to be counted in subframes;
  // one that does not keeps its demand rather than dividing by zero.
  if (plan.exposureSeconds < 1) return plan;
  // Integer division discards a partial subframe: 1000 s at 300 s counts as 3, so even a fraction
  // of 1 would return 900 s.
  const std::int32_t desired = plan.desiredIntegrationSeconds / plan.exposureSeconds;
  const std::int64_t n = roundHalfUp(fraction * static_cast<double>(desired));
  if (n < 1) return std::nullopt;
  // The subframe count is 64-bit, so the product is formed in 64 bits and limited before the
  // narrowing cast below.
  const std::int64_t seconds = std::min<std::int64_t>(n * plan.exposureSeconds, INT32_MAX);
  FilterPlan out = plan;  // keeps the values carried beside the constructor fields
  out.desiredIntegrationSeconds = static_cast<std::int32_t>(seconds);
  return out;
}

TargetRef scaledRemainder(const TargetRef& target, const std::optional<VesperlineTargetProgress>& progress,
                          bool snapshotHasProgress, bool nameIsReservationHost, bool subtractedFromLedger,
                          const DiagnosticsSink& diagnostics) {
  const std::string& name = target->displayName;
  // This test comes before the finished test on purpose. The row may describe the reservation's
  // container, and its FINISHED status would otherwise drop a target that has not been imaged.
  if (progress && nameIsReservationHost) {
    loader::loaderWarn("The progress entry named '" + name +
                       "' may be its transit container's (this NINA plugin does not mark them) — treating '" + name +
                       "' as not yet started tonight.");
    return target;
  }
  if (!progress) {
    // A snapshot without usable target rows says nothing about a particular target, so the warning
    // is kept for the case where others matched and this one may be misspelled or renamed.
    if (snapshotHasProgress) {
      loader::loaderWarn("No progress entry matched target '" + name + "' — treating it as not yet started tonight.");
    }
    return target;
  }
  const std::string completed = countText(progress->CompletedCount);
  const std::string planned = countText(progress->PlannedCount);
  // Tested before the ledger case, so a finished target leaves the plan even when its frames were
  // already subtracted. The null result tells buildRemainder to skip the target.
  if (isFullyImaged(*progress)) {
    diagnostics("'" + name + "': NINA's progress says it is finished tonight (" + completed + " of " + planned + ", " +
                progress->Status.value_or("null") + "), so the replan leaves it out.");
    return nullptr;
  }
  // An unknown fraction counts as zero progress, which returns the target object itself with its
  // full demand.
  const double f = completedFractionOf(*progress).value_or(0.0);
  if (f <= 0.0) return target;
  // Scaling here would count the same frames twice. If 4 of 10 subframes are done and the ledger
  // already left 6, scaling by 0.6 would give 3.6, rounded to 4, and two needed frames would be
  // lost.
  if (subtractedFromLedger) {
    log::info(LOGGER, "'" + name +
                          "': tonight's frames are already subtracted per filter from the collected-frames ledger, "
                          "so NINA's progress (" +
                          completed + " of " + planned + ") does not scale it again.");
    diagnostics("'" + name + "': NINA's progress (" + completed + " of " + planned +
                ") not applied — tonight's frames were already subtracted per filter from the ledger.");
    return target;
  }
  // Fractions of 0 and 1 have returned above, so r lies strictly between 0 and 1 and scaling
  // cannot raise a demand.
  const double r = 1.0 - f;
  std::vector<FilterPlan> kept;
  for (const FilterPlan& plan : target->filters) {
    if (std::optional<FilterPlan> scaled = scaledBy(plan, r)) kept.push_back(std::move(*scaled));
  }
  diagnostics("'" + name + "': scaled by NINA's progress (" + completed + " of " + planned +
              ", every filter alike) — tonight's frames were not subtracted per filter from the ledger.");
  // Small filters can all vanish while work remains: at 19 of 20 done, r is 0.05, and a filter
  // with 8 subframes gets 0.4, which rounds to 0. The target is dropped because a target with no
  // filters has nothing to plan.
  if (kept.empty()) {
    // The diagnostics line below says it for the result file.
    loader::loaderWarnOnStandardError("Target '" + name + "' has ~" + std::to_string(roundHalfUp(r * 100.0)) +
                                      "% remaining but every filter rounded down to 0 subframes — dropping it from "
                                      "the remainder plan even though it isn't actually complete.");
    diagnostics("'" + name +
                "': DROPPED from the replan — every filter rounded down to 0 subframes after NINA's progress scaled "
                "it, although it is not complete.");
    return nullptr;
  }
  // The target is shared and constant, so the reduced filter list goes into a new object and the
  // loaded session keeps its own demand.
  Target copy = *target;
  copy.filters = std::move(kept);
  return std::make_shared<const Target>(std::move(copy));
}

// With nights 100–200 and 300–400 and now at 350, the result is 350–400. At 500 both are over, and
// the result is the single range 500–200, whose start lies past its end. An empty input stays
// empty.
std::vector<TwilightRange> truncateNightsToNow(const std::vector<TwilightRange>& ranges, std::int64_t nowEpochSec) {
  if (ranges.empty()) return ranges;
  std::vector<TwilightRange> sorted = ranges;
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const TwilightRange& a, const TwilightRange& b) { return a.first < b.first; });
  std::vector<TwilightRange> out;
  for (const TwilightRange& r : sorted) {
    // A night that ends exactly now has no time left and is skipped too.
    if (r.last <= nowEpochSec) continue;
    out.push_back(r.first < nowEpochSec ? TwilightRange{nowEpochSec, r.last} : r);
  }
  if (!out.empty()) return out;
  // Every night is over: one night with no time left in it, rather than none.
  return {TwilightRange{std::max(sorted.front().first, nowEpochSec), sorted.front().last}};
}

FilterRegistry filterRegistryOf(const std::vector<FilterDefinition>& definitions) {
  FilterRegistry registry;
  // The key must be folded the same way as in unitsOf, which looks filters up by lower-cased name.
  for (const FilterDefinition& d : definitions) registry[text::toLowerCase(d.name)] = d.name;
  return registry;
}

ImagingSession buildRemainder(const ImagingSession& session, const VesperlineProgressSnapshot& snapshot,
                              std::int64_t nowEpochSec, const std::vector<FilterDefinition>& filterDefinitions,
                              const std::set<std::string>& tonightFromLedger, const DiagnosticsSink& diagnostics) {
  // 1. One progress entry per normalised name, in order of first appearance.
  std::vector<std::pair<std::string, std::vector<VesperlineTargetProgress>>> groups;
  // Holds positions in groups rather than pointers, because growing that vector moves its
  // elements.
  std::unordered_map<std::string, std::size_t> groupOf;
  for (const VesperlineTargetProgress& row : snapshot.Targets) {
    // The mere presence of an id excludes the row here, whatever its value. resumedVisit reads
    // such rows later, straight from the snapshot.
    if (row.ReservationId) continue;  // a reservation container's row is never a target's
    std::string key = normalizeTargetName(row.Name);
    auto [it, added] = groupOf.try_emplace(key, groups.size());
    if (added) groups.emplace_back(std::move(key), std::vector<VesperlineTargetProgress>{});
    groups[it->second].second.push_back(row);
  }
  std::unordered_map<std::string, VesperlineTargetProgress> progress;
  // Each group was created together with its first row, so combineProgressRows cannot throw for an
  // empty list here.
  for (const auto& [key, rows] : groups) progress.emplace(key, combineProgressRows(rows));

  // 2. Hosts whose container rows the plugin does not tell apart from target rows.
  std::set<std::string> hostNames;
  // When the plugin marks reservation rows, the id test above has already separated them, so no
  // host name is ambiguous and the set stays empty.
  if (!snapshot.MarksReservationRows) {
    for (const Reservation& r : session.reservations()) {
      if (ReservationKinds::isKnown(r.kind) && r.host) hostNames.insert(normalizeTargetName(r.host->displayName));
    }
  }

  // 3.
  const FilterRegistry registry = filterRegistryOf(filterDefinitions);

  // 4.
  std::vector<TargetRef> targets;
  for (const TargetRef& target : session.targets()) {
    const std::string key = normalizeTargetName(target->displayName);
    const auto found = progress.find(key);
    std::optional<VesperlineTargetProgress> entry;
    if (found != progress.end()) entry = found->second;
    // The third argument reflects usable target rows, not the raw snapshot: one that holds only
    // reservation rows counts as having no progress and raises no warning about missing entries.
    TargetRef kept = scaledRemainder(target, entry, !progress.empty(), hostNames.contains(key),
                                     tonightFromLedger.contains(key), diagnostics);
    if (kept) targets.push_back(std::move(kept));
  }

  // 5.
  std::vector<TwilightRange> nights = truncateNightsToNow(session.twilightRanges(), nowEpochSec);

  // 6. Not begun yet, or kept under way; a visit under way may resume where NINA stopped.
  std::vector<Reservation> reservations;
  for (const Reservation& r : session.reservations()) {
    // A reservation starting exactly now counts as not begun. One that has begun stays only if
    // keptUnderWayAt accepts it; otherwise its time returns to ordinary planning.
    if (nowEpochSec <= r.startEpochSec || r.keptUnderWayAt(nowEpochSec)) {
      reservations.push_back(resumedVisit(r, snapshot, nowEpochSec, registry));
    }
  }

  // The three lists are moved into the new session, so they must not be read after this call.
  return session.with([&](ImagingSession::Fields& f) {
    f.targets = std::move(targets);
    f.twilightRanges = std::move(nights);
    f.reservations = std::move(reservations);
  });
}

bool hasWorkTonight(const ImagingSession& session) {
  // Targets are not the only work: a session whose targets are all finished can still have a
  // reservation to carry out.
  if (!session.targets().empty()) return true;
  return optimizer::WallsOnly::hasWalls(session, 0);
}

bool RowUnit::sameKey(const RowUnit& o) const {
  // The completed count is left out because rows describing the same cycle can have progressed
  // differently.
  return filter == o.filter && subSeconds == o.subSeconds && gain == o.gain && offset == o.offset &&
         readoutMode == o.readoutMode && count == o.count;
}

std::string RowUnit::text() const {
  return "RowUnit(filter=" + filter + ", subSeconds=" + std::to_string(subSeconds) + ", gain=" + std::to_string(gain) +
         ", offset=" + std::to_string(offset) + ", readoutMode=" + countText(readoutMode) +
         ", count=" + std::to_string(count) + ", completed=" + std::to_string(completed) + ")";
}

bool isNinaStatus(std::string_view status) {
  static constexpr std::array<std::string_view, 6> statuses = {"CREATED", "RUNNING", "FINISHED",
                                                               "SKIPPED", "DISABLED", "FAILED"};
  return std::find(statuses.begin(), statuses.end(), status) != statuses.end();
}

namespace {

using Units = std::variant<std::vector<RowUnit>, CycleRead::Unreadable>;

// The units of one cycle row, or why they cannot be read.
Units unitsOf(const VesperlineTargetProgress& row, const FilterRegistry& registry) {
  using U = CycleRead::Unreadable;
  // The checks run in order and the first defect ends the read, so one bad unit rejects the whole
  // row. A partly read cycle could not be compared with the reserved one.
  if (!row.Status) return U{"a cycle row has no status"};
  if (!isNinaStatus(*row.Status)) return U{"a cycle row's status '" + *row.Status + "' is not NINA's"};
  if (!row.Frames || row.Frames->empty()) return U{"a cycle row carries no units"};
  std::vector<RowUnit> units;
  for (const VesperlineFrameRun& run : *row.Frames) {
    if (!run.Filter || text::isBlank(*run.Filter)) return U{"a cycle unit has no filter"};
    // Trimming and lower-casing let " ha " find "Ha"; from here on the unit carries the registry's
    // spelling, which makes the exact comparison in sameKey sound.
    const auto found = registry.find(text::toLowerCase(text::trimBlank(*run.Filter)));
    if (found == registry.end()) {
      return U{"a cycle unit's filter '" + *run.Filter + "' is not in this config's filter registry"};
    }
    const std::string& f = found->second;
    // Checked before any cast: finite, whole and within 1..2^31-1.
    const std::optional<double>& sub = run.ExposureSeconds;
    // The order matters: presence is tested before the value is read, and the range before the
    // cast below, since converting an out-of-range double to an integer is undefined. 300.0
    // passes; 300.5, 0.5 and NaN do not.
    if (!sub || !std::isfinite(*sub) || *sub < 1.0 || *sub != std::floor(*sub) || *sub > 2147483647.0) {
      return U{"a " + f + " cycle unit's sub length (" + (sub ? text::formatDouble(*sub) : std::string("null")) +
               " s) is not a whole number of seconds"};
    }
    if (!run.Gain) return U{"a " + f + " cycle unit has no gain"};
    if (!run.Offset) return U{"a " + f + " cycle unit has no offset"};
    if (!run.CountPerCycle || *run.CountPerCycle < 1) return U{"a " + f + " cycle unit has no count per cycle"};
    if (!run.Completed) return U{"a " + f + " cycle unit has no completed count"};
    RowUnit u;
    u.filter = f;
    u.subSeconds = static_cast<std::int32_t>(*sub);
    u.gain = *run.Gain;
    u.offset = *run.Offset;
    // A negative mode is stored as none, so a row writing -1 and a row omitting the key compare as
    // equal.
    if (run.ReadoutMode && *run.ReadoutMode >= 0) u.readoutMode = run.ReadoutMode;
    u.count = *run.CountPerCycle;
    // A negative count is raised to 0 instead of rejecting the row, since the count takes no part
    // in matching the cycle.
    u.completed = std::max(0, *run.Completed);
    units.push_back(std::move(u));
  }
  return units;
}

bool sameCycle(const std::vector<RowUnit>& a, const std::vector<RowUnit>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Units are compared by position, so the same units in another order form a different cycle,
    // in which a phase number would point at another frame.
    if (!a[i].sameKey(b[i])) return false;
  }
  return true;
}

const VesperlineTargetProgress& phaseRow(const std::vector<VesperlineTargetProgress>& rows) {
  // Picks the row whose next phase is most current: the first RUNNING one, else the last FINISHED,
  // else the first CREATED, else the last row. For FINISHED at phase 2, FINISHED at phase 5 and
  // CREATED at phase 0, it picks 5. The list must not be empty, because the final fallback takes
  // its last row.
  for (const auto& r : rows) {
    if (r.Status == "RUNNING") return r;
  }
  for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
    if (it->Status == FINISHED) return *it;
  }
  for (const auto& r : rows) {
    if (r.Status == "CREATED") return r;
  }
  return rows.back();
}

}  // namespace

CycleRead readCycleRows(const std::vector<VesperlineTargetProgress>& rows, const FilterRegistry& registry) {
  std::vector<RowUnit> reference;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    Units units = unitsOf(rows[i], registry);
    if (auto* why = std::get_if<CycleRead::Unreadable>(&units)) return CycleRead{std::move(*why)};
    auto& read = std::get<std::vector<RowUnit>>(units);
    if (i == 0) {
      // The first row's units become the reference that each later row must equal; their completed
      // counts are also the ones returned.
      reference = std::move(read);
    } else if (!sameCycle(read, reference)) {
      return CycleRead{CycleRead::Unreadable{"its cycle rows do not hold the same cycle"}};
    }
  }
  // Must come before phaseRow, which needs at least one row.
  if (rows.empty()) return CycleRead{CycleRead::Unreadable{"a cycle row carries no units"}};
  // Summed in 64 bits because each count alone may be as large as 32 bits allow.
  std::int64_t length = 0;
  for (const RowUnit& u : reference) length += u.count;
  const std::optional<std::int32_t>& next = phaseRow(rows).NextUnit;
  // Phases count frames from 0 across the whole pass. Units with counts 2, 1 and 3 make a length
  // of 6, so 0 to 5 are valid and 6 is refused, not wrapped to 0.
  if (!next || *next < 0 || *next >= length) {
    return CycleRead{CycleRead::Unreadable{"its cycle row's next phase (" + countText(next) +
                                           ") is not one of the cycle's " + std::to_string(length)}};
  }
  return CycleRead{CycleRead::Read{std::move(reference), *next}};
}

namespace {

// NINA holds the reservation's own cycle: unit by unit, filters equal ignoring case.
bool holdsCycle(const std::vector<RowUnit>& read, const ExposureCycle& cycle) {
  const std::vector<CycleUnit>& units = cycle.units();
  if (read.size() != units.size()) return false;
  for (std::size_t i = 0; i < read.size(); ++i) {
    const RowUnit& r = read[i];
    const CycleUnit& u = units[i];
    // Case is ignored because the row's filter has the registry's spelling, while the
    // reservation's own may differ in case. One differing setting is enough to refuse, as the
    // phase is meaningful only within the identical cycle.
    if (!text::equalsIgnoreCase(r.filter, u.filter().name()) || r.subSeconds != u.subSeconds() ||
        r.gain != u.gain() || r.offset != u.offset() || r.readoutMode != u.readoutMode() || r.count != u.count()) {
      return false;
    }
  }
  return true;
}

}  // namespace

Reservation resumedVisit(const Reservation& reservation, const VesperlineProgressSnapshot& snapshot,
                         std::int64_t nowEpochSec, const FilterRegistry& registry) {
  // These guards return without a warning because resuming does not apply: the reservation is not
  // a visit, the plugin does not mark visit rows, the visit is not kept under way, or it has no
  // cycle. Past them, a failure to resume is reported.
  if (reservation.kind != ReservationKinds::VISIT) return reservation;
  if (!snapshot.MarksVisitRows) return reservation;
  if (!reservation.keptUnderWayAt(nowEpochSec)) return reservation;
  if (!reservation.visitCycle) return reservation;
  std::vector<VesperlineTargetProgress> rows;
  for (const auto& row : snapshot.Targets) {
    // A row without an id never equals the reservation's id, so ordinary target rows are passed
    // over.
    if (row.ReservationId == reservation.id) rows.push_back(row);
  }
  if (rows.empty()) return reservation;

  const std::string who = "the visit reserved for " + reservation.hostLabel() + " (" +
                          ReservationWalls::hhmm(reservation.startEpochSec) + "–" +
                          ReservationWalls::hhmm(reservation.endEpochSec) + " UTC)";
  // An absent flag fails as false does, and a single such row makes the whole set unreadable.
  const bool allCycleRows =
      std::all_of(rows.begin(), rows.end(), [](const VesperlineTargetProgress& r) { return r.Cycle == true; });
  const CycleRead read =
      allCycleRows ? readCycleRows(rows, registry) : CycleRead{CycleRead::Unreadable{"its progress rows carry no cycle"}};
  // The visit itself is kept; only its resume point is lost, so the cycle begins again at its
  // first frame.
  if (const auto* unreadable = std::get_if<CycleRead::Unreadable>(&read.value)) {
    loader::loaderWarn(who + " is kept under way, but " + unreadable->why + ": it resumes at its cycle's first frame.");
    return reservation;
  }
  const auto& ok = std::get<CycleRead::Read>(read.value);
  // A readable cycle is not enough: if the reservation was changed after NINA loaded its sequence,
  // the phase would refer to frames of the older cycle.
  if (!holdsCycle(ok.units, *reservation.visitCycle)) {
    loader::loaderWarn(who + " is kept under way, but NINA holds another cycle for it: it resumes at its cycle's "
                       "first frame.");
    return reservation;
  }
  log::info(LOGGER, who + " is kept under way and resumes at phase " + std::to_string(ok.phase) +
                        " of its cycle, where NINA stopped.");
  // The phase is below the cycle's length, which fits 32 bits.
  return reservation.with([&](Reservation& r) { r.visitStartPhase = static_cast<std::int32_t>(ok.phase); });
}

// Expects the session as it was before buildRemainder removed reservations; given the remainder,
// the dropped ones would be missing and get no note.
std::vector<std::string> reservationsUnderWayNotes(const ImagingSession& session, std::int64_t nowEpochSec,
                                                   std::string_view commandWord) {
  const std::vector<ReservationWall>& walls = session.reservationWalls().walls;
  std::vector<const Reservation*> underWay;
  for (const Reservation& r : session.reservations()) {
    // Both limits are exclusive. A reservation that starts exactly now has not begun, in agreement
    // with buildRemainder, and one that ends exactly now is over.
    if (!(r.startEpochSec < nowEpochSec && nowEpochSec < r.endEpochSec)) continue;
    if (!ReservationKinds::isKnown(r.kind) || !r.host || r.hostDisabled) continue;
    // A visit is noted only if it has a wall in the session, since the note promises that the rest
    // of it is kept.
    if (r.kind == ReservationKinds::VISIT) {
      const bool walled = std::any_of(walls.begin(), walls.end(),
                                      [&](const ReservationWall& w) { return w.reservation.id == r.id; });
      if (!walled) continue;
    }
    underWay.push_back(&r);
  }
  // Reservations with the same start keep the session's order, so the notes come out the same on
  // each run.
  std::stable_sort(underWay.begin(), underWay.end(),
                   [](const Reservation* a, const Reservation* b) { return a->startEpochSec < b->startEpochSec; });
  const std::string word(commandWord);
  const std::string now = ReservationWalls::hhmm(nowEpochSec);
  std::vector<std::string> notes;
  for (const Reservation* r : underWay) {
    const std::string head = r->hostLabel() + " reserved " + ReservationWalls::windowText(r->startEpochSec, r->endEpochSec) +
                             " was under way at " + now + " UTC";
    const std::string end = ReservationWalls::hhmm(r->endEpochSec);
    // Visits are handled first because their note names the end of the window and needs no ingress
    // time.
    if (r->kind == ReservationKinds::VISIT) {
      notes.push_back(head + "; it is a reserved visit, so this " + word + " keeps the rest of it, to " + end + " UTC");
    } else if (r->keptUnderWayAt(nowEpochSec)) {
      // Reading the ingress time without a test relies on keptUnderWayAt being true, for a
      // reservation that is not a visit, only when that time is set.
      notes.push_back(head + "; ingress at " + ReservationWalls::hhmm(*r->predictedIngressEpochSec) +
                      " UTC is still ahead, so this " + word + " keeps it");
    } else {
      // For a window 22:00–02:00 and now at 23:30, the note gives 23:30–02:00 as the time returned
      // to ordinary planning.
      notes.push_back(head + ", so this " + word + " dropped it — " + now + "–" + end +
                      " UTC is planned as ordinary time");
    }
  }
  return notes;
}

}  // namespace vesperline::pipeline
