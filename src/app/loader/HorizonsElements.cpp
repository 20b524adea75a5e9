/*
 * Passes on a night's twilight range only if it has a positive length, so a caller that gets a
 * value can rely on first being before last.
 */
#include "app/loader/HorizonsElements.h"

#include "astronomy/NightCalculator.h"

namespace vesperline::loader {

std::optional<TwilightRange> HorizonsElements::fullNightRange(const text::LocalDate& night, const Location& location,
                                                              TwilightType twilightType) {
  const TwilightRange range = NightCalculator::twilightRange(night, location, twilightType);
  if (range.first < range.last) return range;
  return std::nullopt;
}

}  // namespace vesperline::loader
