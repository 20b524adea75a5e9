#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "astronomy/Angles.h"

namespace vesperline {
namespace {

std::uint64_t bitsOf(double x) { return std::bit_cast<std::uint64_t>(x); }

// remainder360 must give std::fmod's bits for every double: the simulation's results are
// compared bit for bit across builds.
void expectSameAsLibrary(double x) {
  const double want = std::fmod(x, 360.0);
  const double got = remainder360(x);
  if (std::isnan(want)) {
    EXPECT_TRUE(std::isnan(got)) << x;
  } else {
    ASSERT_EQ(bitsOf(got), bitsOf(want)) << std::hexfloat << x;
  }
}

TEST(Remainder360, MatchesTheLibraryBitForBit) {
  std::mt19937_64 rng(20261218);
  std::vector<double> xs = {0.0,    -0.0,   360.0,  -360.0, 720.0,  359.99999999999994, 1e-300, -1e-300,
                            0x1p50, -0x1p50, std::nextafter(0x1p50, 0.0), 1e300, -1e300,
                            std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                            std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::denorm_min()};
  // Angles as the sky gives them: sidereal degrees since the epoch and their sums.
  std::uniform_real_distribution<double> angles(-1e7, 1e7);
  for (int i = 0; i < 200000; ++i) xs.push_back(angles(rng));
  // Any double at all, every exponent.
  for (int i = 0; i < 200000; ++i) xs.push_back(std::bit_cast<double>(rng()));
  // The hard cases: a few ulps either side of a multiple of 360, where the quotient's
  // estimate rounds across an integer.
  std::uniform_int_distribution<std::int64_t> multiples(-3'000'000'000'000LL, 3'000'000'000'000LL);
  for (int i = 0; i < 50000; ++i) {
    double x = static_cast<double>(multiples(rng)) * 360.0;
    for (int k = 0; k < 4; ++k) x = std::nextafter(x, 0.0);
    for (int k = 0; k < 8; ++k) {
      xs.push_back(x);
      x = std::nextafter(x, x < 0 ? -1e300 : 1e300);
    }
  }
  for (double x : xs) expectSameAsLibrary(x);
}

TEST(FoldDeg, IntoZeroTo360) {
  struct Case {
    double x;
    double want;
  };
  for (const Case& c : {Case{-90.0, 270.0}, Case{725.5, 5.5}, Case{-720.0, 0.0}, Case{359.5, 359.5}}) {
    EXPECT_EQ(foldDeg(c.x), c.want) << c.x;
  }
  EXPECT_EQ(foldDeg(-1e-20), 360.0);  // documented: a tiny negative rounds up to 360
  EXPECT_EQ(foldDegBelow360(-1e-20), 0.0);
  EXPECT_TRUE(std::isnan(foldDeg(std::numeric_limits<double>::quiet_NaN())));
}

}  // namespace
}  // namespace vesperline
