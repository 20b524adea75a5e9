#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "ReserveTransitFixtures.h"
#include "app/cli/BinaryRun.h"
#include "support/files/Files.h"
#include "support/json/Json.h"
#include "testing/TempDir.h"

// Commands that rewrite one config, run at once as processes of the built program: two
// target edits and two transit reservations per round, on a fresh copy of one config,
// started in a seeded order with seeded delays. Whatever the interleaving, a command
// that reports success has its change in the config afterwards, and one that fails says
// why and leaves no trace.
namespace vesperline::transits {
namespace {

using namespace fixtures;
using vesperline::testing::BinaryResult;
using vesperline::testing::TempDir;

constexpr int ROUNDS = 20;
constexpr unsigned SEED = 39;

class ConcurrentRewrites : public ::testing::Test {
 protected:
  ConcurrentRewrites() { cwd_.write("el.json", elementsJson(polarPlanets())); }

  BinaryResult run(std::vector<std::string> args) const {
    std::vector<std::string> all{"-Dvesperline.replication.nowEpochSec=" + std::to_string(NOON),
                                 "-Dvesperline.localStore.disabled=true"};
    all.insert(all.end(), args.begin(), args.end());
    return vesperline::testing::runBinary(
        {all, cwd_.path(), {{"HOME", home_.path().string()}, {"XDG_CONFIG_HOME", std::nullopt}}});
  }
  // The window start the transits command lists for `planet` on the fixture night.
  std::string listedStart(const std::string& planet) const {
    const BinaryResult r =
        run({"transits", "--night=2025-03-13", "--elements=el.json", "--out=list.json", "--baseline-minutes=30",
             "cfg.json"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    const json::Value report = json::parse(files::readFile(cwd_ / "list.json"));
    for (const json::Value& row : report.find("candidates")->items()) {
      if (row.find("planetName")->text() == planet) return row.find("windowStartUtc")->text();
    }
    ADD_FAILURE() << planet << " is not listed";
    return "";
  }

  TempDir cwd_;
  TempDir home_;
};

const json::Value* byKey(const json::Value* list, const std::string& key, const std::string& value) {
  if (list == nullptr) return nullptr;
  for (const json::Value& e : list->items()) {
    if (const json::Value* v = e.find(key); v != nullptr && v->text() == value) return &e;
  }
  return nullptr;
}

struct Command {
  std::string name;
  std::vector<std::string> args;
  // Whether the config holds this command's change.
  std::function<bool(const json::Value&)> landed;
};

TEST_F(ConcurrentRewrites, EveryCommandLandsOrFailsWithAMessage) {
  const std::string filters = R"("filters": [{"type": "R", "exposureSeconds": 300, "subframes": 10}])";
  const std::string base = configJson(R"([{"name": "M31", "raDeg": 10.68, "decDeg": 41.27, "targetId": "t-a", )" +
                                      filters + R"(}, {"name": "M42", "raDeg": 83.82, "decDeg": -5.39, )" +
                                      R"("targetId": "t-b", )" + filters + "}]");
  cwd_.write("cfg.json", base);
  const std::string polar1 = listedStart("Polar-1 b");
  const std::string polar3 = listedStart("Polar-3 b");
  ASSERT_FALSE(polar1.empty() || polar3.empty());

  const auto reservation = [](const std::string& planet, const std::string& start, const std::string& out) {
    return Command{"reserve-transit " + planet,
                   {"reserve-transit", "--night=2025-03-13", "--planet=" + planet, "--window-start=" + start,
                    "--elements=el.json", "--out=" + out, "cfg.json"},
                   [planet](const json::Value& c) { return byKey(c.find("reservations"), "planetName", planet) != nullptr; }};
  };
  std::mt19937 random(SEED);
  int failures = 0;
  for (int round = 0; round < ROUNDS; ++round) {
    cwd_.write("cfg.json", base);
    for (const char* box : {"box1.json", "box3.json"}) files::deleteIfExists(cwd_ / box);
    const std::string planned = std::to_string(11 + round);
    std::vector<Command> commands{
        {"set-planned",
         {"set-planned", "--target=M31", "--filter=R", "--planned=" + planned, "cfg.json"},
         [planned](const json::Value& c) {
           const json::Value* m31 = byKey(c.find("targets"), "targetId", "t-a");
           const json::Value* row = m31 == nullptr ? nullptr : &m31->find("filters")->items().at(0);
           return row != nullptr && row->find("planned") != nullptr && row->find("planned")->text() == planned;
         }},
        {"set-target-state",
         {"set-target-state", "--target-name=M42", "--enabled=false", "cfg.json"},
         [](const json::Value& c) {
           const json::Value* m42 = byKey(c.find("targets"), "targetId", "t-b");
           return m42 != nullptr && m42->find("enabled") != nullptr && !m42->find("enabled")->boolValue();
         }},
        reservation("Polar-1 b", polar1, "box1.json"),
        reservation("Polar-3 b", polar3, "box3.json"),
    };
    std::shuffle(commands.begin(), commands.end(), random);
    std::vector<int> delaysMs;
    for (std::size_t i = 0; i < commands.size(); ++i) delaysMs.push_back(static_cast<int>(random() % 40));

    std::vector<BinaryResult> results(commands.size());
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < commands.size(); ++i) {
      threads.emplace_back([&, i] {
        std::this_thread::sleep_for(std::chrono::milliseconds(delaysMs[i]));
        results[i] = run(commands[i].args);
      });
    }
    for (auto& t : threads) t.join();

    const json::Value config = json::parse(files::readFile(cwd_ / "cfg.json"));
    for (std::size_t i = 0; i < commands.size(); ++i) {
      const BinaryResult& r = results[i];
      const bool landed = commands[i].landed(config);
      if (r.exitCode == 0) {
        EXPECT_TRUE(landed) << "round " << round << ": " << commands[i].name << " reported success, but its change "
                            << "is gone: " << r.out;
      } else {
        ++failures;
        EXPECT_EQ(r.exitCode, 1) << "round " << round << ": " << commands[i].name << r.err;
        EXPECT_FALSE(r.err.empty()) << "round " << round << ": " << commands[i].name << " failed without a word";
        EXPECT_FALSE(landed) << "round " << round << ": " << commands[i].name << " failed, but changed the config";
      }
    }
    // A container is handed out only for a reservation the config holds.
    EXPECT_EQ(files::present(cwd_ / "box1.json"), byKey(config.find("reservations"), "planetName", "Polar-1 b") != nullptr);
    EXPECT_EQ(files::present(cwd_ / "box3.json"), byKey(config.find("reservations"), "planetName", "Polar-3 b") != nullptr);
  }
  // Nothing here waits anywhere near the lock's bound: every command lands.
  EXPECT_EQ(failures, 0);
}

}  // namespace
}  // namespace vesperline::transits
