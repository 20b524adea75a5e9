#include "model/Schedule.h"

namespace vesperline {

namespace {

bool sameBlock(const BlockRef& a, const BlockRef& b) { return a == b || (a && b && *a == *b); }

}  // namespace

bool operator==(const ScheduleSlot& a, const ScheduleSlot& b) {
  return a.type == b.type && sameTarget(a.target, b.target) && sameBlock(a.block, b.block) &&
         a.startEpochSec == b.startEpochSec && a.durationSeconds == b.durationSeconds &&
         a.numSubframes == b.numSubframes && sameDouble(a.expectedSubframes, b.expectedSubframes) &&
         sameDouble(a.altitudeDeg, b.altitudeDeg) && sameDouble(a.airmass, b.airmass) &&
         a.seeingForecast == b.seeingForecast && a.transparencyForecast == b.transparencyForecast &&
         a.cloudCoverPct == b.cloudCoverPct && sameDouble(a.skyDarkness, b.skyDarkness) &&
         a.isAstronomicallyDark == b.isAstronomicallyDark && sameOptionalDouble(a.moonAltDeg, b.moonAltDeg) &&
         sameOptionalDouble(a.moonIllumination, b.moonIllumination);
}

std::int64_t Schedule::reservedSeconds() const {
  std::int64_t total = 0;
  for (std::size_t i = 0; i < slots.size(); ++i) {
    const ScheduleSlot& reserved = slots[i];
    if (reserved.type != SlotType::RESERVED) continue;
    total += reserved.durationSeconds;
    if (i == 0) continue;
    const ScheduleSlot& before = slots[i - 1];
    // The slew that leads straight into the window: same target object, no gap.
    if (before.type == SlotType::SLEW && before.target == reserved.target &&
        before.endEpochSec() == reserved.startEpochSec) {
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

bool operator==(const Schedule& a, const Schedule& b) {
  return a.slots == b.slots && sameDouble(a.fitnessScore, b.fitnessScore) &&
         a.fitnessObjectives == b.fitnessObjectives;
}

bool operator==(const LockRun& a, const LockRun& b) {
  return sameTarget(a.target, b.target) && a.slots == b.slots && a.firstImagingEpochSec == b.firstImagingEpochSec;
}

bool operator==(const ParetoEntry& a, const ParetoEntry& b) {
  return sameDouble(a.utilization, b.utilization) && sameDouble(a.quality, b.quality) && a.schedule == b.schedule &&
         sameDouble(a.crowdingDistance, b.crowdingDistance);
}

std::vector<LockRun> partitionIntoLockRuns(const std::vector<ScheduleSlot>& nightSlots) {
  std::vector<LockRun> runs;
  std::vector<ScheduleSlot> current;
  auto close = [&] {
    const auto imaging = std::find_if(current.begin(), current.end(), [](const ScheduleSlot& s) { return s.isImaging(); });
    if (imaging != current.end()) {
      const TargetRef target = imaging->target;
      const std::int64_t first = imaging->startEpochSec;
      runs.push_back(LockRun{target, std::move(current), first});
    }
    current.clear();
  };
  for (const ScheduleSlot& slot : nightSlots) {
    if (slot.type == SlotType::SLEW || (!current.empty() && !sameTarget(current.back().target, slot.target))) close();
    current.push_back(slot);
  }
  close();
  return runs;
}

}  // namespace vesperline

std::size_t std::hash<vesperline::ScheduleSlot>::operator()(const vesperline::ScheduleSlot& s) const noexcept {
  using namespace vesperline;
  std::size_t h = static_cast<std::size_t>(s.type);
  h = hashCombine(h, s.target ? std::hash<Target>{}(*s.target) : 0);
  h = hashCombine(h, s.block ? std::hash<ImagingBlock>{}(*s.block) : 0);
  h = hashCombine(h, std::hash<std::int64_t>{}(s.startEpochSec));
  h = hashCombine(h, std::hash<std::int32_t>{}(s.durationSeconds));
  h = hashCombine(h, std::hash<std::int32_t>{}(s.numSubframes));
  h = hashCombine(h, hashDouble(s.expectedSubframes));
  h = hashCombine(h, hashDouble(s.altitudeDeg));
  h = hashCombine(h, hashDouble(s.airmass));
  h = hashCombine(h, hashOptional(s.seeingForecast));
  h = hashCombine(h, hashOptional(s.transparencyForecast));
  h = hashCombine(h, hashOptional(s.cloudCoverPct));
  h = hashCombine(h, hashDouble(s.skyDarkness));
  h = hashCombine(h, s.isAstronomicallyDark ? 1 : 2);
  h = hashCombine(h, hashOptional(s.moonAltDeg));
  return hashCombine(h, hashOptional(s.moonIllumination));
}

std::size_t std::hash<vesperline::Schedule>::operator()(const vesperline::Schedule& s) const noexcept {
  using namespace vesperline;
  std::size_t h = 0x5c4e;
  for (const auto& slot : s.slots) h = hashCombine(h, std::hash<ScheduleSlot>{}(slot));
  h = hashCombine(h, hashDouble(s.fitnessScore));
  std::size_t objectives = 0;
  if (s.fitnessObjectives) {
    objectives = 0x0b1;
    for (double d : *s.fitnessObjectives) objectives = hashCombine(objectives, hashDouble(d));
  }
  return hashCombine(h, objectives);
}

std::size_t std::hash<vesperline::LockRun>::operator()(const vesperline::LockRun& r) const noexcept {
  using namespace vesperline;
  std::size_t h = r.target ? std::hash<Target>{}(*r.target) : 0;
  for (const auto& slot : r.slots) h = hashCombine(h, std::hash<ScheduleSlot>{}(slot));
  return hashCombine(h, std::hash<std::int64_t>{}(r.firstImagingEpochSec));
}

std::size_t std::hash<vesperline::ParetoEntry>::operator()(const vesperline::ParetoEntry& e) const noexcept {
  using namespace vesperline;
  std::size_t h = hashDouble(e.utilization);
  h = hashCombine(h, hashDouble(e.quality));
  h = hashCombine(h, std::hash<Schedule>{}(e.schedule));
  return hashCombine(h, hashDouble(e.crowdingDistance));
}
