/*
 * Ties each field of the root config record to its stored key, and derives from a loaded config
 * the filter registry and the framing optics that other code works with. The codec table is the
 * one description of the record: equality and hashing in the header both run through it, so a
 * field left out of the table would be neither compared nor hashed. The two derived forms are
 * built anew on each call, so they do not follow later changes to the config.
 */
#include "app/config/SessionConfig.h"

#include "support/uuid/Uuid.h"

namespace vesperline {

using codec::RecordCodec;
using codec::Rule;

// The table is built on the first call and shared by reference afterwards. As a function-local
// static it is initialized once even when threads race for it, and it is ready for other static
// initializers that ask for it.
const RecordCodec<SessionConfig>& SessionConfig::codec() {
  static const RecordCodec<SessionConfig> c = [] {
    using S = SessionConfig;
    RecordCodec<S> r("SessionConfig");
    // Nothing ties this list to the struct at compile time, so a new field needs its own entry
    // here. The strings are the keys of stored configs: renaming one cuts existing files off from
    // their value. `masked()` names no key and acts on the entry before it, so it has to stay
    // directly after `astrosphericApiKey`.
    r.withDefault("imagingSystemName", &S::imagingSystemName)
        .withDefault("telescopeName", &S::telescopeName)
        .withDefault("cameraName", &S::cameraName)
        .optional("optics", &S::optics)
        .optional("linkedSiteId", &S::linkedSiteId)
        .withDefault("linkedSiteName", &S::linkedSiteName)
        .required("location", &S::location)
        .required("nightDate", &S::nightDate)
        .required("targets", &S::targets)
        .withDefault("criteria", &S::criteria)
        .optional("astrosphericApiKey", &S::astrosphericApiKey)
        .masked()
        .optional("forecastProviderId", &S::forecastProviderId)
        .withDefault("gaGenerations", &S::gaGenerations)
        .withDefault("gaPopulationSize", &S::gaPopulationSize)
        .withDefault("gaMutationProbability", &S::gaMutationProbability)
        .withDefault("gaCrossoverProbability", &S::gaCrossoverProbability)
        .optional("planNights", &S::planNights)
        .optional("targetPriorityOrder", &S::targetPriorityOrder)
        .optional("dispatchScoring", &S::dispatchScoring)
        .withDefault("moonProfiles", &S::moonProfiles)
        .withDefault("exposureTemplates", &S::exposureTemplates)
        .withDefault("filterDefinitions", &S::filterDefinitions)
        .withDefault("exposureVariants", &S::exposureVariants)
        .optional("imagingSystemId", &S::imagingSystemId, Rule::PRESENT_ONLY)
        .optional("schemaFeatures", &S::schemaFeatures, Rule::PRESENT_ONLY)
        .optional("reservations", &S::reservations, Rule::PRESENT_ONLY)
        .optional("shallowestTransitMmag", &S::shallowestTransitMmag, Rule::PRESENT_ONLY)
        .optional("transitBaselineMinutes", &S::transitBaselineMinutes, Rule::PRESENT_ONLY)
        .optional("transitAirmassFilter", &S::transitAirmassFilter, Rule::PRESENT_ONLY)
        .optional("transitMeridianFilter", &S::transitMeridianFilter, Rule::PRESENT_ONLY)
        .optional("transitDarkSet", &S::transitDarkSet, Rule::PRESENT_ONLY)
        .optional("transitPeakCeilingFraction", &S::transitPeakCeilingFraction, Rule::PRESENT_ONLY)
        .optional("transitMaxExposureSec", &S::transitMaxExposureSec, Rule::PRESENT_ONLY)
        .optional("transitBinning", &S::transitBinning, Rule::PRESENT_ONLY)
        .optional("pluginRunsTransits", &S::pluginRunsTransits, Rule::PRESENT_ONLY)
        .optional("pluginHoldsTransitAutofocusSpan", &S::pluginHoldsTransitAutofocusSpan, Rule::PRESENT_ONLY)
        .optional("transitExposureFinder", &S::transitExposureFinder, Rule::PRESENT_ONLY)
        .optional("orbitalsInstalled", &S::orbitalsInstalled, Rule::PRESENT_ONLY)
        .optional("movingRecenterMinutes", &S::movingRecenterMinutes, Rule::PRESENT_ONLY)
        .optional("sites", &S::sites, Rule::PRESENT_ONLY)
        .optional("homeSiteId", &S::homeSiteId, Rule::PRESENT_ONLY)
        .optional("unavailableFilters", &S::unavailableFilters, Rule::PRESENT_ONLY)
        .optional("efficiencyThresholdPct", &S::efficiencyThresholdPct, Rule::PRESENT_ONLY)
        .optional("storeId", &S::storeId, Rule::PRESENT_ONLY)
        .optional("storeIdStem", &S::storeIdStem, Rule::PRESENT_ONLY)
        .optional("cameraLacks", &S::cameraLacks, Rule::PRESENT_ONLY)
        .optional("cameraSensor", &S::cameraSensor, Rule::PRESENT_ONLY);
    return r;
  }();
  return c;
}

std::string newTargetId() { return uuid::randomV4(); }

std::vector<FilterDefinition> filterDefinitionsOf(const SessionConfig& config) {
  std::vector<FilterDefinition> out;
  out.reserve(config.filterDefinitions.size());
  // The braces fill FilterDefinition by position, so name, role and colour must keep this order.
  // Stored order and duplicates carry over, and an empty list gives an empty registry.
  for (const FilterDefinitionConfig& f : config.filterDefinitions) out.push_back({f.name, f.role, f.colorHex});
  return out;
}

std::optional<NinaFraming::Optics> frameOpticsOf(const SessionConfig& config) {
  if (!config.optics) return std::nullopt;
  // Stored optics may still not convert, so none comes back in two cases: the config holds no
  // optics, or the conversion yields none.
  const auto optics = config.optics->toImagingOptics();
  if (!optics) return std::nullopt;
  // Filled by position as well: width and height in pixels, pixel size, then the effective focal
  // length, which TailOffsets::capArcsec divides by.
  return NinaFraming::Optics{optics->sensorWidthPx, optics->sensorHeightPx, optics->pixelSizeUm,
                             optics->effectiveFocalLengthMm()};
}

}  // namespace vesperline
