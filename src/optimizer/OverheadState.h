#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <vector>

#include "model/OptimizationCriteria.h"

namespace vesperline::optimizer {

// The overhead due before a frame (NONE: the frame itself).
enum class Overhead { NONE, MERIDIAN_FLIP, AUTOFOCUS, RECENTER, DITHER };

// The simulation clock and the overhead bookkeeping of one lock runner, or of one visit
// timeline (which switches cycle mode on). The owner reads and writes the fields
// directly.
//
// Filters and plans are named by the owner's own small integers: `lastExposedFilter` is
// a filter id (NO_FILTER, -1, when none), and a plan's dither counter is addressed by a
// key 0..n-1 that the owner gives each distinct plan of the lock or visit (equal plans
// share a key). Nothing here allocates once the counters have grown to the owner's
// largest plan count.
struct OverheadState {
  static constexpr std::int64_t NO_WALL = std::numeric_limits<std::int64_t>::max();

  // Durations from the criteria (whole seconds, truncated; NaN gives 0, out-of-range
  // values saturate, negative ones count as 0) and the re-centering interval. Periodic
  // autofocus stays off unless its interval is positive.
  OverheadState(const OptimizationCriteria& criteria, std::int64_t recenterEverySec);

  std::int32_t lastExposedFilter = -1;         // filter left in the wheel; -1 at night start
  std::optional<std::int64_t> recenterAnchor;  // start of the first frame since the last re-centering
  std::optional<std::int64_t> transitEpoch;    // the locked target's transit; cleared by a flip
  std::vector<std::int32_t> ditherCounters;    // frames per plan key since the last dither
  std::optional<std::int64_t> deadline;        // hard end of the lock (manual plans)
  std::int64_t recenterEverySec = 0;
  std::int64_t flipSec = 0;               // 60 x meridianFlipMinutes
  std::int64_t ditherSec = 0;             // 60 x ditherMinutes
  std::int64_t autofocusSec = 0;          // 60 x autofocusMinutes
  std::int64_t autofocusIntervalSec = 0;  // 3600 x autofocusIntervalHours
  std::int64_t recenterSec = 0;           // (60 x slewCenterRotateMinutes) / 4
  std::int64_t t = 0;                     // the clock, epoch seconds
  std::int64_t lastAutofocusEpoch = 0;
  std::int64_t wallStop = NO_WALL;  // start of the next wall of the night
  std::int64_t nightEnd = 0;
  std::int64_t overheadStart = 0;
  std::int64_t overheadSec = 0;
  std::int32_t cycleFramesSinceDither = 0;  // cycle mode only
  std::int32_t cycleDitherEvery = 0;        // cycle mode when at least 1
  bool autofocusOnFilterChange = false;
  bool autofocusPeriodic = false;
  bool recentering = false;  // the locked target is moving and re-centred periodically
  bool cycleDitherOff = false;

  // The state of a fresh run: every clock, counter and mode back to its start, the
  // durations and the interval kept (the counters keep their capacity).
  void reset() {
    lastExposedFilter = -1;
    recenterAnchor.reset();
    transitEpoch.reset();
    ditherCounters.clear();
    deadline.reset();
    t = 0;
    lastAutofocusEpoch = 0;
    wallStop = NO_WALL;
    nightEnd = 0;
    overheadStart = 0;
    overheadSec = 0;
    cycleFramesSinceDither = 0;
    cycleDitherEvery = 0;
    recentering = false;
    cycleDitherOff = false;
  }

  // A new lock or visit with `plans` distinct plan keys, each counter at 0.
  void startPlans(std::int32_t plans) { ditherCounters.assign(static_cast<std::size_t>(plans), 0); }

  // The plan's next frame needs a dither first: frequency at least 1 and count + 1 above it.
  bool wouldDither(std::int32_t key, std::int32_t ditherFrequency) const {
    return wouldDitherWith(ditherCounters, key, ditherFrequency);
  }
  // wouldDither with these counters (a caller asking for many keys at once reads them once).
  static bool wouldDitherWith(std::span<const std::int32_t> counters, std::int32_t key, std::int32_t ditherFrequency) {
    const std::int32_t count = key >= 0 && static_cast<std::size_t>(key) < counters.size()
                                   ? counters[static_cast<std::size_t>(key)]
                                   : 0;
    return ditherFrequency >= 1 && static_cast<std::int64_t>(count) + 1 > ditherFrequency;
  }
  // In cycle mode: not while cycle dithering is off, else when the frames since the last
  // dither reach the cycle length. Otherwise wouldDither.
  bool ditherDue(std::int32_t key, std::int32_t ditherFrequency) const {
    if (cycleDitherEvery >= 1) return !cycleDitherOff && cycleFramesSinceDither >= cycleDitherEvery;
    return wouldDither(key, ditherFrequency);
  }
  // The one rule for what comes before the next frame, whose filter is `filter` and which
  // lasts `exposureSec`, shared by the night simulation and the visit timeline. In order:
  // a meridian flip when the transit falls within the frame; an autofocus after a
  // filter change (when asked for) or when the periodic interval has run out; a
  // re-centering when the time since the anchor, counting a dither due now, reaches the
  // interval; the dither itself when due. The caller decides whether it fits.
  Overhead nextOverhead(std::int32_t filter, std::int64_t exposureSec, bool ditherIsDue) const {
    if (transitWithin(exposureSec)) return Overhead::MERIDIAN_FLIP;
    if (autofocusOnFilterChange && lastExposedFilter != -1 && lastExposedFilter != filter) return Overhead::AUTOFOCUS;
    if (autofocusPeriodic && t - lastAutofocusEpoch >= autofocusIntervalSec) return Overhead::AUTOFOCUS;
    if (recentering && recenterAnchor && t + (ditherIsDue ? ditherSec : 0) - *recenterAnchor >= recenterEverySec) {
      return Overhead::RECENTER;
    }
    return ditherIsDue ? Overhead::DITHER : Overhead::NONE;
  }
  // The transit lies after t and at most `span` seconds ahead.
  bool transitWithin(std::int64_t span) const { return transitEpoch && t < *transitEpoch && *transitEpoch <= t + span; }

  // Books one frame of the plan starting at t.
  void exposed(std::int32_t key, std::int32_t filter, std::int32_t exposureSeconds) {
    if (recentering && !recenterAnchor) recenterAnchor = t;
    if (key >= 0) {
      if (static_cast<std::size_t>(key) >= ditherCounters.size())
        ditherCounters.resize(static_cast<std::size_t>(key) + 1, 0);
      ++ditherCounters[static_cast<std::size_t>(key)];
    }
    lastExposedFilter = filter;
    if (cycleDitherEvery >= 1) ++cycleFramesSinceDither;
    t += exposureSeconds;
  }
  // Every plan's count back to 0 (the keys stay; the cycle count is not touched).
  void resetDitherCounters() {
    for (auto& c : ditherCounters) c = 0;
  }
  // A meridian flip at t: the overhead is [t, t + flipSec), the transit is behind, and the
  // dither counts and the re-centering chunk start again.
  void flip() {
    book(flipSec);
    transitEpoch.reset();
    resetDitherCounters();
    recenterAnchor.reset();
  }
  // An autofocus at t, done with `filter` in the wheel.
  void autofocus(std::int32_t filter) {
    book(autofocusSec);
    lastAutofocusEpoch = t;
    lastExposedFilter = filter;
  }
  // A dither at t: every dither count starts again.
  void dither() {
    book(ditherSec);
    resetDitherCounters();
    if (cycleDitherEvery >= 1) cycleFramesSinceDither = 0;
  }
  // A re-centering at t, which also stands for a dither: the counts and the chunk start again.
  void recenter() {
    book(recenterSec);
    resetDitherCounters();
    recenterAnchor.reset();
    if (cycleDitherEvery >= 1) cycleFramesSinceDither = 0;
  }

 private:
  // The overhead [t, t + seconds) and the clock after it.
  void book(std::int64_t seconds) {
    overheadStart = t;
    overheadSec = seconds;
    t += seconds;
  }
};

}  // namespace vesperline::optimizer
