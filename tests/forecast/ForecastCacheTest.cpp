/*
 * Pins down how forecasts are cached by rounded site and tag, and when the caching provider may
 * serve them in place of a fetch. The file fixture builds one cache without a store, which keeps
 * its entries in a JSON file, and one with a local store, which leaves that file alone. The
 * provider tests extend it with a counting source, a clock moved by hand and a captured log, so a
 * call can be checked by its answer, its log line and the number of fetches.
 */
#include "forecast/ForecastCache.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <thread>

#include "forecast/CachingForecastProvider.h"
#include "support/files/Files.h"
#include "testing/TempDir.h"

namespace vesperline::forecast {
namespace {

constexpr const char* TAG = "7timer-astro-v1:cloudcover,seeing,transparency";

ForecastSlot slot(std::int64_t epoch, std::int32_t cloud = 20) { return ForecastSlot{epoch, cloud, 5, 4, 10, false}; }

CachedForecast entryAt(double lat, double lon, std::int64_t fetchedAt, const std::string& tag = TAG) {
  return CachedForecast{lat, lon, {slot(1000), slot(4600, 40)}, fetchedAt, tag};
}

// Halves go towards positive infinity, not away from zero: 12.345 gives 12.35 while -12.345 gives
// -12.34. Trailing zeros are cut down to one decimal, so 7.995 reads 8.0, and a value that rounds
// to zero carries no minus sign.
TEST(ForecastCacheKeys, RoundToHundredthsWithHalvesUp) {
  struct Case {
    double x;
    const char* text;
  };
  const Case cases[] = {{51.5074, "51.51"}, {-0.1278, "-0.13"}, {10, "10.0"},      {7.995, "8.0"},
                        {12.345, "12.35"},  {-12.345, "-12.34"}, {0.004, "0.0"},   {-0.004, "0.0"},
                        {-0.005, "0.0"},    {0.005, "0.01"},     {51.504, "51.5"}, {51.496, "51.5"},
                        {-0.0, "0.0"},      {180.0, "180.0"},    {4.9, "4.9"}};
  for (const Case& c : cases) EXPECT_EQ(ForecastCache::coordinateText(c.x), c.text) << c.x;
  EXPECT_EQ(ForecastCache::key(51.5074, -0.1278, TAG), std::string("51.51,-0.13|") + TAG);
  EXPECT_EQ(ForecastCache::legacyKey(10, 4.9), "10.0,4.9");
}

TEST(ForecastCacheKeys, ExtremesClampAndNaNFails) {
  // Beyond the 32-bit range of hundredths: held at its end, written without an exponent.
  EXPECT_EQ(ForecastCache::coordinateText(1e300), "21474836.47");
  // The two ends differ by one hundredth because a signed 32-bit integer runs from -2147483648 to
  // 2147483647.
  EXPECT_EQ(ForecastCache::coordinateText(-1e300), "-21474836.48");
  EXPECT_EQ(ForecastCache::coordinateText(std::numeric_limits<double>::infinity()), "21474836.47");
  EXPECT_THROW(ForecastCache::legacyKey(std::nan(""), 0), std::invalid_argument);
}

class ForecastCacheFile : public ::testing::Test {
 protected:
  // Declared first because the path and both caches below are built from it; it is also destroyed
  // after them.
  testing::TempDir dir;
  std::filesystem::path file = dir / "forecast-cache.json";
  ForecastCache withoutStore{file, std::nullopt};
  ForecastCache withStore{file, store::LocalStore(dir.path())};
};

TEST_F(ForecastCacheFile, StoreOffRewritesThePrettyFileWithEveryKey) {
  withoutStore.put(entryAt(51.5074, -0.1278, 1700000000));
  const std::string text = files::readFile(file);
  EXPECT_EQ(text, ForecastCache::writeJson(withoutStore.readAll()));
  EXPECT_NE(text.find("\n    \"entries\": {\n        \"51.51,-0.13|7timer"), std::string::npos) << text;
  EXPECT_NE(text.find("\"seeingAbsent\": false"), std::string::npos);
  const auto got = withoutStore.get(51.5138, -0.1321, TAG);  // another site rounding alike
  ASSERT_TRUE(got);
  // The key is rounded but the entry is not: the caller gets back the coordinates it was stored
  // with, 51.5074 and -0.1278.
  EXPECT_EQ(*got, entryAt(51.5074, -0.1278, 1700000000));
  EXPECT_FALSE(withoutStore.get(51.5074, -0.1278, "other"));
}

// A key keeps its position when its entry is replaced, so the third put changes the fetch time at
// index 0 from 10 to 30 and leaves two entries.
TEST_F(ForecastCacheFile, PutReplacesInPlaceAndAppendsNewKeys) {
  withoutStore.put(entryAt(1, 1, 10));
  withoutStore.put(entryAt(2, 2, 20));
  withoutStore.put(entryAt(1, 1, 30));
  const auto all = withoutStore.readAll();
  ASSERT_EQ(all.entries.size(), 2u);
  EXPECT_EQ(all.entries[0].first, std::string("1.0,1.0|") + TAG);
  EXPECT_EQ(all.entries[0].second.fetchedAtEpochSec, 30);
  EXPECT_EQ(all.entries[1].first, std::string("2.0,2.0|") + TAG);
}

// A legacy key has no tag part, so the entry's own cacheTag decides whether it answers. Putting U
// adds a second entry beside the legacy one; putting T then removes the legacy one and appends its
// tagged successor, which leaves U ahead of T.
TEST_F(ForecastCacheFile, LegacyEntriesServeTheirOwnTagAndGoOnlyWithIt) {
  const auto legacyDoc = [&](const std::string& tag) {
    ForecastCacheData d;
    d.entries.emplace_back("51.51,-0.13", entryAt(51.51, -0.13, 5, tag));
    dir.write("forecast-cache.json", ForecastCache::writeJson(d));
  };
  legacyDoc("T");
  EXPECT_TRUE(withoutStore.get(51.51, -0.13, "T"));
  EXPECT_FALSE(withoutStore.get(51.51, -0.13, "U"));
  withoutStore.put(entryAt(51.51, -0.13, 9, "U"));
  EXPECT_EQ(withoutStore.readAll().entries.size(), 2u);  // another tag leaves it
  withoutStore.put(entryAt(51.51, -0.13, 9, "T"));
  const auto all = withoutStore.readAll();
  ASSERT_EQ(all.entries.size(), 2u);
  EXPECT_EQ(all.entries[0].first, "51.51,-0.13|U");
  EXPECT_EQ(all.entries[1].first, "51.51,-0.13|T");
}

// Bare words, an unknown field and a boolean written as text are accepted. A well-formed entry
// does not survive beside one without cacheTag: the file then reads as empty, and a lookup is a
// plain miss.
TEST_F(ForecastCacheFile, LenientFilesReadAndAMissingTagSpoilsTheWholeFile) {
  dir.write("forecast-cache.json",
            "{entries: {k: {latitude: 1, longitude: 2, extra: x, slots: [{epochSec: 1, cloudCoverPct: 2, "
            "transparency: 3, seeing: 4, windSpeedKmh: 5, seeingAbsent: \"true\"}], fetchedAtEpochSec: 7, "
            "cacheTag: bare}}}");
  const auto all = withoutStore.readAll();
  ASSERT_EQ(all.entries.size(), 1u);
  EXPECT_EQ(all.entries[0].second.cacheTag, "bare");
  EXPECT_TRUE(all.entries[0].second.slots[0].seeingAbsent);
  dir.write("forecast-cache.json",
            R"({"entries": {"1.0,2.0|T": {"latitude": 1, "longitude": 2, "slots": [], "fetchedAtEpochSec": 7,
               "cacheTag": "T"}, "3.0,4.0": {"latitude": 3, "longitude": 4, "slots": [], "fetchedAtEpochSec": 7}}})");
  EXPECT_EQ(withoutStore.readAll(), ForecastCacheData{});
  EXPECT_FALSE(withoutStore.get(1, 2, "T"));
  // An integer beyond 64 bits is no fetch time either.
  dir.write("forecast-cache.json",
            R"({"entries": {"k": {"latitude": 1, "longitude": 2, "slots": [], "fetchedAtEpochSec": 99999999999999999999,
               "cacheTag": "T"}}})");
  EXPECT_EQ(withoutStore.readAll(), ForecastCacheData{});
}

TEST_F(ForecastCacheFile, WhileTheStoreWorksTheFileIsLeftAlone) {
  dir.write("forecast-cache.json", ForecastCache::writeJson(ForecastCacheData{}));
  const std::string before = files::readFile(file);
  withStore.put(entryAt(1, 1, 10));
  EXPECT_EQ(files::readFile(file), before);
  EXPECT_TRUE(withStore.get(1, 1, TAG));
  std::filesystem::remove(file);
  EXPECT_TRUE(withStore.get(1, 1, TAG));  // the store still holds it
  withStore.put(entryAt(2, 2, 20));
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_EQ(withStore.readAll().entries.size(), 2u);
}

TEST_F(ForecastCacheFile, AFailingMoveKeepsTheOldFileAndLeavesNoTemp) {
  withoutStore.put(entryAt(1, 1, 10));
  const std::string before = files::readFile(file);
  // The move itself fails: the target's name is taken by a folder for this one put.
  const ForecastCache failing(file, std::nullopt, [&](const std::filesystem::path& f, std::string_view text) {
    const auto aside = dir / "aside";
    std::filesystem::rename(f, aside);
    // A file cannot be renamed over a folder, so replaceFile fails at the move.
    std::filesystem::create_directories(f / "x");
    try {
      files::replaceFile(f, text);
    } catch (...) {
      // The old file is put back before the error travels on, so the comparison after the put
      // looks at the real path again.
      std::filesystem::remove_all(f);
      std::filesystem::rename(aside, f);
      throw;
    }
  });
  // The put swallows the writer's error; an exception here would fail the test.
  failing.put(entryAt(2, 2, 20));
  EXPECT_EQ(files::readFile(file), before);
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
    EXPECT_NE(e.path().extension(), ".tmp") << e.path();
  }
}

// A put without a store rewrites the whole file, so overlapping puts that were not serialised
// would drop entries. The keys from 0.0,0.0 to 7.0,7.0 are distinct, hence 8.
TEST_F(ForecastCacheFile, ConcurrentPutsKeepEveryEntry) {
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) threads.emplace_back([&, i] { withoutStore.put(entryAt(i, i, i)); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(withoutStore.readAll().entries.size(), 8u);
}

// A source that counts its calls and answers what it is told.
class CountingSource final : public ForecastProvider {
 public:
  mutable int calls = 0;
  std::vector<ForecastSlot> answer{slot(1000), slot(4600)};
  bool fail = false;
  std::vector<ForecastSlot> forecast(const Location&, const text::LocalDate&) const override {
    ++calls;
    if (fail) throw ForecastUnavailableException("down");
    return answer;
  }
  std::string describe() const override { return "CountingSource"; }
};

class CachingProvider : public ForecastCacheFile {
 protected:
  std::shared_ptr<CountingSource> source = std::make_shared<CountingSource>();
  std::shared_ptr<const ForecastCache> cache = std::make_shared<const ForecastCache>(file, std::nullopt);
  std::int64_t now = 1'700'000'000;
  std::ostringstream out;
  Location site{51.5074, -0.1278, 0, std::nullopt};

  // The clock lambda reads the fixture's now at call time, so a test ages entries by moving it
  // after the provider is built. Without credits the log line drops its bracketed part.
  CachingForecastProvider provider(std::optional<std::int32_t> credits = std::nullopt, std::int64_t maxAge = 10800) {
    return CachingForecastProvider(source, TAG, maxAge, credits, [this] { return now; }, cache, out);
  }
  // Hands over the log and empties it, so the next check sees only what was written since.
  std::string lines() {
    std::string s = out.str();
    out.str("");
    return s;
  }
};

// The age limit is inclusive: 10800 s is still a hit and 10801 s is stale. The date is not part of
// the key, and the refetch overwrites the entry with the new time.
TEST_F(CachingProvider, MissThenHitWithinTheMaximumAge) {
  auto p = provider(12);
  EXPECT_EQ(p.forecast(site, {2025, 3, 13}), source->answer);
  EXPECT_EQ(lines(), "[ForecastCache] miss: no entry -> fetching (12 credits)\n");
  now += 5400;
  EXPECT_EQ(p.forecast(site, {2025, 3, 14}), source->answer);  // another night, same entry
  EXPECT_EQ(lines(), "[ForecastCache] hit (age 1.5h)\n");
  now += 10800 - 5400;
  p.forecast(site, {2025, 3, 14});
  EXPECT_EQ(lines(), "[ForecastCache] hit (age 3.0h)\n");  // exactly the maximum age
  EXPECT_EQ(source->calls, 1);
  now += 1;
  p.forecast(site, {2025, 3, 14});
  EXPECT_EQ(lines(), "[ForecastCache] miss: stale -> fetching (12 credits)\n");
  EXPECT_EQ(source->calls, 2);
  EXPECT_EQ(cache->get(51.51, -0.13, TAG).value().fetchedAtEpochSec, now);
}

// A fetch time in the future, an entry without slots and an age too large for 64 bits must each
// force a fetch. In the last case now minus the int64 minimum overflows, so the age cannot be had
// by plain subtraction.
TEST_F(CachingProvider, FutureDatedSlotlessAndFarOffEntriesAreStale) {
  for (const auto& entry : {entryAt(51.51, -0.13, now + 1), CachedForecast{51.51, -0.13, {}, now, TAG},
                            entryAt(51.51, -0.13, std::numeric_limits<std::int64_t>::min())}) {
    ForecastCacheData d;
    d.entries.emplace_back(ForecastCache::key(51.51, -0.13, TAG), entry);
    dir.write("forecast-cache.json", ForecastCache::writeJson(d));
    provider().forecast(site, {2025, 3, 13});
    EXPECT_EQ(lines(), "[ForecastCache] miss: stale -> fetching\n");
  }
  EXPECT_EQ(source->calls, 3);
}

// An empty answer is passed on but not kept, and a failure reaches the caller. The second log line
// says no entry, which shows the first call left nothing behind.
TEST_F(CachingProvider, EmptyAndFailingFetchesStoreNothing) {
  source->answer.clear();
  EXPECT_TRUE(provider().forecast(site, {2025, 3, 13}).empty());
  EXPECT_FALSE(std::filesystem::exists(file));
  source->fail = true;
  EXPECT_THROW(provider().forecast(site, {2025, 3, 13}), ForecastUnavailableException);
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_EQ(lines(), "[ForecastCache] miss: no entry -> fetching\n[ForecastCache] miss: no entry -> fetching\n");
}

TEST(CachingForecastProviderHours, FormatsWithAPointRoundingHalfUp) {
  EXPECT_EQ(CachingForecastProvider::formatHours(5400), "1.5h");
  EXPECT_EQ(CachingForecastProvider::formatHours(0), "0.0h");
  EXPECT_EQ(CachingForecastProvider::formatHours(21600), "6.0h");
  EXPECT_EQ(CachingForecastProvider::formatHours(180), "0.1h");  // 0.05 goes up
}

}  // namespace
}  // namespace vesperline::forecast
