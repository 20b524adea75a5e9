#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/config/CriteriaConfig.h"
#include "app/config/FilterConfig.h"
#include "app/config/LocationConfig.h"
#include "app/config/MoonProfileConfig.h"
#include "app/config/ReservationConfig.h"
#include "app/config/SiteEntryConfig.h"
#include "app/config/TargetConfig.h"
#include "app/config/TransitConfig.h"
#include "astronomy/MosaicGeometry.h"
#include "model/Filter.h"
#include "model/FitnessWeights.h"
#include "support/codec/Codec.h"

namespace vesperline {

// The root record of the session config, the one file the desktop app and every
// command share. `location`, `nightDate` and `targets` are required. Keys
// `imagingSystemName` to `exposureVariants` follow the write-defaults rule (the config
// writer writes them all, unset ones as null); the keys from `imagingSystemId` on are
// optional and written only when set (an empty list is a value). The text form masks
// `astrosphericApiKey`. A change is a copy with new values.
struct SessionConfig {
  static constexpr double GA_MUTATION_PROBABILITY_DEFAULT = 0.05;
  static constexpr double GA_CROSSOVER_PROBABILITY_DEFAULT = 0.8;

  std::string imagingSystemName;
  std::string telescopeName;
  std::string cameraName;
  std::optional<OpticsConfig> optics;
  std::optional<std::string> linkedSiteId;
  std::string linkedSiteName;
  LocationConfig location;
  std::string nightDate;  // YYYY-MM-DD
  std::vector<TargetConfig> targets;
  CriteriaConfig criteria;
  std::optional<std::string> astrosphericApiKey;  // a secret: masked in the text form
  std::optional<std::string> forecastProviderId;
  std::int32_t gaGenerations = 500;
  std::int32_t gaPopulationSize = 150;
  double gaMutationProbability = GA_MUTATION_PROBABILITY_DEFAULT;
  double gaCrossoverProbability = GA_CROSSOVER_PROBABILITY_DEFAULT;
  std::optional<std::int32_t> planNights;
  std::optional<std::vector<std::string>> targetPriorityOrder;
  std::optional<DispatchScoringConfig> dispatchScoring;
  std::vector<MoonProfileConfig> moonProfiles;
  std::vector<ExposureTemplateConfig> exposureTemplates;
  std::vector<FilterDefinitionConfig> filterDefinitions = FilterDefinitionConfig::builtins();
  std::vector<ExposureVariantConfig> exposureVariants;
  std::optional<std::string> imagingSystemId;
  std::optional<std::vector<std::string>> schemaFeatures;
  std::optional<std::vector<ReservationConfig>> reservations;
  std::optional<double> shallowestTransitMmag;
  std::optional<std::int32_t> transitBaselineMinutes;
  std::optional<bool> transitAirmassFilter;
  std::optional<bool> transitMeridianFilter;
  std::optional<TransitDarkSetConfig> transitDarkSet;
  std::optional<double> transitPeakCeilingFraction;
  std::optional<std::int32_t> transitMaxExposureSec;
  std::optional<std::int32_t> transitBinning;
  std::optional<bool> pluginRunsTransits;
  std::optional<bool> pluginHoldsTransitAutofocusSpan;
  std::optional<std::string> transitExposureFinder;
  std::optional<bool> orbitalsInstalled;
  std::optional<std::int32_t> movingRecenterMinutes;
  std::optional<std::vector<SiteEntryConfig>> sites;
  std::optional<std::string> homeSiteId;
  std::optional<std::vector<std::string>> unavailableFilters;
  std::optional<std::int32_t> efficiencyThresholdPct;
  std::optional<std::string> storeId;
  std::optional<std::string> storeIdStem;
  std::optional<std::vector<std::string>> cameraLacks;
  std::optional<std::string> cameraSensor;

  static const codec::RecordCodec<SessionConfig>& codec();
  friend bool operator==(const SessionConfig& a, const SessionConfig& b) { return codec().equal(a, b); }
};

// A fresh random (version 4) UUID in lower-case hexadecimal, 8-4-4-4-12, the id of a
// new target.
std::string newTargetId();

// The config's filter registry as the planner and the exporters read it.
std::vector<FilterDefinition> filterDefinitionsOf(const SessionConfig& config);

// The rig's optics as a NINA framing reads them (sensor, pixel size, effective focal
// length), for the moving-target admission and the stored comparison stars alike; none
// without usable optics.
std::optional<NinaFraming::Optics> frameOpticsOf(const SessionConfig& config);

}  // namespace vesperline

template <>
struct std::hash<vesperline::SessionConfig> {
  std::size_t operator()(const vesperline::SessionConfig& c) const { return vesperline::SessionConfig::codec().hash(c); }
};
