/*
 * Checks how targets are grouped by mosaic and how a panel is chosen within a group. Candidates
 * are first split into groups, a number from 0 to 1 selects the group to start from, and a
 * comparison orders the targets inside it. PanelPreference is such a comparison: it reads
 * completion live from a LockRunner, so a frame booked there changes the order. The last test
 * covers the rule that lets the current panel hold on to the lock against a newly picked one.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "optimizer/MosaicGroups.h"
#include "optimizer/OptimizerTesting.h"
#include "optimizer/plan/PanelPreference.h"

namespace vesperline::optimizer {
namespace {

using namespace testing;

// A (alone), B and C (mosaic m1), D (alone in mosaic m2); a host H outside the session.
struct Mosaics {
  // It reaches the runner through the wall alone, which makes it a target the groups can name but
  // do not contain.
  TargetRef host = target("H", {});
  std::shared_ptr<const ImagingSession> s;
  // Built from *s and declared after it, so it is destroyed before the session.
  std::unique_ptr<LockRunner> runner;

  explicit Mosaics(bool balance = false) {
    OptimizationCriteria crit = criteria();
    crit.balanceMosaicPanels = balance;
    s = session({target("A", {plan("L", 3600, 60)}), target("B", {plan("L", 3600, 60)}, 0, "m1"),
                 target("C", {plan("L", 3600, 60)}, 0, "m1"), target("D", {plan("L", 3600, 60)}, 0, "m2")},
                {{T0, T0 + 3600}}, crit, {}, {wall(host, T0 + 3000, T0 + 3100, 0, T0)});
    runner = std::make_unique<LockRunner>(*s, allValidBins(*s));
  }
  const MosaicGroups& groups() const { return runner->mosaicGroups(); }
  // The returned function keeps a pointer into the runner's groups and must not outlive this
  // object.
  auto groupOf() const {
    return [g = &groups()](std::int32_t t) { return g->groupIndexOf(t); };
  }
};

TEST(MosaicGroupsTest, PanelsOfOneMosaicShareAGroupNumberedByFirstAppearance) {
  Mosaics m;
  EXPECT_EQ(m.groups().groupIndexOf(0), 0);
  EXPECT_EQ(m.groups().groupIndexOf(1), 1);
  EXPECT_EQ(m.groups().groupIndexOf(2), 1);
  EXPECT_EQ(m.groups().groupIndexOf(3), 2);
  // Three groups: A by itself, m1 and m2. A target without a mosaic still counts as a group.
  EXPECT_EQ(m.groups().groupCount(), 3);
  EXPECT_EQ(m.runner->context().mosaicPanels(), (std::vector<std::int32_t>{1, 2}));
  // D names a mosaic but is its sole panel in the session, so it is not treated as a mosaic panel.
  EXPECT_FALSE(m.runner->isMosaicPanel(3));
  try {
    (void)m.groups().groupIndexOf(4);  // the wall's host
    FAIL();
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(), "target 'H' is not one of the session's targets");
  }
}

TEST(MosaicGroupsTest, GroupChoices) {
  Mosaics m;
  const auto groupOf = m.groupOf();
  const auto byIndex = [](std::int32_t a, std::int32_t b) { return a > b; };  // later targets first
  const std::int32_t cab[] = {2, 0, 1};
  // The order is that of first appearance in the list, not of group number: C brings group 1, A
  // brings group 0, and B adds nothing new.
  EXPECT_EQ(distinctGroupsIn(std::span<const std::int32_t>(cab), groupOf), (std::vector<std::int32_t>{1, 0}));

  const std::int32_t all[] = {0, 1, 2, 3};
  // 1.0 would scale to 3, one past the last of the three groups, and is held at the last, which is
  // D's. 0.5 scales to 1.5 and so to group 1, while negative values and NaN fall to the first
  // group.
  EXPECT_EQ(pickGrouped(all, groupOf, byIndex, 1.0), 3);
  EXPECT_EQ(pickGrouped(all, groupOf, byIndex, 0.5), 2);  // group 1, C before B
  EXPECT_EQ(pickGrouped(all, groupOf, byIndex, -0.3), 0);
  EXPECT_EQ(pickGrouped(all, groupOf, byIndex, std::numeric_limits<double>::quiet_NaN()), 0);
  // Rotation moves whole groups: starting at group 1 gives C and B, then D, then wraps round to A.
  EXPECT_EQ(groupMajorOrder(std::span<const std::int32_t>(all), groupOf, byIndex, 0.5),
            (std::vector<std::int32_t>{2, 1, 3, 0}));
  EXPECT_EQ(groupMajorOrder(std::span<const std::int32_t>(all), groupOf, byIndex, 0.0),
            (std::vector<std::int32_t>{0, 2, 1, 3}));

  const auto selection = groupSelectionOf(std::span<const std::int32_t>(cab), 0, groupOf);
  ASSERT_TRUE(selection);
  // Position and count: A's group is second of the two groups among the candidates. Target 3 below
  // belongs to a group with no candidate and so has no selection.
  EXPECT_EQ(*selection, std::make_pair(1, 2));
  EXPECT_FALSE(groupSelectionOf(std::span<const std::int32_t>(cab), 3, groupOf));
  // The gene a recorded choice stores, (position + 0.5) / count, picks the same group again.
  EXPECT_EQ(pickGrouped(cab, groupOf, byIndex, (selection->first + 0.5) / selection->second), 0);

  try {
    (void)pickGrouped({}, groupOf, byIndex, 0.5);
    FAIL();
  } catch (const std::out_of_range& e) {
    EXPECT_STREQ(e.what(), "no candidates to pick from");
  }
  // An empty list is refused here too, but with another exception type than pickGrouped throws.
  EXPECT_THROW(groupMajorOrder(std::span<const std::int32_t>(), groupOf, byIndex, 0.5), std::invalid_argument);
}

TEST(MosaicGroupsTest, GroupChoicesAgreeWithTheirPlainDefinitions) {
  // Random candidate lists over a few groups, every rotation kind: the buffered forms
  // against the definitions written out plainly (each group's candidates in list order,
  // groups in order of first appearance, rotated; then stably sorted within).
  const auto groupOf = [](std::int32_t t) { return (t * 7) % 5; };
  // Compares remainders only, so ties are frequent and a form that loses the list order of equal
  // targets shows up.
  const auto within = [](std::int32_t a, std::int32_t b) { return a % 3 < b % 3; };
  std::uint32_t state = 12345;
  const auto next = [&state](std::uint32_t bound) {
    // Unsigned arithmetic wraps by definition, so the fixed seed gives the same lists on each run.
    // The shift drops the low bits, which repeat quickly in a generator of this kind.
    state = state * 1664525u + 1013904223u;
    return (state >> 8) % bound;
  };
  // Kept across trials on purpose of the check: anything left over from an earlier, longer list
  // would spoil a later result.
  std::vector<std::int32_t> out, groups, scratch;
  for (int trial = 0; trial < 400; ++trial) {
    std::vector<std::int32_t> candidates;
    const auto n = 1 + next(12);
    // Draws may repeat, so duplicate candidates are covered and have to survive in the ordering.
    for (std::uint32_t i = 0; i < n; ++i) candidates.push_back(static_cast<std::int32_t>(next(40)));
    const double rotations[] = {next(1000) / 1000.0, 1.0, -0.2, std::numeric_limits<double>::quiet_NaN()};
    for (double rotation : rotations) {
      const std::vector<std::int32_t> distinct = distinctGroupsIn(std::span<const std::int32_t>(candidates), groupOf);
      const auto k = static_cast<std::int32_t>(distinct.size());
      std::vector<std::int32_t> want;
      for (std::int32_t r = 0; r < k; ++r) {
        // k is at least 1 because the list is never empty, so the remainder is defined.
        const std::int32_t g = distinct[static_cast<std::size_t>((scaledIndex(rotation, k) + r) % k)];
        std::vector<std::int32_t> bucket;
        for (std::int32_t c : candidates) {
          if (groupOf(c) == g) bucket.push_back(c);
        }
        std::stable_sort(bucket.begin(), bucket.end(), within);
        want.insert(want.end(), bucket.begin(), bucket.end());
      }
      groupMajorOrderInto(std::span<const std::int32_t>(candidates), groupOf, within, rotation, out, groups, scratch);
      ASSERT_EQ(out, want) << "trial " << trial << " rotation " << rotation;

      const std::int32_t picked = pickGrouped(candidates, groupOf, within, rotation, scratch);
      const std::int32_t g = distinct[static_cast<std::size_t>(scaledIndex(rotation, k))];
      // The group was taken from these same candidates, so firstInGroup has a result to
      // dereference.
      ASSERT_EQ(picked, *firstInGroup(g, std::span<const std::int32_t>(candidates), groupOf, within)) << trial;
    }
  }
}

TEST(PanelPreferenceTest, LessCompletePanelsComeFirstThenTheListOrder) {
  // P1 is half imaged (accepted seconds), P2 fresh, P3 wants nothing: complete.
  FilterPlan half = plan("L", 1800, 60);
  // Accepted seconds come on top of the planned ones: 1800 done and 1800 still owed make the key
  // 1800 / 3600 = 0.5.
  half.acceptedSeconds = 1800;
  const auto s = session({target("P1", {half}, 0, "m"), target("P2", {plan("L", 3600, 60)}, 0, "m"),
                          target("P3", {plan("L", 0, 60)}, 0, "m")},
                         {{T0, T0 + 3600}});
  LockRunner runner(*s, allValidBins(*s));
  const std::int32_t listed[] = {2, 1, 0};
  PanelPreference before(runner, listed);
  EXPECT_DOUBLE_EQ(before.keyOf(0), 0.5);
  EXPECT_DOUBLE_EQ(before.keyOf(1), 0.0);
  // With nothing wanted and nothing accepted there is no ratio to form, and the key is 1, which
  // sorts the target last.
  EXPECT_DOUBLE_EQ(before.keyOf(2), 1.0);
  std::vector<std::int32_t> order{0, 1, 2};
  // The algorithm takes its comparison by value; std::ref makes it use this very object.
  std::stable_sort(order.begin(), order.end(), std::ref(before));
  EXPECT_EQ(order, (std::vector<std::int32_t>{1, 0, 2}));

  // Equal keys: the later listing of the list wins the earlier place; unlisted targets last.
  const auto ties = session(
      {target("Q1", {plan("L", 3600, 60)}), target("Q2", {plan("L", 3600, 60)}), target("Q3", {plan("L", 3600, 60)})},
      {{T0, T0 + 3600}});
  LockRunner tieRunner(*ties, allValidBins(*ties));
  const std::int32_t partial[] = {2, 0};
  PanelPreference pref(tieRunner, partial);
  // All keys are 0 here, so the list decides: 2 stands ahead of 0, and 1 is not listed and comes
  // after both.
  EXPECT_TRUE(pref(2, 0));
  EXPECT_TRUE(pref(0, 1));
  // A target never precedes itself, which sorting requires of a comparison.
  EXPECT_FALSE(pref(1, 1));
  // A booked frame changes the key at once.
  KeepLock keep{&tieRunner};
  ASSERT_TRUE(tieRunner.beginNight(0, {T0, T0 + 3600}));
  // A lock needs an open night, hence beginNight first. This books one 60 s frame, leaving 3540 of
  // 3600 s owed.
  ASSERT_TRUE(tieRunner.tryLock(2, {}, keep));
  EXPECT_DOUBLE_EQ(pref.keyOf(2), 1.0 - 3540.0 / 3600.0);
  // The same pair compared the other way round before the frame: target 2 now has the larger key
  // and gives way.
  EXPECT_TRUE(pref(0, 2));
}

TEST(PanelPreferenceTest, BalancedPanelsAreKeyedByWhatWasImagedOthersByWhatIsOwed) {
  for (bool balance : {false, true}) {
    SCOPED_TRACE(balance);
    Mosaics m(balance);
    EXPECT_EQ(m.runner->balancingPanels(), balance);
    KeepLock keep{m.runner.get()};
    ASSERT_TRUE(m.runner->beginNight(0, {T0, T0 + 3600}));
    ASSERT_TRUE(m.runner->tryLock(1, {}, keep));  // one 60 s frame on panel B
    EXPECT_DOUBLE_EQ(panelCompletionOf(*m.runner, 1), 60.0 / 3600.0);
    EXPECT_DOUBLE_EQ(deliveredCompletionOf(*m.runner, 1), 1.0 - 3540.0 / 3600.0);
    // The switch selects the measure: seconds imaged over the goal when balancing, one minus the
    // owed share otherwise.
    EXPECT_DOUBLE_EQ(completionKeyOf(*m.runner, 1),
                     balance ? panelCompletionOf(*m.runner, 1) : deliveredCompletionOf(*m.runner, 1));
    // A has no fellow panels, so it is not balanced even with the switch on.
    EXPECT_FALSE(m.runner->isBalancedPanel(0));
  }
}

TEST(PanelPreferenceTest, TheIncumbentPanelKeepsTheLockWithinTheHandOffMargin) {
  // Incumbent: goal 10 h, lifetime 6 h. Picked: goal 5 h, lifetime 1 h. Scaled 3 h, lead 2 h.
  FilterPlan incumbentPlan = plan("L", 4 * 3600, 60);
  incumbentPlan.acceptedSeconds = 6 * 3600;
  FilterPlan pickedPlan = plan("L", 4 * 3600, 60);
  pickedPlan.acceptedSeconds = 3600;
  const auto s =
      session({target("I", {incumbentPlan}, 0, "m"), target("P", {pickedPlan}, 0, "m"),
               target("X", {plan("L", 3600, 60)}, 0, "other"), target("Y", {plan("L", 3600, 60)}, 0, "other")},
              {{T0, T0 + 3600}});
  LockRunner runner(*s, allValidBins(*s));
  // The goal is 4 h planned plus 6 h accepted, and the lifetime is the accepted 6 h alone.
  EXPECT_DOUBLE_EQ(panelGoalSecOf(runner, 0), 36000.0);
  EXPECT_DOUBLE_EQ(panelLifetimeSecOf(runner, 0), 21600.0);
  const auto isPanel = [&](std::int32_t t) { return runner.isMosaicPanel(t); };
  const auto groupOf = [&](std::int32_t t) { return runner.mosaicGroups().groupIndexOf(t); };
  // Y, target 3, is left out so that a case can have an incumbent that is no longer a candidate.
  const std::int32_t candidates[] = {0, 1, 2};
  struct Case {
    std::int32_t incumbent, picked;
    double marginHours;
    bool keeps;
  };
  // The incumbent's 6 h scaled to the smaller goal are 6 * 5 / 10 = 3 h, against 1 h for the
  // picked panel. That lead of 2 h passes a margin of 2 but not of 1 or 0. The other cases fail
  // whatever the lead: no incumbent, the same target picked, a different mosaic, and an incumbent
  // missing from the candidates.
  for (const Case& c :
       {Case{0, 1, 1.0, false}, Case{0, 1, 2.0, true}, Case{0, 1, 0.0, false}, Case{NO_TARGET, 1, 2.0, false},
        Case{0, 0, 2.0, false}, Case{0, 2, 2.0, false}, Case{3, 2, 2.0, false}}) {
    EXPECT_EQ(keepsIncumbentPanel(runner, c.incumbent, c.picked, candidates, isPanel, groupOf, c.marginHours), c.keeps)
        << c.incumbent << " -> " << c.picked << " margin " << c.marginHours;
  }
}

}  // namespace
}  // namespace vesperline::optimizer
