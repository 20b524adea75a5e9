#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/Filter.h"

namespace vesperline {

// The filter an exoplanet transit is shot through when its reservation names none: a red
// photometric filter, else the photometric filter nearest to red, else a luminance
// (clear) filter, else a red broadband filter. Only the filters' names and roles are
// read; the band is recognised in the free-text name as a whole word (Sloan r', R-band,
// (R), R2), never inside another word (RGB, R-bandpass, R-2, NIR).
class TransitDefaultFilter {
 public:
  struct Resolution {
    std::optional<std::string> filter;  // the first candidate; none without candidates
    std::vector<std::string> candidates;  // every acceptable name, best first, each once

    friend bool operator==(const Resolution&, const Resolution&) = default;
  };

  static Resolution resolve(const std::vector<FilterDefinition>& registry);
  static std::vector<std::string> candidates(const std::vector<FilterDefinition>& registry);

  // The name holds the red band as a word.
  static bool readsAsRed(std::string_view name);
  // 0 for the bands nearest to red (i, V, ...), 1 for the middle ones (g, B), 2 for the
  // farthest (u, z), 3 for a name that holds none of them.
  static int nearness(std::string_view name);
};

}  // namespace vesperline
