/*
 * Condenses a target's outcome per filter into one entry and checks its main reason, its blocked
 * filters, its contested flag and its JSON form. The entries come from of, which takes the outcome
 * and a list of names, and the codec test reads a written entry back to show that nothing is lost.
 */
#include <gtest/gtest.h>

#include "app/config/ConfigTesting.h"
#include "app/config/TargetFeasibilityEntry.h"

namespace vesperline {
namespace {

using Filter = TargetFeasibilityEntry::FilterOutcome;
using Target = TargetFeasibilityEntry::TargetOutcome;
using testing::compactOf;

Target targetOf(const std::string& name, bool schedulable, std::vector<Filter> filters) {
  // The figures are the same for each target, so only the arguments can change a result. They
  // reappear in the JSON below as 3600 and 1800 seconds and 60 minutes.
  return Target{name, schedulable, 3600, 1800, 60, true, std::move(filters)};
}

TEST(TargetFeasibilityEntry, ReasonAndBlockedFilters) {
  struct Case {
    const char* what;
    bool schedulable;
    std::vector<Filter> filters;
    std::string reason;
    std::vector<std::string> blocked;
  };
  // When a target is not schedulable, the most frequent reason among its filters wins and a tie
  // goes to the one listed first; NO_DEMAND is not counted. With one ALTITUDE and two MOON the
  // answer is MOON, although ALTITUDE comes first. A schedulable target reports NONE but still
  // lists its blocked filters, in the order given.
  const std::vector<Case> cases{
      {"schedulable, Ha blocked by the Moon", true, {{"L", 12, "NONE"}, {"Ha", 0, "MOON"}}, "NONE", {"Ha"}},
      {"altitude first", false, {{"L", 0, "ALTITUDE"}, {"Ha", 0, "MOON"}}, "ALTITUDE", {"L", "Ha"}},
      {"moon first", false, {{"Ha", 0, "MOON"}, {"L", 0, "ALTITUDE"}}, "MOON", {"Ha", "L"}},
      {"most frequent wins", false, {{"L", 0, "ALTITUDE"}, {"Ha", 0, "MOON"}, {"OIII", 0, "MOON"}}, "MOON",
       {"L", "Ha", "OIII"}},
      {"no demand is never blocked", false, {{"L", 0, "NO_DEMAND"}, {"Ha", 0, "NO_DEMAND"}}, "NONE", {}},
      {"no demand does not count", false, {{"L", 0, "NO_DEMAND"}, {"R", 0, "NO_DEMAND"}, {"Ha", 0, "SWITCHED_OFF"}},
       "SWITCHED_OFF", {"Ha"}},
      {"no filters", false, {}, "NONE", {}},
  };
  for (const Case& c : cases) {
    auto e = TargetFeasibilityEntry::of(targetOf("M 31", c.schedulable, c.filters), {});
    EXPECT_EQ(e.reason, c.reason) << c.what;
    EXPECT_EQ(e.blockedFilters, c.blocked) << c.what;
    EXPECT_EQ(e.schedulable, c.schedulable) << c.what;
  }
}

TEST(TargetFeasibilityEntry, ContestedByNameAndCodec) {
  // Contested is decided by name alone, so two targets that share a name are both marked, whether
  // schedulable or not.
  const std::vector<std::string> insufficient{"Orion"};
  auto first = TargetFeasibilityEntry::of(targetOf("Orion", false, {}), insufficient);
  auto second = TargetFeasibilityEntry::of(targetOf("Orion", true, {}), insufficient);
  auto other = TargetFeasibilityEntry::of(targetOf("M 31", true, {}), insufficient);
  EXPECT_TRUE(first.contested);
  EXPECT_TRUE(second.contested);
  EXPECT_FALSE(other.contested);

  EXPECT_EQ(compactOf(other, false),
            R"({"name":"M 31","schedulable":true,"reason":"NONE","feasibleSeconds":3600,)"
            R"("bestUninterruptedSeconds":1800,"minimumImagingMinutes":60,"meetsMinimumImagingTime":true,)"
            R"("contested":false})");
  // The substring starts where the shorter text has its closing brace, so only what defaults add
  // is compared: the empty blockedFilters list.
  EXPECT_EQ(compactOf(other, true).substr(compactOf(other, false).size() - 1), R"(,"blockedFilters":[]})");
  auto back = testing::readConfigJson<TargetFeasibilityEntry>(compactOf(other, true));
  EXPECT_EQ(back, other);
  EXPECT_NE(testing::decodeErrorOf<TargetFeasibilityEntry>(R"({"schedulable": true})"), "");
}

}  // namespace
}  // namespace vesperline
