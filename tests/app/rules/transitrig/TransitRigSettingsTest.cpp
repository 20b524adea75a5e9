/*
 * Checks the conversion of a session config into the transit settings an export uses, and the
 * choice of a default filter from the config's filter list. The first test fills the transit
 * fields with untidy values and follows them into the result. The second varies only the filter
 * list.
 */
#include <gtest/gtest.h>

#include "app/rules/transitrig/TransitRigSettings.h"

namespace vesperline::loader {
namespace {

TEST(LoaderTransitSettings, ExportSettingsFromTheConfig) {
  SessionConfig config;
  config.transitDarkSet = TransitDarkSetConfig{.gain = 100,
                                               .temperatureC = -10,
                                               .exposures = std::vector<std::int32_t>{60, 30},
                                               .readoutModeName = std::string("  High Gain "),
                                               .toType = std::vector<std::string>{"offset"},
                                               .none = std::vector<std::string>{"gain"},
                                               .binning = 2};
  config.transitPeakCeilingFraction = 0.6;
  config.transitExposureFinder = "exoplanets";
  config.transitMaxExposureSec = 90;
  config.transitBinning = 2;
  config.cameraLacks = std::vector<std::string>{"readout"};
  const exporter::TransitExport e = transitrig::transitExportOf(config);
  ASSERT_TRUE(e.darkSet);
  EXPECT_EQ(e.darkSet->readoutModeName, "High Gain");
  // The ladder rises whatever the order in the config: 60, 30 comes out as 30, 60.
  EXPECT_EQ(e.darkSet->ladder(), (std::vector<std::int32_t>{30, 60}));
  EXPECT_TRUE(e.darkSet->toType.contains("offset"));
  EXPECT_TRUE(e.darkSet->none.contains("gain"));
  EXPECT_EQ(e.darkSet->binning, 2);
  EXPECT_EQ(e.peakCeilingFraction, 0.6);
  EXPECT_EQ(e.exposureFinder, "exoplanets");
  EXPECT_EQ(e.maxExposureSec, 90);
  EXPECT_EQ(e.binning, 2);
  EXPECT_FALSE(e.camera.hasReadoutMode);
  // The importer's flags wait for the plugin's capabilities.
  EXPECT_EQ(e.importerBuildsExoPlanets, std::nullopt);
  // Absent here means not yet known, which differs from a plain false.
  EXPECT_EQ(e.importerCools, std::nullopt);
  EXPECT_FALSE(e.importerHoldsAutofocusSpan);
  // A config without a dark set gives an absent one, not an empty one that callers would have to
  // inspect.
  EXPECT_EQ(transitrig::transitExportOf(SessionConfig{}).darkSet, std::nullopt);
}

TEST(LoaderTransitSettings, DefaultFilterIsTheRankedPhotometricChoice) {
  SessionConfig config;
  // Sloan g' stands first and Sloan r' still wins, so rank decides and list position does not.
  config.filterDefinitions = {{"Sloan g'", FilterRole::PHOTOMETRIC, std::nullopt, std::nullopt},
                              {"Sloan r'", FilterRole::PHOTOMETRIC, std::nullopt, std::nullopt},
                              {"L", FilterRole::LUMINANCE, std::nullopt, std::nullopt}};
  EXPECT_EQ(transitrig::transitDefaultFilterOf(config), "Sloan r'");
  // With no photometric filter there is no fallback to another role.
  config.filterDefinitions = {{"Ha", FilterRole::NARROWBAND, std::nullopt, std::nullopt}};
  EXPECT_EQ(transitrig::transitDefaultFilterOf(config), std::nullopt);
}

}  // namespace
}  // namespace vesperline::loader
