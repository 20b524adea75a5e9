#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <numeric>
#include <optional>
#include <tuple>
#include <vector>

#include "base/Fields.h"
#include "model/Target.h"

namespace vesperline {

enum class SlotType { IMAGING, SLEW, MERIDIAN_FLIP, DITHER, AUTOFOCUS, RESERVED, RECENTER };

// A stretch of time of one kind spent on one target. Only IMAGING slots carry a block
// and the fields after `durationSeconds`; every other slot keeps their defaults.
struct ScheduleSlot {
  SlotType type = SlotType::IMAGING;
  TargetRef target;  // required; for RESERVED the reservation's host
  BlockRef block;    // IMAGING only; empty elsewhere
  std::int64_t startEpochSec = 0;
  std::int32_t durationSeconds = 0;
  std::int32_t numSubframes = 0;
  double expectedSubframes = 0.0;
  double altitudeDeg = 0.0;  // at the middle of the first frame
  double airmass = 0.0;
  std::optional<std::int32_t> seeingForecast = 0;
  std::optional<std::int32_t> transparencyForecast = 0;
  std::optional<std::int32_t> cloudCoverPct = 0;
  double skyDarkness = 0.0;  // 1 - the Moon's brightening at the target
  bool isAstronomicallyDark = true;
  std::optional<double> moonAltDeg;
  std::optional<double> moonIllumination;

  bool isImaging() const { return type == SlotType::IMAGING; }
  bool isFreeSlew() const { return type == SlotType::SLEW && durationSeconds == 0; }
  std::int64_t endEpochSec() const { return startEpochSec + durationSeconds; }

  // Every field, once: equality and hash follow (targets and blocks by their content).
  auto fields() const {
    return std::tie(type, target, block, startEpochSec, durationSeconds, numSubframes, expectedSubframes, altitudeDeg,
                    airmass, seeingForecast, transparencyForecast, cloudCoverPct, skyDarkness, isAstronomicallyDark,
                    moonAltDeg, moonIllumination);
  }
  friend bool operator==(const ScheduleSlot& a, const ScheduleSlot& b) { return sameFields(a.fields(), b.fields()); }
};

// The simulated run over all planned nights.
struct Schedule {
  std::vector<ScheduleSlot> slots;  // in the order produced, not necessarily by start
  double fitnessScore = 0.0;
  // The objective values an optimiser assigned (utilization, then quality); takes part
  // in equality by identity and in the hash by content.
  std::shared_ptr<const std::vector<double>> fitnessObjectives;

  // RESERVED time plus each SLEW straight before a RESERVED slot onto the very same
  // target object that ends exactly where the reserved slot starts. Summed in 64 bits.
  std::int64_t reservedSeconds() const;
  // Every slot's duration minus `reservedSeconds`: the time the planner itself filled.
  std::int64_t totalScheduledSeconds() const;

  // Every field, once: equality and hash follow.
  auto fields() const { return std::tuple_cat(std::tie(slots, fitnessScore), std::tuple(byIdentity(fitnessObjectives))); }
  friend bool operator==(const Schedule& a, const Schedule& b) { return sameFields(a.fields(), b.fields()); }
};

// The stretch spent on one target, from the slew onto it up to the next slew or change
// of target. Holds at least one slot.
struct LockRun {
  TargetRef target;
  std::vector<ScheduleSlot> slots;
  std::int64_t firstImagingEpochSec = 0;

  std::int64_t startEpochSec() const { return slots.front().startEpochSec; }
  // The last slot's end (not the latest end among the slots).
  std::int64_t endEpochSec() const { return slots.back().endEpochSec(); }

  auto fields() const { return std::tie(target, slots, firstImagingEpochSec); }
  friend bool operator==(const LockRun& a, const LockRun& b) { return sameFields(a.fields(), b.fields()); }
};

// One point of the optimiser's Pareto front.
struct ParetoEntry {
  double utilization = 0.0;
  double quality = 0.0;
  Schedule schedule;
  double crowdingDistance = 0.0;

  auto fields() const { return std::tie(utilization, quality, schedule, crowdingDistance); }
  friend bool operator==(const ParetoEntry& a, const ParetoEntry& b) { return sameFields(a.fields(), b.fields()); }
};

// Same target by value (the same object in particular).
inline bool sameTarget(const TargetRef& a, const TargetRef& b) { return a == b || (a && b && *a == *b); }

// Cuts slots, taken in the order given, into lock runs: every SLEW and every change of
// target (by value) starts a new run; a run without an IMAGING slot is dropped.
std::vector<LockRun> partitionIntoLockRuns(const std::vector<ScheduleSlot>& nightSlots);

// One list of lock runs per night, nights in ascending order of start (stable), each from
// the slots (stably sorted by start) that start within the night, both ends included.
// `Range` is any closed range with `first` and `last` epoch seconds.
template <class Range>
std::vector<std::vector<LockRun>> lockRunsByNight(const Schedule& schedule, const std::vector<Range>& twilightRanges) {
  std::vector<Range> nights = twilightRanges;
  std::stable_sort(nights.begin(), nights.end(), [](const Range& a, const Range& b) { return a.first < b.first; });
  std::vector<std::size_t> order(schedule.slots.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return schedule.slots[a].startEpochSec < schedule.slots[b].startEpochSec;
  });
  std::vector<std::vector<LockRun>> result;
  result.reserve(nights.size());
  for (const Range& night : nights) {
    std::vector<ScheduleSlot> inNight;
    for (std::size_t i : order) {
      const ScheduleSlot& s = schedule.slots[i];
      if (night.first <= s.startEpochSec && s.startEpochSec <= night.last) inNight.push_back(s);
    }
    result.push_back(partitionIntoLockRuns(inNight));
  }
  return result;
}

}  // namespace vesperline

template <>
struct std::hash<vesperline::ScheduleSlot> {
  std::size_t operator()(const vesperline::ScheduleSlot& s) const noexcept;
};
template <>
struct std::hash<vesperline::Schedule> {
  std::size_t operator()(const vesperline::Schedule& s) const noexcept;
};
template <>
struct std::hash<vesperline::LockRun> {
  std::size_t operator()(const vesperline::LockRun& r) const noexcept;
};
template <>
struct std::hash<vesperline::ParetoEntry> {
  std::size_t operator()(const vesperline::ParetoEntry& e) const noexcept;
};
