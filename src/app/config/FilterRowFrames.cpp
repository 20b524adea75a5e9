/*
 * Works out planned and accepted seconds from a row's frame counts and exposure, preferring stored
 * seconds that fit the count, and from these the capacity left.
 */
#include "app/config/FilterRowFrames.h"

#include <algorithm>
#include <optional>

#include "app/config/FilterRowSeconds.h"
#include "base/Saturate.h"
#include "support/text/Iso8601.h"

namespace vesperline {

std::int32_t secondsAgreeing(std::int32_t frames, std::int32_t unit, const std::optional<std::int32_t>& exact) {
  if (exact) {
    const std::int32_t e = std::max(*exact, 0);
    // Whole-number division lets a partial frame through: with 10 frames of 300 s, a stored 3100
    // is kept, but 3300 gives 11 and the result is 3000. The unit must not be 0, which
    // exposureUnitOf ensures.
    if (e / unit == frames) return e;
  }
  return FilterRowSeconds::cappedProduct(frames, unit);
}

std::int32_t exposureUnitOf(std::int32_t exposureSeconds) { return std::max(exposureSeconds, 1); }

std::int32_t plannedFramesOf(const FilterConfig& row) {
  if (row.planned) return *row.planned;
  if (row.integrationHours > 0) {
    if (row.subframes >= 1) return row.subframes;
    // For example, 2 hours at 300 s give 24 frames; 0.01 hours give 0.12, cut to 0 and then raised
    // to 1.
    const std::int32_t frames = truncToInt32(row.integrationHours * text::SECONDS_PER_HOUR / exposureUnitOf(row.exposureSeconds));
    return std::max(frames, 1);
  }
  return std::max(row.subframes, 0);
}

std::int32_t plannedFramesOf(const TemplateFilterConfig& row) {
  return std::max(row.planned.value_or(row.subframes), 0);
}

std::int32_t plannedSecondsOf(const FilterConfig& row) {
  return secondsAgreeing(std::max(plannedFramesOf(row), 0), exposureUnitOf(row.exposureSeconds), row.plannedSeconds);
}

std::int32_t plannedSecondsOf(const TemplateFilterConfig& row) {
  return secondsAgreeing(plannedFramesOf(row), exposureUnitOf(row.exposureSeconds), row.plannedSeconds);
}

std::int32_t acceptedSecondsOf(const FilterConfig& row) {
  return secondsAgreeing(std::max(row.accepted, 0), exposureUnitOf(row.exposureSeconds), row.acceptedSeconds);
}

std::int32_t collectedCapacityOf(const FilterConfig& row) {
  // Accepting more than was planned leaves 0, not a negative capacity.
  return std::max(plannedSecondsOf(row) - acceptedSecondsOf(row), 0);
}

std::int32_t collectedCapacityOf(const TemplateFilterConfig& row) { return plannedSecondsOf(row); }

}  // namespace vesperline
