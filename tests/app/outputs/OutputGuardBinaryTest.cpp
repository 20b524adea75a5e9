#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <cstring>
#include <algorithm>
#include <filesystem>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "app/outputs/OutputFiles.h"
#include "app/outputs/PlanResult.h"
#include "support/files/Files.h"
#include "testing/BinaryRun.h"
#include "testing/TempDir.h"

// No command writes over a file it reads, however the output is named, and a file that
// cannot be written is reported with its path and what is left on the disk.
namespace vesperline::outputs {
namespace {

namespace fs = std::filesystem;
using vesperline::testing::BinaryResult;
using vesperline::testing::BinaryRun;
using vesperline::testing::TempDir;

// Every file below the folder with its bytes (folders as "<dir>", devices and FIFOs as
// "<special>"), links as "-> target", never followed (a loop of links among them).
void snapshotInto(const fs::path& root, const fs::path& folder, std::map<std::string, std::string>& files) {
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().lexically_relative(root).string();
    const fs::file_status status = fs::symlink_status(entry.path());
    if (fs::is_symlink(status)) {
      files[name] = "-> " + fs::read_symlink(entry.path()).string();
    } else if (fs::is_directory(status)) {
      files[name] = "<dir>";
      snapshotInto(root, entry.path(), files);
    } else if (fs::is_regular_file(status)) {
      files[name] = files::readFile(entry.path());
    } else {
      files[name] = "<special>";
    }
  }
}
std::map<std::string, std::string> snapshot(const fs::path& root) {
  std::map<std::string, std::string> files;
  snapshotInto(root, root, files);
  return files;
}

// The first file below the folder.
fs::path firstFileBelow(const fs::path& root) {
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_regular_file()) return entry.path();
  }
  return {};
}

class OutputGuardBinary : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string config = files::readFile(vesperline::testing::fixturePath("app/pipeline/two-nights.json"));
    cwd_.write("cfg.json", config);
    cwd_.write("night.json.result.json", config);  // a config named like a plan's result file
    cwd_.write("night.authorship.json", config);   // ... and like its authorship marker
    cwd_.write("ledger.json", R"({"version": 1, "rows": []})");
    cwd_.write("progress.json", "{}");
    cwd_.write("live.json", "{}");
    cwd_.write("site.hrz", "0 10\n180 10\n");
    cwd_.write("elements.json", "{}");
    fs::create_symlink("cfg.json", cwd_ / "link.json");
  }

  BinaryResult run(std::vector<std::string> args) const {
    std::vector<std::string> all = {"-D", "vesperline.forecast.keylessDefault=stub",
                                    "-D", "vesperline.replication.nowEpochSec=1786564800",
                                    "-D", "vesperline.replication.fixedGenerations=4",
                                    "-D", "vesperline.replication.population=20",
                                    "-D", "vesperline.replication.seed=5"};
    all.insert(all.end(), args.begin(), args.end());
    return vesperline::testing::runBinary(
        BinaryRun{all, cwd_.path(), {{"HOME", home_.path().string()}, {"XDG_CONFIG_HOME", std::nullopt}}});
  }

  // A command line whose output the check refuses, naming it as `output` and beside it
  // `clash` (none: the output's own path).
  struct Refused {
    std::vector<std::string> args;
    std::string output;
    std::string clash;
  };
  // Runs each and expects the refusal, with the working and home folders as they were.
  void expectRefused(const std::vector<Refused>& cases) const {
    const std::map<std::string, std::string> before = snapshot(cwd_.path());
    const std::map<std::string, std::string> ownBefore = snapshot(home_.path());
    for (const Refused& c : cases) {
      std::string line;
      for (const std::string& a : c.args) line += a + " ";
      const BinaryResult r = run(c.args);
      EXPECT_EQ(r.exitCode, 1) << line << r.err;
      EXPECT_NE(r.err.find("Could not write the "), std::string::npos) << line << r.err;
      EXPECT_NE(r.err.find(" " + c.output + ": it"), std::string::npos) << line << r.err;
      EXPECT_NE(r.err.find(c.clash.empty() ? c.output : c.clash), std::string::npos) << line << r.err;
      EXPECT_NE(r.err.find(". Nothing was written; name another file for the "), std::string::npos) << line << r.err;
      EXPECT_EQ(snapshot(cwd_.path()), before) << line;
      EXPECT_EQ(snapshot(home_.path()), ownBefore) << line;
    }
  }

  TempDir cwd_;
  TempDir home_;
};

TEST_F(OutputGuardBinary, NoOutputReplacesAnInputOfItsRun) {
  struct Case {
    std::vector<std::string> args;
    std::string output;  // as the refusal names it
    std::string input;
  };
  const std::string at = "--at=10|20";
  const std::vector<std::string> pick = {"reserve-transit", "--night=2026-08-12", "--planet=P",
                                         "--window-start=2026-08-13T04:00:00Z"};
  const auto reserve = [&](std::vector<std::string> more) {
    std::vector<std::string> args = pick;
    args.insert(args.end(), more.begin(), more.end());
    return args;
  };
  const std::vector<Case> cases = {
      // plan: the plan file, the schedule report, the result file and the marker named after the plan.
      {{"plan", "cfg.json", "none", "cfg.json"}, "cfg.json", "cfg.json"},
      {{"plan", "cfg.json", "none", "link.json"}, "link.json", "cfg.json"},
      {{"plan", "link.json", "none", "./cfg.json"}, "./cfg.json", "link.json"},
      {{"plan", "--collected=ledger.json", "cfg.json", "none", "ledger.json"}, "ledger.json", "ledger.json"},
      {{"plan", "--schedule-report=cfg.json", "cfg.json", "none", "out.json"}, "cfg.json", "cfg.json"},
      {{"plan", "--schedule-report=link.json", "cfg.json", "none", "out.json"}, "link.json", "cfg.json"},
      {{"plan", "--collected=ledger.json", "--schedule-report=ledger.json", "cfg.json", "none", "out.json"},
       "ledger.json", "ledger.json"},
      {{"plan", "night.json.result.json", "none", "night.json"}, "night.json.result.json", "night.json.result.json"},
      {{"plan", "--strategy=greedy", "night.authorship.json", "none", "night.json"}, "night.authorship.json",
       "night.authorship.json"},
      {{"plan", "night.authorship.json", "none", "night.json"}, "night.authorship.json", "night.authorship.json"},
      {{"plan", "--horizon=site.hrz", "cfg.json", "none", "site.hrz"}, "site.hrz", "site.hrz"},
      {{"plan", "cfg.json", "live.json", "live.json"}, "live.json", "live.json"},
      {{"plan", "cfg.json", "none", "live.json", "live.json"}, "live.json", "live.json"},
      // replan: the same outputs, and the progress snapshot among the inputs.
      {{"replan", "cfg.json", "progress.json", "none", "progress.json"}, "progress.json", "progress.json"},
      {{"replan", "--schedule-report=link.json", "cfg.json", "progress.json", "none", "out.json"}, "link.json",
       "cfg.json"},
      {{"replan", "night.json.result.json", "progress.json", "none", "night.json"}, "night.json.result.json",
       "night.json.result.json"},
      // feasibility, transits, reserve-transit and nearby-targets: their one output.
      {{"feasibility", "cfg.json", "cfg.json"}, "cfg.json", "cfg.json"},
      {{"feasibility", "cfg.json", "link.json"}, "link.json", "cfg.json"},
      {{"feasibility", "--collected=ledger.json", "cfg.json", "ledger.json"}, "ledger.json", "ledger.json"},
      {{"transits", "--out=cfg.json", "cfg.json"}, "cfg.json", "cfg.json"},
      {{"transits", "--out=link.json", "cfg.json"}, "link.json", "cfg.json"},
      {{"transits", "--elements=elements.json", "--out=elements.json", "cfg.json"}, "elements.json", "elements.json"},
      {reserve({"--out=link.json", "cfg.json"}), "link.json", "cfg.json"},
      {reserve({"--elements=elements.json", "--out=elements.json", "cfg.json"}), "elements.json", "elements.json"},
      {reserve({"--horizon=site.hrz", "--out=site.hrz", "cfg.json"}), "site.hrz", "site.hrz"},
      {{"nearby-targets", at, "cfg.json", "link.json"}, "link.json", "cfg.json"},
      {{"nearby-targets", at, "link.json", "cfg.json"}, "cfg.json", "link.json"},
  };
  const std::map<std::string, std::string> before = snapshot(cwd_.path());
  for (const Case& c : cases) {
    std::string line;
    for (const std::string& a : c.args) line += a + " ";
    const BinaryResult r = run(c.args);
    EXPECT_EQ(r.exitCode, 1) << line;
    EXPECT_NE(r.err.find("Could not write the "), std::string::npos) << line << r.err;
    EXPECT_NE(r.err.find(" " + c.output + ": it is the "), std::string::npos) << line << r.err;
    EXPECT_NE(r.err.find(" " + c.input + ", which this command reads. Nothing was written"), std::string::npos)
        << line << r.err;
    EXPECT_EQ(snapshot(cwd_.path()), before) << line;
  }
}

// No output is another output of its run, a file the run writes under a name made from
// another output (the result file, the authorship marker), one of the program's own files
// beside the config or in the per-user folder, or a device or an open stream: every
// command refuses it at each of its output positions, before any work, naming both paths.
TEST_F(OutputGuardBinary, NoOutputIsAnotherOutputAnOwnFileOrADevice) {
  // A plan run first, so that the stores, locks and identity files are the real ones.
  const BinaryResult primed = run({"plan", "cfg.json", "none", "primed.json"});
  ASSERT_EQ(primed.exitCode, 0) << primed.err;
  const fs::path user = home_ / ".config" / "vesperline";
  const std::string published = fs::relative(firstFileBelow(cwd_ / ".vesperline"), cwd_.path()).string();
  const std::string lock = firstFileBelow(user / "stores" / "locks").string();
  ASSERT_FALSE(published.empty());
  ASSERT_FALSE(lock.empty());
  std::string workingCopy;
  for (const auto& entry : fs::directory_iterator(user / "stores")) {
    if (entry.path().filename() != "locks") workingCopy = firstFileBelow(entry.path()).string();
  }
  ASSERT_FALSE(workingCopy.empty());
  for (const char* name : {"computer-id", "computer-slug", "vesperline.db", "vesperline.db-wal", "forecast-cache.json",
                           "simbad_cache.json", "transit-elements.json", "vesperline-err.log"}) {
    if (!fs::exists(user / name)) files::replaceFile(user / name, std::string("kept by the program: ") + name);
  }
  const std::string history = cwd_.write("cfg.forecast-history.pc-1a2b3c.jsonl", "{}\n").string();
  cwd_.write("n.json", "the user's n.json");
  fs::create_symlink("n.json", cwd_ / "n.json.result.json");
  fs::create_symlink(published, cwd_ / "into-store.db");
  cwd_.write("progress.json", "{}");
  // A device of the test's own, so that a guard that let it through replaces this node
  // and never the system's /dev/null.
  const bool devices = ::mknod((cwd_ / "null-device").c_str(), S_IFCHR | 0600, ::makedev(1, 3)) == 0;
  if (devices) fs::create_symlink("null-device", cwd_ / "to-device");
  const std::string device = (cwd_ / "null-device").string();
  const std::string shared = (cwd_ / ".vesperline").string();
  const std::string stores = (user / "stores").string();
  const auto own = [&](const char* name) { return (user / name).string(); };

  using Case = Refused;
  const std::vector<std::string> pick = {"reserve-transit", "--night=2026-08-12", "--planet=P",
                                         "--window-start=2026-08-13T04:00:00Z"};
  const auto with = [](std::vector<std::string> head, std::vector<std::string> more) {
    head.insert(head.end(), more.begin(), more.end());
    return head;
  };
  const std::vector<std::string> replan = {"replan", "cfg.json", "progress.json", "none"};
  std::vector<Case> cases = {
      // plan, the plan file: another output, a result file over it, the shared stores'
      // folder (named or through a link), a forecast history, the per-user folder's files.
      {{"plan", "--schedule-report=rep.json", "cfg.json", "none", "rep.json"}, "rep.json", "plan file rep.json"},
      {{"plan", "cfg.json", "none", "n.json"}, "n.json.result.json", "plan file n.json"},
      {{"plan", "cfg.json", "none", published}, published, shared},
      {{"plan", "cfg.json", "none", "into-store.db"}, "into-store.db", shared},
      {{"plan", "cfg.json", "none", history}, history},
      {{"plan", "cfg.json", "none", own("computer-id")}, own("computer-id")},
      {{"plan", "cfg.json", "none", own("vesperline.db-wal")}, own("vesperline.db-wal")},
      {{"plan", "cfg.json", "none", own("forecast-cache.json")}, own("forecast-cache.json")},
      {{"plan", "cfg.json", "none", own("vesperline-err.log")}, own("vesperline-err.log")},
      {{"plan", "cfg.json", "none", lock}, lock, stores},
      {{"plan", "cfg.json", "none", "/dev/fd/1"}, "/dev/fd/1", "open stream /dev/fd/1"},
      // plan, the schedule report: the plan's result file and marker, with and without a
      // rule-based strategy (the genetic plan clears the marker), the stores, a device.
      {{"plan", "--schedule-report=out.json.result.json", "cfg.json", "none", "out.json"}, "out.json.result.json",
       "result file out.json.result.json"},
      {{"plan", "--strategy=greedy", "--schedule-report=out.authorship.json", "cfg.json", "none", "out.json"},
       "out.authorship.json", "authorship marker out.authorship.json"},
      {{"plan", "--schedule-report=out.authorship.json", "cfg.json", "none", "out.json"}, "out.authorship.json",
       "authorship marker out.authorship.json"},
      {{"plan", "--schedule-report=" + published, "cfg.json", "none", "out.json"}, published, shared},
      {{"plan", "--schedule-report=" + own("vesperline.db"), "cfg.json", "none", "out.json"}, own("vesperline.db")},
      {{"plan", "--schedule-report=/dev/stdout", "cfg.json", "none", "out.json"}, "/dev/stdout", "open stream "},
      // replan, both positions.
      {with(replan, {"rep.json", "--schedule-report=rep.json"}), "rep.json", "plan file rep.json"},
      {with(replan, {published}), published, shared},
      {with(replan, {own("computer-slug")}), own("computer-slug")},
      {with(replan, {"out.json", "--schedule-report=out.json.result.json"}), "out.json.result.json",
       "result file out.json.result.json"},
      {with(replan, {"out.json", "--schedule-report=out.authorship.json"}), "out.authorship.json",
       "authorship marker out.authorship.json"},
      {with(replan, {"out.json", "--schedule-report=" + workingCopy}), workingCopy, stores},
      // The single output of each other command.
      {{"feasibility", "cfg.json", published}, published, shared},
      {{"feasibility", "cfg.json", history}, history},
      {{"feasibility", "cfg.json", own("computer-id")}, own("computer-id")},
      {{"transits", "--out=" + published, "cfg.json"}, published, shared},
      {{"transits", "--out=" + own("transit-elements.json"), "cfg.json"}, own("transit-elements.json")},
      {with(pick, {"--out=" + published, "cfg.json"}), published, shared},
      {with(pick, {"--out=" + own("simbad_cache.json"), "cfg.json"}), own("simbad_cache.json")},
      {{"nearby-targets", "--at=10|20", "cfg.json", published}, published, shared},
      {{"nearby-targets", "--at=10|20", "cfg.json", lock}, lock, stores},
      {{"nearby-targets", "--at=10|20", "cfg.json", "/dev/stdout"}, "/dev/stdout", "open stream "},
  };
  if (devices) {
    const std::vector<Case> onDevices = {
        {{"plan", "cfg.json", "none", device}, device, "device " + device},
        {{"plan", "cfg.json", "none", "to-device"}, "to-device", "device " + device},
        {{"plan", "--schedule-report=" + device, "cfg.json", "none", "out.json"}, device, "device " + device},
        {with(replan, {device}), device, "device " + device},
        {with(replan, {"out.json", "--schedule-report=to-device"}), "to-device", "device " + device},
        {{"feasibility", "cfg.json", device}, device, "device " + device},
        {{"transits", "--out=to-device", "cfg.json"}, "to-device", "device " + device},
        {with(pick, {"--out=" + device, "cfg.json"}), device, "device " + device},
        {{"nearby-targets", "--at=10|20", "cfg.json", "to-device"}, "to-device", "device " + device},
    };
    cases.insert(cases.end(), onDevices.begin(), onDevices.end());
  } else {
    std::cout << "No device node could be made here; the rows on a device are left out.\n";
  }

  expectRefused(cases);

  // A FIFO at an output is no device: the rename replaces it with the report.
  ASSERT_EQ(::mkfifo((cwd_ / "fifo.json").c_str(), 0600), 0);
  const BinaryResult fifo = run({"feasibility", "cfg.json", "fifo.json"});
  EXPECT_EQ(fifo.exitCode, 0) << fifo.err;
  EXPECT_TRUE(fs::is_regular_file(cwd_ / "fifo.json"));
}

// An output is taken by where a write to it lands: through a dangling link into the shared
// stores' folder (a published file that is missing now, which the plan would have created
// and the store's exit publish then replaced), and into the stores' folder beside the file
// a linked config leads to, where its stores live. Before, both plans were written there,
// exit 0: the first left an SQLite store as the user's plan file, the second a plan as the
// published store.
TEST_F(OutputGuardBinary, AnOutputIsCheckedWhereItsLinksLeadIntoTheStoresFolder) {
  fs::create_directories(cwd_ / "real");
  fs::create_directories(cwd_ / "elsewhere");
  cwd_.write("real/cfg.json", files::readFile(cwd_ / "cfg.json"));
  fs::create_symlink("../real/cfg.json", cwd_ / "elsewhere" / "cfg.json");
  // Plan runs first, so that the stores' folders and their published files are the real ones.
  for (const char* config : {"cfg.json", "real/cfg.json"}) {
    const BinaryResult primed = run({"plan", config, "none", "primed.json"});
    ASSERT_EQ(primed.exitCode, 0) << primed.err;
  }
  const auto publishedPlans = [&](const fs::path& folder) {
    for (const auto& entry : fs::recursive_directory_iterator(folder / ".vesperline")) {
      if (entry.path().filename().string().ends_with(".plans.db")) return entry.path();
    }
    return fs::path();
  };
  const fs::path missing = publishedPlans(cwd_.path());
  const fs::path besideTarget = publishedPlans(cwd_ / "real");
  ASSERT_FALSE(missing.empty());
  ASSERT_FALSE(besideTarget.empty());
  fs::remove(missing);
  fs::create_symlink(missing, cwd_ / "tonight.json");
  const std::string storeFile = fs::relative(besideTarget, cwd_.path()).string();
  const std::string here = "it lies in the shared stores' folder " + (cwd_ / ".vesperline").string() + ", ";
  const std::string there = "it lies in the shared stores' folder " + (cwd_ / "real" / ".vesperline").string() + ", ";
  expectRefused({
      {{"plan", "cfg.json", "none", "tonight.json"}, "tonight.json", here},
      {{"feasibility", "cfg.json", "tonight.json"}, "tonight.json", here},
      {{"plan", "elsewhere/cfg.json", "none", storeFile}, storeFile, there},
      {{"plan", "--schedule-report=" + storeFile, "elsewhere/cfg.json", "none", "out.json"}, storeFile, there},
  });
  EXPECT_FALSE(fs::exists(missing));
}

// An output that reaches the shared stores' folder through a bind mount of the config's
// folder is refused as that folder: the folders are compared as files, which a mount
// does not change, as the config itself through the mount always was. Before, the plan
// was written over this computer's published store (exit 0, PLANNED), its result file
// into the stores' folder, and the store republished over the "plan" at exit. Where this
// test may not mount, it is skipped.
TEST_F(OutputGuardBinary, AnOutputIsCheckedWhereABindMountOfTheConfigsFolderLeads) {
  fs::create_directories(cwd_ / "real");
  fs::create_directories(cwd_ / "bind");
  cwd_.write("real/cfg.json", files::readFile(cwd_ / "cfg.json"));
  const BinaryResult primed = run({"plan", "real/cfg.json", "none", "real/primed.json"});
  ASSERT_EQ(primed.exitCode, 0) << primed.err;
  if (::mount((cwd_ / "real").c_str(), (cwd_ / "bind").c_str(), nullptr, MS_BIND, nullptr) != 0) {
    GTEST_SKIP() << "no bind mount here: " << std::strerror(errno);
  }
  struct Unmount {
    fs::path at;
    ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
  } unmount{cwd_ / "bind"};
  fs::path plans;
  for (const auto& entry : fs::recursive_directory_iterator(cwd_ / "real" / ".vesperline")) {
    if (entry.path().filename().string().ends_with(".plans.db")) plans = entry.path();
  }
  ASSERT_FALSE(plans.empty());
  const std::string throughMount = "bind/" + fs::relative(plans, cwd_ / "real").string();
  const std::string notYet = "bind/.vesperline/" + plans.parent_path().filename().string() + "/tonight.json";
  const std::string stores = "it lies in the shared stores' folder " + (cwd_ / "real" / ".vesperline").string() + ", ";
  expectRefused({
      {{"plan", "real/cfg.json", "none", throughMount}, throughMount, stores},
      {{"plan", "real/cfg.json", "none", notYet}, notYet, stores},
      {{"plan", "--schedule-report=" + throughMount, "real/cfg.json", "none", "out.json"}, throughMount, stores},
      {{"feasibility", "real/cfg.json", notYet}, notYet, stores},
      {{"transits", "--out=" + notYet, "real/cfg.json"}, notYet, stores},
      {{"nearby-targets", "--at=10|20", "real/cfg.json", notYet}, notYet, stores},
      {{"plan", "real/cfg.json", "none", "bind/cfg.json"}, "bind/cfg.json", "session config real/cfg.json"},
  });
}

// Every name a plan run cannot do without (the plan and its result file) fits its folder's
// name limit, in a folder that is there and can be reached, and is no loop of links, or
// the run is refused before any work, naming the output and why, with nothing written.
// Before, a plan file of 244 to 255 bytes was written and its result file then failed
// ("File name too long", exit 1, the plan left without it), a missing folder was found
// only once the whole search was done, a folder that is a loop of links was called
// missing, and a plan file that is itself a loop was refused only after the search.
TEST_F(OutputGuardBinary, EveryNameAPlanRunWritesFitsItsFolderAndTheFolderIsThere) {
  const std::string limit = "its folder takes names of at most " + std::to_string(files::nameLimitOf(cwd_.path())) +
                            " bytes";
  const std::string plan250 = std::string(245, 'p') + ".json";
  const std::string plan256 = std::string(251, 'p') + ".json";
  const std::string loop = "Too many levels of symbolic links";
  fs::create_symlink("loop", cwd_ / "loop");
  fs::create_symlink("looped.json", cwd_ / "looped.json");
  fs::create_symlink("p.json.result.json", cwd_ / "p.json.result.json");
  expectRefused({
      {{"plan", "cfg.json", "none", plan250}, plan250 + ".result.json", "its name is 262 bytes long, and " + limit},
      {{"plan", "cfg.json", "none", plan250}, plan250 + ".result.json", "name another file for the plan file."},
      {{"plan", "cfg.json", "none", plan256}, plan256, "its name is 256 bytes long, and " + limit},
      {{"replan", "cfg.json", "progress.json", "none", plan250}, plan250 + ".result.json", limit},
      {{"plan", "cfg.json", "none", "nodir/p.json"}, "nodir/p.json", "its folder nodir does not exist"},
      {{"replan", "cfg.json", "progress.json", "none", "nodir/p.json"}, "nodir/p.json",
       "its folder nodir does not exist"},
      {{"plan", "cfg.json", "none", "cfg.json/p.json"}, "cfg.json/p.json", "its folder cfg.json is not a folder"},
      {{"plan", "cfg.json", "none", "loop/p.json"}, "loop/p.json", "its folder loop cannot be reached: " + loop},
      {{"replan", "cfg.json", "progress.json", "none", "loop/p.json"}, "loop/p.json",
       "its folder loop cannot be reached: " + loop},
      {{"plan", "cfg.json", "none", "looped.json"}, "looped.json",
       "its links cannot be followed: " + loop + ". Nothing"},
      {{"plan", "cfg.json", "none", "p.json"}, "p.json.result.json", "its links cannot be followed: " + loop},
  });
  // The longest plan file name whose result file still fits: both are written.
  const std::string plan243 = std::string(238, 'p') + ".json";
  const BinaryResult longest = run({"plan", "cfg.json", "none", plan243});
  EXPECT_EQ(longest.exitCode, 0) << longest.err;
  EXPECT_TRUE(fs::is_regular_file(cwd_ / plan243));
  EXPECT_TRUE(fs::is_regular_file(cwd_ / (plan243 + ".result.json")));
}

// A side output that merely cannot be written (its folder missing or a loop of links, its
// name past the folder's limit) never stops the plan: the search runs, the plan and its
// result file are written, PLANNED, and the side output's failure is a warning, as a
// failed write of it always was. A run that writes no marker (a genetic plan, a replan)
// is never refused for the marker's name. Before, each was refused before the search
// with nothing written; a genetic plan or a replan to an extensionless plan name of 242
// bytes for want of a marker it never writes.
TEST_F(OutputGuardBinary, ASideOutputThatCannotBeWrittenNeverStopsThePlan) {
  fs::create_symlink("loop", cwd_ / "loop");
  const std::string long256 = std::string(251, 'r') + ".json";
  const std::string plan242(242, 'p');  // its marker's name is 258 bytes long
  struct Case {
    std::vector<std::string> args;
    std::string plan;
    std::string warning;  // on standard error; empty: none of the side outputs'
  };
  const std::vector<Case> cases = {
      {{"plan", "--schedule-report=nodir/r.json", "cfg.json", "none", "a.json"}, "a.json",
       "Could not write schedule report: No such file or directory"},
      {{"replan", "--schedule-report=nodir/r.json", "cfg.json", "progress.json", "none", "b.json"}, "b.json",
       "Could not write schedule report: No such file or directory"},
      {{"plan", "--schedule-report=" + long256, "cfg.json", "none", "c.json"}, "c.json",
       "Could not write schedule report: File name too long"},
      {{"plan", "--schedule-report=loop/r.json", "cfg.json", "none", "d.json"}, "d.json",
       "Could not write schedule report: Too many levels of symbolic links"},
      {{"plan", "--strategy=greedy", "cfg.json", "none", plan242}, plan242,
       "could not mark this plan as Greedy-authored (File name too long"},
      {{"plan", "cfg.json", "none", plan242}, plan242, ""},
      {{"replan", "cfg.json", "progress.json", "none", plan242}, plan242, ""},
  };
  for (const Case& c : cases) {
    std::string line;
    for (const std::string& a : c.args) line += a + " ";
    SCOPED_TRACE(line);
    const BinaryResult r = run(c.args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(fs::is_regular_file(cwd_ / c.plan));
    const PlanResult result = cliJson::read<PlanResult>(files::readFile(cwd_ / (c.plan + ".result.json")));
    EXPECT_EQ(result.status, PlanStatus::PLANNED);
    if (c.warning.empty()) {
      EXPECT_EQ(r.err.find("WARNING: could not mark"), std::string::npos) << r.err;
      EXPECT_EQ(r.err.find("Could not write"), std::string::npos) << r.err;
    } else {
      EXPECT_NE(r.err.find(c.warning), std::string::npos) << r.err;
    }
    EXPECT_FALSE(fs::exists(cwd_ / "nodir"));
  }
}

TEST_F(OutputGuardBinary, AFileThatCannotBeWrittenIsNamedWithWhatIsLeft) {
  fs::create_directories(cwd_ / "taken.json" / "inside");
  fs::create_directories(cwd_ / "report.json" / "inside");

  // The plan file: the run ends without a result file.
  const BinaryResult plan = run({"plan", "cfg.json", "none", "taken.json"});
  EXPECT_EQ(plan.exitCode, 1);
  EXPECT_NE(plan.err.find("Could not write the plan file taken.json: "), std::string::npos) << plan.err;
  EXPECT_NE(plan.err.find("; taken.json is as it was. No result file was written."), std::string::npos) << plan.err;
  EXPECT_FALSE(fs::exists(cwd_ / "taken.json.result.json"));

  // The schedule report: the run goes on, and its result file says what was not written.
  const BinaryResult report = run({"plan", "--schedule-report=report.json", "cfg.json", "none", "tonight.json"});
  ASSERT_EQ(report.exitCode, 0) << report.err;
  EXPECT_NE(report.err.find("Could not write schedule report: "), std::string::npos) << report.err;
  const PlanResult result = cliJson::read<PlanResult>(files::readFile(cwd_ / "tonight.json.result.json"));
  EXPECT_EQ(result.status, PlanStatus::PLANNED);
  ASSERT_TRUE(result.diagnostics.has_value());
  const auto said = std::find_if(result.diagnostics->begin(), result.diagnostics->end(), [](const std::string& l) {
    return l.starts_with("Schedule report: not written to report.json \u2014 ") && l.ends_with("; report.json is as it was.");
  });
  EXPECT_NE(said, result.diagnostics->end()) << ::testing::PrintToString(*result.diagnostics);

  // The single outputs of the other commands.
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{"feasibility", "cfg.json", "report.json"}, "Could not write the feasibility report to report.json: "},
      {{"transits", "--out=report.json", "cfg.json"}, "Could not write the transits report to report.json: "},
      {{"nearby-targets", "--at=10|20", "cfg.json", "report.json"}, "Could not write report.json: "},
  };
  for (const Case& c : cases) {
    const BinaryResult r = run(c.args);
    EXPECT_EQ(r.exitCode, 1) << c.message;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("; report.json is as it was"), std::string::npos) << r.err;
  }
  EXPECT_TRUE(fs::is_directory(cwd_ / "report.json" / "inside"));
}

}  // namespace
}  // namespace vesperline::outputs
