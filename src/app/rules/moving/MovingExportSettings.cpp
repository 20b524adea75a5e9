/*
 * Turns the moving targets of a session config into the settings and identities an export needs.
 * movingExportOf walks the targets and builds an identity from trimmedName and orbitalsObjectType,
 * and the object type of an asteroid in turn depends on that same trimmed name.
 */
#include "app/rules/moving/MovingExportSettings.h"

#include <string>

#include "support/text/UnicodeText.h"

namespace vesperline::MovingTargets {

namespace {

// `^\d+/.+$` over the whole name: ASCII digits, a slash, then one or more characters
// none of which ends a line.
bool isNumberedAsteroidName(std::string_view name) {
  std::size_t i = 0;
  while (i < name.size() && name[i] >= '0' && name[i] <= '9') ++i;
  // At least one digit and then a slash are required: "/Eros" stops here, while "433/" passes and
  // fails the length check that follows.
  if (i == 0 || i >= name.size() || name[i] != '/') return false;
  ++i;
  if (i >= name.size()) return false;
  while (i < name.size()) {
    // Decodes whole code points, since three of these line ends take several bytes in UTF-8. The
    // call also advances i.
    const char32_t c = text::nextCodePoint(name, i);
    if (c == U'\n' || c == U'\r' || c == U'\u0085' || c == U'\u2028' || c == U'\u2029') return false;
  }
  return true;
}

std::optional<std::string> trimmedName(const MotionConfig& motion) {
  if (!motion.orbitalsName) return std::nullopt;
  const std::string_view trimmed = text::trimSpaceAndControls(*motion.orbitalsName);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

}  // namespace

std::optional<std::int32_t> orbitalsObjectType(const MotionConfig& motion) {
  if (!motion.kind) return std::nullopt;
  if (*motion.kind == "comet") return 1;
  if (*motion.kind != "asteroid") return std::nullopt;
  // An asteroid whose name is absent or blank gets 3, like one without a number.
  const auto name = trimmedName(motion);
  return name && isNumberedAsteroidName(*name) ? 2 : 3;
}

exporter::MovingExport movingExportOf(const SessionConfig& config, bool importerBuildsOrbitals) {
  exporter::MovingExport out;
  out.orbitalsInstalled = config.orbitalsInstalled.value_or(false);
  out.importerBuildsOrbitals = importerBuildsOrbitals;
  out.noImporterReason = std::string(NO_IMPORTER_REASON);
  if (config.optics) {
    // Optics that do not convert leave the pixel scale at its default.
    if (const auto optics = config.optics->toImagingOptics()) out.pixelScaleArcsecPerPx = optics->arcsecPerPixel();
  }
  for (const TargetConfig& target : config.targets) {
    if (!target.motion || !target.targetId) continue;
    exporter::OrbitalsIdentity identity{trimmedName(*target.motion), orbitalsObjectType(*target.motion)};
    bool replaced = false;
    for (auto& [id, existing] : out.identities) {
      if (id == *target.targetId) {
        existing = identity;
        replaced = true;
        break;
      }
    }
    if (!replaced) out.identities.emplace_back(*target.targetId, std::move(identity));
  }
  return out;
}

}  // namespace vesperline::MovingTargets
