#pragma once

#include <cstdint>

#include "app/config/FilterConfig.h"

namespace vesperline::rewrite {

// Planned frames of a row: `planned` as stored, else `subframes` (at least 1) or
// integrationHours x 3600 / exposure (truncated, saturating, at least 1) when
// integrationHours > 0, else `subframes` raised to at least 0.
std::int32_t plannedFramesOf(const FilterConfig& row);

}  // namespace vesperline::rewrite
