#include "app/config/SessionConfig.h"

#include "support/uuid/Uuid.h"

namespace vesperline {

using codec::RecordCodec;
using codec::Rule;

const RecordCodec<SessionConfig>& SessionConfig::codec() {
  static const RecordCodec<SessionConfig> c = [] {
    using S = SessionConfig;
    RecordCodec<S> r("SessionConfig");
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
        .optional("imagingSystemId", &S::imagingSystemId, Rule::PresentOnly)
        .optional("schemaFeatures", &S::schemaFeatures, Rule::PresentOnly)
        .optional("reservations", &S::reservations, Rule::PresentOnly)
        .optional("shallowestTransitMmag", &S::shallowestTransitMmag, Rule::PresentOnly)
        .optional("transitBaselineMinutes", &S::transitBaselineMinutes, Rule::PresentOnly)
        .optional("transitAirmassFilter", &S::transitAirmassFilter, Rule::PresentOnly)
        .optional("transitMeridianFilter", &S::transitMeridianFilter, Rule::PresentOnly)
        .optional("transitDarkSet", &S::transitDarkSet, Rule::PresentOnly)
        .optional("transitPeakCeilingFraction", &S::transitPeakCeilingFraction, Rule::PresentOnly)
        .optional("transitMaxExposureSec", &S::transitMaxExposureSec, Rule::PresentOnly)
        .optional("transitBinning", &S::transitBinning, Rule::PresentOnly)
        .optional("pluginRunsTransits", &S::pluginRunsTransits, Rule::PresentOnly)
        .optional("pluginHoldsTransitAutofocusSpan", &S::pluginHoldsTransitAutofocusSpan, Rule::PresentOnly)
        .optional("transitExposureFinder", &S::transitExposureFinder, Rule::PresentOnly)
        .optional("orbitalsInstalled", &S::orbitalsInstalled, Rule::PresentOnly)
        .optional("movingRecenterMinutes", &S::movingRecenterMinutes, Rule::PresentOnly)
        .optional("sites", &S::sites, Rule::PresentOnly)
        .optional("homeSiteId", &S::homeSiteId, Rule::PresentOnly)
        .optional("unavailableFilters", &S::unavailableFilters, Rule::PresentOnly)
        .optional("efficiencyThresholdPct", &S::efficiencyThresholdPct, Rule::PresentOnly)
        .optional("storeId", &S::storeId, Rule::PresentOnly)
        .optional("storeIdStem", &S::storeIdStem, Rule::PresentOnly)
        .optional("cameraLacks", &S::cameraLacks, Rule::PresentOnly)
        .optional("cameraSensor", &S::cameraSensor, Rule::PresentOnly);
    return r;
  }();
  return c;
}

std::string newTargetId() { return uuid::randomV4(); }

std::vector<FilterDefinition> filterDefinitionsOf(const SessionConfig& config) {
  std::vector<FilterDefinition> out;
  out.reserve(config.filterDefinitions.size());
  for (const FilterDefinitionConfig& f : config.filterDefinitions) out.push_back({f.name, f.role, f.colorHex});
  return out;
}

}  // namespace vesperline
