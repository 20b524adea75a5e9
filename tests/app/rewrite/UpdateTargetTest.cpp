/*
 * Checks the edit that moves a target, or the panels of a mosaic, to new rectangles of right
 * ascension, declination and rotation in degrees. UpdateTarget::apply is given a config, one
 * selector, the rectangles and a timestamp, and the tests compare its message and the moved
 * targets. Two parts are also tested directly: matchByNearest, which pairs rectangles with
 * centres, and FilterRowSeconds::accepted, which gives the exposure time a move discards.
 */
#include "app/rewrite/UpdateTarget.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "EditTesting.h"
#include "app/config/FilterRowSeconds.h"

namespace vesperline::rewrite {

using configedit::Applied;
namespace {

using namespace testing;
using Panel = AddTargets::Panel;
const std::string NOW = "2026-03-05T21:07:33.125Z";

TargetConfig placed(const std::string& name, double ra, double dec, std::vector<FilterConfig> rows = {}) {
  TargetConfig t = target(name, std::move(rows));
  t.raDeg = ra;
  t.decDeg = dec;
  return t;
}

configedit::EditOutcome byName(const SessionConfig& c, const std::string& name, std::vector<Panel> rects) {
  return UpdateTarget::apply(c, name, std::nullopt, rects, NOW);
}

TEST(UpdateTarget, AMovedTargetLosesItsAcceptedFramesAndIsStampedReviewed) {
  TargetConfig m31 = placed("M31", 10, 0, {row("Ha", 300, 24, 2)});
  m31.countsPose = CountsPose{10, 0, 0};
  // Dec 0 -> 5 computes to 4.999999999999992 degrees: within the limit.
  const Applied& a = applied(byName(configOf({m31}), "M31", {{10, 5, 0}}));
  // Two accepted frames of 300 s are 600 s, or 0.1667 h, printed as 0.2. The 24 subframes asked
  // for survive the move, while the accepted count, its seconds and countsPose are cleared, as
  // they belong to the old framing.
  EXPECT_EQ(a.summary,
            "Updated 'M31': 1 of 1 panel(s) moved. M31 5.00°. Discarded 0.2 h of accepted subframes on the moved "
            "panel(s), and stamped them reviewed.");
  const TargetConfig& t = a.config.targets[0];
  EXPECT_EQ(t.decDeg, 5.0);
  EXPECT_EQ(t.reviewedAtUtc, NOW);
  EXPECT_FALSE(t.countsPose);
  EXPECT_EQ(t.filters[0].accepted, 0);
  EXPECT_EQ(t.filters[0].acceptedSeconds, 0);
  EXPECT_EQ(t.filters[0].subframes, 24);
}

// The limit is held against the unrounded distance: 5.05 is refused and printed as 5.1, where the
// move of 5 degrees in the previous test passes.
TEST(UpdateTarget, TheFiveDegreeLimitIsPrintedWithOneDecimal) {
  // Dec 20 -> 25.05 computes to 5.050000000000063 degrees.
  EXPECT_EQ(refusal(byName(configOf({placed("M31", 10, 20)}), "M31", {{10, 25.05, 0}})),
            "Refusing: M31 is 5.1° from its nearest rectangle, past the 5° re-framing limit. That looks like a "
            "different target rather than a re-frame. Nothing was changed.");
}

TEST(UpdateTarget, RotationAloneMovesAndASmallTurnIsKept) {
  TargetConfig t = placed("M31", 10, 40);
  t.rotationAngleDeg = 30;
  const Applied& turned = applied(byName(configOf({t}), "M31", {{10, 40, 120}}));
  EXPECT_EQ(turned.summary, "Updated 'M31': 1 of 1 panel(s) moved. M31 0″ + rotation. No accepted subframes were affected.");
  EXPECT_EQ(turned.config.targets[0].rotationAngleDeg, 120.0);
  // 10 arcminutes away with the rotation 0.05 degrees off: moved, rotation kept.
  const Applied& shifted = applied(byName(configOf({t}), "M31", {{10, 40 + 10.0 / 60, 30.05}}));
  EXPECT_EQ(shifted.config.targets[0].rotationAngleDeg, 30.0);
  // The full stop in the searched text matters: it shows that no "+ rotation" follows the
  // distance, so a turn under 0.1 degrees is neither stored nor reported.
  EXPECT_NE(shifted.summary.find("M31 10.0′."), std::string::npos) << shifted.summary;
  // Within 5 arcseconds and 0.1 degrees: nothing to do.
  EXPECT_EQ(refusal(byName(configOf({t}), "M31", {{10, 40 + 1.0 / 3600, 30.09}})),
            "Nothing to do: every rectangle is where the target already is. Nothing was changed.");
}

TEST(UpdateTarget, AMosaicPairsRectanglesByNearestCentre) {
  SessionConfig c = configOf({panel("Veil", "v", 1, 10, 20), panel("Veil", "v", 2, 11, 20), panel("Veil", "v", 3, 12, 20)});
  // Two of the three panels lose their mosaic name and keep the id, so selection by 'v' must still
  // find all three.
  c.targets[2].mosaicName.reset();
  c.targets[0].mosaicName.reset();
  // Rectangles in another order; the one on panel 2 has not moved.
  const Applied& a = applied(UpdateTarget::apply(c, std::nullopt, "v", {{12.5, 20, 0}, {11, 20, 0}, {10.5, 20, 0}}, NOW));
  // Half a degree of right ascension at Dec 20 is 0.5 × cos 20° = 0.470°, or 28.2′. Without the
  // cosine it would read 30.0′.
  EXPECT_EQ(a.summary,
            "Updated mosaic 'v': 2 of 3 panel(s) moved (1 left alone, already within the no-op floor). Veil Panel 3 "
            "28.2′; Veil Panel 1 28.2′. No accepted subframes were affected.");
  EXPECT_EQ(a.config.targets[2].raDeg, 12.5);
  EXPECT_EQ(a.config.targets[0].raDeg, 10.5);
  EXPECT_FALSE(a.config.targets[1].reviewedAtUtc);
}

TEST(UpdateTarget, Refusals) {
  TargetConfig done = panel("Veil", "v", 1, 10, 20);
  done.completedAtUtc = "2026-01-01T00:00:00Z";
  TargetConfig done2 = panel("Veil", "v", 2, 11, 20);
  done2.completedAtUtc = "2026-01-01T00:00:00Z";
  TargetConfig comet = panel("Veil", "v", 3, 12, 20);
  comet.motion = MotionConfig{};
  TargetConfig lost = target("Lost");
  const SessionConfig c = configOf({done, done2, comet, placed("Dup", 1, 1), placed("Dup", 2, 2), lost});
  const Panel p{1, 1, 0};
  struct Case {
    std::optional<std::string> name, id;
    std::vector<Panel> rects;
    std::string message;
  };
  // The rows also fix the order of the checks. Two rectangles for 'v' report the count although
  // two panels are complete, so the count comes before completion. Three rectangles name the
  // completed panels and not the comet, so completion comes before motion. The last row reports
  // the missing rectangle before the duplicate name.
  const std::vector<Case> cases{
      {"A", "v", {}, "State exactly one of --target-name or --mosaic-id."},
      {"A", std::nullopt, {}, "At least one --panel is required."},
      {"m31", std::nullopt, {p},
       "No target named 'm31'. Known: Dup, Dup, Lost, Veil Panel 1, Veil Panel 2, Veil Panel 3."},
      {std::nullopt, "w", {p}, "No mosaic with id 'w'. Known: v."},
      {"Dup", std::nullopt, {p}, "'Dup' matches 2 targets in this config. Rename one, or select the mosaic with --mosaic-id."},
      {"Veil Panel 3", std::nullopt, {p}, "'Veil Panel 3' is a panel of a mosaic. Update the whole mosaic with --mosaic-id=v."},
      {std::nullopt, "v", {p, p},
       "Panel count does not match: mosaic 'v' has 3 panel(s) but 2 --panel value(s) were given. Adding or removing "
       "panels is not an update."},
      {"Lost", std::nullopt, {p, p},
       "Panel count does not match: 'Lost' is a single target but 2 --panel value(s) were given. Adding or removing "
       "panels is not an update."},
      {std::nullopt, "v", {p, p, p},
       "Refusing: 'Veil Panel 1', 'Veil Panel 2' is marked complete. Clear its completion first. Nothing was changed."},
      {"Lost", std::nullopt, {p},
       "Refusing: 'Lost' states no coordinates, so a rectangle cannot be matched to it. Nothing was changed."},
      {"Dup", std::nullopt, {}, "At least one --panel is required."},
  };
  for (const Case& k : cases) EXPECT_EQ(refusal(UpdateTarget::apply(c, k.name, k.id, k.rects, NOW)), k.message);
  SessionConfig comets = configOf({comet});
  EXPECT_EQ(refusal(UpdateTarget::apply(comets, std::nullopt, "v", {p}, NOW)),
            "Refusing: 'Veil Panel 3' is a comet or asteroid: its position comes from its orbit, so it cannot be moved "
            "to a frame. Refresh its elements in Vesperline instead. Nothing was changed.");
  EXPECT_EQ(refusal(UpdateTarget::apply(configOf({}), "M31", std::nullopt, {p}, NOW)), "No target named 'M31'. Known: .");
  EXPECT_EQ(refusal(byName(configOf({placed("M31", 1, 1)}), "M31", {{1, 1, std::nan("")}})),
            "Refusing: 1 rectangle(s) did not carry usable coordinates. Nothing was changed.");
}

// Greedy means no search for the least total. In the second case centre 12 is 0.1° from both
// rectangles; the first takes it and the second ends 2.1° away, 2.2° in all against 2.0° the other
// way round.
TEST(UpdateTarget, MatchingIsGreedyWithTiesToTheEarlierCentre) {
  const std::vector<std::pair<double, double>> centres{{10, 0}, {12, 0}};
  using Matching = std::map<std::size_t, std::size_t>;
  // The map goes from rectangle index to centre index. All four distances are 1 degree, so the
  // first rectangle takes centre 0 and the second gets what is left.
  EXPECT_EQ(UpdateTarget::matchByNearest({{11, 0, 0}, {11, 0, 0}}, centres), (Matching{{0, 0}, {1, 1}}));
  // The first rectangle takes the centre the second lies nearer to.
  EXPECT_EQ(UpdateTarget::matchByNearest({{11.9, 0, 0}, {12.1, 0, 0}}, centres), (Matching{{0, 1}, {1, 0}}));
  EXPECT_EQ(UpdateTarget::matchByNearest({{11, 0, 0}}, centres), std::nullopt);
}

TEST(UpdateTarget, AcceptedSecondsNeverWrap) {
  // 700 000 frames of an hour: a 32-bit product would wrap negative and hide the discard.
  FilterConfig huge = row("Ha", 3600, 0, 700000);
  // 700 000 × 3600 is 2 520 000 000, above the 32-bit maximum of 2 147 483 647, so the result is
  // held at that maximum.
  EXPECT_EQ(FilterRowSeconds::accepted(huge), std::numeric_limits<std::int32_t>::max());
  FilterConfig stored = row("Ha", 300, 0, 2);
  stored.acceptedSeconds = 650;
  // A stored total wins over count times exposure, which would give 600 here.
  EXPECT_EQ(FilterRowSeconds::accepted(stored), 650);
  const Applied& a = applied(byName(configOf({placed("M31", 10, 0, {huge})}), "M31", {{10, 1, 0}}));
  // The discarded time comes from the capped value: 2 147 483 647 / 3600 = 596 523.2 h, not the
  // full 700 000.
  EXPECT_NE(a.summary.find("Discarded 596523.2 h of accepted subframes"), std::string::npos) << a.summary;
}

}  // namespace
}  // namespace vesperline::rewrite
