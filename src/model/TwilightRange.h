#pragma once

#include <cstdint>

namespace vesperline {

// One night as a closed range of UTC epoch seconds: `first` (dusk) to `last` (dawn),
// both included.
struct TwilightRange {
  std::int64_t first = 0;
  std::int64_t last = 0;

  friend bool operator==(const TwilightRange&, const TwilightRange&) = default;
};

}  // namespace vesperline
