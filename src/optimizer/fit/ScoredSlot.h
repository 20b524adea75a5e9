#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "model/FilterPreference.h"
#include "model/Schedule.h"

namespace vesperline {
class ImagingSession;
}

namespace vesperline::optimizer {

// What scoring reads of one slot, whatever shape the slot has (a schedule's slot, or the
// simulation's indexed run slot): blocks by their index in the session's imagingBlocks.
// The quality's terms of a slot's first frame: whether a rule is active under the slot's
// conditions, and the boost of its filter there.
struct FirstFrameBoost {
  bool eligible = false;
  double boost = 0.0;
};

struct ScoredSlot {
  bool imaging = false;
  std::int32_t block = -1;
  std::int64_t startEpochSec = 0;
  std::int32_t durationSeconds = 0;
  std::int32_t numSubframes = 0;
  double expectedSubframes = 0.0;
  double airmass = 0.0;
  // The slot's recorded conditions (those of its first exposure).
  PreferenceConditions conditions;
  // The first frame's terms under those conditions when the view keeps them (see
  // ScheduleScoring::firstFrameBoost); null: the scoring works them out.
  const FirstFrameBoost* firstFrame = nullptr;
};

// What scoring reads of a slot of either shape (both name these fields alike), with the
// slot's block index and recorded conditions given.
template <class Slot>
ScoredSlot scoredFieldsOf(const Slot& slot, std::int32_t block, const PreferenceConditions& conditions) {
  ScoredSlot v;
  v.imaging = slot.type == SlotType::IMAGING;
  v.block = block;
  v.startEpochSec = slot.startEpochSec;
  v.durationSeconds = slot.durationSeconds;
  v.numSubframes = slot.numSubframes;
  v.expectedSubframes = slot.expectedSubframes;
  v.airmass = slot.airmass;
  v.conditions = conditions;
  return v;
}

// A schedule slot as scoring reads it; `blockCount` bounds the block index (an IMAGING
// slot without a block of the session fails with std::invalid_argument).
ScoredSlot scoredSlotOf(const ScheduleSlot& slot, std::int32_t blockCount);

// Per imaging block of the session, in block order, the position of its target among the
// session's targets: the very object, else the first equal record. std::invalid_argument
// for a block whose target is not one of the session's.
std::vector<std::int32_t> blockTargetPositions(const ImagingSession& session);

}  // namespace vesperline::optimizer
