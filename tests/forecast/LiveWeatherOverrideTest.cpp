/*
 * Checks how a live weather reading is laid over a list of forecast slots, and how the reading
 * itself is stored, compared and printed. A slot takes the reading's cloud and seeing when it lies
 * within 7200 seconds of asOfEpochSec, and a value the reading lacks leaves the slot's own in
 * place. Seeing arrives as a width in arcseconds and passes through a native level from 1 to 5
 * before it becomes the slot's figure. seeingAt applies the same window to a single time.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "forecast/LiveWeatherOverride.h"

namespace vesperline::forecast {
namespace {

constexpr std::int64_t T = 1710100000;

std::vector<ForecastSlot> slotsAround() {
  std::vector<ForecastSlot> slots;
  // The offsets sit on each edge of the window, one second beyond it, and at its centre. Cloud 90
  // and seeing 2 differ from what the readings below produce, so an overlay can't go unnoticed.
  for (std::int64_t offset : {-7201, -7200, 0, 7200, 7201}) slots.push_back({T + offset, 90, 3, 2, 14, true});
  return slots;
}

TEST(LiveWeatherOverride, OverlaysCloudAndSeeingWithinTwoHoursEitherSide) {
  LiveWeatherOverride reading;
  reading.asOfEpochSec = T;
  reading.cloudCoverPct = 20;
  reading.seeingFwhmArcsec = 0.8;
  const auto out = withLiveWeatherOverride(slotsAround(), reading);
  ASSERT_EQ(out.size(), 5u);
  EXPECT_EQ(out[0], (ForecastSlot{T - 7201, 90, 3, 2, 14, true}));
  // Exactly two hours away still counts. Width 0.8 gives native level 4 and so seeing 7;
  // transparency, wind and the seeingAbsent flag keep the forecast's values.
  EXPECT_EQ(out[1], (ForecastSlot{T - 7200, 20, 3, 7, 14, true}));
  EXPECT_EQ(out[2], (ForecastSlot{T, 20, 3, 7, 14, true}));
  EXPECT_EQ(out[3], (ForecastSlot{T + 7200, 20, 3, 7, 14, true}));
  EXPECT_EQ(out[4], (ForecastSlot{T + 7201, 90, 3, 2, 14, true}));
}

TEST(LiveWeatherOverride, ChangesOnlyWhatTheReadingHolds) {
  LiveWeatherOverride cloudOnly{.cloudCoverPct = 20, .asOfEpochSec = T};
  auto out = withLiveWeatherOverride(slotsAround(), cloudOnly);
  EXPECT_EQ(out[2], (ForecastSlot{T, 20, 3, 2, 14, true}));

  LiveWeatherOverride seeingOnly{.asOfEpochSec = T, .seeingFwhmArcsec = 2.5};
  out = withLiveWeatherOverride(slotsAround(), seeingOnly);
  // Width 2.5 falls in native level 2, which becomes seeing 4, while cloud stays at the forecast's
  // 90.
  EXPECT_EQ(out[2], (ForecastSlot{T, 90, 3, 4, 14, true}));

  // Wind and the isSafe flag aren't carried into slots: the wind stays 14 although the reading
  // says 40.
  const LiveWeatherOverride neither{.asOfEpochSec = T, .windSpeedKmh = 40, .isSafe = false};
  EXPECT_EQ(withLiveWeatherOverride(slotsAround(), neither), slotsAround());

  // Without a reading the very list comes back.
  std::vector<ForecastSlot> given = slotsAround();
  // Taken before the move. An equal address afterwards proves the list was passed through and not
  // copied.
  const ForecastSlot* buffer = given.data();
  const auto same = withLiveWeatherOverride(std::move(given), std::nullopt);
  EXPECT_EQ(same.data(), buffer);
}

TEST(LiveWeatherOverride, FwhmLevels) {
  struct Case {
    double fwhm;
    int native;
    int internal;
  };
  // A smaller width means a higher level, with steps at 0.4, 1, 2 and 4; a width exactly on a step
  // belongs to the lower level, so 0.4 gives 4 and not 5. The internal figures skip some values
  // (2, 4, 5, 7, 8). NaN ends in the lowest level, while negative widths count as the sharpest.
  const Case cases[] = {{-1.0, 5, 8}, {0.0, 5, 8},  {0.39, 5, 8}, {0.4, 4, 7}, {0.8, 4, 7},
                        {1.0, 3, 5},  {1.99, 3, 5}, {2.0, 2, 4},  {3.0, 2, 4}, {4.0, 1, 2},
                        {9.0, 1, 2},  {std::nan(""), 1, 2}};
  for (const auto& c : cases) {
    EXPECT_EQ(nativeSeeingLevelOfFwhm(c.fwhm), c.native) << c.fwhm;
    EXPECT_EQ(liveSeeingOfFwhm(c.fwhm), c.internal) << c.fwhm;
  }
}

TEST(LiveWeatherOverride, SeeingAtNeedsAFwhmAndTheWindow) {
  LiveWeatherOverride reading{.cloudCoverPct = 10, .asOfEpochSec = T};
  // The time matches exactly, but a reading without a width has no seeing to give.
  EXPECT_EQ(seeingAt(reading, T), std::nullopt);
  reading.seeingFwhmArcsec = 3.0;
  EXPECT_EQ(seeingAt(reading, T + 7200), 4);
  EXPECT_EQ(seeingAt(reading, T - 7200), 4);
  EXPECT_EQ(seeingAt(reading, T + 7201), std::nullopt);
  EXPECT_EQ(seeingAt(reading, T - 7201), std::nullopt);
  // The gap between these times is 2^64 - 1, too large for a signed 64-bit integer. Wrapped around
  // it would be -1 and look as if it were inside the window.
  EXPECT_EQ(seeingAt(LiveWeatherOverride{.asOfEpochSec = INT64_MIN, .seeingFwhmArcsec = 1.0}, INT64_MAX), std::nullopt);
}

TEST(LiveWeatherOverride, CodecKeepsKeyOrderAndLeavesAbsentFieldsOut) {
  const auto read = [](const std::string& text) { return codec::decode<LiveWeatherOverride>(json::parse(text)); };
  const LiveWeatherOverride only = read(R"({"asOfEpochSec":1710100000})");
  EXPECT_EQ(only, LiveWeatherOverride{.asOfEpochSec = 1710100000});
  EXPECT_EQ(json::writeCompact(codec::encode(only)), R"({"asOfEpochSec":1710100000})");
  // asOfEpochSec is the one key that must be present. The next line shows that a whole-number
  // field refuses 20.5 instead of rounding it.
  EXPECT_THROW(read(R"({"cloudCoverPct":20})"), codec::DecodeError);
  EXPECT_THROW(read(R"({"asOfEpochSec":1,"cloudCoverPct":20.5})"), codec::DecodeError);

  const std::string full =
      R"({"cloudCoverPct":20,"asOfEpochSec":1710100000,"seeingFwhmArcsec":1.8,"windSpeedKmh":12,"windGustKmh":30,)"
      R"("windDirectionDeg":270,"humidityPct":85,"temperatureC":-2.5,"dewPointC":-4.0,"pressureHpa":1013.2,)"
      R"("skyQualityMpsas":21.3,"skyTemperatureC":-30.0,"rainRateMmHr":0.0,"isSafe":true})";
  // Keys in another order and nulls read the same.
  const LiveWeatherOverride r = read(full);
  EXPECT_EQ(read(R"({"isSafe":true,"rainRateMmHr":0.0,"skyTemperatureC":-30.0,"skyQualityMpsas":21.3,)"
                 R"("pressureHpa":1013.2,"dewPointC":-4.0,"temperatureC":-2.5,"humidityPct":85,"windDirectionDeg":270,)"
                 R"("windGustKmh":30,"windSpeedKmh":12,"seeingFwhmArcsec":1.8,"asOfEpochSec":1710100000,)"
                 R"("cloudCoverPct":20})"),
            r);
  // Output follows the fixed field order whatever order was read, and whole doubles keep their
  // ".0", so this text survives a round trip unchanged.
  EXPECT_EQ(json::writeCompact(codec::encode(r)), full);
  // An explicit null reads like a missing key, which lets the writeDefaults form below be read
  // back to the same value.
  EXPECT_EQ(read(R"({"asOfEpochSec":5,"cloudCoverPct":null,"isSafe":null})"), LiveWeatherOverride{.asOfEpochSec = 5});
  EXPECT_EQ(json::writeCompact(codec::encode(LiveWeatherOverride{.asOfEpochSec = 5, .isSafe = false},
                                             {.writeDefaults = true})),
            R"({"cloudCoverPct":null,"asOfEpochSec":5,"seeingFwhmArcsec":null,"windSpeedKmh":null,"windGustKmh":null,)"
            R"("windDirectionDeg":null,"humidityPct":null,"temperatureC":null,"dewPointC":null,"pressureHpa":null,)"
            R"("skyQualityMpsas":null,"skyTemperatureC":null,"rainRateMmHr":null,"isSafe":false})");
}

TEST(LiveWeatherOverride, EqualityHashAndTextForm) {
  const LiveWeatherOverride a{.asOfEpochSec = 5, .temperatureC = 0.0};
  const LiveWeatherOverride b{.asOfEpochSec = 5, .temperatureC = -0.0};
  // The built-in == on doubles would call these equal and two NaNs unequal; the reading's equality
  // does the opposite in both cases.
  EXPECT_FALSE(a == b);  // 0.0 and -0.0 differ
  const LiveWeatherOverride n1{.asOfEpochSec = 5, .seeingFwhmArcsec = std::nan("1")};
  const LiveWeatherOverride n2{.asOfEpochSec = 5, .seeingFwhmArcsec = -std::nan("2")};
  EXPECT_TRUE(n1 == n2);
  // Equal readings need equal hashes to work in unordered containers, so the hash has to ignore a
  // NaN's sign and payload too.
  EXPECT_EQ(std::hash<LiveWeatherOverride>{}(n1), std::hash<LiveWeatherOverride>{}(n2));
  EXPECT_FALSE(a == LiveWeatherOverride{.asOfEpochSec = 5});
  EXPECT_EQ(codec::textOf(LiveWeatherOverride{.cloudCoverPct = 20, .asOfEpochSec = 5, .seeingFwhmArcsec = 1.5}),
            "LiveWeatherOverride(cloudCoverPct=20, asOfEpochSec=5, seeingFwhmArcsec=1.5, windSpeedKmh=null, "
            "windGustKmh=null, windDirectionDeg=null, humidityPct=null, temperatureC=null, dewPointC=null, "
            "pressureHpa=null, skyQualityMpsas=null, skyTemperatureC=null, rainRateMmHr=null, isSafe=null)");
}

}  // namespace
}  // namespace vesperline::forecast
