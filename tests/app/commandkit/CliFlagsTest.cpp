/*
 * Checks the flag record as a value: equality, hashing and text form. The tests start from one
 * fully populated record, copy it, change a single field and compare the copy with the original,
 * so a mismatch points at that field. Text is checked at both extremes, the populated record and a
 * default-constructed one.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "app/commandkit/CliFlags.h"
#include "optimizer/plan/PlanStrategy.h"
#include "optimizer/plan/PlanStrategyRegistry.h"

namespace vesperline::commandkit {
namespace {

// Each field is set away from the value a default CliFlags prints, so resetting one in a copy is a
// real change. The strategy lookup must find "dispatch": a null result would make the nullptr copy
// below equal to the original.
CliFlags full() {
  CliFlags f;
  f.effort = optimizer::ReplanEffortPreset::THOROUGH;
  f.nightDate = text::LocalDate{2026, 7, 15};
  f.timeBudgetSec = 180;
  f.collectedFile = "collected.json";
  f.nights = 3;
  f.scheduleReportFile = "report.json";
  f.exposureVariant = "short";
  f.planSelection = optimizer::PlanSelectionMode::MAX_QUALITY;
  f.strategy = optimizer::PlanStrategyRegistry::find("dispatch");
  f.horizonFile = "site.hrz";
  f.siteNear = SiteNear{40.0, -105.25, std::nullopt};
  f.overfill = true;
  f.until = text::Instant{1784198700, 0};
  f.pluginCapabilities = std::vector<std::string>{"transit", "orbitals"};
  f.positional = {"a.json", "none", "out.json"};
  return f;
}

TEST(CliFlags, PositionalOrderCountsCapabilityOrderDoesNot) {
  const CliFlags a = full();
  CliFlags swappedPositional = a;
  swappedPositional.positional = {"none", "a.json", "out.json"};
  CliFlags swappedCapabilities = a;
  swappedCapabilities.pluginCapabilities = std::vector<std::string>{"orbitals", "transit"};
  // An absent capability list and an empty one are different values, so nullopt must not be folded
  // into an empty vector.
  CliFlags noCapabilities = a;
  noCapabilities.pluginCapabilities = std::nullopt;
  CliFlags emptyCapabilities = a;
  emptyCapabilities.pluginCapabilities = std::vector<std::string>{};

  EXPECT_NE(a, swappedPositional);
  EXPECT_EQ(a, swappedCapabilities);
  // Equal records must hash alike, so the hash has to ignore capability order just as equality
  // does.
  EXPECT_EQ(std::hash<CliFlags>{}(a), std::hash<CliFlags>{}(swappedCapabilities));
  EXPECT_NE(a, noCapabilities);
  EXPECT_NE(noCapabilities, emptyCapabilities);
}

TEST(CliFlags, EveryFieldTakesPartInEquality) {
  const CliFlags a = full();
  // Fourteen copies, one per field except positional, which the order test above covers. A new
  // field needs another slot here, and the size must grow with it.
  std::vector<CliFlags> changed(14, a);
  changed[0].effort = optimizer::ReplanEffortPreset::FAST;
  changed[1].nightDate = std::nullopt;
  changed[2].timeBudgetSec = 181;
  changed[3].collectedFile = "other.json";
  changed[4].nights = 2;
  changed[5].scheduleReportFile = std::nullopt;
  changed[6].exposureVariant = "long";
  changed[7].planSelection = optimizer::PlanSelectionMode::BALANCED;
  changed[8].strategy = nullptr;
  changed[9].horizonFile = std::nullopt;
  // Latitude and longitude stay the same, so the difference rests on the elevation going from
  // absent to 1650.0.
  changed[10].siteNear = SiteNear{40.0, -105.25, 1650.0};
  changed[11].overfill = false;
  // The seconds match and the second member differs by 1, so comparing whole seconds would not be
  // enough.
  changed[12].until = text::Instant{1784198700, 1};
  changed[13].pluginCapabilities = std::vector<std::string>{"transit"};
  for (std::size_t i = 0; i < changed.size(); ++i) EXPECT_NE(a, changed[i]) << i;
  // Doubles as records compare them: NaN equals NaN, 0.0 differs from -0.0.
  EXPECT_EQ((SiteNear{NAN, 0.0, {}}), (SiteNear{NAN, 0.0, {}}));
  // The built-in == gives the opposite answer in both cases, so a defaulted comparison of the
  // doubles would fail here.
  EXPECT_NE((SiteNear{0.0, 0.0, {}}), (SiteNear{-0.0, 0.0, {}}));
}

TEST(CliFlags, TextNamesEveryFieldInOrder) {
  EXPECT_EQ(toString(full()),
            "CliFlags(effort=THOROUGH, nightDate=2026-07-15, timeBudgetSec=180, collectedFile=collected.json, "
            "nights=3, scheduleReportFile=report.json, exposureVariant=short, planSelection=max-quality, "
            "strategy=dispatch, horizonFile=site.hrz, "
            "siteNear=SiteNear(latitude=40.0, longitude=-105.25, elevationMeters=null), overfill=true, "
            "until=2026-07-16T10:45:00Z, pluginCapabilities=[transit, orbitals], positional=[a.json, none, out.json])");
  // Unset optionals and the null strategy print as null, while the empty positional list prints as
  // [].
  EXPECT_EQ(toString(CliFlags{}),
            "CliFlags(effort=FAST, nightDate=null, timeBudgetSec=null, collectedFile=null, nights=null, "
            "scheduleReportFile=null, exposureVariant=null, planSelection=balanced, strategy=null, horizonFile=null, "
            "siteNear=null, overfill=false, until=null, pluginCapabilities=null, positional=[])");
}

}  // namespace
}  // namespace vesperline::commandkit
