/*
 * Checks a forecast slot and what is built on it: its JSON form, equality and hash, the weight its
 * cloud gives a frame, and the search for the slot nearest a time. The linear scan atEpoch serves
 * as the yardstick for that search, and SlotLookup has to return an equal slot for the same list
 * and time. The last two tests cover a stub provider with fixed figures and a provider that
 * refuses to give a forecast.
 */
#include <gtest/gtest.h>

#include <unordered_set>

#include "forecast/ForecastProvider.h"
#include "model/ForecastSlot.h"

namespace vesperline::forecast {
namespace {

// marker lands in cloudCoverPct while transparency, seeing and wind stay the same, so two slots
// with one epoch can still be told apart by their marker.
ForecastSlot slotAt(std::int64_t epochSec, std::int32_t marker = 0) { return {epochSec, marker, 5, 5, 0, false}; }

TEST(ForecastSlot, CodecReadsDefaultsAndWritesSeeingAbsentOnlyWhenTrue) {
  const auto read = [](const char* text) { return codec::decode<ForecastSlot>(json::parse(text)); };
  const ForecastSlot s =
      read(R"({"epochSec":1710028800,"cloudCoverPct":20,"transparency":7,"seeing":6,"windSpeedKmh":5})");
  EXPECT_EQ(s, (ForecastSlot{1710028800, 20, 7, 6, 5, false}));
  EXPECT_EQ(json::writeCompact(codec::encode(s)),
            R"({"epochSec":1710028800,"cloudCoverPct":20,"transparency":7,"seeing":6,"windSpeedKmh":5})");
  // writeDefaults only appends the key that was left out; the order and form of the other five
  // stay as they were.
  EXPECT_EQ(json::writeCompact(codec::encode(s, {.writeDefaults = true})),
            R"({"epochSec":1710028800,"cloudCoverPct":20,"transparency":7,"seeing":6,"windSpeedKmh":5,"seeingAbsent":false})");
  ForecastSlot absent = s;
  absent.seeingAbsent = true;
  EXPECT_EQ(json::writeCompact(codec::encode(absent)),
            R"({"epochSec":1710028800,"cloudCoverPct":20,"transparency":7,"seeing":6,"windSpeedKmh":5,"seeingAbsent":true})");
  EXPECT_EQ(read(json::writeCompact(codec::encode(absent)).c_str()), absent);

  for (const char* missing : {"epochSec", "cloudCoverPct", "transparency", "seeing", "windSpeedKmh"}) {
    // Encoded afresh on each pass, so exactly one key is missing and the error text can be held to
    // that key.
    json::Value v = codec::encode(s);
    std::erase_if(v.members(), [&](const json::Member& m) { return m.first == missing; });
    try {
      codec::decode<ForecastSlot>(v);
      // Records the failure without leaving the test, so the remaining keys are still tried.
      ADD_FAILURE() << "decoded without " << missing;
    } catch (const codec::DecodeError& e) {
      EXPECT_NE(std::string(e.what()).find(missing), std::string::npos) << e.what();
    }
  }
  // A bad slot fails the whole document it stands in.
  EXPECT_THROW(codec::decode<std::vector<ForecastSlot>>(json::parse(
                   R"([{"epochSec":1,"cloudCoverPct":1,"transparency":1,"seeing":1,"windSpeedKmh":1},
                       {"epochSec":2,"cloudCoverPct":1,"transparency":1,"seeing":1}])")),
               codec::DecodeError);
}

TEST(ForecastSlot, EqualityHashAndTextForm) {
  const ForecastSlot a{3600, 20, 7, 6, 5, false};
  ForecastSlot b = a;
  b.seeingAbsent = true;
  EXPECT_NE(a, b);  // all six fields count
  EXPECT_EQ(std::hash<ForecastSlot>{}(a), std::hash<ForecastSlot>{}(ForecastSlot(a)));
  // The repeated a collapses into one entry, while b stays because it differs in seeingAbsent;
  // that gives two.
  const std::unordered_set<ForecastSlot> set{a, b, a};
  EXPECT_EQ(set.size(), 2u);
  // The text form leaves seeingAbsent out.
  const char* text = "ForecastSlot(epochSec=3600, cloudCoverPct=20, transparency=7, seeing=6, windSpeedKmh=5)";
  // Unequal slots can share a text: a and b differ only in the flag and print alike, so the text
  // can't stand in for equality.
  EXPECT_EQ(toString(a), text);
  EXPECT_EQ(codec::textOf(b), text);
}

TEST(ForecastSlot, FrameWeightStaysWithinOneFrame) {
  // The weight is the clear share of the sky, held between 0 and 1: 30 gives 1 - 30/100 = 0.7, 150
  // stops at 0 instead of -0.5, and -2 stops at 1. The two INT32 limits show that extreme input is
  // clamped as well.
  const std::pair<std::int32_t, double> cases[] = {{0, 1.0},   {30, 0.7},  {100, 0.0}, {150, 0.0},
                                                   {-2, 1.0},  {INT32_MAX, 0.0}, {INT32_MIN, 1.0}};
  for (const auto& [cloud, weight] : cases) EXPECT_DOUBLE_EQ(frameWeightOfCloud(cloud), weight) << cloud;
}

TEST(AtEpoch, NearestSlotWithFirstListedWinningTies) {
  struct Case {
    std::vector<std::int64_t> epochs;
    std::int64_t at;
    int expectedIndex;  // -1: none
  };
  const Case cases[] = {
      {{}, 5400, -1},
      {{3600, 7200}, 5400, 0},            // equally near: first listed
      {{7200, 3600}, 5400, 0},            // ... whichever it is
      {{3600, 7200}, 5401, 1},
      {{3600, 7200, 10800}, 1000000, 2},  // long after the last slot: still the last
      {{3600, 7200}, -1000000, 0},
      {{7200, 3600, 7200, 3600}, 5400, 0},
      {{3600, 3600, 7200}, 3600, 0},  // duplicates: the first of them
      {{10800, 3600, 7200}, 7000, 2},  // unsorted
  };
  for (const auto& c : cases) {
    std::vector<ForecastSlot> slots;
    // The marker is the list index, which lets expectedIndex be compared with cloudCoverPct below
    // and shows which of several equal epochs was picked.
    for (std::size_t i = 0; i < c.epochs.size(); ++i) slots.push_back(slotAt(c.epochs[i], static_cast<int>(i)));
    const auto got = atEpoch(slots, c.at);
    const SlotLookup lookup(slots);
    const ForecastSlot* fast = lookup.nearest(c.at);
    if (c.expectedIndex < 0) {
      EXPECT_FALSE(got.has_value());
      EXPECT_EQ(fast, nullptr);
      continue;
    }
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->cloudCoverPct, c.expectedIndex) << "at " << c.at;
    ASSERT_NE(fast, nullptr);
    EXPECT_EQ(*fast, *got) << "at " << c.at;
  }
}

TEST(AtEpoch, LookupAgreesWithTheLinearScanOnScrambledLists) {
  // A small linear congruential generator keeps the lists the same on every platform.
  std::uint64_t state = 0x9e3779b97f4a7c15ULL;
  const auto next = [&](std::uint64_t bound) {
    // Unsigned arithmetic wraps modulo 2^64 by definition, which the repeatable sequence relies
    // on. The shift keeps the upper 31 bits for the remainder.
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return (state >> 33) % bound;
  };
  for (int round = 0; round < 200; ++round) {
    std::vector<ForecastSlot> slots;
    const std::size_t n = 1 + next(40);
    for (std::size_t i = 0; i < n; ++i) {
      // Epochs come from 30 values between -9000 and 43200, half an hour apart, so lists of up to
      // 40 slots often hold duplicates, in no order.
      slots.push_back(slotAt(static_cast<std::int64_t>(next(30)) * 1800 - 9000, static_cast<int>(i)));
    }
    const SlotLookup lookup(slots);
    // The times run past both ends of the epochs. They are 250 above a multiple of 450 (250, 700,
    // ...), so none falls midway between two slots; ties here come from shared epochs, and the
    // table above covers midpoints.
    for (std::int64_t t = -20000; t <= 70000; t += 450) {
      const auto expected = atEpoch(slots, t);
      const ForecastSlot* got = lookup.nearest(t);
      ASSERT_NE(got, nullptr);
      ASSERT_EQ(*got, *expected) << "round " << round << " at " << t;
    }
  }
  // INT64_MAX is 2^63 - 1 away from 0 and INT64_MIN is 2^63 away, so the first slot is nearer by
  // one second. The second distance doesn't fit in a signed 64-bit integer.
  EXPECT_EQ(atEpoch(std::vector<ForecastSlot>{slotAt(INT64_MAX), slotAt(INT64_MIN, 1)}, 0)->cloudCoverPct, 0);
  EXPECT_EQ(SlotLookup().nearest(0), nullptr);
  EXPECT_EQ(SlotLookup(std::vector<ForecastSlot>{}).nearest(0), nullptr);
}

TEST(StubForecastProvider, GivesOneHundredTwentyHoursFromUtcMidnight) {
  const StubForecastProvider stub(0, 7, 6, 5);
  // Midnight in Berlin on this date is an hour before UTC midnight, so a start taken from the
  // site's zone would show up as 1710025200.
  const auto slots = stub.forecast(Location{48.0, 11.0, 500, "Europe/Berlin"}, text::LocalDate{2024, 3, 10});
  ASSERT_EQ(slots.size(), 120u);
  EXPECT_EQ(slots.front().epochSec, 1710028800);  // 2024-03-10T00:00:00Z
  EXPECT_EQ(slots.back().epochSec, 1710028800 + 119 * 3600);
  for (std::size_t i = 0; i < slots.size(); ++i) {
    EXPECT_EQ(slots[i], (ForecastSlot{1710028800 + static_cast<std::int64_t>(i) * 3600, 0, 7, 6, 5, false}));
  }
  // Another site, this time with no time zone, gets the same list: the stub's answer doesn't
  // depend on the location.
  EXPECT_EQ(stub.forecast(Location{-33.9, 151.2, 0, std::nullopt}, text::LocalDate{2024, 3, 10}), slots);
}

TEST(NoForecastProvider, AlwaysFailsAsAProgrammingError) {
  const NoForecastProvider none;
  // Asked twice to show that the first refusal leaves nothing behind that changes the second.
  for (int i = 0; i < 2; ++i) {
    try {
      none.forecast(Location{}, text::LocalDate{2024, 3, 10});
      FAIL() << "the none source returned a forecast";
    } catch (const ForecastUnavailableException&) {
      FAIL() << "not a forecast failure but a programming error";
    } catch (const std::logic_error& e) {
      EXPECT_STREQ(e.what(), "The \"none\" forecast source plans without weather and has no forecast to load.");
    }
  }
}

}  // namespace
}  // namespace vesperline::forecast
