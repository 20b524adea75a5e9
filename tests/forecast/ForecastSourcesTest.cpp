/*
 * Checks how a source id, an API key and the keyless-default setting are turned into a binding: a
 * provider together with its label, cache tag, call cost and horizon. resolve picks the source and
 * logs a warning when it can't follow the id it was given; network providers then pass through an
 * optional wrapper, which is where caching comes in. The setting and the log are shared state, so
 * the tests change or capture them through scoped objects. The final test joins the real cache,
 * the wrapper and a fixed clock.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "forecast/AstrosphericProvider.h"
#include "forecast/CachingForecastProvider.h"
#include "forecast/ForecastSources.h"
#include "forecast/SevenTimerProvider.h"
#include "support/log/Log.h"
#include "support/settings/Settings.h"
#include "testing/TempDir.h"

namespace vesperline::forecast {
namespace {

using Opt = std::optional<std::string>;

// Leaves the keyless-default setting as the test found it.
struct KeylessDefault {
  // saved is filled in the initializer list, before the body changes the setting; read any later,
  // it would hold the test's own value. An empty value clears the setting, which is not the same
  // as setting it to an empty string.
  explicit KeylessDefault(const Opt& value) : saved(settings::get(ForecastSources::KEYLESS_DEFAULT_SETTING)) {
    if (value) {
      settings::set(ForecastSources::KEYLESS_DEFAULT_SETTING, *value);
    } else {
      settings::clear(ForecastSources::KEYLESS_DEFAULT_SETTING);
    }
  }
  // Runs even when an ASSERT leaves the test early, so one failed row can't leak its setting into
  // later tests.
  ~KeylessDefault() {
    if (saved) {
      settings::set(ForecastSources::KEYLESS_DEFAULT_SETTING, *saved);
    } else {
      settings::clear(ForecastSources::KEYLESS_DEFAULT_SETTING);
    }
  }
  Opt saved;
};

// The clock for sources whose network providers these tests never ask.
std::int64_t fixedClock() { return 1741000000; }

TEST(ForecastSources, ResolveTable) {
  struct Case {
    Opt id;
    Opt key;
    Opt setting;
    const char* expectedId;
    const char* warning;  // nullptr: none
  };
  // Ids and the setting are compared trimmed and without regard to case. Without a usable id, a
  // key that isn't blank selects Astrospheric; otherwise the setting decides, and the last two
  // rows show "none" and "bogus" there giving 7Timer. So "astrospheric" with a blank key falls to
  // the keyless default and warns, while a missing id takes the same path silently.
  const Case cases[] = {
      {std::nullopt, "abc", std::nullopt, "astrospheric", nullptr},
      {std::nullopt, std::nullopt, std::nullopt, "7timer", nullptr},
      {std::nullopt, std::nullopt, "  STUB ", "stub", nullptr},
      {std::nullopt, "   ", std::nullopt, "7timer", nullptr},
      {std::nullopt, "\xE2\x80\x83\t", std::nullopt, "7timer", nullptr},  // an em space is white space too
      {"astrospheric", "abc", std::nullopt, "astrospheric", nullptr},
      {" AstroSpheric\t", "abc", std::nullopt, "astrospheric", nullptr},
      {"astrospheric", "  ", std::nullopt, "7timer",
       "Config asks for Astrospheric but states no API key; using 7Timer! ASTRO."},
      {"astrospheric", std::nullopt, "stub", "stub",
       "Config asks for Astrospheric but states no API key; using Simulated."},
      {" 7TIMER ", "abc", std::nullopt, "7timer", nullptr},
      {"Stub", "abc", std::nullopt, "stub", nullptr},
      {"NONE", std::nullopt, std::nullopt, "none", nullptr},
      {"bogus", std::nullopt, std::nullopt, "7timer", "Unknown forecastProviderId 'bogus'; using 7Timer! ASTRO."},
      {" Bogus ", "abc", std::nullopt, "astrospheric", "Unknown forecastProviderId ' Bogus '; using Astrospheric."},
      {"", std::nullopt, std::nullopt, "7timer", "Unknown forecastProviderId ''; using 7Timer! ASTRO."},
      {"   ", std::nullopt, "stub", "stub", "Unknown forecastProviderId '   '; using Simulated."},
      {std::nullopt, std::nullopt, "none", "7timer", nullptr},
      {std::nullopt, std::nullopt, "bogus", "7timer", nullptr},
  };
  // Built once, before any row changes the setting, so the rows pass only if resolve reads the
  // setting at each call. The empty first argument means no wrapper.
  const ForecastSources sources({}, fixedClock);
  for (const auto& c : cases) {
    // Both scoped objects have to exist before resolve runs. They are new for each row, so neither
    // a setting nor a logged line carries over to the next.
    KeylessDefault setting(c.setting);
    log::Capture capture;
    const ForecastSourceBinding b = sources.resolve(c.id, c.key);
    const std::string what = c.id.value_or("<no id>") + " / " + c.key.value_or("<no key>");
    EXPECT_EQ(b.id, c.expectedId) << what;
    const auto lines = capture.lines();
    if (c.warning == nullptr) {
      EXPECT_TRUE(lines.empty()) << what << ": " << (lines.empty() ? "" : lines[0]);
    } else {
      // Stops here on a wrong count, since the next check reads lines[0].
      ASSERT_EQ(lines.size(), 1u) << what;
      EXPECT_EQ(lines[0], std::string("Vesperline warning ") + c.warning);
    }
  }
}

TEST(ForecastSources, BindingsCarryTheirFigures) {
  // Cleared so that a setting left in the process can't change what the keyless calls below
  // return.
  KeylessDefault setting(std::nullopt);
  const ForecastSources sources({}, fixedClock);
  const auto astro = sources.resolve("astrospheric", " key with blanks ");
  EXPECT_EQ(astro.label, "Astrospheric");
  EXPECT_EQ(astro.cacheTag, "astrospheric-v2:Cloud,Seeing,Transparency");
  EXPECT_EQ(astro.callCostCredits, 65);
  EXPECT_EQ(astro.nominalHorizonHours, 82);
  // With no wrapper, the binding holds the network provider itself and the cast can see its type.
  EXPECT_NE(dynamic_cast<const AstrosphericProvider*>(astro.provider.get()), nullptr);

  const auto seven = sources.sevenTimer();
  EXPECT_EQ(seven.id, "7timer");
  EXPECT_EQ(seven.label, "7Timer! ASTRO");
  EXPECT_EQ(seven.cacheTag, "7timer-astro-v1:cloudcover,seeing,transparency");
  EXPECT_EQ(seven.callCostCredits, std::nullopt);
  EXPECT_EQ(seven.nominalHorizonHours, 72);
  EXPECT_NE(dynamic_cast<const SevenTimerProvider*>(seven.provider.get()), nullptr);

  const auto stub = sources.resolve("stub", std::nullopt);
  EXPECT_EQ(stub.label, "Simulated");
  EXPECT_EQ(stub.cacheTag, std::nullopt);
  EXPECT_EQ(stub.nominalHorizonHours, std::nullopt);
  EXPECT_EQ(stub.provider->forecast(Location{}, text::LocalDate{2024, 3, 10}).at(0),
            (ForecastSlot{1710028800, 0, 7, 6, 5, false}));
  EXPECT_FALSE(stub.plansWithoutWeather());

  const auto none = sources.resolve("none", "abc");
  EXPECT_EQ(none.label, "None \u2014 plan without weather");
  EXPECT_TRUE(none.plansWithoutWeather());
  EXPECT_NE(dynamic_cast<const NoForecastProvider*>(none.provider.get()), nullptr);

  // A blank key counts as none only in resolve.
  EXPECT_EQ(sources.astrospheric(std::nullopt), std::nullopt);
  EXPECT_EQ(sources.astrospheric("  ")->id, "astrospheric");
  // defaultFor takes the key as given, so blanks select Astrospheric here, whereas resolve with
  // the same blanks would go to the keyless default.
  EXPECT_EQ(sources.defaultFor("  ").id, "astrospheric");
  EXPECT_EQ(sources.defaultFor(std::nullopt).id, "7timer");
}

TEST(ForecastSources, EveryCallBuildsNewProviders) {
  const ForecastSources sources({}, fixedClock);
  const auto a = sources.resolve("7timer", std::nullopt);
  const auto b = sources.resolve("7timer", std::nullopt);
  EXPECT_EQ(a.id, b.id);
  EXPECT_EQ(a.label, b.label);
  EXPECT_EQ(a.cacheTag, b.cacheTag);
  EXPECT_NE(a.provider, b.provider);
  // The figures agree, yet the bindings differ because each holds its own provider object.
  // Equality therefore asks for the same instance, not the same kind of source.
  EXPECT_FALSE(a == b);
  EXPECT_TRUE(a == a);
  // The text names the provider's type and not its address, so it is the same for both instances.
  EXPECT_EQ(a.text(), b.text());
  EXPECT_EQ(a.text(),
            "ForecastSourceBinding(id=7timer, label=7Timer! ASTRO, provider=SevenTimerProvider, "
            "cacheTag=7timer-astro-v1:cloudcover,seeing,transparency, callCostCredits=null, nominalHorizonHours=72)");
}

TEST(ForecastSources, KeyAppearsInNoTextFormOrWarning) {
  const std::string key = "very-secret-key-7731";
  log::Capture capture;
  const ForecastSources sources({}, fixedClock);
  // An unknown id together with a key makes resolve log a warning and also build the provider that
  // needs the key, so both places where it could leak are exercised.
  const auto astro = sources.resolve("bogus", key);
  EXPECT_EQ(astro.id, "astrospheric");
  EXPECT_EQ(astro.text().find(key), std::string::npos) << astro.text();
  for (const auto& line : capture.lines()) EXPECT_EQ(line.find(key), std::string::npos) << line;
}

TEST(ForecastSources, NetworkSourcesPassThroughTheCacheSeam) {
  std::vector<CachePolicy> asked;
  std::vector<std::shared_ptr<const ForecastProvider>> wrapped;
  const auto marker = std::make_shared<const StubForecastProvider>(1, 2, 3, 4);
  // Keeps what it is handed for later checks and returns the marker in its place, so a binding
  // that holds the marker must have come through here. The cast gives the lambda the base pointer
  // type.
  const ForecastSources sources([&](std::shared_ptr<const ForecastProvider> p, const CachePolicy& policy) {
    asked.push_back(policy);
    wrapped.push_back(std::move(p));
    return std::static_pointer_cast<const ForecastProvider>(marker);
  }, fixedClock);
  const auto astro = sources.resolve(std::nullopt, "abc");
  const auto seven = sources.resolve("7timer", std::nullopt);
  const auto stub = sources.resolve("stub", std::nullopt);
  const auto none = sources.resolve("none", std::nullopt);
  // Four bindings but two calls: stub and none bypass the wrapper. The count also guards the
  // indexing below.
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[0].tag, "astrospheric-v2:Cloud,Seeing,Transparency");
  // Six hours for Astrospheric; 7Timer gets three, 10800 seconds, below.
  EXPECT_EQ(asked[0].maxAgeSec, 21600);
  EXPECT_EQ(asked[0].callCostCredits, 65);
  EXPECT_NE(dynamic_cast<const AstrosphericProvider*>(wrapped[0].get()), nullptr);
  EXPECT_EQ(asked[1].tag, "7timer-astro-v1:cloudcover,seeing,transparency");
  EXPECT_EQ(asked[1].maxAgeSec, 10800);
  EXPECT_EQ(asked[1].callCostCredits, std::nullopt);
  EXPECT_NE(dynamic_cast<const SevenTimerProvider*>(wrapped[1].get()), nullptr);
  EXPECT_EQ(astro.provider, marker);
  EXPECT_EQ(seven.provider, marker);
  EXPECT_NE(stub.provider, marker);
  EXPECT_NE(none.provider, marker);
}

// The cache ages its entries by the "now" the sources were given, not by the process
// clock: an entry an hour old at that instant is served, one a second too old is fetched
// again (from a server that is not there).
TEST(ForecastSources, TheCacheAgesEntriesByTheNowHandedDown) {
  constexpr std::int64_t NOW = 1741000000;  // 2025-03-03, long before any test runs
  // Points the provider at the local machine, so a forecast can only come from the cache and any
  // attempt to fetch ends in an exception.
  const settings::ScopedSetting offline("vesperline.forecast.astrospheric.baseUrl", "http://127.0.0.1:9");
  const testing::TempDir dir;
  const auto cache = std::make_shared<const ForecastCache>(dir / "forecast-cache.json", std::nullopt);
  std::ostringstream out;
  // The wrapper and the providers get the fixed NOW. Aged by the process clock instead, the first
  // entry would be far beyond six hours old and the call below would throw.
  const ForecastSources sources(CachingForecastProvider::wrapper(out, cache), [] { return NOW; });
  const Location site{51.5, -0.13, 0, std::nullopt};
  const std::vector<ForecastSlot> slots{{NOW, 1, 2, 3, 4, false}};
  const std::string tag(AstrosphericProvider::CACHE_TAG);
  // Age 3600 is within the 21600 allowed, so the stored slots come back without a request.
  cache->put(CachedForecast{51.5, -0.13, slots, NOW - 3600, tag});
  EXPECT_EQ(sources.resolve("astrospheric", "key").provider->forecast(site, {2025, 3, 3}), slots);
  // Same place and tag, now aged 21601, one second over the limit. resolve builds a new provider
  // each time, so only the shared cache could have carried the earlier answer over.
  cache->put(CachedForecast{51.5, -0.13, slots, NOW - 21601, tag});
  EXPECT_ANY_THROW(sources.resolve("astrospheric", "key").provider->forecast(site, {2025, 3, 3}));
}

}  // namespace
}  // namespace vesperline::forecast
