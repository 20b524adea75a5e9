/*
 * Turns a config's source id and API key into a binding: a provider together with the label, cache
 * tag, cost and horizon that describe it. The choice runs from resolve through defaultFor to
 * keylessDefault, each step falling back to a source that needs less. Providers that ask a service
 * go through the cache wrapper, while the simulated and the empty one bypass it. One clock
 * function is shared by the cache policies and the 7Timer provider, so cached entries and model
 * runs are aged by the same time.
 */
#include "forecast/ForecastSources.h"

#include "forecast/AstrosphericProvider.h"
#include "forecast/SevenTimerProvider.h"
#include "support/log/Log.h"
#include "support/settings/Settings.h"
#include "support/text/UnicodeCase.h"
#include "support/text/UnicodeText.h"

namespace vesperline::forecast {

namespace {

constexpr const char* LOGGER = log::PROGRAM_LOGGER;

// Lower-cased whatever the locale, then trimmed.
std::string normalised(const std::string& s) {
  return std::string(text::trimSpaceAndControls(text::toLowerCase(s)));
}

std::string orNull(const std::optional<std::string>& v) { return v ? *v : "null"; }
std::string orNull(const std::optional<std::int32_t>& v) { return v ? std::to_string(*v) : "null"; }

}  // namespace

// The provider appears only through describe(), which by its contract holds no secret.
std::string ForecastSourceBinding::text() const {
  return "ForecastSourceBinding(id=" + id + ", label=" + label +
         ", provider=" + (provider ? provider->describe() : "null") + ", cacheTag=" + orNull(cacheTag) +
         ", callCostCredits=" + orNull(callCostCredits) + ", nominalHorizonHours=" + orNull(nominalHorizonHours) +
         ")";
}

ForecastSources::ForecastSources(CacheWrapper cache, std::function<std::int64_t()> now)
    : cache_(std::move(cache)), now_(std::move(now)) {}

std::shared_ptr<const ForecastProvider> ForecastSources::cached(std::shared_ptr<const ForecastProvider> provider,
                                                                const CachePolicy& policy) const {
  // The seam of the forecast cache: the wrapper given at construction decides.
  return cache_ ? cache_(std::move(provider), policy) : provider;
}

ForecastSourceBinding ForecastSources::resolve(const std::optional<std::string>& forecastProviderId,
                                               const std::optional<std::string>& astrosphericApiKey) const {
  // A blank key becomes none here, once, because the steps below test only whether a key is
  // present. A key that is kept is passed on untrimmed.
  std::optional<std::string> key;
  if (astrosphericApiKey && !text::isBlank(*astrosphericApiKey)) key = astrosphericApiKey;
  if (!forecastProviderId) return defaultFor(key);
  // " 7Timer " becomes "7timer" and matches below.
  const std::string id = normalised(*forecastProviderId);
  if (id == "stub") return stub();
  if (id == "none") return none();
  if (id == "7timer") return sevenTimer();
  if (id == "astrospheric") {
    if (auto binding = astrospheric(key)) return *binding;
    // Passing no key leads straight to the keyless default, so the label in the warning names the
    // source really used.
    ForecastSourceBinding fallback = defaultFor(std::nullopt);
    log::warn(LOGGER, "Config asks for Astrospheric but states no API key; using " + fallback.label + ".");
    return fallback;
  }
  // An unknown id still profits from a key: with one the fallback is Astrospheric, without one the
  // keyless default. The warning quotes the id as the config wrote it.
  ForecastSourceBinding fallback = defaultFor(key);
  log::warn(LOGGER, "Unknown forecastProviderId '" + *forecastProviderId + "'; using " + fallback.label + ".");
  return fallback;
}

ForecastSourceBinding ForecastSources::defaultFor(const std::optional<std::string>& apiKey) const {
  if (auto binding = astrospheric(apiKey)) return *binding;
  return keylessDefault();
}

ForecastSourceBinding ForecastSources::keylessDefault() const {
  const auto setting = settings::get(KEYLESS_DEFAULT_SETTING);
  // Any other value, like a missing setting, means 7Timer, and no warning is given.
  if (setting && normalised(*setting) == "stub") return stub();
  return sevenTimer();
}

// Presence of the key is the only test here, so a caller that skips resolve must pass none for a
// blank key.
std::optional<ForecastSourceBinding> ForecastSources::astrospheric(const std::optional<std::string>& apiKey) const {
  if (!apiKey) return std::nullopt;
  const std::string tag(AstrosphericProvider::CACHE_TAG);
  const std::int32_t cost = AstrosphericProvider::CALL_COST_CREDITS;
  auto provider = std::make_shared<const AstrosphericProvider>(*apiKey);
  // Cached replies may be 21600 seconds, or six hours, old. Tag and cost go into both the cache
  // policy and the binding and have to agree, hence the shared locals.
  return ForecastSourceBinding{"astrospheric", "Astrospheric", cached(std::move(provider), {tag, 21600, cost, now_}),
                               tag, cost, 82};
}

ForecastSourceBinding ForecastSources::sevenTimer() const {
  auto provider = std::make_shared<const SevenTimerProvider>(SevenTimerProvider::defaultClient(), now_);
  // The cache age limit is 10800 seconds, or three hours, half that of Astrospheric. Calls carry
  // no credit cost.
  return ForecastSourceBinding{"7timer", "7Timer! ASTRO",
                               cached(std::move(provider), {SEVEN_TIMER_CACHE_TAG, 10800, std::nullopt, now_}),
                               SEVEN_TIMER_CACHE_TAG, std::nullopt, 72};
}

ForecastSourceBinding ForecastSources::stub() {
  // In constructor order: cloud cover 0 percent, transparency 7, seeing 6, wind 5 km/h.
  return ForecastSourceBinding{"stub", "Simulated", std::make_shared<const StubForecastProvider>(0, 7, 6, 5),
                               std::nullopt, std::nullopt, std::nullopt};
}

ForecastSourceBinding ForecastSources::none() {
  // The id must stay "none", since plansWithoutWeather compares against it.
  return ForecastSourceBinding{"none", "None \u2014 plan without weather", std::make_shared<const NoForecastProvider>(),
                               std::nullopt, std::nullopt, std::nullopt};
}

}  // namespace vesperline::forecast
