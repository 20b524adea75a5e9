#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/config/SessionConfig.h"
#include "app/rules/moving/MovingTargets.h"
#include "app/run/RunDiagnostics.h"
#include "forecast/ForecastCache.h"
#include "forecast/ForecastHistory.h"
#include "forecast/ForecastSources.h"
#include "model/ForecastSlot.h"
#include "model/Target.h"

// The narrow interfaces through which the session loader reaches the catalog of sky
// objects and the forecast cache and history, so that tests can put their own in place.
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
  std::int64_t recordedAtEpochSec = 0;  // the computer's clock as the front end read it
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
  virtual std::optional<run::ForecastHistoryResult> recordLoadResult(const ForecastLoadRecord& record) const = 0;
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
  std::optional<run::ForecastHistoryResult> recordLoadResult(const ForecastLoadRecord&) const override {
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
  std::optional<run::ForecastHistoryResult> recordLoadResult(const ForecastLoadRecord& record) const override;
  std::int64_t fetchedAtOf(const Location& location, const std::string& cacheTag,
                           const std::vector<ForecastSlot>& slots, std::int64_t fallback) const override;

 private:
  std::shared_ptr<const forecast::ForecastCache> cache_;
  std::shared_ptr<const forecast::ForecastHistory> history_;
  std::ostream& out_;
};

// ---- moving targets -----------------------------------------------------------------

// The moving-target planner's input per config target, its verdict over all of them, and
// a session after the comets and asteroids that cannot be planned were left out.
using MovingSpec = MovingTargets::MovingSpec;
using MovingPlan = MovingTargets::MovingPlan;
using Admission = MovingTargets::Admission;

// Every service the loader reaches outside its own subsystem.
struct LoaderServices {
  std::shared_ptr<const SkyCatalog> catalog;
  std::shared_ptr<const ForecastStore> forecastStore;
  std::string systemZone;  // the computer's time zone id

  // The stand-ins and the computer's zone: nothing outside the process is reached. A
  // planning run takes runServices (SimbadSkyCatalog.h).
  static LoaderServices standIns();
};

}  // namespace vesperline::loader
