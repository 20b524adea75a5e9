/*
 * Checks the ranking by a user's priority order: the position in the list is the rank, taken from
 * the mosaic id for a panel and from the display name otherwise. The comparator is also run
 * through a stable sort, where equal ranks must leave the input order alone.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "model/SessionTesting.h"
#include "optimizer/plan/PriorityComparator.h"

namespace vesperline::optimizer {
namespace {

TargetRef panel(const std::string& name, const std::string& mosaicId) {
  // A TargetRef points to a const Target, so the panel is made by changing a copy.
  Target t = *testing::target(name);
  t.mosaicId = mosaicId;
  return std::make_shared<const Target>(t);
}

TEST(PriorityComparator, RanksByMosaicIdElseDisplayNameUnlistedLast) {
  const PriorityComparator p({"M42", "M31", "Veil", "M31"});
  const auto m31 = testing::target("M31");
  const auto m42 = testing::target("M42");
  const auto other = testing::target("NGC 7000");
  const auto veilPanel = panel("Veil Panel 2", "Veil");
  const auto panelByOwnName = panel("M42", "Cygnus Wall");  // own name listed, mosaic id not

  EXPECT_EQ(p.rankOf(*m42), 0);
  EXPECT_EQ(p.rankOf(*m31), 1);  // a repeated name keeps its first position
  EXPECT_EQ(p.rankOf(*veilPanel), 2);
  EXPECT_EQ(p.rankOf(*other), PriorityComparator::UNLISTED);
  EXPECT_EQ(p.rankOf(*panelByOwnName), PriorityComparator::UNLISTED);

  std::vector<TargetRef> ts{other, panelByOwnName, veilPanel, m31, m42};
  std::stable_sort(ts.begin(), ts.end(), p);
  EXPECT_EQ(ts, (std::vector<TargetRef>{m42, m31, veilPanel, other, panelByOwnName}));  // unlisted keep their order
}

TEST(PriorityComparator, EmptyOrderRanksEveryTargetAlike) {
  const auto p = priorityComparator({});
  const auto a = testing::target("A");
  const auto b = testing::target("B");
  // Neither target comes before the other, as a sort needs for equal elements; a true in both
  // directions would break its ordering rules.
  EXPECT_FALSE((*p)(a, b));
  EXPECT_FALSE((*p)(b, a));
}

}  // namespace
}  // namespace vesperline::optimizer
