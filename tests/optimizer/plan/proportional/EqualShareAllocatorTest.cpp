/*
 * Checks how usable time is split among named demands in equal shares, where a demand below its
 * share is met in full and what it leaves goes to the others. One test runs a table through the
 * overload that returns name and amount pairs, the other calls the overload that fills vectors
 * passed in. In both, the results must keep the order of the demands.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "optimizer/plan/proportional/EqualShareAllocator.h"

namespace vesperline::optimizer {
namespace {

struct AllocateCase {
  const char* name;
  std::vector<double> demands;
  double usableSec;
  std::vector<double> expected;
};

TEST(EqualShareAllocator, WaterFillsEqualShares) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Traced for the first row: 100 / 3 is about 33.3, so 10 is met in full, and the 90 left gives
  // the other two 45 each.
  const std::vector<AllocateCase> cases = {
      {"small demand met, rest shared", {10, 50, 100}, 100, {10, 45, 45}},
      {"all fit, time left unallotted", {30, 30, 30}, 100, {30, 30, 30}},
      {"capped in two rounds", {60, 40}, 100, {60, 40}},
      {"one capped, one takes the rest", {40, 70}, 100, {40, 60}},
      {"nothing usable", {10, 20}, 0, {0, 0}},
      {"negative usable", {10, 20}, -5, {0, 0}},
      {"NaN usable", {10, 20}, nan, {0, 0}},
      {"negative demand allotted 0", {-10, 200}, 100, {0, 100}},
      {"within the tolerance of a share", {50 + 5e-10, 80}, 100, {50 + 5e-10, 50 - 5e-10}},
      {"just over the tolerance", {50 + 2e-9, 50 + 2e-9}, 100, {50, 50}},
      {"no demands", {}, 100, {}},
  };
  for (const auto& c : cases) {
    std::vector<std::pair<std::string, double>> demands;
    for (std::size_t i = 0; i < c.demands.size(); ++i) demands.emplace_back("t" + std::to_string(i), c.demands[i]);
    const auto got = EqualShareAllocator::allocate(demands, c.usableSec);
    ASSERT_EQ(got.size(), c.expected.size()) << c.name;
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].first, "t" + std::to_string(i)) << c.name;
      EXPECT_DOUBLE_EQ(got[i].second, c.expected[i]) << c.name << " entry " << i;
    }
  }
}

TEST(EqualShareAllocator, ReusesTheCallersBuffers) {
  std::vector<double> alloc{1, 2, 3, 4};
  std::vector<char> capped{1, 1, 1, 1};
  // Both buffers come in longer than the input and full of old values, which must not show in the
  // result.
  EqualShareAllocator::allocate({10, 50, 100}, 100, alloc, capped);
  EXPECT_EQ(alloc, (std::vector<double>{10, 45, 45}));
  EqualShareAllocator::allocate({}, 100, alloc, capped);
  EXPECT_TRUE(alloc.empty());
}

}  // namespace
}  // namespace vesperline::optimizer
