/*
 * Answers what a single exposure sees, from its start time and its index within the slot. The
 * first exposure relies on what the slot recorded; later ones look up the bin holding their start
 * for conditions, and work out the altitude at their midpoint for air mass.
 */
#include "optimizer/fit/ExposureWalk.h"

#include <algorithm>
#include <numeric>

#include "astronomy/AltAzCalculator.h"
#include "model/ImagingSession.h"

namespace vesperline::optimizer {

BinsByEpoch::BinsByEpoch(const BinList& bins) : list_(bins) {
  if (!bins) return;
  for (const BinRef& b : *bins) bins_.push_back(b.get());
  // Stability matters for bins with equal starts: they keep their list order, and the lookup lands
  // on the last of them.
  std::stable_sort(bins_.begin(), bins_.end(), [](const BinInfo* a, const BinInfo* b) { return a->epochSec < b->epochSec; });
  epochs_.reserve(bins_.size());
  // Filled after the sort, so position i means the same bin in epochs_ and bins_.
  for (const BinInfo* b : bins_) epochs_.push_back(b->epochSec);
}

std::optional<std::size_t> BinsByEpoch::indexAt(std::int64_t epochSec) const {
  if (epochs_.empty()) return std::nullopt;
  // The last bin starting at or before the epoch (an exact match is such a bin).
  const auto after = std::upper_bound(epochs_.begin(), epochs_.end(), epochSec);
  const auto p = static_cast<std::size_t>(after - epochs_.begin());
  // With starts 100, 200 and 300, epoch 250 gives p = 2 and so index 1; epoch 50 gives p = 0,
  // which must not be decremented because the type is unsigned.
  return p == 0 ? 0 : p - 1;
}

PreferenceConditions slotConditions(const ScheduleSlot& slot) {
  return PreferenceConditions{slot.seeingForecast, slot.transparencyForecast, slot.isAstronomicallyDark,
                              slot.moonAltDeg, slot.moonIllumination};
}

PreferenceConditions exposureConditions(const ScheduleSlot& slot, std::int32_t exposureIndex,
                                        std::int64_t exposureStartEpochSec, const BinsByEpoch& bins) {
  if (exposureIndex == 0) return slotConditions(slot);
  const BinInfo* bin = bins.at(exposureStartEpochSec);
  // A null bin comes back only when there are no bins at all; an epoch outside their span still
  // gets the first or last one.
  return bin ? bin->preferenceConditions() : slotConditions(slot);
}

double altitudeAtMidpoint(const ScheduleSlot& slot, std::int64_t exposureStartEpochSec, std::int32_t exposureSeconds,
                          const ImagingSession& session) {
  // One midpoint serves both the coordinates and the altitude, so they describe the same instant;
  // 45 seconds puts it 22 after the start.
  const std::int64_t mid = midEpochOf(exposureStartEpochSec, exposureSeconds);
  const TargetPositions& positions = session.positions();
  return AltAzCalculator::altitudeDeg(positions.raDegAt(*slot.target, mid), positions.decDegAt(*slot.target, mid),
                                      session.location(), mid);
}

double exposureAirmass(const ScheduleSlot& slot, std::int32_t exposureIndex, std::int64_t exposureStartEpochSec,
                       std::int32_t exposureSeconds, const ImagingSession& session) {
  if (exposureIndex == 0) return slot.airmass;
  return AirmassCalculator::airmass(altitudeAtMidpoint(slot, exposureStartEpochSec, exposureSeconds, session));
}

}  // namespace vesperline::optimizer
