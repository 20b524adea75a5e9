#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "astronomy/AltAzCalculator.h"
#include "base/Fields.h"
#include "model/TwilightRange.h"
#include "model/ExposureCycle.h"
#include "model/FilterPlan.h"
#include "model/Once.h"
#include "model/Schedule.h"
#include "model/Target.h"
#include "model/TransitDarkSet.h"
#include "support/text/Iso8601.h"

namespace vesperline {

// The kinds of reservation this system plans; any other kind is kept on the record and
// reported by the checks.
namespace ReservationKinds {
inline constexpr std::string_view TRANSIT = "transit";
inline constexpr std::string_view VISIT = "visit";
// Exact match with one of the two.
inline bool isKnown(std::string_view kind) { return kind == TRANSIT || kind == VISIT; }
}  // namespace ReservationKinds

// One fixed window of a night kept for one host target: a predicted exoplanet transit,
// shot with its own camera settings, or a visit to a comet or asteroid, shot with its own
// interleaved exposure cycle. Immutable once shared: a change is a copy (`with`).
// Nothing is checked at construction; the checks of a session report bad windows and
// kinds.
struct Reservation {
  std::string id;        // as stored in the config
  std::string kind;      // "transit" or "visit"; any other text is kept as it is
  std::string targetId;  // the host's target id in the config
  TargetRef host;        // the host target; none when the loader has none for targetId
  std::int64_t startEpochSec = 0;
  std::int64_t endEpochSec = 0;
  std::optional<std::string> filterName;          // transits
  std::optional<std::int32_t> exposureSeconds;    // transits
  std::optional<std::string> planetName;
  std::optional<double> maxAirmass;               // highest airmass the host may reach in the window
  bool allowsMeridianFlip = false;                // the host may cross the meridian in the window
  std::optional<std::string> hostRefusal;         // why the loader refused the host
  std::optional<std::string> hostName;            // for messages when no host is attached
  std::optional<std::int32_t> defocusSteps;
  std::optional<std::string> defaultFilterName;   // the rig's default transit filter; transits only
  std::optional<std::int64_t> predictedIngressEpochSec;
  std::optional<std::int64_t> predictedEgressEpochSec;
  std::optional<std::int64_t> ephemerisUncertaintySec;  // never negative
  std::int64_t baselineSec = 1800;                // out-of-transit baseline on each side
  std::optional<TransitDarkSet> darkSet;
  std::optional<double> peakCeilingFraction;
  std::optional<std::string> exposureFinder;
  std::optional<std::int32_t> maxExposureSec;
  std::optional<std::int32_t> binning;
  std::optional<std::string> otherSite;           // the reason sentence when it belongs to another site
  bool hostDisabled = false;                      // the host target is switched off in the config
  std::optional<ExposureCycle> visitCycle;        // visits whose exposures could be read
  // Per unit of the visit cycle, the dither frequency the config states (may be absent);
  // absent when there is no cycle.
  std::optional<std::vector<std::optional<std::int32_t>>> visitDitherFrequencies;
  std::int32_t visitStartPhase = 0;               // cycle phase at which the visit starts

  // Derived, not a field: the cache behind `visitPlans`. Never set it; a copy starts
  // without it.
  Once<std::optional<std::vector<FilterPlan>>> visitPlansOnce;

  // A copy with `change` applied to it before anything is derived from it.
  template <class Change>
  Reservation with(Change&& change) const {
    Reservation copy = *this;
    change(copy);
    return copy;
  }

  // `visitPlansOf` the cycle and dither frequencies when there is a cycle, else none.
  // Computed on the first read, under the record's own lock; every read gives the same list.
  const std::optional<std::vector<FilterPlan>>& visitPlans() const;
  // The host's display name, else `hostName`, else "target " + targetId.
  std::string hostLabel() const;
  // `filterName`, else `defaultFilterName`, else nothing.
  std::optional<std::string> effectiveFilterName() const { return filterName ? filterName : defaultFilterName; }
  // Whether a replan starting at `now` keeps this reservation as under way: `now` strictly
  // inside the window, and a visit, or a transit whose predicted ingress is still ahead.
  bool keptUnderWayAt(std::int64_t now) const;

  // "Reservation(id=…, kind=…, …)": every field in declaration order as name=value,
  // absent values as null. Records without a text form of their own show briefly: the
  // host by its display name, the dark set and the cycle by their fields.
  std::string text() const;

  // The 29 fields in declaration order, once: equality and hash follow from them (hosts
  // by value, doubles bit for bit); the cache takes no part.
  auto fields() const {
    return std::tie(id, kind, targetId, host, startEpochSec, endEpochSec, filterName, exposureSeconds, planetName,
                    maxAirmass, allowsMeridianFlip, hostRefusal, hostName, defocusSteps, defaultFilterName,
                    predictedIngressEpochSec, predictedEgressEpochSec, ephemerisUncertaintySec, baselineSec, darkSet,
                    peakCeilingFraction, exposureFinder, maxExposureSec, binning, otherSite, hostDisabled, visitCycle,
                    visitDitherFrequencies, visitStartPhase);
  }
  friend bool operator==(const Reservation& a, const Reservation& b) { return sameFields(a.fields(), b.fields()); }
};

// One filter plan per unit of the cycle, in unit order: the unit's filter, sub length,
// gain, offset and readout mode, dither frequency from `ditherFrequencies` (1 where the
// list or its entry is missing), and no desired, planned or accepted frames.
std::vector<FilterPlan> visitPlansOf(const ExposureCycle& cycle,
                                     const std::optional<std::vector<std::optional<std::int32_t>>>& ditherFrequencies);

// The one order of reservation lists: target id, then start, then id (texts by UTF-16
// code units, a prefix first). Negative, zero or positive.
int compareReservations(const Reservation& a, const Reservation& b);

class ImagingSession;

// A failed reservation check: its verdict code ("outside-darkness") and reason text (a
// lower-case fragment without a final full stop).
struct ReservationProblem {
  std::string code;
  std::string reason;

  friend bool operator==(const ReservationProblem&, const ReservationProblem&) = default;
};

// The outcome of checking one reservation of a session.
struct ReservationVerdict {
  Reservation reservation;
  // Index of the night the reservation falls in (nights sorted by start); none when it
  // falls in none of them, and then no check ran.
  std::optional<std::int32_t> nightIndex;
  std::optional<std::string> problemId;  // the code of the first failing check
  std::optional<std::string> problem;    // its reason; present exactly with problemId

  bool inHorizon() const { return nightIndex.has_value(); }
  bool walled() const { return inHorizon() && !problem; }
  // None outside every night; else "reserved for <host> <window>" or "reservation
  // infeasible: <host> <window> — <reason>", the window being the reservation's own.
  std::optional<std::string> line() const;

  friend bool operator==(const ReservationVerdict&, const ReservationVerdict&) = default;
};

// The host at one instant of a window. The reason text is built only when `problem` is
// read, so stepping through a window builds no text for passing instants.
struct WindowSample {
  double altitudeDeg = 0.0;
  std::optional<std::string_view> problemId;  // "below-altitude-floor", "above-max-airmass"
  std::function<std::string()> sentence;      // present exactly with problemId

  std::optional<ReservationProblem> problem() const {
    if (!problemId) return std::nullopt;
    return ReservationProblem{std::string(*problemId), sentence()};
  }
};

// One walled span of a night: a reservation that passed its checks.
struct ReservationWall {
  Reservation reservation;
  std::int32_t nightIndex = 0;        // position of its night among the nights sorted by start
  std::int64_t startEpochSec = 0;     // the wall start (a reservation under way is walled from the planned start)
  std::int64_t endEpochSec = 0;       // the reservation's own end
  std::int64_t nightStartEpochSec = 0;  // first second of the night's planned range; its bins' origin

  std::int64_t durationSec() const { return endEpochSec - startEpochSec; }
  // Seconds the half-open range [from, to) shares with the wall; a range that only
  // touches it shares none.
  std::int64_t overlapSec(std::int64_t fromEpochSec, std::int64_t toEpochSec) const {
    const std::int64_t lo = fromEpochSec > startEpochSec ? fromEpochSec : startEpochSec;
    const std::int64_t hi = toEpochSec < endEpochSec ? toEpochSec : endEpochSec;
    return hi > lo ? hi - lo : 0;
  }

  friend bool operator==(const ReservationWall&, const ReservationWall&) = default;
};

// The walls of one planning session with a verdict for every reservation. Built only by
// `of` (or the shared empty `NONE`); the session computes it once and every planner reads
// the same record. Walls are sorted by start, lie inside their night's planned range and
// never share a second.
class ReservationWalls {
 public:
  static constexpr std::int64_t SAMPLE_STEP_SEC = 60;
  static constexpr double DEFAULT_MAX_AIRMASS = 2.0;
  // The maximum that stands for no limit: no airmass exceeds 38.
  static constexpr double NO_AIRMASS_LIMIT = 100.0;
  static constexpr std::int64_t MERIDIAN_MARGIN_SEC = 900;
  static constexpr std::int64_t SIDEREAL_DAY_SEC = 86164;
  static constexpr double SIDEREAL_RATE_DEG_PER_SEC = SIDEREAL_DEG_PER_SEC;
  static constexpr std::int32_t MAX_DECIMALS = 6;
  static constexpr std::string_view HOST_DISABLED_SENTENCE = "its host target is disabled";

  // The shared record without verdicts or walls.
  static const ReservationWalls& NONE();

  // Checks every reservation of the session against its nights and the walls accepted
  // before it, in order of start (ties by id), and walls those that pass. A reservation
  // belongs to the night whose observing-night date is that of its window's midpoint.
  // Never fails for a bad reservation. Reads the session's fields and positions, never
  // its walls or visit timelines.
  static ReservationWalls of(const ImagingSession& session);

  // The first failing check of `r` in the night `range` (dated `nightDate`) given the
  // walls accepted so far, or none.
  static std::optional<ReservationProblem> problemWith(const Reservation& r, const TwilightRange& range,
                                                       const std::optional<text::LocalDate>& nightDate,
                                                       const ImagingSession& session,
                                                       const std::vector<ReservationWall>& earlier);
  // The checks of a visit: a moving host, readable exposures, filters not switched off.
  static std::optional<ReservationProblem> visitProblem(const Reservation& r, const Target& host,
                                                        const ImagingSession& session);
  // The host at an instant against the altitude floor and the maximum airmass (Kasten
  // and Young 1989 airmass, 38 at and below the horizon).
  static WindowSample sampleAt(const Target& host, std::int64_t epochSec, double maxAirmass,
                               const ImagingSession& session);
  // The host's upper meridian crossing within MERIDIAN_MARGIN_SEC of the window, from its
  // position at the window start; none when it does not cross there.
  static std::optional<std::int64_t> meridianCrossing(const Target& host, std::int64_t startEpochSec,
                                                      std::int64_t endEpochSec, const ImagingSession& session);

  // "HH:mm" of the instant in UTC.
  static std::string hhmm(std::int64_t epochSec);
  // "2026-03-14 21:05–23:40 UTC"; the end carries its date too when it falls on another
  // UTC day: "2026-03-14 23:30–2026-03-15 01:10 UTC".
  static std::string windowText(std::int64_t startEpochSec, std::int64_t endEpochSec);
  // Both numbers with the same decimals, from `minDecimals` up to MAX_DECIMALS, the
  // fewest at which they read differently.
  static std::pair<std::string, std::string> distinctPair(double a, double b, std::int32_t minDecimals);

  // One verdict per reservation, in the session's order.
  std::vector<ReservationVerdict> verdicts;
  // The walls, by start.
  std::vector<ReservationWall> walls;
  // The sum of the walls' durations.
  std::int64_t totalWalledSec = 0;

  bool isEmpty() const { return walls.empty(); }
  // The line of every verdict that has one, in verdict order.
  std::vector<std::string> lines() const;
  // Seconds of the half-open range that lie inside walls.
  std::int64_t overlapSec(std::int64_t fromEpochSec, std::int64_t toEpochSec) const;
  // The first wall (by start) that shares a second with the range, or none.
  const ReservationWall* wallOverlapping(std::int64_t fromEpochSec, std::int64_t toEpochSec) const;
  // "ReservationWalls(none)" or "ReservationWalls(walled=<walls>, verdicts=<verdicts>)".
  std::string text() const;

  friend bool operator==(const ReservationWalls&, const ReservationWalls&) = default;

 private:
  ReservationWalls(std::vector<ReservationVerdict> verdictList, std::vector<ReservationWall> wallList);

  // Where the wall of `r` begins: its own start, or the night's first second when it is
  // under way there and began inside the night's darkness.
  static std::int64_t wallStartFor(const Reservation& r, const TwilightRange& range,
                                   const std::optional<text::LocalDate>& nightDate, const ImagingSession& session);
  // Index of the first wall that ends after `fromEpochSec`.
  std::size_t firstEndingAfter(std::int64_t fromEpochSec) const;
};

// Lays the exposure cycle of a walled visit into the slots of a lock run. The planning
// layer provides it and hands it to the sessions it builds: a session that holds reserved
// visits cannot be planned without one.
class VisitLayout {
 public:
  virtual ~VisitLayout() = default;
  // The visit's run inside the wall, or none when not one exposure fits. May read the
  // session's fields and positions, never its visit timelines.
  virtual std::optional<LockRun> lay(const ReservationWall& wall, const ImagingSession& session) const = 0;
};

}  // namespace vesperline

template <>
struct std::hash<vesperline::Reservation> {
  std::size_t operator()(const vesperline::Reservation& r) const noexcept;
};
