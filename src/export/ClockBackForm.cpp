#include "export/ClockBackForm.h"

#include <algorithm>
#include <cstddef>
#include <optional>

namespace vesperline::exporter {

namespace {

// What NINA checks its conditions before, as the plan has it: each frame, each dither and
// each centring or flip.
struct Item {
  std::int64_t startEpochSec;
  std::int64_t seconds;
  bool frame;
};

std::vector<Item> itemsOf(const std::vector<ScheduleSlot>& slots) {
  std::vector<Item> items;
  for (const ScheduleSlot& s : slots) {
    if (s.isImaging() && s.numSubframes >= 1) {
      const std::int64_t each = s.durationSeconds / s.numSubframes;
      for (std::int32_t k = 0; k < s.numSubframes; ++k) items.push_back(Item{s.startEpochSec + k * each, each, true});
    } else if (!s.isImaging()) {
      items.push_back(Item{s.startEpochSec, s.durationSeconds, false});
    }
  }
  return items;
}

// Whether NINA, running the run's items at their planned times under a Time condition at
// `timeEpochSec`, ends the run before its end: it refuses one of them, or the watchdog
// meets the time's first pass while the run is under way.
bool endsEarlyUnder(std::int64_t timeEpochSec, const std::vector<Item>& items, std::int64_t runEnd,
                    const Zone& zone) {
  for (const Item& item : items) {
    const std::optional<std::int64_t> stops = timeMetEarly(timeEpochSec, item.startEpochSec, item.seconds, zone);
    if (stops && *stops == item.startEpochSec) return true;
  }
  const std::optional<std::int64_t> watchdog = timeMetEarly(timeEpochSec, items.front().startEpochSec, 0, zone);
  return watchdog && *watchdog < runEnd;
}

// `slot` with its first `frames` frames, or with the frames from there on.
ScheduleSlot framesOf(const ScheduleSlot& slot, std::int32_t first, std::int32_t count) {
  const std::int64_t each = slot.durationSeconds / slot.numSubframes;
  ScheduleSlot part = slot;
  part.startEpochSec = slot.startEpochSec + first * each;
  part.numSubframes = count;
  part.durationSeconds = static_cast<std::int32_t>(count * each);
  part.expectedSubframes = slot.expectedSubframes * count / slot.numSubframes;
  return part;
}

std::int32_t framesIn(const std::vector<ScheduleSlot>& slots) {
  std::int32_t n = 0;
  for (const ScheduleSlot& s : slots) n += s.isImaging() ? s.numSubframes : 0;
  return n;
}

}  // namespace

ClockBackForm clockBackFormOf(const LockRun& run, std::int64_t handoffEpochSec, const Zone& zone) {
  ClockBackForm form;
  const std::int64_t start = run.startEpochSec();
  const std::int64_t end = run.endEpochSec();
  form.leavesEpochSec = end;
  const std::optional<ClocksGoBack> back = clocksGoBackIn(start, std::max(end, handoffEpochSec), zone);
  if (!back) return form;
  const std::vector<Item> items = itemsOf(run.slots);
  if (items.empty()) return form;
  const bool endEarly = endsEarlyUnder(end, items, end, zone);
  const bool handoffEarly = endsEarlyUnder(handoffEpochSec, items, end, zone);
  if (!endEarly && !handoffEarly) return form;
  const std::int64_t change = back->changeEpochSec;
  if (end < change) {
    form.kind = ClockBackForm::Kind::UNTIL_END;
    return form;
  }

  form.kind = ClockBackForm::Kind::SPLIT;
  form.change = *back;
  form.afterUntilEpochSec = std::min(end, handoffEpochSec);
  const std::int64_t cutoff = change - CLOCK_STEP_SEC;
  for (const ScheduleSlot& s : run.slots) {
    if (!form.after.empty() || s.endEpochSec() > cutoff) {
      if (s.isImaging() && s.numSubframes >= 1 && form.after.empty()) {
        const std::int64_t each = s.durationSeconds / s.numSubframes;
        const std::int32_t fit =
            each > 0 ? static_cast<std::int32_t>(std::clamp<std::int64_t>((cutoff - s.startEpochSec) / each, 0,
                                                                          s.numSubframes))
                     : 0;
        if (fit > 0) form.before.push_back(framesOf(s, 0, fit));
        form.after.push_back(framesOf(s, fit, s.numSubframes - fit));
      } else {
        form.after.push_back(s);
      }
    } else {
      form.before.push_back(s);
    }
  }
  form.plannedFrames = framesIn(run.slots);
  const std::int32_t takenBefore = framesIn(form.before);

  // NINA centres the target and takes the frames before, waits for the minute before the
  // change and then the span, and takes the rest back to back from there, each item as long
  // as the plan has it, until one would end past the rest's time. A centring that the plan
  // has end after that minute ends the wait at once.
  std::int64_t doneBefore = form.before.empty() ? start : form.before.back().endEpochSec();
  std::size_t first = 0;
  while (first < form.after.size() &&
         (form.after[first].type == SlotType::SLEW || form.after[first].type == SlotType::RECENTER)) {
    doneBefore = std::max(doneBefore, form.after[first].endEpochSec());
    ++first;
  }
  const std::int64_t resumes = std::max(cutoff, doneBefore) + 2 * CLOCK_STEP_SEC;
  const std::vector<Item> rest =
      itemsOf(std::vector<ScheduleSlot>(form.after.begin() + static_cast<std::ptrdiff_t>(first), form.after.end()));
  const std::int64_t shift = rest.empty() ? 0 : std::max<std::int64_t>(0, resumes - rest.front().startEpochSec);
  std::int32_t takenAfter = 0;
  std::int64_t leaves = resumes;
  for (const Item& item : rest) {
    const std::int64_t itemEnd = item.startEpochSec + item.seconds + shift;
    if (itemEnd > form.afterUntilEpochSec) break;
    takenAfter += item.frame ? 1 : 0;
    leaves = itemEnd;
  }
  form.steps = takenAfter > 0;
  if (form.steps) {
    form.framesTaken = takenBefore + takenAfter;
    form.leavesEpochSec = std::min(leaves, end);
  } else {
    form.framesTaken = takenBefore;
    form.leavesEpochSec = doneBefore;
  }
  return form;
}

}  // namespace vesperline::exporter
