#pragma once

#include <cstdint>

#include "app/config/FilterConfig.h"

namespace vesperline {

// Seconds of a filter row's frames as the commands that edit and list targets count them:
// in 64 bits and capped, since a product that wrapped would hide discarded data.
namespace FilterRowSeconds {

// `count` x `unit` in 64 bits, capped at 2147483647 (counts and units are at least 0).
std::int32_t cappedProduct(std::int64_t count, std::int64_t unit);

// The row's accepted seconds: `acceptedSeconds` as stored, else accepted x exposure,
// capped as above.
std::int32_t accepted(const FilterConfig& row);

}  // namespace FilterRowSeconds

}  // namespace vesperline
