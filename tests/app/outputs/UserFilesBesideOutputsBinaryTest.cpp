#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "app/transits/ReserveTransitFixtures.h"
#include "support/files/Files.h"
#include "testing/BinaryRun.h"
#include "testing/TempDir.h"

// Files of the user's that look like temps beside what a command writes: a user's
// "<output>.tmp", another computer's temp of the config (a live writer there), one from
// a version that named no writer. A write clears only what the program itself left, so
// every one of them is still there, byte for byte, after every command.
namespace vesperline::outputs {
namespace {

using namespace vesperline::transits::fixtures;
using vesperline::testing::BinaryResult;
using vesperline::testing::TempDir;

TEST(UserFilesBesideOutputs, EveryCommandLeavesThem) {
  TempDir cwd;
  TempDir home;
  const std::string filters = R"("filters": [{"type": "R", "exposureSeconds": 300, "subframes": 10}])";
  const std::string config =
      configJson(R"([{"name": "M31", "raDeg": 10.68, "decDeg": 41.27, "targetId": "t-a", )" + filters + "}]");
  cwd.write("el.json", elementsJson(polarPlanets()));
  const auto run = [&](std::vector<std::string> args) {
    std::vector<std::string> all{"-Dvesperline.replication.nowEpochSec=" + std::to_string(NOON),
                                 "-Dvesperline.localStore.disabled=true",
                                 "-Dvesperline.forecast.keylessDefault=stub",
                                 "-Dvesperline.replication.fixedGenerations=2",
                                 "-Dvesperline.replication.population=10"};
    all.insert(all.end(), args.begin(), args.end());
    return vesperline::testing::runBinary(
        {all, cwd.path(), {{"HOME", home.path().string()}, {"XDG_CONFIG_HOME", std::nullopt}}});
  };
  // The user's files, as they lie beside the outputs of every command below.
  const std::string otherHost = files::hostTag() == "0badcafe" ? "1badcafe" : "0badcafe";
  const std::map<std::string, std::string> theirs{
      {"night.json.tmp", "my notes on tonight"},
      {"night.json.result.json.tmp", "my copy"},
      {"report.json.tmp", "a report of mine"},
      {"feasibility.json.tmp", "kept"},
      {"transits.json.tmp", "kept too"},
      {"box.json.tmp", "a container in the making"},
      {"cfg.json.0123456789abcdef." + otherHost + "-4242.tmp", "another computer's live rewrite"},
      {"cfg.json.fedcba9876543210.tmp", "a rewrite of a version that named no writer"},
  };
  for (const auto& [name, text] : theirs) cwd.write(name, text);
  cwd.write("cfg.json", config);

  struct Case {
    std::string name;
    std::vector<std::string> args;
  };
  const std::vector<Case> commands{
      {"plan", {"plan", "--schedule-report=report.json", "cfg.json", "none", "night.json"}},
      {"plan by a rule", {"plan", "--strategy=greedy", "--schedule-report=report.json", "cfg.json", "none", "night.json"}},
      {"feasibility", {"feasibility", "cfg.json", "feasibility.json"}},
      {"set-planned", {"set-planned", "--target=M31", "--filter=R", "--planned=12", "cfg.json"}},
      {"transits", {"transits", "--night=2025-03-13", "--elements=el.json", "--out=transits.json", "cfg.json"}},
  };
  for (const Case& c : commands) {
    SCOPED_TRACE(c.name);
    const BinaryResult r = run(c.args);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    for (const auto& [name, text] : theirs) {
      EXPECT_TRUE(files::namePresent(cwd / name)) << name << " is gone";
      if (files::namePresent(cwd / name)) {
        EXPECT_EQ(files::readFile(cwd / name), text) << name;
      }
    }
  }
}

}  // namespace
}  // namespace vesperline::outputs
