#include "optimizer/fit/ScoredSlot.h"

#include <stdexcept>

namespace vesperline::optimizer {

ScoredSlot scoredSlotOf(const ScheduleSlot& slot, std::int32_t blockCount) {
  ScoredSlot v;
  v.imaging = slot.type == SlotType::IMAGING;
  if (v.imaging) {
    if (!slot.block || slot.block->index < 0 || slot.block->index >= blockCount) {
      throw std::invalid_argument("an IMAGING slot carries no imaging block of the session");
    }
    v.block = slot.block->index;
  }
  v.startEpochSec = slot.startEpochSec;
  v.durationSeconds = slot.durationSeconds;
  v.numSubframes = slot.numSubframes;
  v.expectedSubframes = slot.expectedSubframes;
  v.airmass = slot.airmass;
  v.seeingForecast = slot.seeingForecast;
  v.transparencyForecast = slot.transparencyForecast;
  v.isAstronomicallyDark = slot.isAstronomicallyDark;
  v.moonAltDeg = slot.moonAltDeg;
  v.moonIllumination = slot.moonIllumination;
  return v;
}

}  // namespace vesperline::optimizer
