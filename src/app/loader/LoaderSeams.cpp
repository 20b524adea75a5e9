#include "app/loader/LoaderSeams.h"

#include <algorithm>
#include <stdexcept>

#include "app/loader/SiteResolver.h"
#include "forecast/CachingForecastProvider.h"

namespace vesperline::loader {

std::optional<DeepSkyObject> NoSkyCatalog::resolve(const std::string& identifier) const {
  // Throws instead of returning none, since none would mean that a catalog was searched and had no
  // such object.
  throw std::runtime_error("Target '" + identifier +
                           "' has no stored raDeg and decDeg, and catalog lookups are not available in this build: "
                           "add its coordinates to the config.");
}

// The default goes through the virtual get, so a store that implements get needs no version of its
// own; the comparison of slots is left to ForecastHistory.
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
  // The history receives its copy of the cache pointer here, before the pointer is moved into the
  // store below; in the other order it would be handed null.
  auto history = std::make_shared<const forecast::ForecastHistory>(
      nullptr, [](const std::string& line) { run::RunDiagnostics::instance().add(line); }, cache);
  return std::make_shared<const CachedForecastStore>(std::move(cache), std::move(history), out);
}

forecast::CacheWrapper CachedForecastStore::cacheWrapper() const {
  return forecast::CachingForecastProvider::wrapper(out_, cache_);
}

std::optional<CachedForecast> CachedForecastStore::get(double latitude, double longitude,
                                                       const std::string& cacheTag) const {
  return cache_->get(latitude, longitude, cacheTag);
}

std::optional<run::ForecastHistoryResult> CachedForecastStore::recordLoadResult(
    const ForecastLoadRecord& record) const {
  // The history takes the nights as plain pairs of start and end, in the order of the record's
  // ranges.
  std::vector<std::pair<std::int64_t, std::int64_t>> windows;
  for (const TwilightRange& r : record.twilightRanges) windows.emplace_back(r.first, r.last);
  return history_->recordLoadResult(record.configFile, record.sourceId, record.staleCacheTag, record.bindingId,
                                    record.location, record.fetchedAtEpochSec, record.slots, windows,
                                    record.recordedAtEpochSec);
}

std::int64_t CachedForecastStore::fetchedAtOf(const Location& location, const std::string& cacheTag,
                                              const std::vector<ForecastSlot>& slots,
                                              std::int64_t fallback) const {
  // Asks the history object directly, where the base version looks the entry up through get.
  return history_->fetchedAtOf(location, cacheTag, slots, fallback);
}


LoaderServices LoaderServices::standIns() {
  LoaderServices s;
  s.catalog = std::make_shared<NoSkyCatalog>();
  s.forecastStore = std::make_shared<NoForecastStore>();
  s.systemZone = systemZoneId();
  return s;
}

}  // namespace vesperline::loader
