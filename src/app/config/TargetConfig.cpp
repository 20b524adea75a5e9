#include "app/config/TargetConfig.h"

#include <stdexcept>

#include "support/text/UnicodeCase.h"

namespace vesperline {

using codec::RecordCodec;
using codec::Rule;

std::string TargetConfig::simbadIdentifier() const {
  if (auto identifier = simbadIdentifierOrNull()) return *identifier;
  throw std::invalid_argument(NO_IDENTIFIER);
}

std::optional<std::string> TargetConfig::simbadIdentifierOrNull() const {
  if (simbadId) return *simbadId;
  if (name) return *name;
  if (catalog && id) return text::toUpperCase(*catalog) + " " + std::to_string(*id);
  return std::nullopt;
}

const RecordCodec<TargetConfig>& TargetConfig::codec() {
  static const RecordCodec<TargetConfig> c = [] {
    using T = TargetConfig;
    RecordCodec<T> r("TargetConfig");
    r.optional("name", &T::name)
        .optional("simbadId", &T::simbadId)
        .optional("raDeg", &T::raDeg)
        .optional("decDeg", &T::decDeg)
        .optional("catalog", &T::catalog)
        .optional("id", &T::id)
        .optional("objectType", &T::objectType)
        .optional("magnitude", &T::magnitude)
        .optional("sizeArcmin", &T::sizeArcmin)
        .withDefault("filters", &T::filters)
        .optional("templateName", &T::templateName)
        .withDefault("minimumImagingTimeMinutes", &T::minimumImagingTimeMinutes)
        .withDefault("rotationAngleDeg", &T::rotationAngleDeg)
        .withDefault("enabled", &T::enabled)
        .withDefault("category", &T::category)
        .optional("completedAtUtc", &T::completedAtUtc)
        .optional("reviewedAtUtc", &T::reviewedAtUtc)
        .optional("mosaicId", &T::mosaicId)
        .optional("panelLabel", &T::panelLabel)
        .optional("mosaicName", &T::mosaicName)
        .optional("targetId", &T::targetId)
        .optional("layoutFlagDismissedAtUtc", &T::layoutFlagDismissedAtUtc, Rule::PresentOnly)
        .optional("countsPose", &T::countsPose, Rule::PresentOnly)
        .optional("motion", &T::motion, Rule::PresentOnly)
        .optional("windowStartUtc", &T::windowStartUtc, Rule::PresentOnly)
        .optional("windowEndUtc", &T::windowEndUtc, Rule::PresentOnly)
        .optional("tailOffset", &T::tailOffset, Rule::PresentOnly)
        .optional("exposureMix", &T::exposureMix, Rule::PresentOnly)
        .optional("cycleHoursPerNight", &T::cycleHoursPerNight, Rule::PresentOnly)
        .optional("timeBound", &T::timeBound, Rule::PresentOnly)
        .optional("visitStartedUtc", &T::visitStartedUtc, Rule::PresentOnly);
    return r;
  }();
  return c;
}

}  // namespace vesperline
