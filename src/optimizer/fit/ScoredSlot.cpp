#include "optimizer/fit/ScoredSlot.h"

#include <stdexcept>

namespace vesperline::optimizer {

ScoredSlot scoredSlotOf(const ScheduleSlot& slot, std::int32_t blockCount) {
  if (slot.type != SlotType::IMAGING) return scoredFieldsOf(slot, -1);
  if (!slot.block || slot.block->index < 0 || slot.block->index >= blockCount) {
    throw std::invalid_argument("an IMAGING slot carries no imaging block of the session");
  }
  return scoredFieldsOf(slot, slot.block->index);
}

}  // namespace vesperline::optimizer
