/*
 * Builds the fixed night that front-end tests run on and whose printed text they compare
 * literally. Filter plans go into a target, targets into a session, and the slot builders read
 * targets and blocks back out of that session, so a schedule shares their pointers with the
 * session it was made from. A changed number here also changes the lines those tests expect.
 */
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "model/ImagingSession.h"
#include "model/Schedule.h"

// A small planned night built by hand: one target imaged through Ha and OIII for an hour
// each, and a schedule that fills 5400 of those 7200 desired seconds.
namespace vesperline::testing {

inline constexpr std::int64_t SLEW_START = 1784171400;  // 2026-07-16 03:10:00 UTC

inline TargetRef namedTarget(const std::string& name, std::vector<FilterPlan> plans) {
  return std::make_shared<const Target>(Target{
      .dso = DeepSkyObject{.catalog = "NGC", .id = 7293, .name = name, .raDeg = 337.41, .decDeg = -20.84, .type = "PN"},
      .filters = std::move(plans),
      .displayName = name});
}

inline std::vector<FilterPlan> haOiiiPlans() {
  return {FilterPlan(FilterType("Ha"), 3600, 300, 100, 10, 1, 12, 0),
          FilterPlan(FilterType("OIII"), 3600, 300, 100, 10, 1, 12, 0)};
}

inline std::shared_ptr<const ImagingSession> nightSession(std::vector<TargetRef> targets, bool withNight = true) {
  ImagingSession::Fields f;
  f.nightDate = text::LocalDate{2026, 7, 15};
  f.location.latitudeDeg = 40.0;
  // So small a value makes the log switch to exponent form: FrontEndTest expects it as 5.0E-4,
  // beside a plain 40.0 for the latitude.
  f.location.longitudeDeg = 0.0005;
  f.location.elevationMeters = 1650.0;
  f.targets = std::move(targets);
  // Without the night the ranges stay empty, which is how a test gets a session that has targets
  // but no darkness.
  if (withNight) f.twilightRanges = {TwilightRange{1784169000, 1784198700}};  // 02:30 - 10:45 UTC
  return std::make_shared<const ImagingSession>(std::move(f));
}

inline ScheduleSlot slot(SlotType type, const TargetRef& target, std::int64_t start, std::int32_t seconds) {
  ScheduleSlot s;
  s.type = type;
  s.target = target;
  s.startEpochSec = start;
  s.durationSeconds = seconds;
  s.seeingForecast = std::nullopt;
  return s;
}

inline ScheduleSlot imaging(const ImagingSession& session, std::size_t blockIndex, std::int64_t start,
                            std::int32_t seconds, std::int32_t subs, double altitudeDeg, double airmass,
                            std::optional<std::int32_t> seeing) {
  // The target comes from the block, so slot and block cannot disagree. Index 0 is the Ha block
  // and 1 the OIII block when the session was built from haOiiiPlans.
  const BlockRef& block = session.imagingBlocks().at(blockIndex);
  ScheduleSlot s = slot(SlotType::IMAGING, block->target, start, seconds);
  s.block = block;
  s.numSubframes = subs;
  s.altitudeDeg = altitudeDeg;
  s.airmass = airmass;
  s.seeingForecast = seeing;
  return s;
}

// A free slew, a 30-second slew, then Ha (45 min) and OIII (44.5 min).
inline Schedule nightSchedule(const ImagingSession& session, std::vector<double> objectives = {0.75, 0.5}) {
  const TargetRef& t = session.targets().front();
  Schedule s;
  // The slots join without a gap: 30 + 2700 + 2670 = 5400 seconds, from 03:10 to 04:40 UTC, which
  // is 0.75 of the 7200 desired.
  s.slots = {slot(SlotType::SLEW, t, SLEW_START, 0), slot(SlotType::SLEW, t, SLEW_START, 30),
             imaging(session, 0, SLEW_START + 30, 2700, 9, 45.25, 1.4142, 3),
             imaging(session, 1, SLEW_START + 2730, 2670, 9, 61.0, 1.14, std::nullopt)};
  s.fitnessScore = 0.6666;
  s.fitnessObjectives = std::make_shared<const std::vector<double>>(std::move(objectives));
  return s;
}

}  // namespace vesperline::testing
