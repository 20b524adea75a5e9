#include <gtest/gtest.h>

#include <cstdint>

#include "geneloom/dicewell/MersenneTwisterFast.h"
#include "optimizer/SolveStreams.h"

namespace vesperline::optimizer {
namespace {

// Values from the generator's own formulas for seed 42 (MT19937 init_genrand; a long is
// two draws, hi * 2^32 + sign-extended lo). Only the low 32 bits of a seed reach a
// generator's state, so each stream's seed is in effect the master's 2nd, 4th, 6th and
// 8th draw.
TEST(SolveStreamsTest, SeedsComeFromFourLongsOfTheRunGenerator) {
  dicewell::MersenneTwisterFast master(42);
  const SolveStreams streams(&master);
  ASSERT_TRUE(streams.seeds().has_value());
  const SolveStreams::Seeds expected{6909045633133985203LL, -909160480315697906LL, -4943839230765181881LL,
                                     -7403444191674815468LL};
  EXPECT_EQ(*streams.seeds(), expected);
  EXPECT_EQ(static_cast<std::uint32_t>((*streams.seeds())[0]), 3421126067u);  // draw 2
  EXPECT_EQ(static_cast<std::uint32_t>((*streams.seeds())[3]), 2563451924u);  // draw 8
  EXPECT_DOUBLE_EQ(streams.of(SolveStream::GENE)->nextDouble(), 0.06346047132489896);
}

TEST(SolveStreamsTest, AlikeRunGeneratorsGiveEqualStreams) {
  dicewell::MersenneTwisterFast a(7);
  dicewell::MersenneTwisterFast b(7);
  const SolveStreams sa(&a);
  const SolveStreams sb(&b);
  EXPECT_EQ(sa, sb);
  for (SolveStream s : {SolveStream::GENE, SolveStream::SELECTION, SolveStream::CROSSOVER, SolveStream::MUTATOR}) {
    auto first = sa.of(s);
    auto second = sa.of(s);
    EXPECT_NE(first, second);  // a new generator per call ...
    for (int i = 0; i < 5; ++i) EXPECT_EQ(first->nextLong(), second->nextLong());  // ... on the same sequence
  }
  EXPECT_NE(sa.of(SolveStream::SELECTION)->nextLong(), sa.of(SolveStream::CROSSOVER)->nextLong());
}

TEST(SolveStreamsTest, WithoutRunGeneratorEveryStreamIsSeededAfresh) {
  const SolveStreams streams(nullptr);
  EXPECT_FALSE(streams.seeds().has_value());
  EXPECT_NE(streams.of(SolveStream::GENE)->nextLong(), streams.of(SolveStream::GENE)->nextLong());
}

}  // namespace
}  // namespace vesperline::optimizer
