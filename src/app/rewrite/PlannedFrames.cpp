/*
 * Works out how many frames a filter row plans from whichever of its fields is set.
 */
#include "app/rewrite/PlannedFrames.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vesperline::rewrite {

std::int32_t plannedFramesOf(const FilterConfig& row) {
  // Returned unchecked, so a negative stored value comes through; SetPlanned::apply raises it to
  // zero itself.
  if (row.planned) return *row.planned;
  if (row.integrationHours > 0) {
    if (row.subframes >= 1) return row.subframes;
    // 2 hours at 300 s give 7200 / 300 = 24 frames. An exposure below 1 counts as 1, which avoids
    // dividing by zero.
    const double frames = row.integrationHours * 3600 / std::max(row.exposureSeconds, 1);
    if (std::isnan(frames)) return 1;
    // Limited while still a double, because converting an out-of-range double to an integer is
    // undefined.
    const double capped = std::clamp(std::trunc(frames), double(std::numeric_limits<std::int32_t>::min()),
                                     double(std::numeric_limits<std::int32_t>::max()));
    return std::max(static_cast<std::int32_t>(capped), 1);
  }
  return std::max(row.subframes, 0);
}

}  // namespace vesperline::rewrite
