/*
 * Checks how replication settings are parsed, refused and turned into a generation count, a seed,
 * a random generator and the current time. The readers take a lookup from name to optional text,
 * so most tests supply a small map and only the last goes through the process settings. Text is
 * trimmed first, a blank generation count or seed counts as absent, and a bad value throws with
 * the setting's full name instead of falling back to a default.
 */
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "app/run/ReplicationProperties.h"
#include "support/settings/Settings.h"

namespace vesperline::run {
namespace {

using RP = ReplicationProperties;

RP::Lookup lookupOf(std::map<std::string, std::string> values) {
  // The closure owns the map, so it may outlive the call. A missing name gives nullopt, while a
  // name with empty text gives that text; the readers must treat the two alike.
  return [values = std::move(values)](const std::string& name) -> std::optional<std::string> {
    auto it = values.find(name);
    if (it == values.end()) return std::nullopt;
    return it->second;
  };
}

// An empty result means nothing was thrown; an exception of another type escapes and fails the
// calling test.
std::string failureOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::invalid_argument& e) {
    return e.what();
  }
  return "";
}

TEST(ReplicationProperties, FixedGenerationsAreTrimmedPositiveIntegers) {
  EXPECT_EQ(RP::fixedGa(lookupOf({})), std::nullopt);
  EXPECT_EQ(RP::fixedGa(lookupOf({{RP::FIXED_GENERATIONS, " 40 "}})), (RP::FixedGa{40, std::nullopt}));
  EXPECT_EQ(RP::fixedGa(lookupOf({{RP::FIXED_GENERATIONS, "+7"}, {RP::POPULATION, "200"}})), (RP::FixedGa{7, 200}));
  EXPECT_EQ(RP::fixedGa(lookupOf({{RP::FIXED_GENERATIONS, "  "}})), std::nullopt);  // blank is absent
  EXPECT_EQ(RP::fixedGa(lookupOf({{RP::FIXED_GENERATIONS, ""}})), std::nullopt);
  // The largest 32-bit value passes here because the limit of 10000 is applied by `fixedGa`, not
  // by `positiveInt`.
  EXPECT_EQ(RP::positiveInt(RP::POPULATION, lookupOf({{RP::POPULATION, "2147483647"}})), 2147483647);
}

TEST(ReplicationProperties, BadValuesAreRefusedQuotingTheTrimmedText) {
  // 2147483648 is one past the 32-bit maximum and must be refused, not wrapped to a negative
  // number. The blank and tab added around each text show that the message quotes it trimmed.
  for (const char* bad : {"0", "-3", "1.5", "abc", "99999999999", "2147483648", "0x10", "4e2", "+", "12 s"}) {
    EXPECT_EQ(failureOf([&] {
                RP::fixedGa(lookupOf({{RP::FIXED_GENERATIONS, std::string(" ") + bad + "\t"}}));
              }),
              std::string("-Dvesperline.replication.fixedGenerations must be a positive integer, was '") + bad + "'");
  }
  EXPECT_EQ(failureOf([] {
              RP::fixedGa(lookupOf({{RP::POPULATION, "200"}}));
            }),
            "-Dvesperline.replication.population is only meaningful together with "
            "-Dvesperline.replication.fixedGenerations");
  // The population is checked before the combination is judged.
  EXPECT_EQ(failureOf([] {
              RP::fixedGa(lookupOf({{RP::POPULATION, "0"}}));
            }),
            "-Dvesperline.replication.population must be a positive integer, was '0'");
  EXPECT_EQ(failureOf([] {
              RP::seed(lookupOf({{RP::SEED, "0x10"}}));
            }),
            "-Dvesperline.replication.seed must be an integer, was '0x10'");
  EXPECT_EQ(failureOf([] {
              // One past the 64-bit maximum; the clock does not step in for a value that is
              // present but bad.
              RP::nowEpochSec(lookupOf({{RP::NOW_EPOCH_SEC, "9223372036854775808"}}), FixedClock(0));
            }),
            "-Dvesperline.replication.nowEpochSec must be an integer, was '9223372036854775808'");
}

// Any positive count is taken, up to the population bound that keeps memory in hand; the
// refusal is the setting's own message, whatever the search would say of the value.
TEST(ReplicationProperties, PopulationsFromOneUpToTheSearchBoundAreTaken) {
  struct Case {
    const char* generations;
    const char* population;
    std::optional<RP::FixedGa> taken;
    const char* refusal;
  };
  const Case cases[] = {
      {"4", "1", RP::FixedGa{4, 1}, ""},
      {"2000000", "10000", RP::FixedGa{2'000'000, 10'000}, ""},
      {"2147483647", nullptr, RP::FixedGa{2147483647, std::nullopt}, ""},
      {"4", " 10001 ", std::nullopt, "-Dvesperline.replication.population must be at most 10000, was '10001'"},
      {"4", "2147483647", std::nullopt,
       "-Dvesperline.replication.population must be at most 10000, was '2147483647'"},
  };
  for (const Case& c : cases) {
    std::map<std::string, std::string> values{{RP::FIXED_GENERATIONS, c.generations}};
    if (c.population) values[RP::POPULATION] = c.population;
    if (c.taken) {
      EXPECT_EQ(RP::fixedGa(lookupOf(values)), c.taken) << c.generations;
    } else {
      // The type is checked as well as the text, since `failureOf` would accept any
      // invalid_argument.
      EXPECT_THROW(RP::fixedGa(lookupOf(values)), RP::SettingError);
      EXPECT_EQ(failureOf([&] { RP::fixedGa(lookupOf(values)); }), c.refusal);
    }
  }
}

TEST(ReplicationProperties, SeedsAnyIntegerAndOnlyItsLowHalfCounts) {
  EXPECT_EQ(RP::seed(lookupOf({{RP::SEED, "-5"}})), -5);
  EXPECT_EQ(RP::seed(lookupOf({{RP::SEED, "0"}})), 0);
  EXPECT_EQ(RP::seed(lookupOf({{RP::SEED, "-9223372036854775808"}})), INT64_MIN);
  EXPECT_EQ(RP::rng(lookupOf({})), nullptr);
  auto a = RP::rng(lookupOf({{RP::SEED, "1"}}));
  // 4294967297 is 2^32 + 1, so its low 32 bits equal 1 and it must give the same stream as seed 1.
  auto b = RP::rng(lookupOf({{RP::SEED, "4294967297"}}));
  auto again = RP::rng(lookupOf({{RP::SEED, "1"}}));
  auto other = RP::rng(lookupOf({{RP::SEED, "2"}}));
  // One difference in 1000 draws is enough, since two streams may agree at single positions.
  bool differs = false;
  for (int i = 0; i < 1000; ++i) {
    const double x = a->nextDouble();
    EXPECT_EQ(x, b->nextDouble());
    EXPECT_EQ(x, again->nextDouble());
    differs = differs || x != other->nextDouble();
  }
  EXPECT_TRUE(differs);
}

// A run's seed is the stated one, else one drawn for it: each draw its own, every one a
// value the setting takes back (the 32 bits that reach the generator).
TEST(ReplicationProperties, ARunSeedIsStatedElseDrawnAsASettingCanRepeatIt) {
  EXPECT_EQ(RP::runSeed(lookupOf({{RP::SEED, " -5 "}})).value, -5);
  EXPECT_FALSE(RP::runSeed(lookupOf({{RP::SEED, "-5"}})).drawn);
  EXPECT_EQ(failureOf([] { RP::runSeed(lookupOf({{RP::SEED, "five"}})); }),
            "-Dvesperline.replication.seed must be an integer, was 'five'");
  std::set<std::int64_t> drawn;
  for (const std::string blank : {"", "  "}) {
    for (int i = 0; i < 50; ++i) {
      // Even rounds leave the setting out and odd rounds give it blank; both must draw.
      const RP::RunSeed s = i % 2 == 0 ? RP::runSeed(lookupOf({})) : RP::runSeed(lookupOf({{RP::SEED, blank}}));
      EXPECT_TRUE(s.drawn);
      EXPECT_GE(s.value, 0);
      EXPECT_LE(s.value, 0xFFFFFFFF);
      EXPECT_EQ(RP::seed(lookupOf({{RP::SEED, std::to_string(s.value)}})), s.value);
      drawn.insert(s.value);
    }
  }
  // A hundred even draws from 2^32 values collide about once in a million runs, so a repeat points
  // to a shared or fixed source.
  EXPECT_EQ(drawn.size(), 100u);
}

TEST(ReplicationProperties, NowIsTheStatedInstantElseTheClock) {
  // The fraction of 0.999 s is dropped, not rounded up to the next second.
  const FixedClock clock(text::Instant{1'784'150'400, 999'000'000});
  EXPECT_EQ(RP::nowEpochSec(lookupOf({}), clock), 1'784'150'400);
  EXPECT_EQ(RP::nowEpochSec(lookupOf({{RP::NOW_EPOCH_SEC, "1700000000"}}), clock), 1'700'000'000);
  EXPECT_EQ(RP::nowEpochSec(lookupOf({{RP::NOW_EPOCH_SEC, "-1"}}), clock), -1);
}

TEST(ReplicationProperties, TheDefaultLookupReadsTheSettingsMap) {
  // Named objects live to the end of the test; unnamed ones would be destroyed at their semicolon,
  // before `fixedGa` reads the settings.
  settings::ScopedSetting generations(RP::FIXED_GENERATIONS, "12");
  settings::ScopedSetting population(RP::POPULATION, "30");
  EXPECT_EQ(RP::fixedGa(), (RP::FixedGa{12, 30}));
  settings::ScopedSetting bad(RP::NOW_EPOCH_SEC, "soon");
  EXPECT_EQ(failureOf([] { RP::nowEpochSec(RP::systemLookup, FixedClock(0)); }),
            "-Dvesperline.replication.nowEpochSec must be an integer, was 'soon'");
}

}  // namespace
}  // namespace vesperline::run
