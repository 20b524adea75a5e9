#pragma once

#include <optional>
#include <string>

#include "app/config/TargetConfig.h"
#include "model/TargetCategory.h"

namespace vesperline {

// How the commands that edit, list and reserve targets name a config target and its
// category, so that every message names them alike.
namespace TargetNaming {

// The name commands find and name a target by: `name` when present and not blank, else
// `simbadId` when present and not blank, else none; as stored.
std::optional<std::string> displayName(const TargetConfig& target);

// "Active" or "Planned".
std::string categoryLabel(TargetCategory category);

}  // namespace TargetNaming

}  // namespace vesperline
