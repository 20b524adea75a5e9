#pragma once

#include <cstdint>
#include <vector>

#include "export/NinaWaits.h"
#include "model/Schedule.h"
#include "support/time/Zone.h"

// A target container on the night the clocks go back. NINA checks a container's Time
// conditions on its wall clock, which before the change reads the repeated span (an hour,
// half an hour for some zones) on: a condition whose time lies in the repeated hour's second
// pass is met on its first pass, an hour early, and one less than a frame after the
// repeated hour refuses the frame across the change, though an hour is left. The container
// of a run that NINA would so end early takes another form here; on every other night, and
// for every other run, it keeps the one form of all containers.
namespace vesperline::exporter {

struct ClockBackForm {
  enum class Kind {
    PLAIN,      // a Time condition at the run's end, the frames under one at the hand-over
    UNTIL_END,  // the run ends before the change: its frames under a Time condition at the
                // run's end, not at a hand-over in the second pass
    SPLIT,      // cut at the change (below)
  };
  Kind kind = Kind::PLAIN;
  // SPLIT: the run's slots cut at the change, the frames NINA takes back to back before a
  // minute before it under a Time condition of that minute, then the steps across the
  // change (the Wait for Time of that minute and a Wait for Time Span past it), then the
  // rest under a Time condition at the run's end, no Time condition on the container itself
  // and no second centring. `steps` is false when no frame after them would fit: the rest
  // then stands in the file, NINA skips it, and leaves the container before the change.
  ClocksGoBack change;
  std::vector<ScheduleSlot> before;
  std::vector<ScheduleSlot> after;
  bool steps = false;
  std::int64_t afterUntilEpochSec = 0;  // the rest's Time condition
  std::int32_t plannedFrames = 0;
  // The frames NINA takes: the span pushes the rest's frames on, and those that then end
  // past the run's end are refused, with the frame across the change; none when nothing is
  // lost.
  std::int32_t framesTaken = 0;
  // When NINA leaves the container as the file runs: the run's end, earlier when frames
  // are lost (the last one taken ends before it).
  std::int64_t leavesEpochSec = 0;

  bool losesFrames() const { return kind == Kind::SPLIT && framesTaken < plannedFrames; }
};

// The form of the container of `run` that hands over at `handoffEpochSec`. The plain form,
// cheaply, on a night whose clocks do not go back during the run.
ClockBackForm clockBackFormOf(const LockRun& run, std::int64_t handoffEpochSec, const Zone& zone);

}  // namespace vesperline::exporter
