/*
 * Counts a row's accepted seconds and provides the capped product that the frame calculations
 * share.
 */
#include "app/config/FilterRowSeconds.h"

#include <algorithm>

#include "app/config/FilterRowFrames.h"
#include "base/Saturate.h"

namespace vesperline::FilterRowSeconds {

std::int32_t cappedProduct(std::int64_t count, std::int64_t unit) { return capToInt32(count * unit); }

std::int32_t accepted(const FilterConfig& row) {
  // Stored seconds win without the agreement test that acceptedSecondsOf makes.
  if (row.acceptedSeconds) return *row.acceptedSeconds;
  return cappedProduct(std::max(row.accepted, 0), exposureUnitOf(row.exposureSeconds));
}

}  // namespace vesperline::FilterRowSeconds
