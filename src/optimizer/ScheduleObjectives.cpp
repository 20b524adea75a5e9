/*
 * Scores a genome from the slots its simulation leaves on the current thread. The constructor
 * tabulates the first-frame terms per bin and filter, and evaluate hands scoring a view that
 * points each imaging slot at its entry. When scoring has no dark seconds, evaluate builds the
 * finished schedule and scores that instead. The table is only read after construction, so threads
 * share it without locking.
 */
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
  const RunContext& context = *decoder_->context();
  const auto filters = static_cast<std::size_t>(scoring_->filterCount());
  // A block of each filter stands for all of that filter's blocks.
  std::vector<std::int32_t> blockOfFilter(filters, -1);
  // Runs from the last block down to 0, so the lowest block of a filter wins: if blocks 0 and 3
  // share one, 3 is written first and 0 replaces it. A filter without blocks keeps -1.
  for (std::int32_t b = context.blockCount(); b-- > 0;) blockOfFilter[static_cast<std::size_t>(scoring_->filterOfBlock(b))] = b;
  const auto bins = static_cast<std::size_t>(context.binCount());
  // One row per bin plus a last row for slots without a bin. With 10 bins and 4 filters there are
  // 44 entries; bin 2, filter 3 is at 11 and the last row starts at 40.
  firstFrames_.resize((bins + 1) * filters);
  for (std::size_t g = 0; g <= bins; ++g) {
    RunSlot slot;
    slot.bin = g < bins ? static_cast<std::int32_t>(g) : NO_BIN;
    for (std::size_t f = 0; f < filters; ++f) {
      // Entries of a filter without blocks keep their default; evaluate finds the filter through a
      // slot's block, so it does not reach them.
      if (blockOfFilter[f] >= 0) firstFrames_[g * filters + f] = scoring_->firstFrameBoost(blockOfFilter[f], context.conditionsOf(slot));
    }
  }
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
  const auto filters = static_cast<std::size_t>(scoring_->filterCount());
  const auto noBin = static_cast<std::size_t>(context.binCount());
  const auto view = [&](const RunSlot& r) {
    ScoredSlot v = scoredSlotOf(r, context);
    if (v.imaging) {
      const std::size_t g = r.bin == NO_BIN ? noBin : static_cast<std::size_t>(r.bin);
      // The pointer stays valid because firstFrames_ is not resized after construction.
      v.firstFrame = &firstFrames_[g * filters + static_cast<std::size_t>(scoring_->filterOfBlock(r.block))];
    }
    return v;
  };
  const auto s = scoring_->scoreSlots(slots, view,
                                      []() -> std::int64_t { throw std::logic_error("not asked with dark seconds"); });
  return Objectives{s[0], s[1]};
}

}  // namespace vesperline::optimizer
