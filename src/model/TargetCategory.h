#pragma once

#include <string>
#include <utility>
#include <vector>

#include "support/codec/Codec.h"

namespace vesperline {

// The category of a target in the session config: ACTIVE targets are planned, PLANNED
// ones stay in the config for later.
enum class TargetCategory { ACTIVE, PLANNED };

}  // namespace vesperline

template <>
struct vesperline::codec::EnumNames<vesperline::TargetCategory> {
  static const std::vector<std::pair<vesperline::TargetCategory, std::string>>& values();
};
