/*
 * Compares, hashes and prints search budgets, where an absent time budget is a value of its own
 * and prints as null.
 */
#include <gtest/gtest.h>

#include "app/commandkit/GaBudget.h"

namespace vesperline::commandkit {
namespace {

TEST(GaBudget, ATimeBudgetAlwaysMakesADifference) {
  const GaBudget timed{120, 2000, 100, false};
  const GaBudget untimed{std::nullopt, 2000, 100, false};
  EXPECT_NE(timed, untimed);
  // Even with the same time budget, the last member still counts, so a timed budget must not skip
  // it when comparing.
  EXPECT_NE(timed, (GaBudget{120, 2000, 100, true}));
  EXPECT_EQ(timed, (GaBudget{120, 2000, 100, false}));
  EXPECT_EQ(std::hash<GaBudget>{}(timed), std::hash<GaBudget>{}(GaBudget{120, 2000, 100, false}));
  EXPECT_EQ(toString(untimed), "GaBudget(timeBudgetSec=null, generations=2000, population=100, fixed=false)");
  EXPECT_EQ(toString(timed), "GaBudget(timeBudgetSec=120, generations=2000, population=100, fixed=false)");
}

}  // namespace
}  // namespace vesperline::commandkit
