/*
 * Checks the fallback from a failed forecast fetch to a cached one, and the choice of which nights
 * a run plans. In the forecast tests a binding supplies a provider that throws or a built-in
 * source, OneEntryStore supplies the cached entry, and CLOCK both dates fresh results and measures
 * the age of cached ones. The night tests take the dawn boundary from NightCalculator, then
 * compare upcomingNightDate, requireNightDateNearTonight and buildTwilightRanges with it. Expected
 * messages and times are derived from NOW and SEATTLE, so changing either constant means
 * recomputing the literals.
 */
#include <gtest/gtest.h>

#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "app/loader/ConfigLoader.h"
#include "app/loader/LoaderLog.h"
#include "astronomy/NightCalculator.h"
#include "support/log/Log.h"
#include "support/time/Clock.h"

namespace vesperline::loader {
namespace {

const Location SEATTLE{47.5, -122.25, 0.0, std::string("America/Los_Angeles")};
constexpr std::int64_t NOW = 1740873600;  // 2025-03-02T00:00:00Z, the evening of 2025-03-01 in Seattle
constexpr ClockReading CLOCK{NOW};

// Throws a std::runtime_error, the kind of failure that lets fetchForecast turn to the cache. Its
// text reappears inside the expected warning and error messages.
class FailingProvider final : public forecast::ForecastProvider {
 public:
  std::vector<ForecastSlot> forecast(const Location&, const text::LocalDate&) const override {
    throw std::runtime_error("HTTP 503");
  }
  std::string describe() const override { return "Failing"; }
};

// Ignores the coordinates and tag it is asked for and returns whatever the test last put in entry.
// A test that sets nothing therefore has an empty cache. Load results are dropped.
class OneEntryStore final : public ForecastStore {
 public:
  std::optional<CachedForecast> entry;
  forecast::CacheWrapper cacheWrapper() const override { return {}; }
  std::optional<CachedForecast> get(double, double, const std::string&) const override { return entry; }
  std::optional<run::ForecastHistoryResult> recordLoadResult(const ForecastLoadRecord&) const override {
    return std::nullopt;
  }
};

// Passing std::nullopt gives a source without a cache tag, which has no stale fallback even when
// the store holds an entry.
forecast::ForecastSourceBinding failing(std::optional<std::string> tag = std::string("7timer-tag")) {
  return forecast::ForecastSourceBinding{"7timer", "7Timer", std::make_shared<FailingProvider>(), std::move(tag), {}, {}};
}

// Slots are spaced an hour apart from the fetch time itself. With slots = 0 the entry exists but
// holds no forecast, which must be treated like having no entry.
CachedForecast cachedAt(std::int64_t fetchedAt, int slots = 3) {
  CachedForecast c;
  c.fetchedAtEpochSec = fetchedAt;
  for (int i = 0; i < slots; ++i) {
    ForecastSlot s;
    s.epochSec = fetchedAt + 3600 * i;
    c.slots.push_back(s);
  }
  return c;
}

TEST(LoaderForecast, StaleCacheAgeBoundaries) {
  OneEntryStore store;
  const text::LocalDate night{2025, 3, 1};
  // 172800 seconds is exactly 48 hours, the oldest age still accepted. The loop below starts one
  // second past it.
  store.entry = cachedAt(NOW - 172800);
  const CommandStreams streams(std::cout, std::cerr);
  ::testing::internal::CaptureStderr();
  const FetchedForecast f = fetchForecast(failing(), SEATTLE, night, true, store, CLOCK);
  // The whole captured text is compared, so one extra line on stderr fails the test. Reading it
  // also ends the capture, so output from the later calls is not held back.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "WARN: forecast fetch failed (HTTP 503); falling back to a STALE cached forecast from 2025-02-28T00:00:00Z "
            "(48.0h old). Beyond the live-conditions window this plan rests on an out-of-date forecast.\n");
  EXPECT_EQ(f.sourceId, "stale-cache");
  EXPECT_EQ(f.staleCacheTag, "7timer-tag");
  // The result keeps the cached entry's own fetch time. Dating it by the clock would make a
  // two-day-old forecast look fresh.
  EXPECT_EQ(f.fetchedAtEpochSec, NOW - 172800);
  EXPECT_EQ(f.slots.size(), 3u);

  struct Case {
    std::optional<CachedForecast> entry;
    const char* message;
  };
  // The age is shown in rounded hours, so 172801 seconds is refused yet still reads 48h. For the
  // smallest 64-bit fetch time, NOW minus it would overflow. The expected figure is the largest
  // 64-bit count instead: 9223372036854775807 / 3600 is about 2562047788015215.5, rounded up to
  // 2562047788015216.
  for (const Case& c : std::vector<Case>{
           {cachedAt(NOW - 172801),
            "Forecast fetch failed and the cached forecast is 48h old, beyond the 48h limit for planning against stale "
            "data: HTTP 503"},
           {cachedAt(NOW + 1), "Forecast fetch failed and the cached forecast is future-dated (clock change?): HTTP 503"},
           {cachedAt(NOW, 0), "Forecast fetch failed and no cached forecast is available: HTTP 503"},
           {std::nullopt, "Forecast fetch failed and no cached forecast is available: HTTP 503"},
           {cachedAt(std::numeric_limits<std::int64_t>::min()),
            "Forecast fetch failed and the cached forecast is 2562047788015216h old, beyond the 48h limit for planning "
            "against stale data: HTTP 503"},
       }) {
    store.entry = c.entry;
    try {
      fetchForecast(failing(), SEATTLE, night, true, store, CLOCK);
      // FAIL returns from the whole test, so the cases after a missing exception do not run. An
      // exception of another type also ends the test, as nothing here catches it.
      FAIL() << c.message;
    } catch (const forecast::ForecastUnavailableException& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
      // The wrapped exception must still carry the provider's original failure, not just its text.
      EXPECT_TRUE(e.cause());
    }
  }
  // Without the stale allowance, or for a source without a cache tag, the failure itself.
  store.entry = cachedAt(NOW - 10);
  // The entry is ten seconds old and would be accepted, so the false flag alone keeps the fallback
  // from happening.
  EXPECT_THROW(fetchForecast(failing(), SEATTLE, night, false, store, CLOCK), std::runtime_error);
  // Handlers are tried in order, so the ForecastUnavailableException one stands first. Behind a
  // handler for a base class it would never be reached, and a wrapped failure could pass as the
  // plain one.
  try {
    fetchForecast(failing(std::nullopt), SEATTLE, night, true, store, CLOCK);
    FAIL();
  } catch (const forecast::ForecastUnavailableException&) {
    FAIL() << "no fallback for an uncached source";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "HTTP 503");
  }
}

// std::logic_error and std::runtime_error are separate branches under std::exception, so a handler
// for one does not catch the other. That difference in type is what the next test relies on.
class BrokenProvider final : public forecast::ForecastProvider {
 public:
  std::vector<ForecastSlot> forecast(const Location&, const text::LocalDate&) const override {
    throw std::logic_error("a broken check");
  }
  std::string describe() const override { return "Broken"; }
};

// A broken check in the source is a bug, not a failed fetch: no stale cache stands in for it.
TEST(LoaderForecast, ABrokenCheckInTheSourceIsNoFailedFetch) {
  OneEntryStore store;
  // A fresh entry, a cache tag and the stale allowance are all present, so a fallback would
  // succeed if the exception's type were not considered.
  store.entry = cachedAt(NOW - 10);
  const forecast::ForecastSourceBinding broken{
      "7timer", "7Timer", std::make_shared<BrokenProvider>(), std::string("7timer-tag"), {}, {}};
  EXPECT_THROW(fetchForecast(broken, SEATTLE, text::LocalDate{2025, 3, 1}, true, store, CLOCK), std::logic_error);
}

TEST(LoaderForecast, NoneStubAndCachedFetchTime) {
  OneEntryStore store;
  const text::LocalDate night{2025, 3, 1};
  const FetchedForecast none = fetchForecast(forecast::ForecastSources::none(), SEATTLE, night, false, store, CLOCK);
  EXPECT_TRUE(none.slots.empty());
  EXPECT_EQ(none.sourceId, "none");
  // With no source nothing was fetched, so the time stays empty rather than taking the clock's
  // reading.
  EXPECT_FALSE(none.fetchedAtEpochSec);
  const FetchedForecast stub = fetchForecast(forecast::ForecastSources::stub(), SEATTLE, night, false, store, CLOCK);
  EXPECT_EQ(stub.sourceId, "stub");
  EXPECT_EQ(stub.fetchedAtEpochSec, NOW);
  EXPECT_EQ(stub.slots.size(), 120u);
  // A cached source that answered from its cache reports the entry's fetch time.
  auto binding = forecast::ForecastSources::stub();
  // The tag is what makes fetchForecast ask the store for a fetch time. The same stub without it
  // was dated NOW above; with it the result is dated 600 seconds earlier.
  binding.cacheTag = "tag";
  store.entry = CachedForecast{0, 0, stub.slots, NOW - 600, "tag"};
  EXPECT_EQ(fetchForecast(binding, SEATTLE, night, false, store, CLOCK).fetchedAtEpochSec, NOW - 600);
}

// A pinned run plans for one instant and dates its forecast by another, so the forecast
// takes the clock's reading alone: neither an epoch second nor the run's instant stands
// in for it, nor the one reading for the other, unless the code names it.
using FetchWith = FetchedForecast (*)(const forecast::ForecastSourceBinding&, const Location&, const text::LocalDate&,
                                      bool, const ForecastStore&, ClockReading);
// Taking the address also requires a single fetchForecast: a second overload would make the
// expression ambiguous and stop the build.
static_assert(std::is_same_v<decltype(&fetchForecast), FetchWith>);
// is_convertible looks at implicit conversion, so spelling out ClockReading{NOW} or
// RunInstant{NOW} remains possible.
static_assert(!std::is_convertible_v<RunInstant, ClockReading>);
static_assert(!std::is_convertible_v<ClockReading, RunInstant>);
static_assert(!std::is_convertible_v<std::int64_t, ClockReading>);
static_assert(!std::is_convertible_v<std::int64_t, RunInstant>);
// Assignment is checked apart from conversion, because an assignment operator could accept the
// other type even where no implicit conversion exists.
static_assert(!std::is_assignable_v<ClockReading&, RunInstant>);
static_assert(!std::is_assignable_v<RunInstant&, ClockReading>);

TEST(LoaderNightDate, UpcomingNightAndNearTonight) {
  const text::LocalDate tonight{2025, 3, 1};
  const TwilightRange range = NightCalculator::twilightRange(tonight, SEATTLE, TwilightType::ASTRONOMICAL);
  EXPECT_EQ(upcomingNightDate(SEATTLE, TwilightType::ASTRONOMICAL, NOW), tonight);
  // The end of the range is exclusive: one second before range.last still belongs to tonight,
  // while range.last itself already selects the next date.
  EXPECT_EQ(upcomingNightDate(SEATTLE, TwilightType::ASTRONOMICAL, range.last - 1), tonight);
  EXPECT_EQ(upcomingNightDate(SEATTLE, TwilightType::ASTRONOMICAL, range.last), tonight.plusDays(1));

  constexpr TwilightType ASTRO = TwilightType::ASTRONOMICAL;
  // One night either side of the observing night is accepted. The first refused distance is two,
  // checked next with 2025-03-03 against 2025-03-01.
  for (int d : {-1, 0, 1}) EXPECT_NO_THROW(requireNightDateNearTonight(tonight.plusDays(d), SEATTLE, ASTRO, RunInstant{NOW})) << d;
  try {
    requireNightDateNearTonight(tonight.plusDays(2), SEATTLE, ASTRO, RunInstant{NOW});
    FAIL();
  } catch (const ConfigLoadError& e) {
    EXPECT_STREQ(e.what(), "--night-date=2025-03-03 is 2 days from the observing night at this site (2025-03-01). "
                           "Refusing to plan a night that far off; omit the flag to use the site clock, or correct "
                           "the date.");
  }
  try {
    requireNightDateNearTonight(tonight.plusDays(-2), SEATTLE, ASTRO, RunInstant{NOW});
    FAIL();
  } catch (const ConfigLoadError& e) {
    // The distance keeps its sign, so a date in the past reads as negative instead of being
    // reported as its absolute value.
    EXPECT_NE(std::string(e.what()).find("is -2 days from"), std::string::npos);
  }
}

// From dawn to noon the night a run without --night-date plans is the coming evening's,
// and the refusal measures from and names that same night, never the night just over.
TEST(LoaderNightDate, TheRefusalNamesTheNightARunWithoutTheFlagPlans) {
  const text::LocalDate tonight{2025, 3, 1};
  constexpr TwilightType ASTRO = TwilightType::ASTRONOMICAL;
  const TwilightRange range = NightCalculator::twilightRange(tonight, SEATTLE, ASTRO);
  struct Case {
    const char* when;
    std::int64_t now;
  };
  // The planned night changes within this list: NOW gives 2025-03-01, and range.last gives
  // 2025-03-02. The expected text is therefore built from planned, not from tonight.
  const Case cases[] = {
      {"the evening", NOW},
      {"at dawn", range.last},
      {"an hour after dawn", range.last + 3600},
      {"a minute before noon", 1740945540},  // 2025-03-02T19:59Z, 11:59 in Seattle
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.when);
    const text::LocalDate planned = upcomingNightDate(SEATTLE, ASTRO, c.now);
    for (int d : {-1, 0, 1}) EXPECT_NO_THROW(requireNightDateNearTonight(planned.plusDays(d), SEATTLE, ASTRO, RunInstant{c.now}));
    try {
      // Eighty days from 2025-03-01 is 2025-05-20. The span crosses the March clock change in
      // Seattle, so the count has to be of calendar dates, not of elapsed 24-hour blocks.
      requireNightDateNearTonight(planned.plusDays(80), SEATTLE, ASTRO, RunInstant{c.now});
      // ADD_FAILURE records the miss and carries on, so the remaining times of day are still
      // checked.
      ADD_FAILURE() << "not refused";
    } catch (const ConfigLoadError& e) {
      EXPECT_EQ(std::string(e.what()), "--night-date=" + planned.plusDays(80).text() +
                                           " is 80 days from the observing night at this site (" + planned.text() +
                                           "). Refusing to plan a night that far off; omit the flag to use the site "
                                           "clock, or correct the date.");
    }
  }
}

TEST(LoaderNightDate, TwilightRangesPerNight) {
  const text::LocalDate tonight{2025, 3, 1};
  const TwilightRange first = NightCalculator::twilightRange(tonight, SEATTLE, TwilightType::ASTRONOMICAL);
  // Must exist before the calls below, since the test asserts both that the first two log nothing
  // and what the later ones log.
  log::Capture capture;
  EXPECT_EQ(buildTwilightRanges(1, tonight, SEATTLE, TwilightType::ASTRONOMICAL, {}, false),
            std::vector<TwilightRange>{first});
  // With the last argument true, an empty forecast does not shorten the request: all three nights
  // come back, with no warning.
  const auto calendar = buildTwilightRanges(3, tonight, SEATTLE, TwilightType::ASTRONOMICAL, {}, true);
  ASSERT_EQ(calendar.size(), 3u);
  EXPECT_EQ(calendar[0], first);
  EXPECT_EQ(calendar[2], NightCalculator::twilightRange(tonight.plusDays(2), SEATTLE, TwilightType::ASTRONOMICAL));
  EXPECT_TRUE(capture.lines().empty());

  // A forecast covering tonight and the next night only.
  std::vector<ForecastSlot> slots;
  // The last slot lies 39 hours after the first night begins. The second night starts about 24
  // hours in and is covered; the third starts about 48 hours in, past the end.
  for (std::int64_t t = first.first - 3 * 3600; t < first.first + 40 * 3600; t += 3600) {
    ForecastSlot s;
    s.epochSec = t;
    slots.push_back(s);
  }
  const auto covered = buildTwilightRanges(3, tonight, SEATTLE, TwilightType::ASTRONOMICAL, slots, false);
  EXPECT_EQ(covered.size(), 2u);
  EXPECT_EQ(covered[0], first);
  // Asserted rather than expected, because calling back() on an empty list is undefined.
  ASSERT_FALSE(capture.lines().empty());
  EXPECT_NE(capture.lines().back().find("Requested 3 nights; the forecast horizon supports 2."), std::string::npos);
  // Without any slots the first night is still planned, so the result shrinks to one night and
  // never to none. The next check reads the newest log line, which belongs to this call.
  EXPECT_EQ(buildTwilightRanges(3, tonight, SEATTLE, TwilightType::ASTRONOMICAL, {}, false).size(), 1u);
  EXPECT_NE(capture.lines().back().find("Requested 3 nights; the forecast horizon supports 1."), std::string::npos);

  EXPECT_EQ(NightCalculator::fullNightRange(tonight, SEATTLE, TwilightType::ASTRONOMICAL), first);
}

}  // namespace
}  // namespace vesperline::loader
