#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "astronomy/NightCalculator.h"
#include "model/ImagingSession.h"
#include "model/Reservation.h"

// A real night for reservation tests: a site at 50 N on the Greenwich meridian (UTC as its
// zone), the night of 2024-01-15, whose astronomical darkness runs from 18:22:00 to
// 05:56:26 UTC, and circumpolar hosts at declination +75 (never below 35 degrees, so never
// below the default floor or above airmass 2).
namespace vesperline::testing::night {

inline const Location SITE{50.0, 0.0, 0.0, std::nullopt};
inline const text::LocalDate DATE{2024, 1, 15};

// 2024-01-15 hh:mm:ss UTC; hours from 24 on run into the next day.
inline std::int64_t at(int hour, int minute = 0, int second = 0) {
  return DATE.epochDay() * 86400 + hour * 3600 + minute * 60 + second;
}

inline TwilightRange darkness(TwilightType type = TwilightType::ASTRONOMICAL) {
  return NightCalculator::twilightRange(DATE, SITE, type);
}

// Right ascension 294.4 puts the host's upper culmination at about 12:00 UTC on this
// date, far from every night window; 84.9 puts it at about 22:00 UTC.
constexpr double NOON_RA = 294.4;
constexpr double TEN_PM_RA = 84.9;

inline TargetRef host(const std::string& name, const std::string& targetId, double raDeg = NOON_RA,
                      double decDeg = 75.0) {
  return std::make_shared<const Target>(Target{
      .dso = DeepSkyObject{.catalog = "USER", .name = name, .raDeg = raDeg, .decDeg = decDeg, .type = "*"},
      .displayName = name,
      .targetId = targetId});
}

inline Reservation reservation(const std::string& id, const std::string& kind, TargetRef host, std::int64_t start,
                               std::int64_t end) {
  Reservation r{.id = id, .kind = kind, .targetId = host ? *host->targetId : "", .host = host};
  r.startEpochSec = start;
  r.endEpochSec = end;
  return r;
}

// The session of the night with its darkness as the planned range.
inline ImagingSession::Fields fields() {
  ImagingSession::Fields f;
  f.nightDate = DATE;
  f.location = SITE;
  f.twilightRanges = {darkness()};
  return f;
}

// A track standing still at one position, for visit hosts.
class StillMotion final : public MotionModel {
 public:
  explicit StillMotion(SkyPosition at) : at_(at) {}
  SkyPosition positionAt(std::int64_t) const override { return at_; }
  const OrbitalTrack& orbit() const override { throw std::logic_error("a test track has no orbit"); }
  bool equals(const MotionModel& other) const override { return &other == this; }
  std::size_t hash() const override { return 11; }

 private:
  SkyPosition at_;
};

inline MotionEntry still(const TargetRef& host) {
  return MotionEntry{*host->targetId,
                     std::make_shared<const StillMotion>(SkyPosition{host->dso.raDeg, host->dso.decDeg})};
}

}  // namespace vesperline::testing::night

namespace vesperline::testing::night {

// A layout that never fits a frame, for sessions whose visits are only checked.
class NoFrames final : public VisitLayout {
 public:
  std::optional<LockRun> lay(const ReservationWall&, const ImagingSession&) const override { return std::nullopt; }
};

inline ExposureCycle cycleOf(std::vector<std::pair<std::string, int>> filtersAndCounts, int subSeconds = 60) {
  std::vector<CycleUnit> units;
  for (const auto& [filter, count] : filtersAndCounts) {
    units.emplace_back(FilterType(filter), subSeconds, 100, 10, std::nullopt, count);
  }
  return ExposureCycle(std::move(units));
}

}  // namespace vesperline::testing::night
