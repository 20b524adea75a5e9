// The session loader with the forecast cache and history of this build: live sources are
// wrapped in the cache, and each load records its forecast beside the config once.
#include <gtest/gtest.h>

#include <cstdlib>

#include <algorithm>
#include <iostream>

#include "app/loader/ConfigLoader.h"
#include "app/run/RunDiagnostics.h"
#include "forecast/ForecastSources.h"
#include "model/ThisComputer.h"
#include "support/files/Files.h"
#include "support/settings/Settings.h"
#include "testing/TempDir.h"

namespace vesperline::loader {
namespace {

using testing::TempDir;

// Cache and history share one ForecastCache object, whose file lies in the test's folder. History
// messages go to RunDiagnostics, which is why the tests below look for them in its drained lines.
std::shared_ptr<const CachedForecastStore> storeIn(const TempDir& dir) {
  auto cache = std::make_shared<const forecast::ForecastCache>(dir / "forecast-cache.json", std::nullopt);
  auto history = std::make_shared<const forecast::ForecastHistory>(
      nullptr, [](const std::string& line) { run::RunDiagnostics::instance().add(line); }, cache);
  return std::make_shared<const CachedForecastStore>(cache, history, std::cout);
}

// Points the per-user folder (and with it this computer's identity files) into a test
// folder for the test's lifetime.
class ScopedHome {
 public:
  explicit ScopedHome(const std::filesystem::path& home) {
    // Both values are saved before either is changed. The optional keeps an unset variable apart
    // from one set to an empty string.
    for (const char* name : {"HOME", "XDG_CONFIG_HOME"}) saved_.emplace_back(name, files::environment(name));
    ::setenv("HOME", home.c_str(), 1);
    ::unsetenv("XDG_CONFIG_HOME");
  }
  ~ScopedHome() {
    // A variable that was unset must be removed again, since setting it to an empty string would
    // leave later tests with a different environment.
    for (const auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }
  // A copy would restore the environment a second time, possibly while another instance still
  // relies on its own folder.
  ScopedHome(const ScopedHome&) = delete;
  ScopedHome& operator=(const ScopedHome&) = delete;

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Compares whole lines, so a changed word or full stop in a message fails the test.
bool has(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

TEST(LoaderForecastHistory, AForecastIsRecordedBesideTheConfigOnce) {
  TempDir dir;
  TempDir home;
  // Declared after the folder it points to, so that the environment is restored before that folder
  // is destroyed.
  const ScopedHome scopedHome(home.path());
  settings::ScopedSetting noStores("vesperline.sharedStore.disabled", "true");
  LoaderServices services = LoaderServices::standIns();
  services.forecastStore = storeIn(dir);
  LoadRequest r;
  r.configFile = dir.write("site-a.json", R"({"location": {"latitude": 51.5074, "longitude": -0.1278, "timezoneId": )"
                                          R"("Europe/London"}, "nightDate": "2025-03-01", "forecastProviderId": "none", )"
                                          R"("targets": [{"name": "M 42", "raDeg": 83.82, "decDeg": -5.39, "filters": )"
                                          R"([{"type": "L", "exposureSeconds": 300, "subframes": 20}]}]})");
  auto& diagnostics = run::RunDiagnostics::instance();
  // Starts a new collection, so that the lines drained below come from the load that follows.
  diagnostics.begin();
  const LoadedSession first = loadSession(r, services);
  EXPECT_TRUE(has(first.diagnostics, "Forecast history: this none forecast was added beside site-a.json."));
  EXPECT_TRUE(has(diagnostics.drain(), "Shared store: the forecast history row not kept \u2014 this config has no "
                                       "shared store (see vesperline-err.log)."));
  // The same request again brings the same forecast, which must be recognized as recorded and not
  // appended.
  const LoadedSession second = loadSession(r, services);
  EXPECT_TRUE(has(second.diagnostics,
                  "Forecast history: this none forecast is already recorded beside site-a.json, so nothing was added."));
  const auto files = forecast::ForecastHistory::historyFilesOf(r.configFile);
  ASSERT_EQ(files.size(), 1u);
  // The file name depends on both the config and this computer's slug, hence the redirected home
  // folder above.
  EXPECT_EQ(files[0], forecast::ForecastHistory::pathFor(r.configFile, ThisComputer::historySlug()));
  const std::string text = files::readFile(files[0]);
  // One newline means one record after two loads.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1);
  // The coordinates are stored to two decimals: 51.5074 becomes 51.51 and -0.1278 becomes -0.13.
  // The comparison stops before the recording time, which differs from run to run.
  EXPECT_EQ(text.rfind(R"({"type":"forecast","source":"none","latitude":51.51,"longitude":-0.13,"recordedAtUtc":")", 0),
            0u)
      << text;
}

TEST(LoaderForecastHistory, LiveSourcesGoThroughTheCacheAndKeepTheirFetchTime) {
  TempDir dir;
  const auto store = storeIn(dir);
  const forecast::ForecastSources sources(store->cacheWrapper(), [] { return std::int64_t{1741000000}; });
  // The wrapper shows in the description of a live provider, while the stub keeps its plain name
  // and so bypasses the cache.
  EXPECT_EQ(sources.sevenTimer().provider->describe().rfind("CachingForecastProvider(", 0), 0u);
  EXPECT_EQ(forecast::ForecastSources::stub().provider->describe(), "StubForecastProvider");
  const Location site{51.5, -0.13, 0, std::nullopt};
  const std::vector<ForecastSlot> slots{{100, 1, 2, 3, 4, false}};
  // Written through a second cache object on the same path, so the store can find the entry only
  // by way of the file.
  forecast::ForecastCache(dir / "forecast-cache.json", std::nullopt)
      .put(forecast::CachedForecast{51.5, -0.13, slots, 42, "T"});
  EXPECT_EQ(store->get(51.5, -0.13, "T")->fetchedAtEpochSec, 42);
  // Slots equal to the cached ones came from the cache and keep its fetch time, 42. Other slots,
  // here none, take the fallback time 7.
  EXPECT_EQ(store->fetchedAtOf(site, "T", slots, 7), 42);
  EXPECT_EQ(store->fetchedAtOf(site, "T", {}, 7), 7);
}

}  // namespace
}  // namespace vesperline::loader
