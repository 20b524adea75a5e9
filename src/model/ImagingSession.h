#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "astronomy/Constants.h"
#include "model/FitnessWeights.h"
#include "model/ForecastSlot.h"
#include "model/Once.h"
#include "model/OptimizationCriteria.h"
#include "model/Reservation.h"
#include "model/Schedule.h"
#include "model/Site.h"
#include "model/Target.h"
#include "model/TargetPositions.h"
#include "model/TwilightRange.h"
#include "model/Weatherless.h"
#include "support/text/Iso8601.h"

namespace vesperline {

// The planning session: everything one planning run knows about the nights it plans.
// Immutable; every change is a copy, checked again, whose derived values are computed
// afresh. The derived values marked "once" are computed on first use, each under a lock
// of its own; nested computations take them in the order visit timelines, reservation
// walls, positions, imaging blocks. Call `prepare` before handing the session to worker
// threads to have every one of them built up front.
class ImagingSession {
 public:
  struct Fields {
    text::LocalDate nightDate;  // local date of the first planned night
    Location location;
    std::vector<TargetRef> targets;  // in the order the planners see them
    OptimizationCriteria criteria;
    std::vector<ForecastSlot> forecastSlots;
    std::vector<TwilightRange> twilightRanges;  // one dusk..dawn range per night
    std::vector<std::string> targetPriorityOrder;
    std::optional<DispatchScoringConfig> dispatchScoring;
    std::vector<MotionEntry> motions;         // strictly ascending target id
    std::vector<TargetWindow> windows;        // ascending target id, then start
    std::vector<Reservation> reservations;    // ascending target id, then start, then id
    std::optional<Weatherless> weatherless;   // planned without weather data
    std::optional<std::int32_t> movingRecenterMinutes;
    std::set<std::string> unavailableFilters;  // filters switched off for this session
  };

  // Throws std::invalid_argument when a list is out of order ("motions must be sorted by
  // targetId, one entry per target", "windows must be sorted by targetId, then start",
  // "reservations must be sorted by targetId, then start, then id", checked in that
  // order), when a target is missing, when the time bin would be shorter than one second,
  // or when the session holds a reservation of kind "visit" but no `visitLayout` to lay
  // its walls out. The layout is not one of the session's values: the builder of a
  // session (the session loader) hands it, and every copy keeps it.
  // A copy (or a moved session) starts with none of the derived values computed: each
  // `Once` begins afresh in every object.
  explicit ImagingSession(Fields fields, std::shared_ptr<const VisitLayout> visitLayout = nullptr);

  // A copy with changes: `change` edits a copy of the fields, and the result is checked.
  template <class Change>
  ImagingSession with(Change&& change) const {
    Fields f = fields_;
    change(f);
    return ImagingSession(std::move(f), visitLayout_);
  }

  const Fields& fields() const { return fields_; }
  const text::LocalDate& nightDate() const { return fields_.nightDate; }
  const Location& location() const { return fields_.location; }
  const std::vector<TargetRef>& targets() const { return fields_.targets; }
  const OptimizationCriteria& criteria() const { return fields_.criteria; }
  const std::vector<ForecastSlot>& forecastSlots() const { return fields_.forecastSlots; }
  const std::vector<TwilightRange>& twilightRanges() const { return fields_.twilightRanges; }
  const std::vector<std::string>& targetPriorityOrder() const { return fields_.targetPriorityOrder; }
  const std::optional<DispatchScoringConfig>& dispatchScoring() const { return fields_.dispatchScoring; }
  const std::vector<MotionEntry>& motions() const { return fields_.motions; }
  const std::vector<TargetWindow>& windows() const { return fields_.windows; }
  const std::vector<Reservation>& reservations() const { return fields_.reservations; }
  const std::optional<Weatherless>& weatherless() const { return fields_.weatherless; }
  const std::optional<std::int32_t>& movingRecenterMinutes() const { return fields_.movingRecenterMinutes; }
  const std::set<std::string>& unavailableFilters() const { return fields_.unavailableFilters; }
  // What lays out the walled visits; none for a session without a way to.
  const std::shared_ptr<const VisitLayout>& visitLayout() const { return visitLayout_; }

  // Once: one block per target and filter plan, in order, indexed from 0.
  const std::vector<BlockRef>& imagingBlocks() const;
  // Once: the per-bin positions of the targets.
  const TargetPositions& positions() const;
  // Once: the date windows of the targets.
  const TargetWindowGate& windowGate() const;
  // Once: the walls and verdicts of the reservations (`ReservationWalls::of`).
  const ReservationWalls& reservationWalls() const;
  // Once: the laid-out timeline of each walled visit, by reservation id, from the first
  // of its walls that yields one.
  const std::map<std::string, LockRun>& visitTimelines() const;
  // Builds every derived value now.
  void prepare() const;

  // The bin length in seconds: timeBinMinutes x 60, raised to the longest exposure.
  std::int64_t effectiveBinSec() const;
  // The first night, or 0..0 without nights.
  TwilightRange twilightRangeSec() const;
  // movingRecenterMinutes when at least 1, else 10.
  std::int32_t recenterMinutes() const;
  std::int64_t recenterIntervalSec() const { return static_cast<std::int64_t>(recenterMinutes()) * 60; }
  // The asked interval was below one minute, so the default is used.
  bool recenterRefused() const { return fields_.movingRecenterMinutes && *fields_.movingRecenterMinutes < 1; }

  // The filter in the imaging train after the wall: a visit's last imaging filter, a
  // transit's effective filter name.
  std::optional<std::string> filterAfterWall(const ReservationWall& wall) const;

  friend bool operator==(const ImagingSession& a, const ImagingSession& b);

 private:
  Fields fields_;
  std::shared_ptr<const VisitLayout> visitLayout_;
  Once<std::vector<BlockRef>> imagingBlocks_;
  Once<std::shared_ptr<const TargetPositions>> positions_;
  Once<std::shared_ptr<const TargetWindowGate>> windowGate_;
  Once<ReservationWalls> reservationWalls_;
  Once<std::map<std::string, LockRun>> visitTimelines_;
};

// The rig's optics and the field of view they give.
struct ImagingOptics {
  double focalLengthMm = 0.0;
  std::int32_t sensorWidthPx = 0;
  std::int32_t sensorHeightPx = 0;
  double pixelSizeUm = 0.0;
  double reducerFactor = 1.0;
  std::optional<double> apertureMm;

  // From configuration values: none when a focal length, sensor size, pixel size or a
  // given reducer is missing or not positive; reducer 1.0 when absent; an aperture only
  // when positive.
  static std::optional<ImagingOptics> createOrNull(std::optional<double> focalLengthMm,
                                                   std::optional<std::int32_t> sensorWidthPx,
                                                   std::optional<std::int32_t> sensorHeightPx,
                                                   std::optional<double> pixelSizeUm,
                                                   std::optional<double> reducerFactor,
                                                   std::optional<double> apertureMm);

  double effectiveFocalLengthMm() const { return focalLengthMm * reducerFactor; }
  double arcsecPerPixel() const { return pixelSizeUm / (focalLengthMm * reducerFactor) * ARCSEC_PER_RADIAN_PER_1000; }
  double fovWidthDeg() const { return sensorWidthPx * arcsecPerPixel() / ARCSEC_PER_DEG; }
  double fovHeightDeg() const { return sensorHeightPx * arcsecPerPixel() / ARCSEC_PER_DEG; }

  friend bool operator==(const ImagingOptics& a, const ImagingOptics& b);
};

}  // namespace vesperline

template <>
struct std::hash<vesperline::ImagingSession> {
  std::size_t operator()(const vesperline::ImagingSession& s) const noexcept;
};
