/*
 * Adds up reserved and planner-filled time over a schedule's slots, and cuts one night's slots
 * into runs on a single target. Both jobs look at neighbouring slots in the order given and sort
 * nothing themselves; lockRunsByNight sorts and filters before it calls partitionIntoLockRuns. The
 * hashes read the same fields() tuples as equality does.
 */
#include "model/Schedule.h"

namespace vesperline {

std::int64_t Schedule::reservedSeconds() const {
  std::int64_t total = 0;
  for (std::size_t i = 0; i < slots.size(); ++i) {
    const ScheduleSlot& reserved = slots[i];
    if (reserved.type != SlotType::RESERVED) continue;
    total += reserved.durationSeconds;
    // Slot 0 has no predecessor, and i - 1 would wrap around.
    if (i == 0) continue;
    const ScheduleSlot& before = slots[i - 1];
    // The slew that leads straight into the window: same target object, no gap.
    if (before.type == SlotType::SLEW && before.target == reserved.target &&
        before.endEpochSec() == reserved.startEpochSec) {
      // A 40 s slew ending at 1000 before a 600 s reservation starting at 1000 counts 640; ending
      // at 990, only the 600 count.
      total += before.durationSeconds;
    }
  }
  return total;
}

std::int64_t Schedule::totalScheduledSeconds() const {
  std::int64_t total = 0;
  for (const auto& s : slots) total += s.durationSeconds;
  return total - reservedSeconds();
}

std::vector<LockRun> partitionIntoLockRuns(const std::vector<ScheduleSlot>& nightSlots) {
  std::vector<LockRun> runs;
  std::vector<ScheduleSlot> current;
  auto close = [&] {
    const auto imaging = std::find_if(current.begin(), current.end(), [](const ScheduleSlot& s) { return s.isImaging(); });
    if (imaging != current.end()) {
      const TargetRef target = imaging->target;
      // Target and start are copied out first because imaging points into current, which the next
      // line moves away.
      const std::int64_t first = imaging->startEpochSec;
      runs.push_back(LockRun{target, std::move(current), first});
    }
    // Empties the moved-from vector for reuse, and discards a run that had no imaging slot.
    current.clear();
  };
  for (const ScheduleSlot& slot : nightSlots) {
    if (slot.type == SlotType::SLEW || (!current.empty() && !sameTarget(current.back().target, slot.target))) close();
    current.push_back(slot);
  }
  // No later slot closes the last run, so it is closed here.
  close();
  return runs;
}

}  // namespace vesperline

std::size_t std::hash<vesperline::ScheduleSlot>::operator()(const vesperline::ScheduleSlot& s) const noexcept {
  return vesperline::hashFields(s.fields());
}

std::size_t std::hash<vesperline::Schedule>::operator()(const vesperline::Schedule& s) const noexcept {
  return vesperline::hashFields(s.fields());
}

std::size_t std::hash<vesperline::LockRun>::operator()(const vesperline::LockRun& r) const noexcept {
  return vesperline::hashFields(r.fields());
}

std::size_t std::hash<vesperline::ParetoEntry>::operator()(const vesperline::ParetoEntry& e) const noexcept {
  return vesperline::hashFields(e.fields());
}
