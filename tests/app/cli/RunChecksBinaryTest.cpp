#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "app/outputs/OutputFiles.h"
#include "app/outputs/PlanResult.h"
#include "support/files/Files.h"
#include "support/json/Json.h"
#include "support/text/Iso8601.h"
#include "testing/BinaryRun.h"
#include "testing/TempDir.h"

// What the program checks before and around a run, as a user meets it: time zone ids
// that name no zone, the order of the config check and the replication settings, the
// kind a failure is printed with, the seed line that plans a run again, and the night a
// far --night-date is measured from.
namespace vesperline::cli {
namespace {

using outputs::PlanResult;
using vesperline::testing::BinaryResult;
using vesperline::testing::TempDir;

// The fixture's night, 2026-08-12 in Denver: its afternoon (14:00), and 09:00 the next
// morning, after dawn, when the night just over and the coming one differ.
constexpr const char* AFTERNOON = "1786564800";
constexpr const char* MORNING = "1786633200";

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  const std::size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

std::string fixtureConfig() {
  return files::readFile(vesperline::testing::fixturePath("app/pipeline/two-nights.json"));
}

// A run folder with the fixture config and a home of its own.
class RunChecks : public ::testing::Test {
 protected:
  void SetUp() override { writeConfig(fixtureConfig()); }

  void writeConfig(const std::string& text) { files::writeFileDurably(dir_.path() / "config.json", text); }
  std::string configPath() const { return (dir_.path() / "config.json").string(); }
  bool exists(const std::string& name) const { return std::filesystem::exists(dir_.path() / name); }

  // The program with the settings (name=value) before the command line; "CONFIG" in the
  // command line stands for the config's path.
  BinaryResult run(const std::vector<std::string>& settings, const std::vector<std::string>& command) const {
    std::vector<std::string> args{"-D", "vesperline.forecast.keylessDefault=stub"};
    for (const std::string& s : settings) {
      args.push_back("-D");
      args.push_back(s);
    }
    for (const std::string& a : command) args.push_back(a == "CONFIG" ? configPath() : a);
    return vesperline::testing::runBinary(
        vesperline::testing::BinaryRun{args, dir_.path(),
                                       {{"HOME", home_.path().string()}, {"XDG_CONFIG_HOME", std::nullopt}}});
  }
  PlanResult result(const std::string& plan) const {
    return outputs::cliJson::read<PlanResult>(files::readFile(outputs::resultPathFor(dir_.path() / plan)));
  }

  TempDir dir_;
  TempDir home_;
};

const std::vector<std::string> FIXED_RUN = {std::string("vesperline.replication.nowEpochSec=") + AFTERNOON,
                                            "vesperline.replication.fixedGenerations=2",
                                            "vesperline.replication.population=10", "vesperline.replication.seed=5"};

// A time zone id that names no zone (another system's name, a stray blank or slash, an
// empty one) plans with the longitude's whole-hour offset and says so, in the top-level
// location and in a site's; only an id that could reach the file system as a path is
// refused, by file and key, before anything is written.
TEST_F(RunChecks, TimeZoneIdsThatNameNoZonePlanAndPathShapedOnesAreRefused) {
  struct Id {
    const char* json;  // the id as JSON text
    bool planned;
  };
  const Id ids[] = {
      {R"("")", true},          {R"("Mountain Standard Time")", true}, {R"("America/Denver ")", true},
      {R"("America/Denver/")", true}, {R"("../x")", false},          {R"("/etc/x")", false},
      {R"("America\\Denver")", false}, {R"("America/Denver\u0000")", false},
  };
  const std::string zoneKey = R"("timezoneId": "America/Denver")";
  for (const bool inSites : {false, true}) {
    for (const Id& id : ids) {
      for (const std::string command : {"plan", "feasibility"}) {
        SCOPED_TRACE(std::string(inSites ? "sites[0]: " : "location: ") + id.json + " " + command);
        const std::string config =
            inSites ? replaced(fixtureConfig(), R"("nightDate")",
                               R"("sites": [{"id": "home", "location": {"latitude": 39.74, "longitude": -104.99,
                                   "elevationMeters": 1610.0, "timezoneId": )" +
                                   std::string(id.json) + R"(}}], "homeSiteId": "home", "nightDate")")
                    : replaced(fixtureConfig(), zoneKey, std::string(R"("timezoneId": )") + id.json);
        writeConfig(config);
        const std::vector<std::string> line =
            command == "plan" ? std::vector<std::string>{"plan", "CONFIG", "none", "out.json"}
                              : std::vector<std::string>{"feasibility", "CONFIG", "out.json"};
        const BinaryResult r = run(FIXED_RUN, line);
        if (id.planned) {
          EXPECT_EQ(r.exitCode, 0) << r.err;
          EXPECT_NE(r.err.find("Vesperline: warning: The site has no usable timezoneId, so the plan's clock times "
                               "(waits and time limits) use the fixed offset -07:00 from its longitude"),
                    std::string::npos)
              << r.err;
          ASSERT_TRUE(exists("out.json"));
          if (command == "plan") {
            EXPECT_EQ(result("out.json").status, outputs::PlanStatus::PLANNED);
          } else {
            EXPECT_EQ(json::parse(files::readFile(dir_.path() / "out.json")).find("status")->text(), "PLANNED");
          }
        } else {
          EXPECT_EQ(r.exitCode, 1) << r.err;
          EXPECT_NE(r.err.find("Session config '" + configPath() + "': " +
                               (inSites ? "sites[0].location" : "location") +
                               ".timezoneId is not a time zone name (such as Europe/Berlin or +01:00)"),
                    std::string::npos)
              << r.err;
          EXPECT_FALSE(exists("out.json"));
          EXPECT_FALSE(exists("out.json.result.json"));
        }
        EXPECT_EQ(files::readFile(configPath()), config);
        std::filesystem::remove(dir_.path() / "out.json");
        std::filesystem::remove(dir_.path() / "out.json.result.json");
      }
    }
  }
}

// Every command that reads a config and the replication settings finds the config first:
// a missing config is reported as such whatever the settings say; with the config there,
// a bad setting is refused as an invalid value of that command, before any file is
// written.
TEST_F(RunChecks, TheConfigIsFoundBeforeTheReplicationSettingsAreRead) {
  struct Case {
    std::vector<std::string> command;  // "CFG" stands for the config
    std::string setting;               // name=value, refused
  };
  const std::string badNow = "vesperline.replication.nowEpochSec=soon";
  const std::string badSeed = "vesperline.replication.seed=five";
  const std::vector<std::string> reserve = {"reserve-transit", "--night=2026-08-12", "--planet=P",
                                            "--window-start=2026-08-13T05:00:00Z", "--out=container.json", "CFG"};
  const Case cases[] = {
      {{"plan", "CFG", "none", "out.json"}, badNow},
      {{"plan", "CFG", "none", "out.json"}, badSeed},
      {{"replan", "CFG", "progress.json", "none", "out.json"}, badNow},
      {{"replan", "CFG", "progress.json", "none", "out.json"}, badSeed},
      {{"feasibility", "CFG", "out.json"}, badNow},
      {{"transits", "--out=out.json", "CFG"}, badNow},
      {reserve, badNow},
  };
  for (const Case& c : cases) {
    const std::string word = c.command.front();
    SCOPED_TRACE(word + " " + c.setting);
    const auto commandFor = [&](const std::string& config) {
      std::vector<std::string> line;
      for (const std::string& a : c.command) line.push_back(a == "CFG" ? config : a);
      return line;
    };
    std::vector<std::string> settings;
    if (c.setting != badNow) settings.push_back(std::string("vesperline.replication.nowEpochSec=") + AFTERNOON);
    settings.push_back(c.setting);
    settings.push_back("vesperline.replication.fixedGenerations=2");
    settings.push_back("vesperline.replication.population=10");

    const BinaryResult missing = run(settings, commandFor("nope.json"));
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_EQ(missing.err, "Config file not found: nope.json\n");

    const std::string name = c.setting.substr(0, c.setting.find('='));
    const std::string value = c.setting.substr(c.setting.find('=') + 1);
    const BinaryResult refused = run(settings, commandFor("CONFIG"));
    EXPECT_EQ(refused.exitCode, 1);
    const std::string line =
        "An invalid value in the " + word + " command: -D" + name + " must be an integer, was '" + value + "'\n";
    EXPECT_TRUE(refused.err.ends_with(line)) << refused.err;
    for (const char* written : {"out.json", "out.json.result.json", "container.json"}) {
      EXPECT_FALSE(exists(written)) << written;
    }
    EXPECT_EQ(files::readFile(configPath()), fixtureConfig());
  }
}

// The -D settings a seed line names, in its order.
std::vector<std::string> settingsNamedIn(const std::string& line) {
  std::vector<std::string> named;
  const std::regex setting(R"(-D(vesperline\.replication\.[A-Za-z]+=-?[0-9]+))");
  for (auto it = std::sregex_iterator(line.begin(), line.end(), setting); it != std::sregex_iterator(); ++it) {
    named.push_back((*it)[1].str());
  }
  return named;
}

// An unseeded genetic plan writes the seed it drew with the settings that plan it again,
// and they do, byte for byte: the seed alone under fixed generations; under the time
// budget, which the same seed may end at another generation, the seed with the fixed
// generations (one fewer than the steps it ran, the first population counted) and the
// population.
TEST_F(RunChecks, TheSeedLineNamesTheSettingsThatPlanTheRunAgain) {
  struct Case {
    const char* name;
    std::vector<std::string> settings;
    std::vector<std::string> flags;
    std::size_t named;  // settings the line names
  };
  const std::string now = std::string("vesperline.replication.nowEpochSec=") + AFTERNOON;
  const Case cases[] = {
      {"fixed generations",
       {now, "vesperline.replication.fixedGenerations=2", "vesperline.replication.population=10"},
       {},
       1},
      {"a time budget", {now}, {"--time-budget=1"}, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> command{"plan"};
    command.insert(command.end(), c.flags.begin(), c.flags.end());
    for (const char* a : {"CONFIG", "none", "first.json"}) command.push_back(a);
    const BinaryResult first = run(c.settings, command);
    ASSERT_EQ(first.exitCode, 0) << first.err;
    const PlanResult drawn = result("first.json");
    std::optional<std::string> seedLine;
    for (const std::string& l : drawn.diagnostics.value_or(std::vector<std::string>{})) {
      if (l.starts_with("Random seed: ")) seedLine = l;
    }
    ASSERT_TRUE(seedLine.has_value());
    ASSERT_TRUE(seedLine->ends_with(" plans this run again).")) << *seedLine;
    const std::vector<std::string> named = settingsNamedIn(*seedLine);
    ASSERT_EQ(named.size(), c.named) << *seedLine;
    EXPECT_TRUE(named[0].starts_with("vesperline.replication.seed=")) << *seedLine;
    if (c.named == 3) {
      ASSERT_TRUE(drawn.generationsCompleted.has_value());
      EXPECT_EQ(named[1], "vesperline.replication.fixedGenerations=" + std::to_string(*drawn.generationsCompleted - 1));
      EXPECT_EQ(named[2], "vesperline.replication.population=100");
    }

    std::vector<std::string> again = c.settings;
    again.insert(again.end(), named.begin(), named.end());
    command.back() = "again.json";
    const BinaryResult second = run(again, command);
    ASSERT_EQ(second.exitCode, 0) << second.err;
    EXPECT_EQ(files::readFile(dir_.path() / "again.json"), files::readFile(dir_.path() / "first.json"));
    EXPECT_EQ(result("again.json").generationsCompleted, drawn.generationsCompleted);
  }
}

// A --night-date too far off is measured from, and names, the night the same run without
// the flag plans: after dawn that is the coming evening's, not the night just over.
TEST_F(RunChecks, AFarNightDateIsMeasuredFromTheNightARunWithoutItPlans) {
  for (const char* now : {AFTERNOON, MORNING}) {
    SCOPED_TRACE(now);
    const std::vector<std::string> settings = {std::string("vesperline.replication.nowEpochSec=") + now,
                                               "vesperline.replication.fixedGenerations=2",
                                               "vesperline.replication.population=10", "vesperline.replication.seed=5"};
    const BinaryResult plain = run(settings, {"plan", "CONFIG", "none", "plain.json"});
    ASSERT_EQ(plain.exitCode, 0) << plain.err;
    const std::string night = result("plain.json").nightDate;
    const auto date = text::parseLocalDate(night);
    ASSERT_TRUE(date.has_value()) << night;
    const std::string far = date->plusDays(80).text();
    for (const std::string command : {"plan", "feasibility"}) {
      std::vector<std::string> line{command, "--night-date=" + far, "CONFIG"};
      if (command == "plan") line.push_back("none");
      line.push_back("far.json");
      const BinaryResult refused = run(settings, line);
      EXPECT_EQ(refused.exitCode, 1) << command;
      EXPECT_NE(refused.err.find("--night-date=" + far + " is 80 days from the observing night at this site (" + night +
                                 "). Refusing to plan a night that far off"),
                std::string::npos)
          << refused.err;
      EXPECT_FALSE(exists("far.json"));
    }
  }
}

}  // namespace
}  // namespace vesperline::cli
