/*
 * Pins how the location, site climate and optics sections of the config are read from JSON,
 * written back and compared. Most tests take the same path: readConfigJson turns a text into a
 * struct, the fields are checked, and compactOf writes the struct out again, leaving out values
 * equal to their defaults when its flag is false and writing them when it is true. Input that must
 * be refused goes through decodeErrorOf, whose text is empty when decoding succeeds. The last test
 * leaves JSON behind and checks when optics can be turned into numbers for planning. No test
 * shares state with another.
 */
#include <gtest/gtest.h>

#include <functional>

#include "app/config/ConfigTesting.h"
#include "app/config/LocationConfig.h"

namespace vesperline {
namespace {

using testing::compactOf;
using testing::decodeErrorOf;
using testing::readConfigJson;

// Latitude and longitude are the required keys, so they are written under both settings, while the
// four others show up only when defaults are asked for.
TEST(LocationConfig, TwoKeysDecodeWithDefaultsAndWriteBackPerRule) {
  auto l = readConfigJson<LocationConfig>(R"({"latitude": 40.12, "longitude": -105.23})");
  EXPECT_EQ(l.elevationMeters, 0.0);
  EXPECT_FALSE(l.timezoneId.has_value());
  EXPECT_EQ(l.siteName, "");
  EXPECT_FALSE(l.climateProfile.has_value());
  EXPECT_EQ(compactOf(l, false), R"({"latitude":40.12,"longitude":-105.23})");
  EXPECT_EQ(compactOf(l, true),
            R"({"latitude":40.12,"longitude":-105.23,"elevationMeters":0.0,"timezoneId":null,"siteName":"",)"
            R"("climateProfile":null})");
}

// A key that has a plain default may be missing but not null: siteName and elevationMeters refuse
// null. timezoneId is optional, so null and a missing key give equal structs.
TEST(LocationConfig, NullsMissingKeysAndRanges) {
  EXPECT_NE(decodeErrorOf<LocationConfig>(R"({"latitude": 1})").find("longitude"), std::string::npos);
  EXPECT_NE(decodeErrorOf<LocationConfig>(R"({"latitude": 1, "longitude": 2, "siteName": null})"), "");
  EXPECT_NE(decodeErrorOf<LocationConfig>(R"({"latitude": 1, "longitude": 2, "elevationMeters": null})"), "");
  EXPECT_EQ(readConfigJson<LocationConfig>(R"({"latitude": 1, "longitude": 2, "timezoneId": null})"),
            readConfigJson<LocationConfig>(R"({"latitude": 1, "longitude": 2})"));
  // Nothing is range-checked: a latitude of 95 and a zone that does not exist are kept.
  auto odd = readConfigJson<LocationConfig>(R"({"latitude": 95, "longitude": 2, "timezoneId": "Mars/Olympus"})");
  EXPECT_EQ(odd.latitudeDeg, 95.0);
  EXPECT_EQ(odd.timezoneId, "Mars/Olympus");
  // Integers in double keys come back in the double form.
  EXPECT_EQ(compactOf(odd, false), R"({"latitude":95.0,"longitude":2.0,"timezoneId":"Mars/Olympus"})");
}

TEST(LocationConfig, EqualityCoversNameAndClimate) {
  // The climate profile is part of the base text because the changes below reach through the
  // optional, which has to hold a value at that point.
  const char* base = R"({"latitude": 1, "longitude": 2, "climateProfile": {"monthlyClearFraction": [0.5],
                        "fetchedAtEpochSec": 1700000000}})";
  auto a = readConfigJson<LocationConfig>(base);
  auto b = a;
  EXPECT_EQ(a, b);
  // Equal values must hash alike. The changed copies below are compared by equality only, since
  // unequal values may share a hash.
  EXPECT_EQ(codec::hashOf(a), codec::hashOf(b));
  b.siteName = "Backyard";
  EXPECT_NE(a, b);
  b = a;
  // The base text gives no overrides, yet index 3 is valid because the list defaults to twelve
  // empty entries.
  b.climateProfile->userOverrides[3] = 0.1;
  EXPECT_NE(a, b);
  // Each change starts again from a fresh copy of a, so an inequality can come only from the one
  // field changed.
  b = a;
  b.climateProfile.reset();
  EXPECT_NE(a, b);
}

TEST(SiteClimateProfileConfig, DefaultsRequiredKeysAndOverrides) {
  // The numbers are spelled as the writer spells them, 1.0 rather than 1, so the same string can
  // serve as input and as expected output.
  const std::string twelve = "[0.1,0.2,0.3,0.4,0.5,0.6,0.7,0.8,0.9,1.0,0.5,0.5]";
  auto p = readConfigJson<SiteClimateProfileConfig>(R"({"monthlyClearFraction": )" + twelve +
                                                    R"(, "fetchedAtEpochSec": 1700000000})");
  EXPECT_EQ(p.source, "NASA POWER");
  ASSERT_EQ(p.userOverrides.size(), 12u);
  EXPECT_FALSE(p.userOverrides[0].has_value());
  // The source and the twelve empty overrides equal their defaults and are left out. The two
  // required keys stay.
  EXPECT_EQ(compactOf(p, false),
            R"({"monthlyClearFraction":)" + twelve + R"(,"fetchedAtEpochSec":1700000000})");
  EXPECT_EQ(compactOf(p, true), R"({"monthlyClearFraction":)" + twelve +
                                    R"(,"source":"NASA POWER","fetchedAtEpochSec":1700000000,"userOverrides":)"
                                    R"([null,null,null,null,null,null,null,null,null,null,null,null]})");

  // An empty list counts as a value for monthlyClearFraction, so the key reported as missing is
  // the other one.
  EXPECT_NE(decodeErrorOf<SiteClimateProfileConfig>(R"({"monthlyClearFraction": []})").find("fetchedAtEpochSec"),
            std::string::npos);
  EXPECT_NE(decodeErrorOf<SiteClimateProfileConfig>(
                R"({"monthlyClearFraction": [], "fetchedAtEpochSec": 1, "source": null})"),
            "");
  // A null inside monthlyClearFraction is refused, whereas the override list below takes nulls as
  // entries.
  EXPECT_NE(decodeErrorOf<SiteClimateProfileConfig>(R"({"monthlyClearFraction": [null], "fetchedAtEpochSec": 1})"),
            "");

  // Eleven nulls differ from the default and are always written; odd lengths and values are kept.
  auto eleven = readConfigJson<SiteClimateProfileConfig>(
      R"({"monthlyClearFraction": [1.5], "fetchedAtEpochSec": 9000000000, "userOverrides": [null,null,null,null,
          null,null,null,null,null,null,null]})");
  // 9000000000 is above 2147483647, the largest signed 32-bit value, so this fails if the field is
  // ever narrowed.
  EXPECT_EQ(eleven.fetchedAtEpochSec, 9000000000LL);
  EXPECT_EQ(compactOf(eleven, false),
            R"({"monthlyClearFraction":[1.5],"fetchedAtEpochSec":9000000000,"userOverrides":)"
            R"([null,null,null,null,null,null,null,null,null,null,null]})");
}

TEST(OpticsConfig, EmptyObjectAndNulls) {
  auto o = readConfigJson<OpticsConfig>("{}");
  EXPECT_EQ(o, OpticsConfig{});
  EXPECT_EQ(compactOf(o, false), "{}");
  EXPECT_EQ(compactOf(o, true),
            R"({"focalLengthMm":null,"sensorWidthPx":null,"sensorHeightPx":null,"pixelSizeUm":null,)"
            R"("reducerFactor":null,"apertureMm":null})");
  // A null focal length reads like a missing one and does not stop the keys after it from being
  // decoded.
  EXPECT_EQ(readConfigJson<OpticsConfig>(R"({"focalLengthMm": null, "sensorWidthPx": 6000})").sensorWidthPx, 6000);
  // Pixel counts are integers: 6000.5 is an error and is not rounded.
  EXPECT_NE(decodeErrorOf<OpticsConfig>(R"({"sensorWidthPx": 6000.5})"), "");
}

TEST(OpticsConfig, ImagingOpticsOrNone) {
  // 500 mm, 6000 x 4000 px of 4 um: 4/500 x 206.26480624709635 = 1.6501184499767707 "/px,
  // a field of 2.7501974166279513 x 1.8334649444186342 deg.
  auto o = readConfigJson<OpticsConfig>(R"({"focalLengthMm": 500, "sensorWidthPx": 6000, "sensorHeightPx": 4000,
                                            "pixelSizeUm": 4})");
  // The conversion needs focal length, both sensor sides and pixel size. The missing reducer
  // becomes 1.0, and the missing aperture stays empty without blocking the result.
  auto optics = o.toImagingOptics();
  ASSERT_TRUE(optics.has_value());
  EXPECT_EQ(optics->reducerFactor, 1.0);
  EXPECT_FALSE(optics->apertureMm.has_value());
  EXPECT_DOUBLE_EQ(optics->arcsecPerPixel(), 1.6501184499767707);
  // The field is pixels times scale over 3600: 6000 x 1.65011845 / 3600 = 2.7501974 degrees wide,
  // and 4000 pixels give 1.8334649 degrees high.
  EXPECT_DOUBLE_EQ(optics->fovWidthDeg(), 2.7501974166279513);
  EXPECT_DOUBLE_EQ(optics->fovHeightDeg(), 1.8334649444186342);
  o.reducerFactor = 0.8;
  // The reducer multiplies the focal length: 500 x 0.8 = 400 mm.
  EXPECT_DOUBLE_EQ(o.toImagingOptics()->effectiveFocalLengthMm(), 400.0);

  // One change to otherwise complete optics. `optics` says whether a result is still expected, and
  // `aperture` whether that result carries an aperture. An aperture of 0 costs only the aperture,
  // while a 0 in the focal length, the width or the reducer costs the whole result.
  struct Case {
    const char* what;
    std::function<void(OpticsConfig&)> change;
    bool optics;
    bool aperture;
  };
  for (const Case& c : std::vector<Case>{
           {"reducer 0", [](OpticsConfig& x) { x.reducerFactor = 0.0; }, false, false},
           {"negative reducer", [](OpticsConfig& x) { x.reducerFactor = -1.0; }, false, false},
           {"width 0", [](OpticsConfig& x) { x.sensorWidthPx = 0; }, false, false},
           {"no height", [](OpticsConfig& x) { x.sensorHeightPx.reset(); }, false, false},
           {"no pixel size", [](OpticsConfig& x) { x.pixelSizeUm.reset(); }, false, false},
           {"focal length 0", [](OpticsConfig& x) { x.focalLengthMm = 0.0; }, false, false},
           {"aperture 0", [](OpticsConfig& x) { x.apertureMm = 0.0; }, true, false},
           {"aperture 80", [](OpticsConfig& x) { x.apertureMm = 80.0; }, true, true},
       }) {
    // Read afresh for each case, so that one change does not leak into the next.
    OpticsConfig x = readConfigJson<OpticsConfig>(R"({"focalLengthMm": 500, "sensorWidthPx": 6000,
                                                     "sensorHeightPx": 4000, "pixelSizeUm": 4})");
    c.change(x);
    const auto result = x.toImagingOptics();
    EXPECT_EQ(result.has_value(), c.optics) << c.what;
    if (result) {
      EXPECT_EQ(result->apertureMm.has_value(), c.aperture) << c.what;
    }
  }
  EXPECT_FALSE(OpticsConfig{}.toImagingOptics().has_value());
}

}  // namespace
}  // namespace vesperline
