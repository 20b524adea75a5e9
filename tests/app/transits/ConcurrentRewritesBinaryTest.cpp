#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <chrono>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "ReserveTransitFixtures.h"
#include "support/files/Files.h"
#include "support/json/Json.h"
#include "testing/BinaryRun.h"
#include "testing/ParamName.h"
#include "testing/TempDir.h"

// Commands that rewrite one config, run at once as processes of the built program: two
// of each editing command per round, on a fresh copy of one config, started in a seeded
// order with seeded delays, while another program saves the config by renaming a new
// file over it, as the desktop app or an editor does. The folder is a local one with
// working locks, one whose locks fail (ENOLCK), and one whose locks keep no one out
// (each computer of a shared folder holding its own, the commands passing for two
// computers); and each of those as a share whose server stamps the files by a clock
// behind or ahead of this computer's (tests/tools/share_shim.cpp). Every folder here can
// swap two names: where none can, a save that lands between a command's last check and
// its rename can be lost, as the README says. Whatever the interleaving, a command that
// reports success has its change in the config afterwards, one that fails says why and
// leaves no trace, the other program's save is never lost, and no writer's temp is taken
// from under it.
namespace vesperline::transits {
namespace {

using namespace fixtures;
using vesperline::testing::BinaryResult;
using vesperline::testing::TempDir;

constexpr int ROUNDS = 6;
constexpr unsigned SEED = 39;

// How the folder of the config treats locks and time (the preloaded shims' modes).
struct Folder {
  const char* name;
  const char* locks;     // none: real locks
  long clockSkewSec = 0;  // the folder's clock less this computer's
};

class ConcurrentRewrites : public ::testing::TestWithParam<Folder> {
 protected:
  ConcurrentRewrites() : share_(std::filesystem::canonical(cwd_.path())) {
    cwd_.write("el.json", elementsJson(polarPlanets()));
  }

  BinaryResult run(std::vector<std::string> args, const std::string& host = "north") const {
    std::vector<std::string> all{"-Dvesperline.replication.nowEpochSec=" + std::to_string(NOON),
                                 "-Dvesperline.localStore.disabled=true"};
    all.insert(all.end(), args.begin(), args.end());
    std::map<std::string, std::optional<std::string>> environment{
        {"HOME", home_.path().string()}, {"XDG_CONFIG_HOME", std::nullopt}};
    const Folder& folder = GetParam();
    std::string preloaded;
    if (folder.locks != nullptr) {
      preloaded = FILE_LOCK_SHIM;
      environment["VESPERLINE_TEST_LOCKS"] = folder.locks;
      environment["VESPERLINE_TEST_HOST"] = host;
    }
    if (folder.clockSkewSec != 0) {
      preloaded += (preloaded.empty() ? "" : ":") + std::string(SHARE_SHIM);
      environment["VESPERLINE_TEST_SHARE"] = share_.string();
      environment["VESPERLINE_TEST_SHARE_CLOCK"] = std::to_string(folder.clockSkewSec);
    }
    if (!preloaded.empty()) {
      const char* asan = std::getenv("ASAN_OPTIONS");
      environment["LD_PRELOAD"] = preloaded;
      // The shims come before the sanitizer's runtime in the list of libraries.
      environment["ASAN_OPTIONS"] = std::string(asan != nullptr ? asan : "") + ":verify_asan_link_order=0";
    }
    return vesperline::testing::runBinary({all, cwd_.path(), environment});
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
  std::filesystem::path share_;  // the config's folder, its links resolved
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

// Another program's save: reads the config, adds its own key and renames a new file over
// the config, checking just before as a careful program would; again when it changed.
// Between its flush and its check it waits a moment drawn from `random`: the flushes of
// all writers end together (one journal commit wakes them all, and a rename over a file
// not yet flushed waits for that commit too), which would line this check up with a
// command's far more often than any real save is, in the moment between a check and its
// rename that no writer can close.
void saveAsAnotherProgram(const std::filesystem::path& config, int mark, std::mt19937& random) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    struct stat before {};
    if (::stat(config.c_str(), &before) != 0) continue;
    std::string text = files::readFile(config);
    const auto brace = text.rfind('}');
    text.insert(brace, ", \"savedByAnotherProgram\": " + std::to_string(mark));
    const std::filesystem::path temp = files::withSuffix(config, ".another-program");
    files::writeFileDurably(temp, text);
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 5000));
    // Its save swaps its file in and checks what it displaced, so that it never itself
    // loses a command's edit that landed between a check and its rename: what the test
    // holds the commands to is that they lose no other save, not that another program
    // loses none of theirs.
    const auto same = [&before](const struct stat& st) {
      return st.st_ino == before.st_ino && st.st_size == before.st_size &&
             st.st_mtim.tv_nsec == before.st_mtim.tv_nsec && st.st_mtim.tv_sec == before.st_mtim.tv_sec;
    };
    struct stat now {};
    if (::stat(config.c_str(), &now) == 0 && same(now) &&
        ::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, config.c_str(), RENAME_EXCHANGE) == 0) {
      struct stat displaced {};
      if (::lstat(temp.c_str(), &displaced) == 0 && same(displaced)) {
        files::deleteIfExists(temp);
        return;
      }
      ::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, config.c_str(), RENAME_EXCHANGE);  // give the command's back
    }
    files::deleteIfExists(temp);
  }
  ADD_FAILURE() << "the other program never found the config still";
}

int count(const std::string& text, const std::string& part) {
  int n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST_P(ConcurrentRewrites, EveryCommandLandsOrFailsWithAMessageAndNoOtherSaveIsLost) {
  const std::string filters = R"("filters": [{"type": "R", "exposureSeconds": 300, "subframes": 10}])";
  const std::string target = R"({"name": "%N", "raDeg": %R, "decDeg": %D, "targetId": "%I", )" + filters + "}";
  const auto targetJson = [&](const std::string& name, const std::string& ra, const std::string& dec,
                              const std::string& id) {
    std::string t = target;
    for (const auto& [from, to] : {std::pair{"%N", name}, {"%R", ra}, {"%D", dec}, {"%I", id}}) {
      t.replace(t.find(from), 2, to);
    }
    return t;
  };
  const std::string base =
      configJson("[" + targetJson("M31", "10.68", "41.27", "t-a") + ", " + targetJson("M42", "83.82", "-5.39", "t-b") +
                     ", " + targetJson("M45", "56.75", "24.12", "t-c") + "]",
                 R"("exposureTemplates": [{"name": "T", )" + filters + "}]");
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
  const auto planned = [](const std::string& name, const std::string& id, const std::string& frames) {
    return Command{"set-planned " + name,
                   {"set-planned", "--target=" + name, "--filter=R", "--planned=" + frames, "cfg.json"},
                   [id, frames](const json::Value& c) {
                     const json::Value* t = byKey(c.find("targets"), "targetId", id);
                     const json::Value* row = t == nullptr ? nullptr : &t->find("filters")->items().at(0);
                     return row != nullptr && row->find("planned") != nullptr && row->find("planned")->text() == frames;
                   }};
  };
  const auto disabled = [](const std::string& name, const std::string& id) {
    return Command{"set-target-state " + name,
                   {"set-target-state", "--target-name=" + name, "--enabled=false", "cfg.json"},
                   [id](const json::Value& c) {
                     const json::Value* t = byKey(c.find("targets"), "targetId", id);
                     return t != nullptr && t->find("enabled") != nullptr && !t->find("enabled")->boolValue();
                   }};
  };
  const auto added = [](const std::string& name, const std::string& panel) {
    return Command{"add-targets " + name,
                   {"add-targets", "--template=T", "--target-name=" + name, "--panel=" + panel, "cfg.json"},
                   [name](const json::Value& c) { return byKey(c.find("targets"), "name", name) != nullptr; }};
  };
  std::mt19937 random(SEED);
  int refused = 0;
  for (int round = 0; round < ROUNDS; ++round) {
    cwd_.write("cfg.json", base);
    for (const char* box : {"box1.json", "box3.json"}) files::deleteIfExists(cwd_ / box);
    std::vector<Command> commands{
        planned("M31", "t-a", std::to_string(11 + round)),
        planned("M45", "t-c", std::to_string(31 + round)),
        disabled("M42", "t-b"),
        disabled("M45", "t-c"),
        added("Added A", "10|41|0"),
        added("Added B", "20|30|0"),
        reservation("Polar-1 b", polar1, "box1.json"),
        reservation("Polar-3 b", polar3, "box3.json"),
    };
    std::shuffle(commands.begin(), commands.end(), random);
    std::vector<int> delaysMs;
    for (std::size_t i = 0; i < commands.size(); ++i) delaysMs.push_back(static_cast<int>(random() % 40));
    const int otherSaveMs = static_cast<int>(random() % 200);
    std::mt19937 otherRandom(random());

    std::vector<BinaryResult> results(commands.size());
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < commands.size(); ++i) {
      threads.emplace_back([&, i] {
        std::this_thread::sleep_for(std::chrono::milliseconds(delaysMs[i]));
        results[i] = run(commands[i].args, i % 2 == 0 ? "north" : "south");
      });
    }
    threads.emplace_back([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(otherSaveMs));
      saveAsAnotherProgram(cwd_ / "cfg.json", round, otherRandom);
    });
    for (auto& t : threads) t.join();

    const json::Value config = json::parse(files::readFile(cwd_ / "cfg.json"));
    const json::Value* mark = config.find("savedByAnotherProgram");
    EXPECT_TRUE(mark != nullptr && mark->text() == std::to_string(round))
        << "round " << round << ": the other program's save is lost" << [&] {
             std::string all = files::readFile(cwd_ / "cfg.json") + "\n";
             for (std::size_t i = 0; i < commands.size(); ++i) {
               all += commands[i].name + " -> " + std::to_string(results[i].exitCode) + " " + results[i].out +
                      results[i].err + "\n";
             }
             return all;
           }();
    for (std::size_t i = 0; i < commands.size(); ++i) {
      const BinaryResult& r = results[i];
      const bool landed = commands[i].landed(config);
      SCOPED_TRACE("round " + std::to_string(round) + ": " + commands[i].name + "\n" + r.err);
      if (r.exitCode == 0) {
        EXPECT_TRUE(landed) << "it reported success, but its change is gone: " << r.out;
      } else {
        ++refused;
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_FALSE(r.err.empty()) << "it failed without a word";
        EXPECT_FALSE(landed) << "it failed, but changed the config";
        // A writer's temp taken from under it would read "No such file or directory".
        EXPECT_EQ(r.err.find("No such file"), std::string::npos);
      }
      const int warned = count(r.err, "offers no file locks");
      if (GetParam().locks != nullptr && std::string(GetParam().locks) == "none") {
        EXPECT_EQ(warned, 1);
      } else {
        EXPECT_EQ(warned, 0);
      }
    }
    // A container is handed out only for a reservation the config holds.
    EXPECT_EQ(files::present(cwd_ / "box1.json"), byKey(config.find("reservations"), "planetName", "Polar-1 b") != nullptr);
    EXPECT_EQ(files::present(cwd_ / "box3.json"), byKey(config.find("reservations"), "planetName", "Polar-3 b") != nullptr);
    // Every writer is done: none left a temp behind.
    for (const auto& entry : std::filesystem::directory_iterator(cwd_.path())) {
      const std::string name = entry.path().filename().string();
      EXPECT_FALSE(name.starts_with("cfg.json.")) << "round " << round << ": left behind: " << name;
    }
  }
  RecordProperty("refused", std::to_string(refused) + " of " + std::to_string(ROUNDS * 8));
}

INSTANTIATE_TEST_SUITE_P(Folders, ConcurrentRewrites,
                         ::testing::Values(Folder{"real locks", nullptr}, Folder{"no locks", "none"},
                                           Folder{"locks that keep no one out", "apart"},
                                           Folder{"real locks, a clock 5 s behind", nullptr, -5},
                                           Folder{"no locks, a clock 15 min behind", "none", -900},
                                           Folder{"locks that keep no one out, a clock a day ahead", "apart", 86'400}),
                         [](const ::testing::TestParamInfo<Folder>& param) {
                           return vesperline::testing::paramName(param.param.name);
                         });

}  // namespace
}  // namespace vesperline::transits
