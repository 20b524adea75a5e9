#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <stdexcept>
#include <vector>

#include "geneloom/dicewell/MersenneTwisterFast.h"

namespace dicewell {
namespace {

std::vector<std::uint32_t> rawDraws(MersenneTwisterFast& rng, int count) {
  std::vector<std::uint32_t> out;
  for (int i = 0; i < count; ++i) out.push_back(rng.nextTemperedInt());
  return out;
}

// How many raw draws `rng` has consumed since it was seeded with `seed` (at most `limit`).
int drawsConsumed(MersenneTwisterFast& rng, std::int64_t seed, int limit = 64) {
  MersenneTwisterFast probe = rng;
  const std::uint32_t next = probe.nextTemperedInt();
  MersenneTwisterFast reference(seed);
  for (int k = 0; k <= limit; ++k) {
    if (reference.nextTemperedInt() == next) return k;
  }
  return -1;
}

TEST(MersenneTwisterFast, MatchesTheReferenceOutputs) {
  // Matsumoto & Nishimura's mt19937ar with init_genrand(5489); the 10000th output is
  // the check value of the C++ standard's std::mt19937 ([rand.predef]).
  MersenneTwisterFast rng(5489);
  EXPECT_EQ(rng.nextTemperedInt(), 3499211612u);
  EXPECT_EQ(rng.nextTemperedInt(), 581869302u);
  for (int i = 3; i < 10000; ++i) rng.nextTemperedInt();
  EXPECT_EQ(rng.nextTemperedInt(), 4123659995u);

  // Seed 42 (the cross-check values worked out by hand from the recurrence).
  MersenneTwisterFast rng42(42);
  EXPECT_EQ(rawDraws(rng42, 8), (std::vector<std::uint32_t>{1608637542u, 3421126067u, 4083286876u, 787846414u,
                                                             3143890026u, 3348747335u, 2571218620u, 2563451924u}));
}

TEST(MersenneTwisterFast, AgreesWithTheStandardLibraryGenerator) {
  // std::mt19937 is MT19937 with the same init_genrand seeding: an independent reference.
  for (std::uint32_t seed : {0u, 1u, 42u, 5489u, 4294967295u}) {
    std::mt19937 reference(seed);
    MersenneTwisterFast rng(static_cast<std::int64_t>(seed));
    for (int i = 0; i < 2000; ++i) ASSERT_EQ(rng.nextTemperedInt(), reference()) << seed << " draw " << i;
  }
}

TEST(MersenneTwisterFast, OnlyTheLow32BitsOfTheSeedCount) {
  MersenneTwisterFast a(5);
  MersenneTwisterFast b(5 + (std::int64_t{1} << 32));
  MersenneTwisterFast c(-4294967291LL);  // 5 - 2^32
  const auto expected = rawDraws(a, 1300);  // crosses two block regenerations
  EXPECT_EQ(rawDraws(b, 1300), expected);
  EXPECT_EQ(rawDraws(c, 1300), expected);
  MersenneTwisterFast d(6);
  EXPECT_NE(rawDraws(d, 4), std::vector<std::uint32_t>(expected.begin(), expected.begin() + 4));
}

TEST(MersenneTwisterFast, SetSeedRestartsTheSequenceAndDropsTheCachedGaussian) {
  MersenneTwisterFast rng(77);
  const auto first = rawDraws(rng, 700);
  rng.nextGaussian();  // leaves a cached value
  rng.setSeed(77);
  EXPECT_EQ(rawDraws(rng, 700), first);

  MersenneTwisterFast fresh(77);
  MersenneTwisterFast reseeded(1);
  reseeded.nextGaussian();
  reseeded.setSeed(77);
  EXPECT_EQ(reseeded.nextGaussian(), fresh.nextGaussian());
  EXPECT_EQ(drawsConsumed(reseeded, 77), drawsConsumed(fresh, 77));
}

TEST(MersenneTwisterFast, NextDoubleUsesTheDocumentedBitSplit) {
  // a = first >> 6 (26 bits), b = second >> 5 (27 bits), (a * 2^27 + b) / 2^53.
  MersenneTwisterFast raw(5489);
  const std::uint64_t a = raw.nextTemperedInt() >> 6;
  const std::uint64_t b = raw.nextTemperedInt() >> 5;
  MersenneTwisterFast rng(5489);
  const double d = rng.nextDouble();
  EXPECT_EQ(d, static_cast<double>(a * 134217728u + b) / 9007199254740992.0);
  EXPECT_EQ(d, 0.8147236874025613);
  EXPECT_EQ(drawsConsumed(rng, 5489), 2);

  MersenneTwisterFast rng42(42);
  EXPECT_EQ(rng42.nextDouble(), 0.3745401173314896);

  MersenneTwisterFast many(123);
  for (int i = 0; i < 20000; ++i) {
    const double u = many.nextDouble();
    ASSERT_GE(u, 0.0);
    ASSERT_LT(u, 1.0);
  }
}

TEST(MersenneTwisterFast, DoublesAcrossBlockBoundariesFollowTheRawSequence) {
  // Every offset into a block, so that the two draws of a double also straddle a block
  // boundary, with other kinds of draws in between.
  for (int skip : {0, 1, 2, 311, 622, 623}) {
    std::mt19937 reference(2024u);
    MersenneTwisterFast rng(2024);
    for (int i = 0; i < skip; ++i) ASSERT_EQ(rng.nextTemperedInt(), reference());
    for (int i = 0; i < 1500; ++i) {
      const std::uint64_t a = reference() >> 6;
      const std::uint64_t b = reference() >> 5;
      ASSERT_EQ(rng.nextDouble(), static_cast<double>(a * 134217728u + b) / 9007199254740992.0)
          << "skip " << skip << " double " << i;
      if (i % 97 == 0) {
        ASSERT_EQ(rng.nextInt(1 << 20), static_cast<std::int32_t>(reference() >> 12));  // the top 20 bits
      }
    }
  }
}

TEST(MersenneTwisterFast, BulkDrawsAreThoseOfOneAtATime) {
  const double thresholds[] = {0.0,    -0.0, 0.01, 0.3, 0.999, 1.0, -1.0, 5e-324, 1e300,
                               std::numeric_limits<double>::infinity(), std::nan("")};
  for (int skip : {0, 1, 2, 311, 622, 623}) {
    for (std::size_t count : {std::size_t{0}, std::size_t{1}, std::size_t{311}, std::size_t{312}, std::size_t{1000}}) {
      MersenneTwisterFast bulk(77);
      MersenneTwisterFast single(77);
      for (int i = 0; i < skip; ++i) ASSERT_EQ(bulk.nextTemperedInt(), single.nextTemperedInt());
      std::vector<double> got(count);
      bulk.nextDoubles(got);
      for (std::size_t i = 0; i < count; ++i) ASSERT_EQ(got[i], single.nextDouble()) << skip << " " << i;
      ASSERT_EQ(bulk.nextTemperedInt(), single.nextTemperedInt());

      for (double threshold : thresholds) {
        const std::size_t drawn = bulk.skipDoublesAbove(threshold, count);
        std::size_t expected = count;
        for (std::size_t i = 0; i < count; ++i) {
          if (single.nextDouble() <= threshold) {
            expected = i;
            break;
          }
        }
        ASSERT_EQ(drawn, expected) << skip << " " << count << " " << threshold;
        ASSERT_EQ(bulk.nextTemperedInt(), single.nextTemperedInt()) << skip << " " << count << " " << threshold;
      }
      // A value equal to the threshold stops the run; one just below it does not count.
      MersenneTwisterFast peek = bulk;
      const double next = peek.nextDouble();
      MersenneTwisterFast below = bulk;
      ASSERT_EQ(bulk.skipDoublesAbove(next, 5), 0u);
      ASSERT_GT(below.skipDoublesAbove(std::nextafter(next, -1.0), 1), 0u);
    }
  }
}

TEST(MersenneTwisterFast, NextIntBoundsAndDrawCounts) {
  MersenneTwisterFast rng(9);
  EXPECT_EQ(rng.nextInt(1), 0);
  EXPECT_EQ(drawsConsumed(rng, 9), 1);

  // A power of two takes the top bits of one draw.
  MersenneTwisterFast raw(11);
  MersenneTwisterFast two(11);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(two.nextInt(2), static_cast<int>(raw.nextTemperedInt() >> 31));
  MersenneTwisterFast raw8(12);
  MersenneTwisterFast eight(12);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(eight.nextInt(8), static_cast<int>(raw8.nextTemperedInt() >> 29));

  // Otherwise (draw >> 1) mod n: seed 42's first draw 1608637542 gives 1 for n = 10.
  MersenneTwisterFast rng42(42);
  EXPECT_EQ(rng42.nextInt(10), 1);

  MersenneTwisterFast range(3);
  for (int n : {3, 5, 7, 10, 1000, 1073741825, 2147483647}) {
    for (int i = 0; i < 200; ++i) {
      const int v = range.nextInt(n);
      ASSERT_GE(v, 0);
      ASSERT_LT(v, n);
    }
  }
}

TEST(MersenneTwisterFast, NextIntRejectsNonPositiveBoundsWithoutDrawing) {
  for (int n : {0, -3, -2147483647 - 1}) {
    MersenneTwisterFast rng(9);
    try {
      rng.nextInt(n);
      ADD_FAILURE() << n;
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(std::string(e.what()), "n must be positive, got: " + std::to_string(n));
    }
    EXPECT_EQ(drawsConsumed(rng, 9), 0);
  }
}

TEST(MersenneTwisterFast, NextIntRejectsTheIncompleteLastBlock) {
  // For n = 2^30 + 1, a 31-bit value in [n, 2^31) lies in the incomplete second block
  // and is drawn again. Find a seed whose first draw lands there.
  const std::int32_t n = 1073741825;  // 2^30 + 1: one full block of n, then the rest
  for (std::int64_t seed = 1; seed < 200; ++seed) {
    MersenneTwisterFast raw(seed);
    const std::int64_t firstBits = raw.nextTemperedInt() >> 1;
    if (firstBits < n) continue;  // firstBits in [n, 2^31): incomplete block
    const std::int64_t secondBits = raw.nextTemperedInt() >> 1;
    MersenneTwisterFast rng(seed);
    const int v = rng.nextInt(n);
    if (secondBits < n) {
      EXPECT_EQ(v, secondBits);
      EXPECT_EQ(drawsConsumed(rng, seed), 2);
      return;
    }
  }
  FAIL() << "no seed exercised the rejection";
}

TEST(MersenneTwisterFast, NextLongSignExtendsTheLowHalf) {
  // Seed 42: draws 1608637542 and 3421126067 (top bit set): the high half is one less.
  MersenneTwisterFast rng(42);
  const std::int64_t v = rng.nextLong();
  EXPECT_EQ(v, 6909045633133985203LL);
  EXPECT_EQ(static_cast<std::uint64_t>(v) >> 32, 1608637542u - 1u);
  EXPECT_EQ(static_cast<std::uint32_t>(static_cast<std::uint64_t>(v)), 3421126067u);
  EXPECT_EQ(drawsConsumed(rng, 42), 2);
  // The next three from the same generator.
  EXPECT_EQ(rng.nextLong(), -909160480315697906LL);
  EXPECT_EQ(rng.nextLong(), -4943839230765181881LL);
  EXPECT_EQ(rng.nextLong(), -7403444191674815468LL);

  // A low half without its top bit is simply appended.
  for (std::int64_t seed = 1; seed < 100; ++seed) {
    MersenneTwisterFast raw(seed);
    const std::uint32_t hi = raw.nextTemperedInt();
    const std::uint32_t lo = raw.nextTemperedInt();
    MersenneTwisterFast r(seed);
    const auto bits = static_cast<std::uint64_t>(r.nextLong());
    const std::uint32_t expectedHi = (lo & 0x80000000u) ? hi - 1u : hi;
    ASSERT_EQ(bits >> 32, expectedHi) << seed;
    ASSERT_EQ(static_cast<std::uint32_t>(bits), lo) << seed;
  }
}

TEST(MersenneTwisterFast, GaussianCachesTheSecondValueOfAPair) {
  MersenneTwisterFast rng(42);
  const double g1 = rng.nextGaussian();
  const int afterFirst = drawsConsumed(rng, 42);
  EXPECT_EQ(afterFirst % 4, 0);
  EXPECT_GE(afterFirst, 4);
  const double g2 = rng.nextGaussian();
  EXPECT_EQ(drawsConsumed(rng, 42), afterFirst);
  EXPECT_NE(g1, g2);
  // Seed 42 accepts its first pair: x1 = 2 * 0.3745... - 1 and x2 from draws 3 and 4.
  EXPECT_EQ(afterFirst, 4);
  EXPECT_NEAR(g1, -0.13826429850136587, 1e-15);

  // Polar method by hand on the same draws.
  MersenneTwisterFast raw(42);
  const double x1 = 2 * raw.nextDouble() - 1;
  const double x2 = 2 * raw.nextDouble() - 1;
  const double s = x1 * x1 + x2 * x2;
  const double m = std::sqrt(-2 * std::log(s) / s);
  EXPECT_EQ(g1, x1 * m);
  EXPECT_EQ(g2, x2 * m);

  // Roughly standard normal over many draws.
  MersenneTwisterFast many(2024);
  double sum = 0.0;
  double sumSq = 0.0;
  const int count = 20000;
  for (int i = 0; i < count; ++i) {
    const double g = many.nextGaussian();
    sum += g;
    sumSq += g * g;
  }
  EXPECT_NEAR(sum / count, 0.0, 0.05);
  EXPECT_NEAR(sumSq / count, 1.0, 0.05);
}

TEST(MersenneTwisterFast, UnseededGeneratorsDiffer) {
  MersenneTwisterFast a;
  MersenneTwisterFast b;
  EXPECT_NE(rawDraws(a, 4), rawDraws(b, 4));
  EXPECT_NE(MersenneTwisterFast::defaultSeed(), MersenneTwisterFast::defaultSeed());
}

}  // namespace
}  // namespace dicewell
