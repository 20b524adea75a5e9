#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/ExposureCycle.h"
#include "model/FilterPlan.h"
#include "model/Once.h"
#include "model/Target.h"
#include "model/TransitDarkSet.h"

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

  // All 29 fields (hosts by value, doubles bit for bit); the cache takes no part.
  friend bool operator==(const Reservation& a, const Reservation& b);
};

// One filter plan per unit of the cycle, in unit order: the unit's filter, sub length,
// gain, offset and readout mode, dither frequency from `ditherFrequencies` (1 where the
// list or its entry is missing), and no desired, planned or accepted frames.
std::vector<FilterPlan> visitPlansOf(const ExposureCycle& cycle,
                                     const std::optional<std::vector<std::optional<std::int32_t>>>& ditherFrequencies);

// The one order of reservation lists: target id, then start, then id (texts by UTF-16
// code units, a prefix first). Negative, zero or positive.
int compareReservations(const Reservation& a, const Reservation& b);

}  // namespace vesperline

template <>
struct std::hash<vesperline::Reservation> {
  std::size_t operator()(const vesperline::Reservation& r) const noexcept;
};
