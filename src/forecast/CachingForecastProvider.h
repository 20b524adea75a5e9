#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "forecast/ForecastCache.h"
#include "forecast/ForecastProvider.h"
#include "forecast/ForecastSources.h"

namespace vesperline::forecast {

// A forecast source behind the forecast cache: a fresh cached forecast for the rounded
// site and the source's tag is served without asking the source; otherwise the source
// is asked and a non-empty answer is stored. The night date plays no part in the cache.
// Writes one "[ForecastCache] " line per call to the caller's stream (a command hands its
// standard output).
class CachingForecastProvider final : public ForecastProvider {
 public:
  using Now = std::function<std::int64_t()>;
  using Fetch = std::function<std::vector<ForecastSlot>()>;

  // `now` gives the current epoch second (the clock the command's front end handed
  // down); a null `cache` is the per-user cache. The lines go to `out`, which outlives
  // the provider.
  CachingForecastProvider(std::shared_ptr<const ForecastProvider> delegate, std::string cacheTag,
                          std::int64_t maxAgeSec, std::optional<std::int32_t> callCostCredits, Now now,
                          std::shared_ptr<const ForecastCache> cache, std::ostream& out);
  // The wrapper the forecast sources take (see ForecastSources); its providers write to `out`.
  static CacheWrapper wrapper(std::ostream& out, std::shared_ptr<const ForecastCache> cache = nullptr);

  std::vector<ForecastSlot> forecast(const Location& site, const text::LocalDate& nightDate) const override;
  std::string describe() const override;

  // The cached slots when fresh (age 0..maxAgeSec and some slots), else fetchAndStore.
  std::vector<ForecastSlot> cachedOrFetch(const Location& site, const Fetch& fetch) const;
  // The miss line, the fetch (its failure passes on unchanged, nothing stored), and a
  // put of a non-empty answer stamped with `now`.
  std::vector<ForecastSlot> fetchAndStore(const Location& site, const std::string& reason, const Fetch& fetch) const;
  // "1.5h": the seconds as hours to one decimal, rounded half up, with a point.
  static std::string formatHours(std::int64_t seconds);

  const std::string& cacheTag() const { return cacheTag_; }
  std::int64_t maxAgeSec() const { return maxAgeSec_; }

 private:
  std::shared_ptr<const ForecastProvider> delegate_;
  std::string cacheTag_;
  std::int64_t maxAgeSec_;
  std::optional<std::int32_t> callCostCredits_;
  Now now_;
  std::shared_ptr<const ForecastCache> cache_;
  std::ostream& out_;
};

}  // namespace vesperline::forecast
