#include "app/config/SessionConfig.h"

#include <array>
#include <random>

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

std::string newTargetId() {
  // Raw bits from the system's random source; no distribution involved.
  std::random_device source;
  std::array<unsigned char, 16> bytes{};
  for (std::size_t i = 0; i < bytes.size(); i += 4) {
    const auto word = static_cast<std::uint32_t>(source());
    for (std::size_t k = 0; k < 4; ++k) bytes[i + k] = static_cast<unsigned char>(word >> (8 * k));
  }
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);  // version 4
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);  // IETF variant
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += hex[bytes[i] >> 4];
    out += hex[bytes[i] & 0x0F];
  }
  return out;
}

}  // namespace vesperline
