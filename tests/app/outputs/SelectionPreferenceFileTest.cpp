/*
 * Checks that a preference file's text becomes a point with an optional scale, that a text without
 * a usable point throws, and that the point then steers selectParetoEntry.
 */
#include <gtest/gtest.h>

#include "app/outputs/SelectionPreferenceFile.h"

namespace vesperline::outputs {
namespace {

bool refused(std::string_view text) {
  try {
    readSelectionPreference(text);
  } catch (const std::exception&) {
    return true;
  }
  return false;
}

TEST(SelectionPreferenceFile, ReadsThePointAndItsOptionalScale) {
  // A null bound reads as absent, one bound may stand without its partner, and the unknown key x
  // is ignored.
  const auto p =
      readSelectionPreference(R"({"utilization":0.7,"quality":-2,"utilizationMin":null,"qualityMax":5,"x":1})");
  EXPECT_EQ(p.utilization, 0.7);
  EXPECT_EQ(p.quality, -2.0);  // no checks of its own
  EXPECT_EQ(p.utilizationMin, std::nullopt);
  EXPECT_EQ(p.qualityMax, 5.0);
  EXPECT_EQ(readSelectionPreference("{utilization:1,quality:2}").quality, 2.0);  // lenient syntax
}

TEST(SelectionPreferenceFile, MissingOrNonNumericPointIsRefused) {
  // The lenient syntax has limits: a bare NaN is refused like text or null.
  for (const char* bad : {"{}", R"({"utilization":0.5})", R"({"quality":0.5})", R"({"utilization":"high","quality":1})",
                          R"({"utilization":null,"quality":1})", "not json", R"({"utilization":NaN,"quality":1})"}) {
    EXPECT_TRUE(refused(bad)) << bad;
  }
}

TEST(SelectionPreferenceFile, FeedsTheNearestPointRule) {
  std::vector<ParetoEntry> front(3);
  front[0].utilization = 0.2, front[0].quality = 0.9;
  front[1].utilization = 0.5, front[1].quality = 0.5;
  front[2].utilization = 0.9, front[2].quality = 0.1;
  // Stated on a 0..100 scale: 90 % utilization, 10 % quality maps onto the front's ranges.
  const auto p = readSelectionPreference(
      R"({"utilization":90,"quality":10,"utilizationMin":0,"utilizationMax":100,"qualityMin":0,"qualityMax":100})");
  // The front spans 0.2 to 0.9 in utilization and 0.1 to 0.9 in quality, so the point lands at
  // 0.83 and 0.18, nearest to front[2].
  EXPECT_EQ(optimizer::selectParetoEntry(front, p, optimizer::PlanSelectionMode::BALANCED), &front[2]);
}

}  // namespace
}  // namespace vesperline::outputs
