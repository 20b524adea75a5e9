#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "model/ImagingSession.h"
#include "model/Schedule.h"

// Small hand-made targets, slots and sessions for the plan-file tests.
namespace vesperline::exporter::testing {

inline TargetRef target(const std::string& name, double raDeg, double decDeg, double rotationDeg = 0.0,
                        std::optional<std::string> targetId = std::nullopt) {
  Target t;
  t.dso = DeepSkyObject{.catalog = "USER", .name = name, .raDeg = raDeg, .decDeg = decDeg, .type = "G"};
  t.displayName = name;
  t.rotationAngleDeg = rotationDeg;
  t.targetId = std::move(targetId);
  return std::make_shared<const Target>(std::move(t));
}

// exposure seconds, gain 100, offset 10; dither every `dither` frames.
inline FilterPlan plan(const std::string& filter, std::int32_t exposureSeconds = 300, std::int32_t dither = 0,
                       std::optional<std::int32_t> readoutMode = std::nullopt) {
  return FilterPlan(FilterType(filter), 36000, exposureSeconds, 100, 10, dither, 120, 0, readoutMode);
}

inline BlockRef block(const TargetRef& t, const FilterPlan& p) { return std::make_shared<const ImagingBlock>(t, p, 0); }

inline ScheduleSlot imaging(const TargetRef& t, const BlockRef& b, std::int64_t start, std::int32_t frames) {
  return ScheduleSlot{.type = SlotType::IMAGING,
                      .target = t,
                      .block = b,
                      .startEpochSec = start,
                      .durationSeconds = frames * b->filterPlan.exposureSeconds,
                      .numSubframes = frames};
}

inline ScheduleSlot other(SlotType type, const TargetRef& t, std::int64_t start, std::int32_t seconds) {
  return ScheduleSlot{.type = type, .target = t, .startEpochSec = start, .durationSeconds = seconds};
}

// A session at 48.1 N 11.6 E (Europe/Berlin) with the given nights and targets.
inline ImagingSession session(std::vector<TargetRef> targets, std::vector<TwilightRange> nights,
                              std::optional<std::string> timezoneId = std::string("Europe/Berlin"),
                              std::optional<std::int32_t> recenterMinutes = std::nullopt) {
  ImagingSession::Fields f;
  f.nightDate = text::LocalDate{2025, 3, 1};
  f.location = Location{48.1, 11.6, 520.0, std::move(timezoneId)};
  f.targets = std::move(targets);
  f.criteria.minAltitudeDeg = 30.0;
  f.twilightRanges = std::move(nights);
  f.movingRecenterMinutes = recenterMinutes;
  return ImagingSession(std::move(f));
}

}  // namespace vesperline::exporter::testing
