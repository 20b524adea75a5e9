#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "forecast/ForecastProvider.h"

namespace vesperline::forecast {

// The source a session's forecast comes from, as the session loader uses it.
struct ForecastSourceBinding {
  std::string id;     // "astrospheric", "7timer", "stub" or "none"
  std::string label;  // the source's name for the user
  std::shared_ptr<const ForecastProvider> provider;
  std::optional<std::string> cacheTag;  // none for sources that are not cached
  std::optional<std::int32_t> callCostCredits;
  std::optional<std::int32_t> nominalHorizonHours;

  // A session on the "none" source is planned without weather; its provider is never asked.
  bool plansWithoutWeather() const { return id == "none"; }

  // Providers compare by identity, so bindings from two calls are never equal.
  friend bool operator==(const ForecastSourceBinding&, const ForecastSourceBinding&) = default;

  // "ForecastSourceBinding(id=…, label=…, provider=…, cacheTag=…, callCostCredits=…,
  // nominalHorizonHours=…)"; holds no key.
  std::string text() const;
};

// What the forecast cache needs to know about a source it wraps.
struct CachePolicy {
  std::string tag;
  std::int64_t maxAgeSec = 21600;
  std::optional<std::int32_t> callCostCredits;
  std::function<std::int64_t()> now;  // the current epoch second the cache ages entries by
};

// Wraps a provider in the forecast cache. The default passes it through unchanged.
using CacheWrapper = std::function<std::shared_ptr<const ForecastProvider>(std::shared_ptr<const ForecastProvider>,
                                                                           const CachePolicy&)>;

// Chooses the forecast source from the config's forecastProviderId and Astrospheric
// key. Holds no state beyond the cache wrapper given at construction; every call builds
// new providers. Never fails: a source that cannot be used as asked falls back to a
// default, with a warning on the "Vesperline" logger.
class ForecastSources {
 public:
  static constexpr const char* KEYLESS_DEFAULT_SETTING = "vesperline.forecast.keylessDefault";
  static constexpr const char* SEVEN_TIMER_CACHE_TAG = "7timer-astro-v1:cloudcover,seeing,transparency";

  // Astrospheric and 7Timer providers pass through `cache` (none: used as they are);
  // `now` gives them and the cache the current epoch second (the clock the command's
  // front end handed down): there is no default clock to fall back on.
  ForecastSources(CacheWrapper cache, std::function<std::int64_t()> now);

  // A blank key counts as no key; the id is lower-cased and trimmed. No id: the default
  // for the key, without a warning.
  ForecastSourceBinding resolve(const std::optional<std::string>& forecastProviderId,
                                const std::optional<std::string>& astrosphericApiKey) const;
  // Astrospheric when a key is given, else keylessDefault.
  ForecastSourceBinding defaultFor(const std::optional<std::string>& apiKey) const;
  // The simulated source when the setting vesperline.forecast.keylessDefault says
  // "stub" (any letter case, blanks around), else 7Timer. Read on every call.
  ForecastSourceBinding keylessDefault() const;
  // None without a key.
  std::optional<ForecastSourceBinding> astrospheric(const std::optional<std::string>& apiKey) const;
  ForecastSourceBinding sevenTimer() const;
  static ForecastSourceBinding stub();
  static ForecastSourceBinding none();

 private:
  std::shared_ptr<const ForecastProvider> cached(std::shared_ptr<const ForecastProvider> provider,
                                                 const CachePolicy& policy) const;

  CacheWrapper cache_;
  std::function<std::int64_t()> now_;
};

}  // namespace vesperline::forecast
