/*
 * Finds the text a target is looked up by, and ties its members to the keys they are read, written
 * and compared under. Both identifier methods share one order of preference, kept in the one that
 * may return nothing; the other only turns that empty answer into an exception. The table in
 * `codec` also stands behind the struct's operator==, so a member missing there takes no part in
 * comparisons.
 */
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
  // Both parts must be present, otherwise the target has no identifier. Catalog "ngc" with id 7000
  // gives "NGC 7000".
  if (catalog && id) return text::toUpperCase(*catalog) + " " + std::to_string(*id);
  return std::nullopt;
}

const RecordCodec<TargetConfig>& TargetConfig::codec() {
  // Built on the first call and kept until the program ends, so callers may hold the reference;
  // the language runs this initialisation once even when threads arrive together.
  static const RecordCodec<TargetConfig> c = [] {
    using T = TargetConfig;
    RecordCodec<T> r("TargetConfig");
    // `withDefault` serves the members that are not std::optional and so cannot say that their key
    // was absent.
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
        .optional("layoutFlagDismissedAtUtc", &T::layoutFlagDismissedAtUtc, Rule::PRESENT_ONLY)
        .optional("countsPose", &T::countsPose, Rule::PRESENT_ONLY)
        .optional("motion", &T::motion, Rule::PRESENT_ONLY)
        .optional("windowStartUtc", &T::windowStartUtc, Rule::PRESENT_ONLY)
        .optional("windowEndUtc", &T::windowEndUtc, Rule::PRESENT_ONLY)
        .optional("tailOffset", &T::tailOffset, Rule::PRESENT_ONLY)
        .optional("exposureMix", &T::exposureMix, Rule::PRESENT_ONLY)
        .optional("cycleHoursPerNight", &T::cycleHoursPerNight, Rule::PRESENT_ONLY)
        .optional("timeBound", &T::timeBound, Rule::PRESENT_ONLY)
        .optional("visitStartedUtc", &T::visitStartedUtc, Rule::PRESENT_ONLY);
    return r;
  }();
  return c;
}

}  // namespace vesperline
