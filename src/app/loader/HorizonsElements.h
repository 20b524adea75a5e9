#pragma once

#include <optional>

#include "model/TwilightRange.h"
#include "model/Site.h"
#include "support/text/Iso8601.h"

namespace vesperline::loader {

// The night ranges the moving-target admission judges a body in.
struct HorizonsElements {
  // The night's twilight range at the site, or none when it cannot be computed or does
  // not run forward (first not before last).
  static std::optional<TwilightRange> fullNightRange(const text::LocalDate& night, const Location& location,
                                                     TwilightType twilightType);
};

}  // namespace vesperline::loader
