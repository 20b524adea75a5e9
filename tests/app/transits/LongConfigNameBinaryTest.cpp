/*
 * Runs the built program's commands one after another on a single config in a temporary folder. A
 * transits listing first supplies the window start that the reservation needs. Each later command
 * must then succeed and leave no similarly named file behind, and at the end the config is parsed
 * once to see that the edits of the earlier commands outlived the later ones.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "ReserveTransitFixtures.h"
#include "support/files/Files.h"
#include "support/json/Json.h"
#include "testing/BinaryRun.h"
#include "testing/TempDir.h"

// A config whose name leaves little of the file system's limit (224 of 255 bytes), through
// every command that rewrites it and through plan: the names its rewrites make beside it
// keep within the limit, and none is left. Before, every edit failed with "File name too
// long".
namespace vesperline::transits {
namespace {

using namespace fixtures;
using vesperline::testing::BinaryResult;
using vesperline::testing::TempDir;

TEST(LongConfigNameBinary, EveryEditingCommandAndPlanTakeA224CharacterConfigName) {
  TempDir cwd;
  TempDir home;
  // 219 letters and the 5 of ".json" make 224, so 31 of the 255 bytes are left for whatever a
  // rewrite adds to the name.
  const std::string config = std::string(219, 'n') + ".json";
  ASSERT_EQ(config.size(), 224U);
  // The settings go ahead of the command's own arguments, and HOME is a temporary folder, so that
  // files in the real home do not sway the result.
  const auto run = [&](std::vector<std::string> args) {
    std::vector<std::string> all{"-Dvesperline.replication.nowEpochSec=" + std::to_string(NOON),
                                 "-Dvesperline.localStore.disabled=true",
                                 "-Dvesperline.forecast.keylessDefault=stub",
                                 "-Dvesperline.replication.fixedGenerations=2",
                                 "-Dvesperline.replication.population=10",
                                 "-Dvesperline.replication.seed=5"};
    all.insert(all.end(), args.begin(), args.end());
    return vesperline::testing::runBinary(
        {all, cwd.path(), {{"HOME", home.path().string()}, {"XDG_CONFIG_HOME", std::nullopt}}});
  };
  const std::string filters = R"("filters": [{"type": "R", "exposureSeconds": 300, "subframes": 10}])";
  // M31 comes first and M42 second, and the checks at the end find them by these positions. The
  // template T is the one add-targets names.
  cwd.write(config, configJson(R"([{"name": "M31", "raDeg": 10.68, "decDeg": 41.27, "targetId": "t-a", )" + filters +
                                   R"(}, {"name": "M42", "raDeg": 83.82, "decDeg": -5.39, "targetId": "t-b", )" +
                                   filters + "}]",
                               R"("exposureTemplates": [{"name": "T", )" + filters + "}]"));
  cwd.write("el.json", elementsJson(polarPlanets()));
  const BinaryResult listed = run({"transits", "--night=2025-03-13", "--elements=el.json", "--out=list.json",
                                   "--baseline-minutes=30", config});
  ASSERT_EQ(listed.exitCode, 0) << listed.err;
  std::string polar1;
  const json::Value report = json::parse(files::readFile(cwd / "list.json"));
  for (const json::Value& row : report.find("candidates")->items()) {
    if (row.find("planetName")->text() == "Polar-1 b") polar1 = row.find("windowStartUtc")->text();
  }
  // An empty start would make the reservation below fail for a reason that has nothing to do with
  // the name's length.
  ASSERT_FALSE(polar1.empty());

  // The order matters: update-target changes M31 after set-planned did, so finding 12 at the end
  // also shows that the later rewrite kept it. The plan runs last, on the config with all the
  // edits.
  const std::vector<std::vector<std::string>> commands = {
      {"set-planned", "--target=M31", "--filter=R", "--planned=12", config},
      {"set-target-state", "--target-name=M42", "--enabled=false", config},
      {"add-targets", "--template=T", "--target-name=Added", "--panel=20|30|0", config},
      {"update-target", "--target-name=M31", "--panel=10.7|41.3|0", config},
      {"reserve-transit", "--night=2025-03-13", "--planet=Polar-1 b", "--window-start=" + polar1,
       "--elements=el.json", "--out=box.json", config},
      {"plan", config, "none", "tonight.json"},
  };
  for (const auto& args : commands) {
    SCOPED_TRACE(args.front());
    const BinaryResult r = run(args);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(r.err.find("too long"), std::string::npos) << r.err;
    for (const auto& entry : std::filesystem::directory_iterator(cwd.path())) {
      const std::string name = entry.path().filename().string();
      // Only the first 200 characters are compared, so a leftover whose name was cut to fit is
      // caught as well as one with a suffix after the full name.
      EXPECT_TRUE(name == config || !name.starts_with(config.substr(0, 200))) << "left beside it: " << name;
    }
  }
  // Every edit is in the config.
  const json::Value edited = json::parse(files::readFile(cwd / config));
  std::vector<std::string> names;
  for (const json::Value& t : edited.find("targets")->items()) names.push_back(t.find("name")->text());
  // The new target is sought by name, so its place in the list is left open.
  EXPECT_NE(std::find(names.begin(), names.end(), "Added"), names.end()) << ::testing::PrintToString(names);
  const json::Value& m31 = edited.find("targets")->items().at(0);
  EXPECT_EQ(m31.find("filters")->items().at(0).find("planned")->text(), "12");
  EXPECT_FALSE(edited.find("targets")->items().at(1).find("enabled")->boolValue());
  ASSERT_NE(edited.find("reservations"), nullptr);
  EXPECT_EQ(edited.find("reservations")->items().size(), 1U);
  EXPECT_TRUE(files::present(cwd / "tonight.json"));
}

}  // namespace
}  // namespace vesperline::transits
