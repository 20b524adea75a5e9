#pragma once

#include <string>
#include <utility>
#include <vector>

#include "support/codec/Codec.h"

namespace vesperline::outputs {

// How a plan, replan or feasibility run ended; written as the name (upper case with
// underscores) in the result file and in the feasibility report.
enum class PlanStatus { PLANNED, NOTHING_TO_PLAN, NO_DARK_TIME, NO_FORECAST };

}  // namespace vesperline::outputs

template <>
struct vesperline::codec::EnumNames<vesperline::outputs::PlanStatus> {
  static const std::vector<std::pair<vesperline::outputs::PlanStatus, std::string>>& values();
};
