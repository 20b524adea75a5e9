#include "app/config/FilterRowSeconds.h"

#include <algorithm>
#include <limits>

namespace vesperline::FilterRowSeconds {

std::int32_t cappedProduct(std::int64_t count, std::int64_t unit) {
  return static_cast<std::int32_t>(std::min(count * unit, std::int64_t{std::numeric_limits<std::int32_t>::max()}));
}

std::int32_t accepted(const FilterConfig& row) {
  if (row.acceptedSeconds) return *row.acceptedSeconds;
  return cappedProduct(std::max(row.accepted, 0), std::max(row.exposureSeconds, 1));
}

}  // namespace vesperline::FilterRowSeconds
