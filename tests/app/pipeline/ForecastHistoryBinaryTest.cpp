// plan with a live 7Timer forecast, as a user runs it: the first run fetches and records
// the forecast beside the config, a second within three hours takes it from the cache
// and finds it recorded.
#include <gtest/gtest.h>

#include <algorithm>

#include "app/loader/ConfigLoader.h"
#include "app/outputs/OutputFiles.h"
#include "app/outputs/PlanResult.h"
#include "forecast/ForecastHistory.h"
#include "store/PlanArchive.h"
#include "store/SharedStores.h"
#include "support/files/Files.h"
#include "support/text/Iso8601.h"
#include "support/text/UnicodeText.h"
#include "support/time/Clock.h"
#include "testing/BinaryRun.h"
#include "testing/FakeServer.h"
#include "testing/TempDir.h"

namespace vesperline::pipeline {
namespace {

using testing::BinaryResult;
using testing::BinaryRun;
using testing::TempDir;

// Three tests drive the built program as a child process against a local fake forecast server,
// with temporary folders standing in for the config's folder and for HOME. SetUp puts a current
// model run into a stored reply, starts the server and writes this config with the upcoming night
// in place of NIGHT; plan() then runs the binary, and diagnostics() reads the result file it
// leaves. Runs within one test share both folders, so their order matters. The last test also uses
// SharedStores in-process, to publish a store that it then damages.
const char* CONFIG = R"({
    "nightDate": "NIGHT",
    "location": {"latitude": 42.25, "longitude": -71.5, "elevationMeters": 40.0, "timezoneId": "America/New_York"},
    "forecastProviderId": "7timer",
    "criteria": {"minAltitudeDeg": 30, "twilightType": "ASTRONOMICAL", "timeBinMinutes": 10},
    "targets": [{"name": "M 42", "raDeg": 83.82, "decDeg": -5.39,
                 "filters": [{"type": "L", "exposureSeconds": 300, "subframes": 20}]}]
})";

// GoogleTest builds a fresh fixture for each test, so no test sees the folders or the request
// count of another.
class ForecastHistoryBinary : public ::testing::Test {
 protected:
  void SetUp() override {
    // The service's latest model run (00 or 12 UTC) before now, as 7Timer stamps it: the
    // program takes no reply older than a day.
    std::string body = testing::readFixture("forecast/seventimer-astro.json");
    // Rounds down to a multiple of twelve hours: at 2024-01-01T17:30Z, 1704130200 becomes
    // 1704110400, which is 12:00Z and gives the stamp 2024010112.
    const std::int64_t run = text::floorDiv(nowEpochSec(), 43200) * 43200;
    const std::string date = text::LocalDate::ofEpochDay(text::epochDayOf(run)).text();
    const std::string init = date.substr(0, 4) + date.substr(5, 2) + date.substr(8, 2) +
                             (text::secondOfDay(run) == 0 ? "00" : "12");
    // The new stamp has the same ten characters as the fixture's. If the fixture loses that stamp,
    // find gives npos and replace throws, so the setup fails loudly.
    body.replace(body.find("2024010112"), 10, init);
    // The handler holds its own copy of the body, since the local one is gone once SetUp returns.
    service_.get("/bin/api.pl", [body](const httplib::Request&, httplib::Response& res) {
      res.set_content(body, "text/plain");
    });
    service_.start();
    std::string config = CONFIG;
    // Must repeat the coordinates and zone in CONFIG, or the night could be worked out for another
    // place.
    const Location site{42.25, -71.5, 40.0, "America/New_York"};
    const std::string night = loader::upcomingNightDate(site, TwilightType::ASTRONOMICAL, nowEpochSec()).text();
    // The search is case-sensitive, so it passes over the key nightDate and finds the value.
    config.replace(config.find("NIGHT"), 5, night);
    config_ = dir_.write("site-a.json", config);
  }

  // Options come first, then `extra`, then the command and its arguments. The output name is
  // relative and the working folder is dir_, which is where diagnostics() looks for the result.
  // The fixed seed and the tiny search keep a run short and repeatable.
  BinaryResult plan(const std::string& out, std::vector<std::string> extra = {}) const {
    std::vector<std::string> all = {"-D", "vesperline.forecast.sevenTimer.baseUrl=" + service_.baseUrl(),
                                    "-D", "vesperline.replication.fixedGenerations=2",
                                    "-D", "vesperline.replication.population=10",
                                    "-D", "vesperline.replication.seed=5"};
    all.insert(all.end(), extra.begin(), extra.end());
    for (const std::string& a : {std::string("plan"), config_.string(), std::string("none"), out}) all.push_back(a);
    return testing::runBinary(
        BinaryRun{all, dir_.path(), {{"HOME", home_.path().string()}, {"XDG_CONFIG_HOME", std::nullopt}}});
  }
  // Takes the same output name as plan(), to which the program adds .result.json. A result without
  // diagnostics reads as an empty list.
  std::vector<std::string> diagnostics(const std::string& plan) const {
    const auto result = outputs::cliJson::read<outputs::PlanResult>(files::readFile(dir_ / (plan + ".result.json")));
    return result.diagnostics.value_or(std::vector<std::string>{});
  }
  // Compares whole lines, so a change to a message's wording fails the tests.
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
  EXPECT_TRUE(has(diagnostics("first.json"), "Forecast history: this 7timer forecast was added beside site-a.json."))
      << first.out;
  // The config's shared store took the row: no history file beside it.
  EXPECT_TRUE(forecast::ForecastHistory::historyFilesOf(config_).empty());

  const BinaryResult second = plan("second.json");
  ASSERT_EQ(second.exitCode, 0) << second.err;
  // An age of 0.0h relies on the second run following the first closely.
  EXPECT_NE(second.out.find("[ForecastCache] hit (age 0.0h)\n"), std::string::npos) << second.out;
  EXPECT_TRUE(has(diagnostics("second.json"), "Forecast history: this 7timer forecast is already recorded beside "
                                              "site-a.json, so nothing was added."));
  // Counts the requests of both runs together, which shows at the server itself that the second
  // one fetched nothing.
  EXPECT_EQ(service_.requests().size(), 1u);
}

TEST_F(ForecastHistoryBinary, WithoutSharedStoresTheLineGoesBesideTheConfig) {
  const BinaryResult r = plan("plan.json", {"-D", "vesperline.sharedStore.disabled=true"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const auto lines = diagnostics("plan.json");
  // Losing the shared row does not fail the run: this line and the one for the added history are
  // both expected.
  EXPECT_TRUE(has(lines, "Shared store: the forecast history row not kept \u2014 this config has no shared store (see "
                         "vesperline-err.log)."));
  EXPECT_TRUE(has(lines, "Forecast history: this 7timer forecast was added beside site-a.json."));
  const auto files = forecast::ForecastHistory::historyFilesOf(config_);
  // Has to stop the test on a mismatch, because files[0] is read next.
  ASSERT_EQ(files.size(), 1u);
  const std::string name = files[0].filename().string();
  EXPECT_EQ(name.rfind("site-a.forecast-history.", 0), 0u) << name;
  const std::string text = files::readFile(files[0]);
  // One newline means one record, ended by its line break.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1);
  // The prefix stops where the fetch time begins, as that differs from run to run; the next check
  // resumes at the Z that ends it. Key order and number format are thereby pinned too.
  EXPECT_EQ(text.rfind(R"({"type":"forecast","source":"7timer","latitude":42.25,"longitude":-71.5,"fetchedAtUtc":")", 0),
            0u)
      << text;
  EXPECT_NE(text.find(R"(Z","columns":["epoch","cloud","seeing","transparency"],"hash":")"), std::string::npos) << text;
  EXPECT_NE(text.find(R"(","nights":[{"night":")"), std::string::npos) << text;
  // Reads the file back through the loader, so the text checked above is also shown to parse as
  // one record.
  EXPECT_EQ(forecast::ForecastHistory::loadFiles(files).records.size(), 1u);
}

// The run a user makes at the end of a night has nothing left to plan: it opens only the
// config's store (to record its forecast), yet it publishes again the config's plans file
// that a sync cut short or deleted, and its result says so instead of "nothing to
// publish".
TEST_F(ForecastHistoryBinary, ARunWithNothingToPlanPublishesThePlansFileAgain) {
  // This run has to come first: it leaves the computer-slug file read below, which names the plans
  // file.
  const BinaryResult first = plan("first.json");
  ASSERT_EQ(first.exitCode, 0) << first.err;
  const auto perUser = home_.path() / ".config" / "vesperline";
  const std::string slug = std::string(text::trimBlank(files::readFile(perUser / "computer-slug")));
  const auto plans = dir_.path() / ".vesperline" / "site-a" / (slug + ".plans.db");
  const std::string config = files::readFile(config_);
  std::string nothingLeft = config;
  // 14 is the length of the text being replaced, quotes included. Disabling the sole target leaves
  // nothing to plan.
  nothingLeft.replace(nothingLeft.find(R"("name": "M 42")"), 14, R"("name": "M 42", "enabled": false)");
  for (const bool deleted : {false, true}) {
    SCOPED_TRACE(deleted ? "deleted" : "truncated");
    {
      // An earlier run of this computer archived a plan and published its plans store.
      store::SharedStores earlier{store::SharedStores::Options{.home = [&] { return perUser; },
                                                               .computer = [&] { return store::StoreComputer(slug, "PC"); },
                                                               .installExitHook = [](std::function<void()>) {},
                                                               .exitTask = {}}};
      earlier.configure(true);
      // The bytes differ between the two passes, so the second archives new content.
      store::PlanArchive::Export plan{.configFile = config_,
                                      .kind = store::PlanArchive::KIND_VESPERLINE_PLAN,
                                      .fileName = "earlier.json",
                                      .bytes = std::string(deleted ? "{\"plan\":2}" : "{\"plan\":1}")};
      ASSERT_TRUE(store::PlanArchive::record(earlier, plan, [](const std::string& line) { FAIL() << line; }));
      ASSERT_TRUE(earlier.publishDirtyNow());
    }
    // Without a published file to damage, the checks below would prove nothing.
    ASSERT_TRUE(std::filesystem::is_regular_file(plans));
    if (deleted) {
      std::filesystem::remove(plans);
    } else {
      // Cutting to 5000 bytes gives the last check its bound: a file left as it was could not be
      // larger.
      std::filesystem::resize_file(plans, 5000);
    }
    files::writeFileDurably(config_, nothingLeft);
    const BinaryResult nothing = this->plan("nothing.json");
    // Restored before the assertions, so the next pass again archives its plan under the original
    // config.
    files::writeFileDurably(config_, config);
    ASSERT_EQ(nothing.exitCode, 0) << nothing.err;
    const auto result =
        outputs::cliJson::read<outputs::PlanResult>(files::readFile(dir_ / "nothing.json.result.json"));
    EXPECT_EQ(result.status, outputs::PlanStatus::NOTHING_TO_PLAN);
    const auto lines = diagnostics("nothing.json");
    // The two kinds of damage must be told apart in the message, a missing file from one that
    // differs from the last published.
    const std::string line = "Shared store: republished " + slug + ".plans.db (store site-a): " +
                             (deleted ? "its published file was missing."
                                      : "its published file was not the one this computer published last.");
    EXPECT_TRUE(has(lines, line)) << ::testing::PrintToString(lines);
    EXPECT_FALSE(has(lines, "Shared store: nothing to publish (this run wrote no shared store)."));
    EXPECT_TRUE(std::filesystem::is_regular_file(plans));
    EXPECT_GT(std::filesystem::file_size(plans), 5000u);
  }
}

}  // namespace
}  // namespace vesperline::pipeline
