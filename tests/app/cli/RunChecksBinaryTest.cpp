#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/cli/BinaryRun.h"
#include "app/outputs/OutputFiles.h"
#include "app/outputs/PlanResult.h"
#include "support/files/Files.h"
#include "support/json/Json.h"
#include "testing/TempDir.h"

// What the program checks before and around a run, as a user meets it: time zone ids
// that name no zone.
namespace vesperline::cli {
namespace {

using outputs::PlanResult;
using vesperline::testing::BinaryResult;
using vesperline::testing::TempDir;

// The fixture's night, 2026-08-12 in Denver: its afternoon (14:00).
constexpr const char* AFTERNOON = "1786564800";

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

}  // namespace
}  // namespace vesperline::cli
