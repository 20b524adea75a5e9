/*
 * Pins down how sub counts per unit become a repeating order of unit indices, and how a phase
 * picks a place in it. The order takes one sub from each unit in turn and passes over units that
 * are used up. Rotating, advancing and looking up a unit all wrap around the cycle length, for
 * negative phases as well. The static functions are tried on plain lists first, then a cycle built
 * from units has to give the same results.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <stdexcept>

#include "model/ExposureCycle.h"

namespace vesperline {
namespace {

using Order = std::vector<std::int32_t>;

CycleUnit unit(const char* filter, int count, int subSeconds = 60) {
  return CycleUnit(FilterType(filter), subSeconds, 100, 10, std::nullopt, count);
}

// Turns the constructor's outcome into text, so that a refusal's message and an acceptance compare
// alike. Only invalid_argument is caught; another exception type fails the test.
std::string refusal(int count, int subSeconds) {
  try {
    unit("L", count, subSeconds);
  } catch (const std::invalid_argument& e) {
    return e.what();
  }
  return "(accepted)";
}

TEST(ExposureCycle, RoundRobinOrder) {
  struct Case {
    std::vector<std::int32_t> counts;
    Order order;
  };
  // Counts {3, 1, 2} run in three rounds: 0 1 2, then 0 2 once unit 1 is used up, then 0 alone.
  for (const Case& c : {Case{{}, {}}, Case{{1, 1, 1}, {0, 1, 2}}, Case{{2, 2}, {0, 1, 0, 1}},
                        Case{{1, 3}, {0, 1, 1, 1}}, Case{{3, 1, 2}, {0, 1, 2, 0, 2, 0}}}) {
    EXPECT_EQ(ExposureCycle::order(c.counts), c.order);
  }
}

TEST(ExposureCycle, RotationOfAnySequence) {
  const Order o{0, 1, 2, 0, 2, 0};
  struct Case {
    std::int64_t phase;
    Order rotated;
  };
  // Phase 2 moves the first two entries to the end, and 8 does the same since 8 mod 6 is 2. Phase
  // -1 wraps to 5, so the last entry comes first.
  for (const Case& c : {Case{2, {2, 0, 2, 0, 0, 1}}, Case{8, {2, 0, 2, 0, 0, 1}}, Case{-1, {0, 0, 1, 2, 0, 2}},
                        Case{0, o}, Case{6, o}, Case{std::numeric_limits<std::int64_t>::min(), {2, 0, 0, 1, 2, 0}}}) {  // -2^63 = 4 (mod 6)
    EXPECT_EQ(ExposureCycle::rotate(o, c.phase), c.rotated) << c.phase;
  }
  EXPECT_TRUE(ExposureCycle::rotate(Order{}, 5).empty());
  EXPECT_EQ(ExposureCycle::rotate(std::vector<std::string>{"a", "b", "c"}, 1), (std::vector<std::string>{"b", "c", "a"}));
}

TEST(ExposureCycle, PhasesAdvanceAndFindUnits) {
  const ExposureCycle cycle({unit("L", 3), unit("R", 1), unit("Ha", 2, 300)});
  EXPECT_EQ(cycle.length(), 6);
  EXPECT_EQ(cycle.order(), (Order{0, 1, 2, 0, 2, 0}));
  EXPECT_EQ(cycle.rotatedOrder(2), (Order{2, 0, 2, 0, 0, 1}));
  EXPECT_EQ(cycle.advance(4, 5), 3);
  EXPECT_EQ(cycle.advance(0, -1), 5);
  // Both operands are 1 modulo 6, so the result is 2, whereas adding them unreduced would exceed
  // 64 bits.
  EXPECT_EQ(cycle.advance(std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::max()),
            (2 * (std::numeric_limits<std::int64_t>::max() % 6)) % 6);  // no overflow
  EXPECT_EQ(cycle.unitAt(7), 1);
  EXPECT_EQ(cycle.unitAt(-1), 0);

  const ExposureCycle empty({});
  EXPECT_EQ(empty.length(), 0);
  EXPECT_TRUE(empty.order().empty());
  EXPECT_EQ(empty.advance(17, 3), 0);
  EXPECT_THROW(empty.unitAt(0), std::invalid_argument);  // a modulo by zero otherwise
}

TEST(ExposureCycle, UnitChecksAndEquality) {
  // Both arguments are bad here, and the message shows that the count is checked before the
  // seconds.
  EXPECT_EQ(refusal(0, 0), "a cycle unit holds at least one sub, got 0");
  EXPECT_EQ(refusal(-2, 60), "a cycle unit holds at least one sub, got -2");
  EXPECT_EQ(refusal(1, 0), "a cycle unit's sub is at least one second, got 0");
  EXPECT_EQ(refusal(1, 1), "(accepted)");

  const ExposureCycle a({unit("L", 3), unit("R", 1)});
  const ExposureCycle b({unit("L", 3), unit("R", 1)});
  EXPECT_EQ(a, b);
  EXPECT_EQ(std::hash<ExposureCycle>{}(a), std::hash<ExposureCycle>{}(b));
  EXPECT_NE(a, ExposureCycle({unit("R", 1), unit("L", 3)}));
}

TEST(ExposureCycle, RefusesACycleLongerThanThirtyTwoBits) {
  const int big = std::numeric_limits<std::int32_t>::max();
  EXPECT_THROW(ExposureCycle({unit("L", big), unit("R", 1)}), std::invalid_argument);
}

}  // namespace
}  // namespace vesperline
