/*
 * Checks the edit that appends new targets to a session config: reading a panel from text,
 * building one target or a mosaic from an exposure template, refusing bad requests, and turning a
 * template row into a filter row. Most tests build a config in memory, pass it to
 * AddTargets::apply and unwrap the result as either an applied edit or a refusal text. Summaries
 * and refusals are compared word for word, so a change of wording in the edit has to be made here
 * too.
 */
#include "app/rewrite/AddTargets.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>

#include "EditTesting.h"

namespace vesperline::rewrite {

using configedit::Applied;
namespace {

using namespace testing;
using Panel = AddTargets::Panel;

// Sets the subframe count and exposure but leaves plannedSeconds as it is by default; a test that
// wants a total in seconds sets it afterwards.
TemplateFilterConfig templateRow(const std::string& type, std::int32_t subframes, std::int32_t exposureSeconds) {
  TemplateFilterConfig r;
  r.type = FilterType(type);
  r.subframes = subframes;
  r.exposureSeconds = exposureSeconds;
  return r;
}

SessionConfig withTemplates(std::vector<TargetConfig> targets = {}) {
  SessionConfig c = configOf(std::move(targets));
  // Two templates cover both outcomes: Narrowband gives two filter rows, while Empty exists by
  // name but has no rows, which is a refusal of its own.
  c.exposureTemplates = {ExposureTemplateConfig{"Narrowband", {templateRow("Ha", 10, 300), templateRow("OIII", 8, 600)}},
                         ExposureTemplateConfig{"Empty", {}}};
  return c;
}

TEST(AddTargetsPanel, ParsesThreePlainNumbersInRange) {
  const Panel p{10, 20, 30};
  EXPECT_EQ(AddTargets::parsePanel("10|20|30"), p);
  EXPECT_EQ(AddTargets::parsePanel(" 10 | 20 |\t30 "), p);
  // Dec includes its limit of -90, and rotation is not held to one turn: -720 is kept as given,
  // not reduced to 0.
  EXPECT_EQ(AddTargets::parsePanel("0|-90|-720"), (Panel{0, -90, -720}));
  EXPECT_EQ(AddTargets::parsePanel(".5|90|1.2e1"), (Panel{0.5, 90, 12}));
  // These fail on the number of fields, an empty field, trailing characters, a value outside RA
  // [0,360) or Dec [-90,90], a value that is not finite, or hexadecimal notation. 1e999 is well
  // formed but too large for a double.
  for (const char* bad : {"10|20", "10|20|30|", "10||30", "10|20|30x", "360|0|0", "-0.0001|0|0", "0|90.0001|0",
                          "0|-90.5|0", "nan|0|0", "0|inf|0", "0|0|1e999", "0x10|0|0", ""}) {
    EXPECT_EQ(AddTargets::parsePanel(bad), std::nullopt) << bad;
  }
  EXPECT_EQ(AddTargets::textOf(p), "Panel(raDeg=10.0, decDeg=20.0, rotationDeg=30.0)");
}

TEST(AddTargets, ASinglePointingFromATemplateMatchedInAnyCase) {
  const Applied& a =
      applied(AddTargets::apply(withTemplates({target("M31")}), std::nullopt, "M33", "narrowBAND", {{23.46, 30.66, 15}},
                                std::nullopt));
  // The summary uses the template's own spelling, not the caller's narrowBAND. With no minimum
  // time given, a single pointing gets 60 minutes; a mosaic panel gets 30, as the next test shows.
  EXPECT_EQ(a.summary, "Added \"M33\" from template \"Narrowband\", 60 min minimum imaging time.");
  ASSERT_EQ(a.config.targets.size(), 2u);
  const TargetConfig& t = a.config.targets[1];
  EXPECT_EQ(t.name, "M33");
  EXPECT_EQ(t.raDeg, 23.46);
  EXPECT_EQ(t.rotationAngleDeg, 15.0);
  EXPECT_EQ(t.minimumImagingTimeMinutes, 60);
  // A single pointing must carry no mosaic fields, and the template's name is not recorded on the
  // target either.
  EXPECT_FALSE(t.mosaicId || t.panelLabel || t.mosaicName || t.templateName);
  ASSERT_TRUE(t.targetId);
  EXPECT_EQ(t.targetId->size(), 36u);
  ASSERT_EQ(t.filters.size(), 2u);
  // The OIII row plans 8 subframes of 600 s, which makes 4800 s.
  EXPECT_EQ(t.filters[1].plannedSeconds, 4800);
}

TEST(AddTargets, AMosaicSharesOneIdAndNamesItsPanels) {
  const std::vector<Panel> panels{{10, 20, 0}, {11, 20, 0}, {12, 20, 0}};
  const Applied& a = applied(AddTargets::apply(withTemplates(), "Veil", std::nullopt, "Narrowband", panels, 45));
  EXPECT_EQ(a.summary,
            "Added 3 panels of \"Veil\" (Veil Panel 1 … Veil Panel 3) from template \"Narrowband\", 45 min minimum "
            "imaging time each.");
  // A set drops duplicates, so three entries at the end prove that each panel got its own target
  // id, although the mosaic id is shared.
  std::set<std::string> ids;
  for (std::size_t i = 0; i < 3; ++i) {
    const TargetConfig& t = a.config.targets[i];
    EXPECT_EQ(t.panelLabel, "Panel " + std::to_string(i + 1));
    EXPECT_EQ(t.mosaicId, a.config.targets[0].mosaicId);
    EXPECT_EQ(t.mosaicName, "Veil");
    EXPECT_EQ(t.minimumImagingTimeMinutes, 45);
    EXPECT_EQ(t.raDeg, panels[i].raDeg);
    ids.insert(*t.targetId);
  }
  EXPECT_EQ(ids.size(), 3u);
  const Applied& one = applied(AddTargets::apply(withTemplates(), "Veil", std::nullopt, "Narrowband", {panels[0]},
                                                 std::nullopt));
  EXPECT_EQ(one.summary,
            "Added 1 panel of \"Veil\" (Veil Panel 1) from template \"Narrowband\", 30 min minimum imaging time each.");
  // A second call for the same mosaic name clashes with the first one's panels.
  EXPECT_EQ(refusal(AddTargets::apply(a.config, "Veil", std::nullopt, "Narrowband", panels, std::nullopt)),
            "This config already has targets named \"Veil Panel 1\", \"Veil Panel 2\", \"Veil Panel 3\". Nothing was "
            "added — two targets sharing a name also collide in the NINA export and in the collected-frames ledger. "
            "Rename in the desktop app, or use a different mosaic name.");
}

TEST(AddTargets, RefusalsInTheirOrder) {
  // This target has a blank name and is known by its simbadId, so the M33 case below shows that
  // the clash check looks at that id too.
  TargetConfig bySimbad = target(" ");
  bySimbad.simbadId = "M33";
  const SessionConfig c = withTemplates({target("M31"), bySimbad});
  const Panel p{1, 2, 3};
  struct Case {
    SessionConfig config;
    std::optional<std::string> mosaic, name;
    std::string templateName;
    std::vector<Panel> panels;
    std::string message;
  };
  // Most cases break a later rule as well, which fixes the order of the checks. The first has no
  // panel, two names and an unknown template, and only the panel is reported. The M31 case uses a
  // name already taken, yet the empty template is reported first.
  const std::vector<Case> cases{
      {c, "A", "B", "x", {},
       "No --panel given. Supply at least one --panel=\"<raDeg>|<decDeg>|<rotationDeg>\"."},
      {c, "A", "B", "x", {p},
       "Supply exactly one of --mosaic-name (for a panelled mosaic) or --target-name (for a single pointing)."},
      {c, std::nullopt, "B", "x", {p, p},
       "--target-name names one pointing but 2 panels were given. Use --mosaic-name for a mosaic."},
      {c, std::nullopt, "B", "broad", {p},
       "No exposure template named \"broad\" in this config.\nTemplates present: Narrowband, Empty"},
      {configOf({}), std::nullopt, "B", "broad", {p},
       "No exposure template named \"broad\" in this config. This config defines none — add one in the desktop app "
       "first."},
      {c, std::nullopt, "M31", "empty", {p},
       "Exposure template \"Empty\" declares no filters, so the new target would have nothing to shoot."},
      {c, std::nullopt, "M33", "Narrowband", {p},
       "This config already has a target named \"M33\". Nothing was added — two targets sharing a name also collide "
       "in the NINA export and in the collected-frames ledger. Rename in the desktop app, or use a different mosaic "
       "name."},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(refusal(AddTargets::apply(k.config, k.mosaic, k.name, k.templateName, k.panels, std::nullopt)),
              k.message);
  }
  // Names compare exactly: another case is no clash.
  EXPECT_EQ(applied(AddTargets::apply(c, std::nullopt, "m31", "Narrowband", {p}, std::nullopt)).config.targets.size(),
            3u);
}

TEST(AddTargets, MaterializeCountsFromTheTotal) {
  const FilterConfig plain = AddTargets::materialize(templateRow("Ha", 10, 300));
  EXPECT_EQ(plain.subframes, 10);
  EXPECT_EQ(plain.planned, 10);
  EXPECT_EQ(plain.plannedSeconds, 3000);
  EXPECT_EQ(plain.acceptedSeconds, 0);
  EXPECT_EQ(plain.offset, 10);
  TemplateFilterConfig bySeconds = templateRow("Ha", 10, 300);
  bySeconds.plannedSeconds = 1000;
  // The seconds win over the row's count: 1000 s at 300 s each gives 3 whole subframes. The total
  // stays 1000 and is not rounded down to 900.
  EXPECT_EQ(AddTargets::materialize(bySeconds).subframes, 3);
  EXPECT_EQ(AddTargets::materialize(bySeconds).plannedSeconds, 1000);
  // A zero exposure must not lead to a division by zero. It counts as one second in the sums, so 7
  // subframes give 7 planned seconds, while the stored exposure stays 0.
  const FilterConfig zero = AddTargets::materialize(templateRow("Ha", 7, 0));
  EXPECT_EQ(zero.exposureSeconds, 0);
  EXPECT_EQ(zero.plannedSeconds, 7);
  // A product beyond the 32-bit range is capped before dividing, never wrapped.
  const FilterConfig huge = AddTargets::materialize(templateRow("Ha", 700000, 3600));
  // 700000 × 3600 is 2,520,000,000, above the limit of 2,147,483,647. The capped total divided by
  // 3600 gives 596523 whole subframes, fewer than the 700000 asked for.
  EXPECT_EQ(huge.plannedSeconds, std::numeric_limits<std::int32_t>::max());
  EXPECT_EQ(huge.planned, 596523);
}

}  // namespace
}  // namespace vesperline::rewrite
