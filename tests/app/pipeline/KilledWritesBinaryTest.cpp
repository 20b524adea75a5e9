#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "support/files/Files.h"
#include "support/files/ReplaceProtocol.h"
#include "support/json/Json.h"
#include "testing/BinaryRun.h"
#include "testing/TempDir.h"

// Writers killed at seeded moments of their run: set-planned rewriting the config and plan
// writing its outputs. A killed write may leave its temp file; the next command that
// writes the same file clears it, so nothing is left once a later command has run. In the
// per-user folder, where a first run killed right after it placed `computer-id` leaves
// that file's temp and no later run writes the file again, the next run's first use of
// the folder clears it.
namespace vesperline::pipeline {
namespace {

using vesperline::testing::BinaryResult;
using vesperline::testing::BinaryRun;
using vesperline::testing::TempDir;

constexpr unsigned SEED = 39;
constexpr int EDIT_KILLS = 20;
constexpr int PLAN_KILLS = 8;

class KilledWrites : public ::testing::Test {
 protected:
  KilledWrites() {
    // A large value this version does not know makes the config's write take a while.
    std::string config = files::readFile(vesperline::testing::fixturePath("app/pipeline/two-nights.json"));
    std::string numbers;
    for (int i = 0; i < 50'000; ++i) numbers += (i ? "," : "") + std::to_string(i);
    config.insert(config.rfind('}'), ", \"aLargeValueOfTheFuture\": [" + numbers + "]");
    dir_.write("cfg.json", config);
  }
  BinaryRun command(std::vector<std::string> args) const {
    std::vector<std::string> all{"-D", "vesperline.forecast.keylessDefault=stub",
                                 "-D", "vesperline.replication.nowEpochSec=1786564800",
                                 "-D", "vesperline.replication.fixedGenerations=4",
                                 "-D", "vesperline.replication.population=20",
                                 "-D", "vesperline.replication.seed=5"};
    all.insert(all.end(), args.begin(), args.end());
    return BinaryRun{all, dir_.path(), {{"HOME", home_.path().string()}, {"XDG_CONFIG_HOME", std::nullopt}}};
  }
  std::vector<std::string> temps() const { return tempsIn(dir_.path()); }
  static std::vector<std::string> tempsIn(const std::filesystem::path& folder) {
    std::vector<std::string> found;
    for (const auto& e : std::filesystem::directory_iterator(folder)) {
      const std::string name = e.path().filename().string();
      if (name.size() > 4 && name.compare(name.size() - 4, 4, ".tmp") == 0) found.push_back(name);
    }
    return found;
  }
  // Runs the command `kills` times, each killed a seeded moment after a temp file of its
  // own appeared (in the middle of a write), and answers how many kills left one behind.
  int killRepeatedly(const BinaryRun& run, int kills, std::mt19937& random) const {
    int leftBehind = 0;
    for (int k = 0; k < kills; ++k) {
      const std::vector<std::string> before = temps();
      const auto delay = std::chrono::microseconds(random() % 3000);
      vesperline::testing::runBinaryKilledWhen(run, [&] { return temps() != before; }, delay);
      if (!temps().empty()) ++leftBehind;
      // Whatever the moment, the config is whole: the old text or the new.
      EXPECT_NO_THROW(json::parse(files::readFile(dir_ / "cfg.json"))) << "kill " << k;
    }
    return leftBehind;
  }

  TempDir dir_;
  TempDir home_;
};

TEST_F(KilledWrites, NoTempFileOutlivesTheNextCommand) {
  std::mt19937 random(SEED);
  const BinaryRun edit = command({"set-planned", "--target=M 13", "--filter=L", "--planned=7", "cfg.json"});
  const BinaryRun plan = command({"plan", "--schedule-report=report.json", "cfg.json", "none", "tonight.json"});
  const int editLeft = killRepeatedly(edit, EDIT_KILLS, random);
  const int planLeft = killRepeatedly(plan, PLAN_KILLS, random);
  RecordProperty("killsThatLeftATemp", std::to_string(editLeft) + " of " + std::to_string(EDIT_KILLS) +
                                           " set-planned, " + std::to_string(planLeft) + " of " +
                                           std::to_string(PLAN_KILLS) + " plan");

  // What a first run killed between placing `computer-id` and removing its temp leaves:
  // the temp, a second name of the file, naming this computer and a process that is gone.
  const std::filesystem::path user = home_ / ".config" / "vesperline";
  if (!std::filesystem::exists(user / "computer-id")) {
    std::filesystem::create_directories(user);
    files::writeFileDurably(user / "computer-id", "3f0a1b2c-1111-4222-8333-444455556666\n");
  }
  const files::Writer gone{files::hostTag(), 999'999'999, files::ReplaceNames::thisProcess().start};
  std::filesystem::create_hard_link(user / "computer-id", user / (".computer-id-0123456789abcdef." +
                                                                   files::ReplaceNames::textOf(gone) + ".tmp"));

  const BinaryResult edited = vesperline::testing::runBinary(edit);
  EXPECT_EQ(edited.exitCode, 0) << edited.err;
  const BinaryResult planned = vesperline::testing::runBinary(plan);
  EXPECT_EQ(planned.exitCode, 0) << planned.err;
  EXPECT_EQ(temps(), std::vector<std::string>{});
  EXPECT_EQ(tempsIn(user), std::vector<std::string>{});
}

}  // namespace
}  // namespace vesperline::pipeline
