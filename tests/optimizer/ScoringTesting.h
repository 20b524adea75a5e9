/*
 * Builds the inputs of scoring and solve tests from short specs with defaults. Targets come first
 * and go into a session, which lays out its nights and is immutable from then on, so reservations
 * must be added through the change callback. Slots are made from the finished session because they
 * take their target and exposure from its imaging blocks. Bins are built apart from the session,
 * so the caller has to keep their times and night indexes in line with it.
 */
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "model/ImagingSession.h"
#include "model/Reservation.h"
#include "optimizer/BinInfo.h"

// Small sessions, bins and schedules for the scoring and solve tests.
namespace vesperline::optimizer::fixture {

inline constexpr std::int64_t NIGHT0 = 1705341600;  // 2024-01-15T18:00:00Z

// The defaults ask for 3600 seconds in 300-second frames, which is 12 frames with none planned or
// accepted yet.
struct PlanSpec {
  std::string filter = "L";
  std::int32_t desiredSec = 3600;
  std::int32_t exposureSec = 300;
  std::int32_t planned = 0;
  std::int32_t accepted = 0;
};

// The name also becomes the target id, so targets in one session need distinct names if they are
// to be told apart by id.
inline TargetRef target(const std::string& name, double raDeg, double decDeg, std::vector<PlanSpec> plans,
                        std::int32_t minimumImagingTimeMinutes = 0, std::optional<std::string> mosaicId = std::nullopt) {
  std::vector<FilterPlan> filters;
  for (const PlanSpec& p : plans) {
    filters.emplace_back(FilterType(p.filter), p.desiredSec, p.exposureSec, 100, 10, 1, p.planned, p.accepted);
  }
  return std::make_shared<const Target>(Target{
      .dso = DeepSkyObject{.catalog = "NGC", .id = 1, .name = name, .raDeg = raDeg, .decDeg = decDeg, .type = "G"},
      .filters = std::move(filters),
      .displayName = name,
      .minimumImagingTimeMinutes = minimumImagingTimeMinutes,
      .mosaicId = std::move(mosaicId),
      .targetId = name});
}

// A session at latitude 50 N, longitude 0, with nights of `nightHours` from 18:00 UTC.
inline std::shared_ptr<const ImagingSession> session(std::vector<TargetRef> targets, int nights = 1,
                                                     double nightHours = 8.0,
                                                     std::function<void(ImagingSession::Fields&)> change = {}) {
  ImagingSession::Fields f;
  f.nightDate = text::LocalDate{2024, 1, 15};
  f.location = Location{50.0, 0.0, 0.0, std::nullopt};
  f.targets = std::move(targets);
  for (int n = 0; n < nights; ++n) {
    // Nights start exactly 86400 seconds apart. With the default 8 hours, night 1 runs from NIGHT0
    // + 86400 to NIGHT0 + 115200.
    const std::int64_t first = NIGHT0 + n * 86400;
    f.twilightRanges.push_back(TwilightRange{first, first + static_cast<std::int64_t>(nightHours * 3600)});
  }
  // Runs after the defaults are filled in, so it can override any of them, and before
  // construction, so the session's own checks see the changes. An empty function is skipped.
  if (change) change(f);
  return std::make_shared<const ImagingSession>(std::move(f));
}

// Adds a transit reservation of `host` over [start, end) to the fields; the session's
// own checks decide whether it is walled (see walled).
inline void reserve(ImagingSession::Fields& f, const TargetRef& host, std::int64_t start, std::int64_t end) {
  Reservation r;
  // The id comes from the start time alone, so two reservations with the same start get the same
  // id.
  r.id = "r" + std::to_string(start);
  r.kind = "transit";
  r.targetId = host->targetId.value_or("host");
  r.host = host;
  r.startEpochSec = start;
  r.endEpochSec = end;
  f.reservations.push_back(std::move(r));
  // Sorting after each insertion keeps the list in compareReservations order whatever the order of
  // calls; ties stay in the order they were added.
  std::stable_sort(f.reservations.begin(), f.reservations.end(),
                   [](const Reservation& a, const Reservation& b) { return compareReservations(a, b) < 0; });
}

// Whether the session walls exactly [start, end).
inline bool walled(const ImagingSession& s, std::int64_t start, std::int64_t end) {
  const auto& walls = s.reservationWalls().walls;
  // Both ends must match. A wall that covers the range but starts earlier or ends later does not
  // count.
  return std::any_of(walls.begin(), walls.end(),
                     [&](const ReservationWall& w) { return w.startEpochSec == start && w.endEpochSec == end; });
}

// By default a bin is dark, has the moon below the horizon, carries no forecasts and has no valid
// block, so a test must list the blocks it wants imaged.
struct BinSpec {
  std::int64_t epochSec = NIGHT0;
  std::int32_t nightIdx = 0;
  std::vector<std::int32_t> validBlocks;
  std::optional<std::int32_t> seeing;
  std::optional<std::int32_t> transparency;
  bool dark = true;
  double moonAltDeg = -10.0;
  double moonIllumination = 0.0;
};

inline BinList bins(const std::vector<BinSpec>& specs) {
  std::vector<BinInfo> out;
  for (const BinSpec& s : specs) {
    BinInfo b;
    b.epochSec = s.epochSec;
    b.nightIdx = s.nightIdx;
    b.validBlocks = BlockSet(s.validBlocks);
    b.seeingForecast = s.seeing;
    b.transparencyForecast = s.transparency;
    b.isAstronomicallyDark = s.dark;
    b.moonAltDeg = s.moonAltDeg;
    b.moonIllumination = s.moonIllumination;
    out.push_back(std::move(b));
  }
  return makeBinList(std::move(out));
}

// `count` bins of `binSec` from `start`, every listed block valid in each.
inline BinList evenBins(std::int64_t start, int count, std::int64_t binSec, std::vector<std::int32_t> valid,
                        std::int32_t night = 0) {
  std::vector<BinSpec> specs;
  // A start of NIGHT0 with 3 bins of 300 seconds gives NIGHT0, NIGHT0 + 300 and NIGHT0 + 600. A
  // count of 0 gives an empty list.
  for (int i = 0; i < count; ++i) specs.push_back(BinSpec{.epochSec = start + i * binSec, .nightIdx = night, .validBlocks = valid});
  return bins(specs);
}

// An IMAGING slot of a session block.
inline ScheduleSlot imaging(const ImagingSession& s, std::int32_t block, std::int64_t start, std::int32_t frames,
                            double expected = -1.0, double airmass = 1.2) {
  // A block index outside the session throws here; a negative one becomes a huge unsigned value
  // and throws as well.
  const BlockRef& b = s.imagingBlocks().at(static_cast<std::size_t>(block));
  ScheduleSlot slot;
  slot.type = SlotType::IMAGING;
  slot.target = b->target;
  slot.block = b;
  slot.startEpochSec = start;
  // Pure exposure time with no overhead: 12 frames of 300 seconds last 3600 seconds.
  slot.durationSeconds = frames * b->filterPlan.exposureSeconds;
  slot.numSubframes = frames;
  // A negative value means "as many as were taken"; an explicit 0 is kept as 0.
  slot.expectedSubframes = expected < 0 ? frames : expected;
  slot.airmass = airmass;
  slot.moonAltDeg = -10.0;
  slot.moonIllumination = 0.0;
  return slot;
}

// Slots stay in the order given, with no sorting or overlap check.
inline Schedule schedule(std::vector<ScheduleSlot> slots) {
  Schedule s;
  s.slots = std::move(slots);
  return s;
}

}  // namespace vesperline::optimizer::fixture
