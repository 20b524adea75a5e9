#pragma once

#include <memory>
#include <span>
#include <vector>

#include "optimizer/ScheduleDecoder.h"
#include "optimizer/ScheduleEvaluator.h"
#include "optimizer/fit/ScheduleScoring.h"

namespace vesperline::optimizer {

// A genome's objectives: decoded by the simulation on the evaluating thread and scored
// straight from the simulation's slots, without building a Schedule (the scores are
// those of the schedule the decoder would build).
class ScheduleObjectives final : public GenomeObjectives {
 public:
  ScheduleObjectives(std::shared_ptr<const ScheduleDecoder> decoder, std::shared_ptr<const ScheduleScoring> scoring);

  Objectives evaluate(std::span<const double> genes) const override;

 private:
  std::shared_ptr<const ScheduleDecoder> decoder_;
  std::shared_ptr<const ScheduleScoring> scoring_;
  // The first-frame terms of every run-context bin's conditions (and of the conditions of
  // a slot without a bin, last) for every filter of the scoring: a slot's first frame
  // reads them instead of testing every rule again.
  std::vector<FirstFrameBoost> firstFrames_;
};

// A simulation slot of the context's runs as scoring reads it.
ScoredSlot scoredSlotOf(const RunSlot& slot, const RunContext& context);

}  // namespace vesperline::optimizer
