#include "optimizer/ScheduleObjectives.h"

#include <stdexcept>

namespace vesperline::optimizer {

ScoredSlot scoredSlotOf(const RunSlot& slot, const RunContext& context) {
  return scoredFieldsOf(slot, slot.block, context.conditionsOf(slot));
}

ScheduleObjectives::ScheduleObjectives(std::shared_ptr<const ScheduleDecoder> decoder,
                                       std::shared_ptr<const ScheduleScoring> scoring)
    : decoder_(std::move(decoder)), scoring_(std::move(scoring)) {
  if (!decoder_ || !scoring_) throw std::invalid_argument("ScheduleObjectives needs a decoder and a scoring context");
}

Objectives ScheduleObjectives::evaluate(std::span<const double> genes) const {
  const std::span<const RunSlot> slots = decoder_->simulate(genes);
  if (scoring_->darkSeconds() < 1) {
    // Utilization then divides by the schedule's own scheduled seconds, which count the
    // walls the finished schedule writes: score the schedule itself.
    const auto s = scoring_->score(genes.empty() ? Schedule{} : decoder_->lastSchedule());
    return Objectives{s[0], s[1]};
  }
  const RunContext& context = *decoder_->context();
  const auto s = scoring_->scoreSlots(slots, [&context](const RunSlot& r) { return scoredSlotOf(r, context); },
                                      []() -> std::int64_t { throw std::logic_error("not asked with dark seconds"); });
  return Objectives{s[0], s[1]};
}

}  // namespace vesperline::optimizer
