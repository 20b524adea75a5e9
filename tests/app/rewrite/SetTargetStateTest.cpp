/*
 * Checks the edit that moves a target or a whole mosaic between Active and Planned, or switches it
 * on or off, on configs built in memory. Each test calls SetTargetState::apply with a name or a
 * mosaic id plus an optional category and enabled flag, unwraps the outcome with applied or
 * refusal, and compares the exact text. The wording is thus part of what is tested. The last test
 * covers the parsers that turn typed flag values into those optional arguments.
 */
#include "app/rewrite/SetTargetState.h"

#include <gtest/gtest.h>

#include "EditTesting.h"

namespace vesperline::rewrite {

using configedit::Applied;
namespace {

using namespace testing;
constexpr auto ACTIVE = TargetCategory::ACTIVE;
constexpr auto PLANNED = TargetCategory::PLANNED;

TargetConfig planned(TargetConfig t, bool enabled = true) {
  t.category = PLANNED;
  t.enabled = enabled;
  return t;
}

// M31 sits at index 0, so each panel's index equals its number: targets[3] is Panel 3. The tests
// below index by that, and putting another target in front would shift them all.
SessionConfig orion() {
  // Four panels, the last two planned.
  return configOf({target("M31"), panel("Orion", "o-1", 1, 83.0, -5.0), panel("Orion", "o-1", 2, 84.0, -5.0),
                   planned(panel("Orion", "o-1", 3, 83.0, -6.0)), planned(panel("Orion", "o-1", 4, 84.0, -6.0))});
}

TEST(SetTargetState, WorkedSummaries) {
  const SessionConfig c = configOf({planned(target("M31"))});
  const Applied& a = applied(SetTargetState::apply(c, "M31", std::nullopt, ACTIVE, std::nullopt));
  EXPECT_EQ(a.summary, "Updated M31: Planned → Active.");
  EXPECT_TRUE(a.config.targets[0].enabled);
  // The call before gave no flag and left the target enabled. An explicit false beats the enabling
  // that a move to Active brings, and the summary joins both changes with a semicolon.
  EXPECT_EQ(applied(SetTargetState::apply(c, "M31", std::nullopt, ACTIVE, false)).summary,
            "Updated M31: Planned → Active; disabled (was enabled).");
  const Applied& m = applied(SetTargetState::apply(orion(), std::nullopt, "o-1", ACTIVE, std::nullopt));
  EXPECT_EQ(m.summary,
            "Updated Orion mosaic (4 panels): Planned → Active for Panel 3, Panel 4 (the rest were already Active).");
  // Starts at 1 because index 0 is M31, which is outside the mosaic. Panels 1 and 2 were Active
  // already and just 3 and 4 change, yet all four must end Active.
  for (std::size_t i = 1; i <= 4; ++i) EXPECT_EQ(m.config.targets[i].category, ACTIVE);
  EXPECT_EQ(applied(SetTargetState::apply(configOf({target("M31")}), "M31", std::nullopt, ACTIVE, std::nullopt))
                .summary,
            "Updated M31: already Active.");
}

TEST(SetTargetState, EnabledFlagTexts) {
  SessionConfig c = orion();
  c.targets[2].enabled = false;
  c.targets[3].enabled = false;
  EXPECT_EQ(applied(SetTargetState::apply(c, std::nullopt, "o-1", std::nullopt, true)).summary,
            "Updated Orion mosaic (4 panels): enabled Panel 2, Panel 3 (were disabled).");
  // Still sees Panels 2 and 3 disabled, since the call before returned its edit in a config of its
  // own and left c alone. Only the two panels whose flag really changes are named.
  EXPECT_EQ(applied(SetTargetState::apply(c, std::nullopt, "o-1", std::nullopt, false)).summary,
            "Updated Orion mosaic (4 panels): disabled Panel 1, Panel 4 (were enabled).");
  c.targets[1].enabled = false;
  c.targets[4].enabled = false;
  EXPECT_EQ(applied(SetTargetState::apply(c, std::nullopt, "o-1", std::nullopt, false)).summary,
            "Updated Orion mosaic (4 panels): all panels already disabled.");
  // A panel named alone with only a flag changes alone, named as typed.
  EXPECT_EQ(applied(SetTargetState::apply(orion(), "Orion Panel 3", std::nullopt, std::nullopt, false)).summary,
            "Updated Orion Panel 3: disabled (was enabled).");
  // Moving to Planned leaves a disabled target disabled; to Active enables it.
  const SessionConfig off = configOf({planned(target("A"), false)});
  EXPECT_FALSE(applied(SetTargetState::apply(off, "A", std::nullopt, PLANNED, std::nullopt)).config.targets[0].enabled);
  const Applied& on = applied(SetTargetState::apply(off, "A", std::nullopt, ACTIVE, std::nullopt));
  EXPECT_TRUE(on.config.targets[0].enabled);
  EXPECT_EQ(on.summary, "Updated A: Planned → Active.");
}

TEST(SetTargetState, Refusals) {
  SessionConfig c = orion();
  TargetConfig lone = target("Lone Panel");
  // A mosaic name without a mosaic id: there is no value to offer for --mosaic-id, so the refusal
  // sends the user to the desktop app instead.
  lone.mosaicName = "Lost";
  TargetConfig comet = target("C/2023 A3");
  comet.motion = MotionConfig{};
  TargetConfig host = target("WASP-12");
  ReservationConfig transit;
  transit.id = "r1";
  transit.kind = "transit";
  // Ties the reservation to WASP-12 by target id, not by name. Without this tie nothing in the
  // config would mark WASP-12 as time-bound.
  transit.targetId = "id-WASP-12";
  c.reservations = std::vector<ReservationConfig>{transit};
  c.targets.insert(c.targets.end(), {target("Dup"), target("Dup"), lone, comet, host});
  struct Case {
    std::optional<std::string> name, id;
    std::optional<TargetCategory> category;
    std::optional<bool> enabled;
    std::string message;
  };
  // Names match by exact case, so 'm31' misses M31, and the known names are listed sorted rather
  // than in config order, with both Dup entries kept.
  const std::vector<Case> cases{
      {"M31", "o-1", ACTIVE, std::nullopt, "State exactly one of --target-name or --mosaic-id."},
      {std::nullopt, std::nullopt, ACTIVE, std::nullopt, "State exactly one of --target-name or --mosaic-id."},
      {"M31", std::nullopt, std::nullopt, std::nullopt,
       "State at least one of --category or --enabled. Nothing was changed."},
      {std::nullopt, "o-2", ACTIVE, std::nullopt, "No mosaic with id 'o-2'. Known: o-1."},
      {"Orion", std::nullopt, ACTIVE, std::nullopt,
       "'Orion' names a mosaic, not a target. Select it with --mosaic-id=o-1."},
      {"m31", std::nullopt, ACTIVE, std::nullopt,
       "No target named 'm31'. Known: C/2023 A3, Dup, Dup, Lone Panel, M31, Orion Panel 1, Orion Panel 2, Orion Panel "
       "3, Orion Panel 4, WASP-12."},
      {"Dup", std::nullopt, std::nullopt, true,
       "'Dup' matches 2 targets in this config. Rename one in the desktop app first. Nothing was changed."},
      {"Orion Panel 2", std::nullopt, PLANNED, std::nullopt,
       "'Orion Panel 2' is a panel of mosaic 'Orion'. A mosaic moves between Active and Planned as a whole: use "
       "--mosaic-id=o-1. Nothing was changed."},
      {"Lone Panel", std::nullopt, PLANNED, std::nullopt,
       "'Lone Panel' is a panel of mosaic 'Lost', which has no mosaic id, so it cannot be moved from here. A mosaic "
       "moves between Active and Planned as a whole: move it in the desktop app. Nothing was changed."},
      {"C/2023 A3", std::nullopt, PLANNED, std::nullopt,
       "Refusing: 'C/2023 A3' is a time-bound target, placed by its reservations: Active from its first reserved "
       "window until it is completed, Planned before. Nothing was changed."},
      {"WASP-12", std::nullopt, PLANNED, std::nullopt,
       "Refusing: 'WASP-12' is a time-bound target, placed by its reservations: Active from its first reserved window "
       "until it is completed, Planned before. Nothing was changed."},
  };
  for (const Case& k : cases) EXPECT_EQ(refusal(SetTargetState::apply(c, k.name, k.id, k.category, k.enabled)), k.message);
  // A time-bound target can still be enabled or disabled.
  EXPECT_EQ(applied(SetTargetState::apply(c, "WASP-12", std::nullopt, std::nullopt, false)).summary,
            "Updated WASP-12: disabled (was enabled).");
  // One complete panel holds the whole mosaic, even for a flag on another panel.
  c.targets[4].completedAtUtc = "2026-01-01T00:00:00Z";
  // Index 4 is Panel 4, while the call names Panel 1. The completion is set only after the table
  // has run, so that the cases above meet a mosaic with no completed panel.
  EXPECT_EQ(refusal(SetTargetState::apply(c, "Orion Panel 1", std::nullopt, std::nullopt, false)),
            "Refusing: Mosaic 'Orion' is marked complete. Use Plan again in the desktop app to bring it back first. "
            "Nothing was changed.");
  const SessionConfig empty = configOf({});
  EXPECT_EQ(refusal(SetTargetState::apply(empty, "M31", std::nullopt, ACTIVE, std::nullopt)),
            "No target named 'M31'. This config has no targets.");
  EXPECT_EQ(refusal(SetTargetState::apply(empty, std::nullopt, "x", ACTIVE, std::nullopt)),
            "No mosaic with id 'x'. This config has no mosaics.");
}

TEST(SetTargetState, ParsingTheFlagValues) {
  EXPECT_EQ(SetTargetState::parseCategory(" active "), ACTIVE);
  EXPECT_EQ(SetTargetState::parseCategory("Planned"), PLANNED);
  EXPECT_EQ(SetTargetState::parseCategory("PLANNED"), PLANNED);
  EXPECT_EQ(SetTargetState::parseCategory("done"), std::nullopt);
  EXPECT_EQ(SetTargetState::parseCategory(""), std::nullopt);
  // Surrounding spaces and letter case are ignored, but just the two words count: "1" and "yes"
  // give nullopt. That differs from a parsed false, as an empty optional never equals false, so
  // bad input cannot pass for a request to disable.
  EXPECT_EQ(SetTargetState::parseEnabled(" TRUE "), true);
  EXPECT_EQ(SetTargetState::parseEnabled("false"), false);
  for (const char* bad : {"yes", "1", ""}) EXPECT_EQ(SetTargetState::parseEnabled(bad), std::nullopt) << bad;
}

}  // namespace
}  // namespace vesperline::rewrite
