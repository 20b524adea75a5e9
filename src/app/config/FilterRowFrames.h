#pragma once

#include <cstdint>
#include <optional>

#include "app/config/FilterConfig.h"

// The frames and seconds a config filter row plans and has accepted, as the loader
// credits collected frames against them and the editing commands rewrite them. Every
// product of counts and seconds is taken in 64 bits and capped at 2147483647.
namespace vesperline {

// A row's exposure as the unit of its seconds: at least 1 s.
std::int32_t exposureUnitOf(std::int32_t exposureSeconds);

// `frames` x `unit` capped, or the row's own stored seconds `exact` when they agree with
// them (`exact` / `unit` == `frames`).
std::int32_t secondsAgreeing(std::int32_t frames, std::int32_t unit, const std::optional<std::int32_t>& exact);

// Planned frames of a row: `planned`, else `subframes` (at least 1) or integrationHours
// x 3600 / exposure when integrationHours > 0, else `subframes`; never negative.
std::int32_t plannedFramesOf(const FilterConfig& row);
// A template row's `planned`, else `subframes`; never negative.
std::int32_t plannedFramesOf(const TemplateFilterConfig& row);
// Planned frames x unit, or the row's own plannedSeconds when it agrees with them.
std::int32_t plannedSecondsOf(const FilterConfig& row);
std::int32_t plannedSecondsOf(const TemplateFilterConfig& row);
// Accepted frames x unit, or the row's own acceptedSeconds when it agrees with them.
std::int32_t acceptedSecondsOf(const FilterConfig& row);
// Seconds of collected frames a row can still absorb.
std::int32_t collectedCapacityOf(const FilterConfig& row);
std::int32_t collectedCapacityOf(const TemplateFilterConfig& row);

}  // namespace vesperline
