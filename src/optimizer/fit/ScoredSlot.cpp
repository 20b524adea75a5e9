/*
 * Turns schedule slots and session blocks into the plain indices scoring works with. scoredSlotOf
 * checks the block index of an imaging slot, so scoring can index its per-block tables directly;
 * blockTargetPositions supplies the step from block to target.
 */
#include "optimizer/fit/ScoredSlot.h"

#include <stdexcept>

#include "model/ImagingSession.h"
#include "optimizer/fit/ExposureWalk.h"

namespace vesperline::optimizer {

ScoredSlot scoredSlotOf(const ScheduleSlot& slot, std::int32_t blockCount) {
  // The -1 is never used as an index, because scoring skips slots that are not imaging first.
  if (slot.type != SlotType::IMAGING) return scoredFieldsOf(slot, -1, slotConditions(slot));
  if (!slot.block || slot.block->index < 0 || slot.block->index >= blockCount) {
    throw std::invalid_argument("an IMAGING slot carries no imaging block of the session");
  }
  return scoredFieldsOf(slot, slot.block->index, slotConditions(slot));
}

std::vector<std::int32_t> blockTargetPositions(const ImagingSession& session) {
  const auto& targets = session.targets();
  std::vector<std::int32_t> out;
  out.reserve(session.imagingBlocks().size());
  for (const BlockRef& block : session.imagingBlocks()) {
    std::int32_t found = -1;
    // Identity is tried over the whole list before equality: with equal records at 0 and 1, a
    // block holding the second object gets 1, not 0.
    for (std::size_t t = 0; t < targets.size() && found < 0; ++t) {
      if (targets[t] == block->target) found = static_cast<std::int32_t>(t);
    }
    for (std::size_t t = 0; t < targets.size() && found < 0; ++t) {
      if (*targets[t] == *block->target) found = static_cast<std::int32_t>(t);
    }
    if (found < 0) throw std::invalid_argument("an imaging block's target is not one of the session's targets");
    out.push_back(found);
  }
  return out;
}

}  // namespace vesperline::optimizer
