#include "app/loader/LoaderSeams.h"

#include <algorithm>
#include <stdexcept>

#include "app/loader/SiteResolver.h"
#include "app/moving/MovingExportSettings.h"
#include "app/reservations/TimeBound.h"
#include "app/transits/TransitRigSettings.h"
#include "forecast/CachingForecastProvider.h"
#include "model/TransitDefaultFilter.h"

namespace vesperline::loader {

std::optional<DeepSkyObject> NoSkyCatalog::resolve(const std::string& identifier) const {
  throw std::runtime_error("Target '" + identifier +
                           "' has no stored raDeg and decDeg, and catalog lookups are not available in this build: "
                           "add its coordinates to the config.");
}

std::int64_t ForecastStore::fetchedAtOf(const Location& location, const std::string& cacheTag,
                                        const std::vector<ForecastSlot>& slots,
                                        std::int64_t fallback) const {
  return forecast::ForecastHistory::fetchedAtOfEntry(get(location.latitudeDeg, location.longitudeDeg, cacheTag), slots,
                                                     fallback);
}

CachedForecastStore::CachedForecastStore(std::shared_ptr<const forecast::ForecastCache> cache,
                                         std::shared_ptr<const forecast::ForecastHistory> history,
                                         std::ostream& out)
    : cache_(std::move(cache)), history_(std::move(history)), out_(out) {}

std::shared_ptr<const CachedForecastStore> CachedForecastStore::standard(std::ostream& out) {
  auto cache = std::make_shared<const forecast::ForecastCache>(forecast::ForecastCache::standard());
  auto history = std::make_shared<const forecast::ForecastHistory>(
      nullptr, [](const std::string& line) { outputs::RunDiagnostics::instance().add(line); }, cache);
  return std::make_shared<const CachedForecastStore>(std::move(cache), std::move(history), out);
}

forecast::CacheWrapper CachedForecastStore::cacheWrapper() const {
  return forecast::CachingForecastProvider::wrapper(out_, cache_);
}

std::optional<CachedForecast> CachedForecastStore::get(double latitude, double longitude,
                                                       const std::string& cacheTag) const {
  return cache_->get(latitude, longitude, cacheTag);
}

std::optional<outputs::ForecastHistoryResult> CachedForecastStore::recordLoadResult(
    const ForecastLoadRecord& record) const {
  std::vector<std::pair<std::int64_t, std::int64_t>> windows;
  for (const TwilightRange& r : record.twilightRanges) windows.emplace_back(r.first, r.last);
  return history_->recordLoadResult(record.configFile, record.sourceId, record.staleCacheTag, record.bindingId,
                                    record.location, record.fetchedAtEpochSec, record.slots, windows);
}

std::int64_t CachedForecastStore::fetchedAtOf(const Location& location, const std::string& cacheTag,
                                              const std::vector<ForecastSlot>& slots,
                                              std::int64_t fallback) const {
  return history_->fetchedAtOf(location, cacheTag, slots, fallback);
}


std::function<bool(const TargetConfig&)> StoredReservationRules::configTest(const SessionConfig& config) const {
  return reservations::TimeBound::configTest(config.targets, config.reservations);
}

std::set<std::string> StoredReservationRules::quietIds(const SessionConfig& config, std::int64_t atEpochSec) const {
  return reservations::TimeBound::quietIds(config.targets, config.reservations, atEpochSec);
}

std::vector<Reservation> StoredReservationRules::buildReservations(
    const SessionConfig& config, const std::vector<std::pair<std::string, TargetRef>>& hosts,
    const std::vector<std::pair<std::string, reservations::HostRefusal>>& refusals,
    const std::optional<std::string>& transitDefaultFilter, const std::optional<std::string>& planSiteId,
    const Warn& warn) const {
  reservations::ReservationLookups lookups;
  lookups.hostOf = [&hosts](const std::string& id) {
    for (const auto& [hostId, host] : hosts) {
      if (hostId == id) return host;
    }
    return TargetRef{};
  };
  lookups.refusalFor = [&refusals](const std::string& id) -> std::optional<reservations::HostRefusal> {
    for (const auto& [hostId, refusal] : refusals) {
      if (hostId == id) return refusal;
    }
    return std::nullopt;
  };
  lookups.isHostDisabled = reservations::ReservationHostSwitch::disabledIn(config.targets);
  lookups.defaultFilterName = transitDefaultFilter;
  lookups.site = reservations::ReservationSite::of(config.sites, config.homeSiteId, planSiteId);
  lookups.note = warn;
  return reservations::buildReservations(config.reservations, lookups);
}

DeepSkyObject MovingTargetPlanner::dso(const TargetConfig& target, const OrbitalTrack& track,
                                       std::int64_t referenceEpochSec) const {
  return MovingTargets::dso(target.name, target.catalog, target.id, target.objectType, target.magnitude,
                            target.sizeArcmin, target.motion.value_or(MotionConfig{}), track, referenceEpochSec);
}

MovingPlan OrbitalMovingTargetPlanner::plan(const std::vector<MovingSpec>& specs, const Location& site) const {
  return MovingTargets::plan(specs, site);
}

Admission OrbitalMovingTargetPlanner::admit(const ImagingSession& session, std::optional<double> fieldShortSideDeg,
                                            const std::optional<NinaFraming::Optics>& optics,
                                            const MovingPlan& plan) const {
  return MovingTargets::admit(session, fieldShortSideDeg, plan.gravityOnlyIds(), plan.activeTailOffsets(), optics,
                              plan.inactiveTailOffsetIds());
}

std::vector<FilterDefinition> filterDefinitionsOf(const SessionConfig& config) {
  std::vector<FilterDefinition> out;
  out.reserve(config.filterDefinitions.size());
  for (const FilterDefinitionConfig& f : config.filterDefinitions) out.push_back({f.name, f.role, f.colorHex});
  return out;
}

std::optional<std::string> StandInTransitSettings::transitDefaultFilterOf(const SessionConfig& config) const {
  return TransitDefaultFilter::resolve(filterDefinitionsOf(config)).filter;
}

TransitExport StandInTransitSettings::transitExportOf(const SessionConfig& config) const {
  TransitExport e;
  e.darkSet = transits::transitDarkSetOf(config.transitDarkSet);
  e.peakCeilingFraction = config.transitPeakCeilingFraction;
  e.exposureFinder = config.transitExposureFinder;
  e.maxExposureSec = config.transitMaxExposureSec;
  e.binning = config.transitBinning;
  e.camera = CameraControls::of(config.cameraLacks);
  // Comparison stars a reservation stored, kept only where they belong to its host.
  e.comparisons = transits::transitComparisonsOf(config);
  return e;
}

MovingExport StandInTransitSettings::movingExportOf(const SessionConfig& config) const {
  return MovingTargets::movingExportOf(config);
}

LoaderServices LoaderServices::standIns() {
  LoaderServices s;
  s.catalog = std::make_shared<NoSkyCatalog>();
  s.forecastStore = std::make_shared<NoForecastStore>();
  s.reservations = std::make_shared<StoredReservationRules>();
  s.moving = std::make_shared<OrbitalMovingTargetPlanner>();
  s.transit = std::make_shared<StandInTransitSettings>();
  s.systemZone = systemZoneId();
  return s;
}

}  // namespace vesperline::loader
