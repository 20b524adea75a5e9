/*
 * Checks how session settings become a transit stamp and how that stamp is written onto a
 * reservation. `of` comes first and yields nothing unless the dark set has what the camera's
 * controls call for. A stamp it does yield has its other settings filled in, with defaults where
 * needed, so `on` has a value for each of the five keys it writes.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "app/rules/timebound/TransitStamp.h"

namespace vesperline::timebound {
namespace {

// A dark set darks can be shot against on a camera with every control.
TransitDarkSetConfig complete() {
  TransitDarkSetConfig d;
  d.gain = 100;
  d.offset = 30;
  d.readoutMode = 0;
  d.temperatureC = -10;
  d.exposures = std::vector<std::int32_t>{30, 60};
  return d;
}

TEST(TransitStamp, NeedsACompleteDarkSetForTheCamera) {
  SessionConfig config;
  config.transitPeakCeilingFraction = 0.5;
  config.transitBinning = 2;
  EXPECT_FALSE(TransitStamp::of(config));  // no dark set, whatever else is set

  TransitDarkSetConfig noExposures = complete();
  noExposures.exposures.reset();
  EXPECT_FALSE(TransitStamp::of(noExposures, {}, {}, {}, {}, CameraControls::ALL));

  TransitDarkSetConfig noOffset = complete();
  noOffset.offset.reset();
  noOffset.toType = std::vector<std::string>{"offset"};  // still to be typed in
  EXPECT_FALSE(TransitStamp::of(noOffset, {}, {}, {}, {}, CameraControls::ALL));
  config.transitDarkSet = noOffset;
  // The name matches despite the blanks around it; a control the camera lacks needs no value, so
  // the same set now passes.
  config.cameraLacks = std::vector<std::string>{" offset "};
  const auto stamp = TransitStamp::of(config);
  ASSERT_TRUE(stamp);
  // Stored as the config holds it: still no offset and nothing added to `none`.
  EXPECT_EQ(stamp->darkSet, noOffset);
  EXPECT_FALSE(stamp->darkSet.none);
  EXPECT_EQ(stamp->peakCeilingFraction, 0.5);
  EXPECT_EQ(stamp->binning, 2);
}

TEST(TransitStamp, OutOfRangeSettingsTakeTheirDefaults) {
  // NaN fails every ordered comparison, so a test for values outside the range would let it
  // through; the last row expects 0.7 instead.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    std::optional<double> ceiling;
    double wantCeiling;
    std::optional<std::int32_t> maxExposure;
    std::int32_t wantMax;
    std::optional<std::int32_t> binning;
    std::int32_t wantBinning;
  };
  // A ceiling is kept above 0 and up to 1: 1.0 stays, while 0.0 and 1.01 become 0.7. A negative
  // maximum exposure becomes 0, and a binning below 1 becomes 1.
  const Case cases[] = {
      {1.0, 1.0, 1, 1, 1, 1},         {0.0, 0.7, 0, 0, 0, 1},     {-0.2, 0.7, -5, 0, -1, 1},
      {1.01, 0.7, std::nullopt, 0, std::nullopt, 1}, {std::nullopt, 0.7, 120, 120, 3, 3}, {nan, 0.7, 0, 0, 0, 1},
  };
  for (const Case& c : cases) {
    const auto s = TransitStamp::of(complete(), c.ceiling, std::nullopt, c.maxExposure, c.binning, CameraControls::ALL);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->peakCeilingFraction, c.wantCeiling);
    EXPECT_EQ(s->maxExposureSec, c.wantMax);
    EXPECT_EQ(s->binning, c.wantBinning);
    EXPECT_EQ(s->exposureFinder, "pick");
  }
  // Empty text is a value of its own; only an absent finder becomes "pick".
  EXPECT_EQ(TransitStamp::of(complete(), {}, std::string(""), {}, {}, CameraControls::ALL)->exposureFinder, "");
}

TEST(TransitStamp, OnWritesAllFiveKeysAndKeepsTheRest) {
  ReservationConfig entry;
  entry.id = "r1";
  entry.windowStartUtc = "2026-10-21T01:12:00Z";
  entry.siteId = "home";
  entry.comparisons = TransitComparisonsConfig{};
  TransitDarkSetConfig old;
  old.gain = 1;
  entry.darkSet = old;
  const auto stamp = TransitStamp::of(complete(), {}, {}, {}, {}, CameraControls::ALL);
  const ReservationConfig stamped = stamp->on(entry);
  EXPECT_EQ(stamped.darkSet, complete());
  EXPECT_EQ(stamped.peakCeilingFraction, 0.7);
  EXPECT_EQ(stamped.exposureFinder, "pick");
  EXPECT_EQ(stamped.maxExposureSec, 0);
  EXPECT_EQ(stamped.binning, 1);
  // Undo the five written keys; whole-struct equality then proves that id, window, site and
  // comparisons came through unchanged.
  ReservationConfig rest = stamped;
  rest.darkSet = entry.darkSet;
  rest.peakCeilingFraction.reset();
  rest.exposureFinder.reset();
  rest.maxExposureSec.reset();
  rest.binning.reset();
  EXPECT_EQ(rest, entry);
}

}  // namespace
}  // namespace vesperline::timebound
