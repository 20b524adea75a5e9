/*
 * Checks how a session's configuration is turned into the settings a moving-target export needs.
 * One test pins the object type derived from a target's kind and name; the other runs a whole
 * configuration through and then alters its optics and flags step by step. Because that second
 * test edits one shared configuration, its later expectations depend on the earlier edits.
 */
#include <gtest/gtest.h>

#include "app/rules/moving/MovingExportSettings.h"

namespace vesperline::MovingTargets {
namespace {

MotionConfig motion(std::optional<std::string> kind, std::optional<std::string> orbitalsName) {
  MotionConfig m;
  m.kind = std::move(kind);
  m.orbitalsName = std::move(orbitalsName);
  return m;
}

TargetConfig target(std::optional<std::string> id, std::optional<MotionConfig> m) {
  TargetConfig t;
  t.name = "T";
  t.targetId = std::move(id);
  t.motion = std::move(m);
  return t;
}

// A comet is type 1 whatever its name. An asteroid is type 2 only when its trimmed name is digits,
// a slash and some text without a line break, otherwise 3. Kinds match by exact case, so "Comet"
// yields no type at all rather than a fallback.
TEST(MovingExportSettings, ObjectTypesByKindAndName) {
  const struct {
    std::optional<std::string> kind;
    std::optional<std::string> name;
    std::optional<std::int32_t> type;
  } cases[] = {
      {"comet", std::nullopt, 1},     {"comet", "433/Eros", 1},      {"asteroid", " 433/Eros ", 2},
      {"asteroid", "1/x", 2},         {"asteroid", "Eros", 3},       {"asteroid", "433 Eros", 3},
      {"asteroid", "C/2023 A3", 3},   {"asteroid", "433/", 3},       {"asteroid", "/Eros", 3},
      {"asteroid", "433/Eros\n", 2},  // trimmed first
      {"asteroid", "433/Er\nos", 3},  {"asteroid", std::nullopt, 3}, {"asteroid", "   ", 3},
      {"Asteroid", "433/Eros", std::nullopt}, {std::nullopt, "433/Eros", std::nullopt},
      {"Comet", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    // The streamed kind and name identify the failing row, since all rows share this one
    // expectation.
    EXPECT_EQ(orbitalsObjectType(motion(c.kind, c.name)), c.type)
        << c.kind.value_or("(none)") << " / " << c.name.value_or("(none)");
  }
}

TEST(MovingExportSettings, FromTheConfig) {
  SessionConfig config;
  config.optics = OpticsConfig{1000.0, 4000, 3000, 3.76, std::nullopt, std::nullopt};
  config.orbitalsInstalled = true;
  config.targets = {
      target("a", motion("asteroid", " 433/Eros ")),
      target("c", motion("comet", std::nullopt)),
      target(std::nullopt, motion("comet", "C/2023 A3")),  // no id: no identity
      target("p", std::nullopt),                            // no motion: none either
      target("s", motion("asteroid", "   ")),
      target("a", motion("Asteroid", "Eros")),  // a later duplicate, in the first one's place
      target("e", motion("asteroid", " 433/Eros ")),
  };
  // The second argument is left at its default here, which reports an importer able to build
  // Orbitals containers; the reason text is filled in all the same.
  const exporter::MovingExport e = movingExportOf(config);
  EXPECT_TRUE(e.orbitalsInstalled);
  EXPECT_TRUE(e.importerBuildsOrbitals);
  EXPECT_EQ(e.noImporterReason,
            "the NINA plugin importing this plan did not say it can build an Orbitals container (it needs a newer "
            "plugin)");
  EXPECT_FALSE(e.orbitalsEveryTarget);
  EXPECT_FALSE(e.importerOffsetsOrbitals);
  EXPECT_EQ(e.pixelScaleArcsecPerPx, 0.7755556714890822);
  EXPECT_EQ(e.importerBuildsReservedVisit, std::nullopt);
  using I = exporter::OrbitalsIdentity;
  // Seven targets give four identities. The second "a" overwrites the first one's values, and its
  // unknown kind leaves a name without a type. The blank name of "s" becomes no name, while "e" is
  // stored trimmed.
  const std::vector<std::pair<std::string, I>> identities{
      {"a", I{"Eros", std::nullopt}}, {"c", I{std::nullopt, 1}}, {"s", I{std::nullopt, 3}}, {"e", I{"433/Eros", 2}}};
  EXPECT_EQ(e.identities, identities);
  ASSERT_NE(e.identityOf("c"), nullptr);
  EXPECT_EQ(e.identityOf("p"), nullptr);

  // The factor scales the focal length: 206.265 * 3.76 / 1000 is about 0.7756, and with 1000 * 0.8
  // = 800 it is about 0.9694.
  config.optics->reducerFactor = 0.8;
  EXPECT_EQ(movingExportOf(config).pixelScaleArcsecPerPx, 0.9694445893613527);
  EXPECT_FALSE(movingExportOf(config, false).importerBuildsOrbitals);
  // A zero in any of these three fields must give no scale, not zero or infinity.
  for (auto broken : {OpticsConfig{0.0, 4000, 3000, 3.76, std::nullopt, std::nullopt},
                      OpticsConfig{1000.0, 0, 3000, 3.76, std::nullopt, std::nullopt},
                      OpticsConfig{1000.0, 4000, 3000, 3.76, 0.0, std::nullopt}}) {
    config.optics = broken;
    EXPECT_EQ(movingExportOf(config).pixelScaleArcsecPerPx, std::nullopt);
  }
  // Absent optics and an unset flag read as no scale and false, and the identities do not depend
  // on either.
  config.optics.reset();
  config.orbitalsInstalled.reset();
  const exporter::MovingExport bare = movingExportOf(config);
  EXPECT_EQ(bare.pixelScaleArcsecPerPx, std::nullopt);
  EXPECT_FALSE(bare.orbitalsInstalled);
  EXPECT_EQ(bare.identities.size(), 4u);
}

}  // namespace
}  // namespace vesperline::MovingTargets
