#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "app/config/MotionConfig.h"
#include "app/config/SessionConfig.h"
#include "export/MovingExport.h"

namespace vesperline::MovingTargets {

// Given when the importing NINA plugin has not said it builds Orbitals containers.
inline constexpr std::string_view NO_IMPORTER_REASON =
    "the NINA plugin importing this plan did not say it can build an Orbitals container (it needs a newer plugin)";

// The Orbitals object type of a motion: 1 for kind "comet"; for kind "asteroid" 2 when
// the trimmed Orbitals name is a numbered designation (digits, "/", at least one more
// character, such as 433/Eros) and 3 otherwise; none for any other kind (compared
// exactly).
std::optional<std::int32_t> orbitalsObjectType(const MotionConfig& motion);

// The moving-target export settings a config gives: Orbitals installed, the pixel scale
// of complete optics, one identity per target with a motion and a target id (a later
// duplicate id replaces the identity in the first one's place), and the importer's flags
// at their loader values.
exporter::MovingExport movingExportOf(const SessionConfig& config, bool importerBuildsOrbitals = true);

}  // namespace vesperline::MovingTargets
