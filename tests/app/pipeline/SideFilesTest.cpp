/*
 * Checks how a side file becomes a value and how a live weather reading is laid over an imaging
 * session. The decoding tests write small JSON files into a temporary folder, hand their paths to
 * the decoders with one shared reader and label, and count the log lines captured meanwhile. The
 * last test takes a session with the weatherless marker and one without it, and looks at where the
 * reading ends up in each.
 */
#include <gtest/gtest.h>

#include "app/outputs/OutputFiles.h"
#include "app/pipeline/PipelineTesting.h"
#include "app/pipeline/SideFiles.h"
#include "model/LiveWeatherOverride.h"
#include "support/files/Files.h"
#include "support/log/Log.h"
#include "testing/TempDir.h"

namespace vesperline::pipeline {
namespace {

using forecast::LiveWeatherOverride;
using vesperline::testing::TempDir;

const SideFileReader<LiveWeatherOverride> readLive = outputs::cliJson::read<LiveWeatherOverride>;
constexpr const char* LABEL = "Live conditions — using the forecast as-is";

TEST(SideFiles, AbsentOrUndecodableFilesWarnOnceAndFallBack) {
  const TempDir dir;
  // An empty warning marks a file that exists but does not decode. Only the start of its message
  // is compared, up to the colon, because the reason that follows depends on what failed.
  struct Case {
    std::optional<std::filesystem::path> file;
    std::string warning;
  };
  const std::vector<Case> cases = {
      {std::nullopt, "Vesperline warning Live conditions — using the forecast as-is (not found)."},
      {dir / "absent.json",
       "Vesperline warning Live conditions — using the forecast as-is (not found: " + (dir / "absent.json").string() +
           ")."},
      {dir.write("empty.json", ""), ""},
      {dir.write("null.json", "null"), ""},
      {dir.write("missing-key.json", R"({"cloudCoverPct": 10})"), ""},
  };
  for (const Case& c : cases) {
    // A new capture for each case keeps the counts apart, so one line has to come from this file
    // alone.
    const log::Capture capture;
    EXPECT_FALSE(decodeFileOrNull<LiveWeatherOverride>(c.file, readLive, LABEL).has_value());
    const std::vector<std::string> lines = capture.lines();
    ASSERT_EQ(lines.size(), 1u);
    if (c.warning.empty()) {
      EXPECT_TRUE(lines[0].starts_with("Vesperline warning Live conditions — using the forecast as-is (failed to parse " +
                                       c.file->string() + ": "))
          << lines[0];
    } else {
      EXPECT_EQ(lines[0], c.warning);
    }
  }
  const log::Capture capture;
  // Decoding is lenient: a bare key, an unknown nested member and a quoted true pass without a log
  // line.
  const auto decoded = decodeFileOrNull<LiveWeatherOverride>(
      dir.write("ok.json", R"({asOfEpochSec: 100, "unknown": {"deep": [1]}, isSafe: "true"})"), readLive, LABEL);
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(decoded->asOfEpochSec, 100);
  EXPECT_TRUE(capture.lines().empty());
  // For a missing file the caller's own default comes back, so the 7 survives.
  EXPECT_EQ(decodeFileOrDefault<LiveWeatherOverride>(dir / "absent.json", readLive, LiveWeatherOverride{.asOfEpochSec = 7},
                                                     LABEL)
                .asOfEpochSec,
            7);
}

TEST(SideFiles, AFolderIsNotMissingItEndsTheCommandNamingIt) {
  const TempDir dir;
  std::filesystem::create_directory(dir / "folder.json");
  try {
    // A path that exists but is a folder throws instead of falling back, so it cannot pass for an
    // absent optional file.
    decodeFileOrNull<LiveWeatherOverride>(dir / "folder.json", readLive, LABEL);
    FAIL() << "a folder was read";
  } catch (const files::FileError& e) {
    EXPECT_NE(std::string(e.what()).find((dir / "folder.json").string()), std::string::npos) << e.what();
  }
}

TEST(SideFiles, LiveConditionsOverTheForecastOrTheWeatherlessMarker) {
  const LiveWeatherOverride reading{.cloudCoverPct = 80, .asOfEpochSec = 1784170000};
  // A weatherless session keeps the reading in its marker.
  const ImagingSession weatherless = *testing::summerRun().session;
  const ImagingSession kept = withLiveConditions(weatherless, reading);
  ASSERT_TRUE(kept.weatherless().has_value());
  EXPECT_EQ(kept.weatherless()->liveReading, reading);
  // Otherwise the slots within 7200 s, both ends included, take its cloud cover.
  const ImagingSession forecast = weatherless.with([](ImagingSession::Fields& f) {
    // The marker has to go first, since a session that has one keeps the reading there.
    f.weatherless.reset();
    // One second decides at either end: slots 7201 s away keep their 5, slots exactly 7200 s away
    // take the reading's 80.
    for (const std::int64_t at : {1784170000 - 7201, 1784170000 - 7200, 1784170000 + 7200, 1784170000 + 7201}) {
      forecast::ForecastSlot slot;
      slot.epochSec = at;
      slot.cloudCoverPct = 5;
      f.forecastSlots.push_back(slot);
    }
  });
  const ImagingSession live = withLiveConditions(forecast, reading);
  std::vector<std::int32_t> clouds;
  for (const auto& slot : live.forecastSlots()) clouds.push_back(slot.cloudCoverPct);
  EXPECT_EQ(clouds, (std::vector<std::int32_t>{5, 80, 80, 5}));
  EXPECT_EQ(withLiveConditions(forecast, std::nullopt).forecastSlots(), forecast.forecastSlots());
}

}  // namespace
}  // namespace vesperline::pipeline
