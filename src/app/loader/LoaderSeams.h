#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/config/SessionConfig.h"
#include "app/outputs/RunDiagnostics.h"
#include "app/moving/MovingTargets.h"
#include "app/reservations/ReservationsAtLoad.h"
#include "astronomy/MosaicGeometry.h"
#include "export/MovingExport.h"
#include "export/TransitExport.h"
#include "forecast/ForecastCache.h"
#include "forecast/ForecastHistory.h"
#include "forecast/ForecastSources.h"
#include "model/ForecastSlot.h"
#include "model/ImagingSession.h"
#include "model/MovingTrack.h"
#include "model/Target.h"

// The narrow interfaces through which the session loader reaches the catalog of sky
// objects, the forecast cache and history, the reservation rules, the moving-target
// planner and the transit export settings, so that tests can put their own in place.
// Where a subsystem is out of reach (no catalog, no forecast store) the stand-in does
// the least the loader needs and says plainly when a config asks for more.
namespace vesperline::loader {

using Warn = std::function<void(const std::string&)>;

// ---- sky catalog --------------------------------------------------------------------

// Looks a target up by identifier. A lookup that finds nothing gives none.
class SkyCatalog {
 public:
  virtual ~SkyCatalog() = default;
  virtual std::optional<DeepSkyObject> resolve(const std::string& identifier) const = 0;
};

// The offline catalog (runs use SimbadSkyCatalog): refuses every lookup, naming the
// identifier, so a target without stored coordinates stops the load with a clear error.
class NoSkyCatalog final : public SkyCatalog {
 public:
  std::optional<DeepSkyObject> resolve(const std::string& identifier) const override;
};

// ---- forecast cache and history ------------------------------------------------------

// One cached forecast.
using CachedForecast = forecast::CachedForecast;

// What the loader hands the forecast history once the session's forecast is settled.
struct ForecastLoadRecord {
  std::string configFile;
  std::string sourceId;
  std::optional<std::string> staleCacheTag;
  std::string bindingId;
  Location location;
  std::optional<std::int64_t> fetchedAtEpochSec;
  std::vector<ForecastSlot> slots;
  std::vector<TwilightRange> twilightRanges;
};

// The per-user forecast cache and the forecast history beside the config.
class ForecastStore {
 public:
  virtual ~ForecastStore() = default;
  // Wraps live providers in the cache (see ForecastSources).
  virtual forecast::CacheWrapper cacheWrapper() const = 0;
  // The cached forecast for the location and tag, or none. Only reads.
  virtual std::optional<CachedForecast> get(double latitude, double longitude, const std::string& cacheTag) const = 0;
  // Records the loaded forecast in the history beside the config; none when nothing is
  // recorded, a result with a warning when the history could not be kept.
  virtual std::optional<outputs::ForecastHistoryResult> recordLoadResult(const ForecastLoadRecord& record) const = 0;
  // The cached entry's fetch time when it holds exactly these slots, else `fallback`.
  virtual std::int64_t fetchedAtOf(const Location& location, const std::string& cacheTag,
                                   const std::vector<ForecastSlot>& slots, std::int64_t fallback) const;
};

// The offline store (runs use CachedForecastStore): providers pass through, nothing is
// cached, nothing is recorded.
class NoForecastStore final : public ForecastStore {
 public:
  forecast::CacheWrapper cacheWrapper() const override { return {}; }
  std::optional<CachedForecast> get(double, double, const std::string&) const override { return std::nullopt; }
  std::optional<outputs::ForecastHistoryResult> recordLoadResult(const ForecastLoadRecord&) const override {
    return std::nullopt;
  }
};

// The per-user forecast cache and the forecast history beside the config.
class CachedForecastStore final : public ForecastStore {
 public:
  // The cache's lines go to `out`, which outlives the store.
  CachedForecastStore(std::shared_ptr<const forecast::ForecastCache> cache,
                      std::shared_ptr<const forecast::ForecastHistory> history, std::ostream& out);
  // The per-user cache, and the history with the store registry; a shared-store row not
  // kept becomes a line of the run diagnostics.
  static std::shared_ptr<const CachedForecastStore> standard(std::ostream& out);

  forecast::CacheWrapper cacheWrapper() const override;
  std::optional<CachedForecast> get(double latitude, double longitude, const std::string& cacheTag) const override;
  std::optional<outputs::ForecastHistoryResult> recordLoadResult(const ForecastLoadRecord& record) const override;
  std::int64_t fetchedAtOf(const Location& location, const std::string& cacheTag,
                           const std::vector<ForecastSlot>& slots, std::int64_t fallback) const override;

 private:
  std::shared_ptr<const forecast::ForecastCache> cache_;
  std::shared_ptr<const forecast::ForecastHistory> history_;
  std::ostream& out_;
};

// ---- time-bound targets and reservations ----------------------------------------------

// Targets placed by their own layers (reservations, transits, comets and asteroids), and
// the reservations of the config turned into model reservations.
class ReservationRules {
 public:
  virtual ~ReservationRules() = default;
  // Whether a config target is time-bound and so left out of target building.
  virtual std::function<bool(const TargetConfig&)> configTest(const SessionConfig& config) const = 0;
  // Ids of the time-bound targets whose load notes stay quiet at `atEpochSec`.
  virtual std::set<std::string> quietIds(const SessionConfig& config, std::int64_t atEpochSec) const = 0;
  // The model reservations of the config, given the hosts the loader resolved and the
  // hosts it refused (both by host id) and the id of the site planned. What is ignored
  // goes to `warn`.
  virtual std::vector<Reservation> buildReservations(
      const SessionConfig& config, const std::vector<std::pair<std::string, TargetRef>>& hosts,
      const std::vector<std::pair<std::string, reservations::HostRefusal>>& refusals,
      const std::optional<std::string>& transitDefaultFilter, const std::optional<std::string>& planSiteId,
      const Warn& warn) const = 0;
};

// The rules of the stored reservations: time-bound targets and their mosaics are left to
// their reservations, and every readable entry becomes a reservation the plan walls off.
class StoredReservationRules final : public ReservationRules {
 public:
  std::function<bool(const TargetConfig&)> configTest(const SessionConfig& config) const override;
  std::set<std::string> quietIds(const SessionConfig& config, std::int64_t atEpochSec) const override;
  std::vector<Reservation> buildReservations(
      const SessionConfig& config, const std::vector<std::pair<std::string, TargetRef>>& hosts,
      const std::vector<std::pair<std::string, reservations::HostRefusal>>& refusals,
      const std::optional<std::string>& transitDefaultFilter, const std::optional<std::string>& planSiteId,
      const Warn& warn) const override;
};

// ---- moving targets -----------------------------------------------------------------

// The planner's input per config target, its verdict over all of them, and a session
// after the comets and asteroids that cannot be planned were left out.
using MovingSpec = MovingTargets::MovingSpec;
using MovingPlan = MovingTargets::MovingPlan;
using Admission = MovingTargets::Admission;

class MovingTargetPlanner {
 public:
  virtual ~MovingTargetPlanner() = default;
  virtual MovingPlan plan(const std::vector<MovingSpec>& specs, const Location& site) const = 0;
  // `fieldShortSideDeg` and `optics` describe the rig (none when unknown); `plan` is the
  // one this planner made for the config, whose gravity-only ids and tail offsets count.
  virtual Admission admit(const ImagingSession& session, std::optional<double> fieldShortSideDeg,
                          const std::optional<NinaFraming::Optics>& optics, const MovingPlan& plan) const = 0;
  // The sky object of a moving target from its track at the reference epoch.
  virtual DeepSkyObject dso(const TargetConfig& target, const OrbitalTrack& track, std::int64_t referenceEpochSec) const;
};

// Comets, asteroids and date windows planned from their orbital elements and windows,
// and admitted to the planned nights (MovingTargets).
class OrbitalMovingTargetPlanner final : public MovingTargetPlanner {
 public:
  MovingPlan plan(const std::vector<MovingSpec>& specs, const Location& site) const override;
  Admission admit(const ImagingSession& session, std::optional<double> fieldShortSideDeg,
                  const std::optional<NinaFraming::Optics>& optics, const MovingPlan& plan) const override;
};

// ---- transit and moving-target export settings ---------------------------------------

// The config's filter registry as the planner and the exporters read it.
std::vector<FilterDefinition> filterDefinitionsOf(const SessionConfig& config);

// The rig's transit-export settings the NINA exporter reads.
using TransitExport = exporter::TransitExport;

// The comet and asteroid export settings.
using MovingExport = exporter::MovingExport;

class TransitSettings {
 public:
  virtual ~TransitSettings() = default;
  virtual std::optional<std::string> transitDefaultFilterOf(const SessionConfig& config) const = 0;
  virtual TransitExport transitExportOf(const SessionConfig& config) const = 0;
  virtual MovingExport movingExportOf(const SessionConfig& config) const = 0;
};

// Stand-in for the transit rig settings: the default transit filter is the registry's
// default photometric filter; the transit export settings carry the config's dark set,
// peak ceiling, exposure finder, maximum exposure, binning and camera controls, and no
// comparison stars yet (matching stored comparisons to their host is the transit rig
// settings' own work); the moving-target export settings are the config's own
// (MovingTargets::movingExportOf).
class StandInTransitSettings final : public TransitSettings {
 public:
  std::optional<std::string> transitDefaultFilterOf(const SessionConfig& config) const override;
  TransitExport transitExportOf(const SessionConfig& config) const override;
  MovingExport movingExportOf(const SessionConfig& config) const override;
};

// Every service the loader reaches outside its own subsystem.
struct LoaderServices {
  std::shared_ptr<const SkyCatalog> catalog;
  std::shared_ptr<const ForecastStore> forecastStore;
  std::shared_ptr<const ReservationRules> reservations;
  std::shared_ptr<const MovingTargetPlanner> moving;
  std::shared_ptr<const TransitSettings> transit;
  std::string systemZone;  // the computer's time zone id

  // The stand-ins, the moving-target planner, and the computer's zone: nothing outside
  // the process is reached. A planning run takes runServices (SimbadSkyCatalog.h).
  static LoaderServices standIns();
};

}  // namespace vesperline::loader
