// plan with a live 7Timer forecast, as a user runs it: the first run fetches and records
// the forecast beside the config, a second within three hours takes it from the cache
// and finds it recorded.
#include <gtest/gtest.h>

#include <algorithm>

#include "app/cli/BinaryRun.h"
#include "app/loader/LoaderSeams.h"
#include "app/outputs/OutputFiles.h"
#include "app/outputs/PlanResult.h"
#include "forecast/ForecastHistory.h"
#include "support/files/Files.h"
#include "testing/FakeServer.h"
#include "testing/TempDir.h"

namespace vesperline::pipeline {
namespace {

using testing::BinaryResult;
using testing::BinaryRun;
using testing::TempDir;

constexpr const char* NOW = "1704128400";  // 2024-01-01 17:00 UTC, five hours after the reply's model run

const char* kConfig = R"({
    "location": {"latitude": 42.25, "longitude": -71.5, "elevationMeters": 40.0, "timezoneId": "America/New_York"},
    "nightDate": "2024-01-01",
    "forecastProviderId": "7timer",
    "criteria": {"minAltitudeDeg": 30, "twilightType": "ASTRONOMICAL", "timeBinMinutes": 10},
    "targets": [{"name": "M 42", "raDeg": 83.82, "decDeg": -5.39,
                 "filters": [{"type": "L", "exposureSeconds": 300, "subframes": 20}]}]
})";

class ForecastHistoryBinary : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string body = testing::readFixture("forecast/seventimer-astro.json");
    service_.get("/bin/api.pl", [body](const httplib::Request&, httplib::Response& res) {
      res.set_content(body, "text/plain");
    });
    service_.start();
    config_ = dir_.write("site-a.json", kConfig);
  }

  BinaryResult plan(const std::string& out, std::vector<std::string> extra = {}) const {
    std::vector<std::string> all = {"-D", "vesperline.forecast.sevenTimer.baseUrl=" + service_.baseUrl(),
                                    "-D", std::string("vesperline.replication.nowEpochSec=") + NOW,
                                    "-D", "vesperline.replication.fixedGenerations=2",
                                    "-D", "vesperline.replication.population=10",
                                    "-D", "vesperline.replication.seed=5"};
    all.insert(all.end(), extra.begin(), extra.end());
    for (const std::string& a : {std::string("plan"), config_.string(), std::string("none"), out}) all.push_back(a);
    return testing::runBinary(
        BinaryRun{all, dir_.path(), {{"HOME", home_.path().string()}, {"XDG_CONFIG_HOME", std::nullopt}}});
  }
  std::vector<std::string> diagnostics(const std::string& plan) const {
    const auto result = outputs::cliJson::read<outputs::PlanResult>(files::readFile(dir_ / (plan + ".result.json")));
    return result.diagnostics.value_or(std::vector<std::string>{});
  }
  static bool has(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }

  testing::FakeServer service_;
  TempDir dir_;
  TempDir home_;
  std::filesystem::path config_;
};

TEST_F(ForecastHistoryBinary, MissAndRecordThenHitAndAlreadyRecorded) {
  const BinaryResult first = plan("first.json");
  ASSERT_EQ(first.exitCode, 0) << first.err;
  EXPECT_NE(first.out.find("[ForecastCache] miss: no entry -> fetching\n"), std::string::npos) << first.out;
  const auto firstLines = diagnostics("first.json");
  EXPECT_TRUE(has(firstLines, "Forecast history: this 7timer forecast was added beside site-a.json.")) << first.out;
  EXPECT_TRUE(has(firstLines, "Shared store: the forecast history row not kept \u2014 this config has no shared "
                              "store (see vesperline-err.log)."));
  EXPECT_TRUE(std::filesystem::exists(home_ / ".config" / "vesperline" / "vesperline.db"));

  const BinaryResult second = plan("second.json", {"-D", "vesperline.sharedStore.disabled=true"});
  ASSERT_EQ(second.exitCode, 0) << second.err;
  EXPECT_NE(second.out.find("[ForecastCache] hit (age 0.0h)\n"), std::string::npos) << second.out;
  EXPECT_TRUE(has(diagnostics("second.json"), "Forecast history: this 7timer forecast is already recorded beside "
                                              "site-a.json, so nothing was added."));
  EXPECT_EQ(service_.requests().size(), 1u);

  const auto file = forecast::ForecastHistory::pathFor(config_, loader::StandInHistoryStores().historySlug());
  const std::string text = files::readFile(file);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1);
  EXPECT_EQ(text.rfind(R"({"type":"forecast","source":"7timer","latitude":42.25,"longitude":-71.5,)"
                       R"("fetchedAtUtc":"2024-01-01T17:00:00Z","recordedAtUtc":"2024-01-01T17:00:00Z",)"
                       R"("columns":["epoch","cloud","seeing","transparency"],"hash":")",
                       0),
            0u)
      << text;
  EXPECT_NE(text.find(R"(,"nights":[{"night":"2024-01-01","duskUtc":")"), std::string::npos) << text;
}

}  // namespace
}  // namespace vesperline::pipeline
