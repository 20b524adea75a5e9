#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/files/Files.h"
#include "support/files/ReplaceProtocol.h"
#include "support/json/Json.h"
#include "testing/BinaryRun.h"
#include "testing/ShareFolder.h"
#include "testing/TempDir.h"

// Edits of one config by writers this computer cannot take for its own processes: one in
// another pid namespace (a container that keeps the host's name and machine id, where a
// process id names another process, or none).
namespace vesperline::rewrite {
namespace {

namespace fs = std::filesystem;
using vesperline::testing::BinaryResult;
using vesperline::testing::TempDir;

// Whether `command` runs here (a sandbox may refuse namespaces or a change of user).
bool runs(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

class OtherWritersBinary : public ::testing::Test {
 protected:
  OtherWritersBinary() : share_(fs::canonical(cwd_.path())) {
    files::writeFileDurably(cfg(), vesperline::testing::readFixture("app/rewrite/worked-example.json"));
  }
  fs::path cfg() const { return share_ / "cfg.json"; }
  fs::path claimOnTheConfig() const {
    files::FileSeen seen;
    seen.bytes = files::readFile(cfg());
    return files::ReplaceNames(cfg()).claim(seen);
  }
  int plannedIn() const {
    const json::Value row =
        json::parse(files::readFile(cfg())).find("targets")->items()[0].find("filters")->items()[0];
    const json::Value* planned = row.find("planned");
    return planned == nullptr ? -1 : std::stoi(planned->text());
  }
  // set-planned on the config, under `under`; with a slow rename, it waits that long
  // between its check and its rename, holding its claim and temp.
  // A folder that keeps no locks, so that only the names tell a live writer.
  BinaryResult setPlanned(int planned, const std::vector<std::string>& under, long slowRenameMs = 0) const {
    return vesperline::testing::runBinary({{"-Dvesperline.localStore.disabled=true", "set-planned", "--target=M31",
                                            "--filter=Ha", "--planned=" + std::to_string(planned), "cfg.json"},
                                           share_,
                                           vesperline::testing::shareEnvironment(home_.path(), share_, 0, slowRenameMs),
                                           under});
  }

  TempDir cwd_;
  TempDir home_;
  fs::path share_;
};

// Two edits at once, one in a pid namespace of its own, one outside it, the first slowed
// between its check and its rename: the second meets the first's claim, judged as another
// computer's (young, so it stands), and is refused; the first's edit lands. Before, the
// writer inside carried this computer's host tag, so its process id was read as one of
// the outside's (another process, or none), the writer outside swept its live temp and
// claim, and the first failed "No such file or directory" while the second landed (and
// the other way round alike).
TEST_F(OtherWritersBinary, AWriterInAnotherPidNamespaceIsNeverTakenForAGoneOne) {
  const std::vector<std::string> inside = {"/usr/bin/unshare", "-p", "-f", "--mount-proc"};
  if (!fs::exists(inside[0]) || !runs("/usr/bin/unshare -p -f --mount-proc true")) {
    GTEST_SKIP() << "no pid namespace can be made here";
  }
  struct Case {
    const char* name;
    std::vector<std::string> slow;   // where the first, slowed, edit runs
    std::vector<std::string> quick;  // where the second runs
  };
  const std::vector<Case> cases = {{"the live writer inside", inside, {}}, {"the live writer outside", {}, inside}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    files::writeFileDurably(cfg(), vesperline::testing::readFixture("app/rewrite/worked-example.json"));
    const fs::path claim = claimOnTheConfig();
    BinaryResult first;
    std::thread slow([&] { first = setPlanned(11, c.slow, 3000); });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!files::namePresent(claim) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const BinaryResult second = setPlanned(22, c.quick);
    slow.join();
    EXPECT_EQ(first.exitCode, 0) << first.err;
    EXPECT_EQ(second.exitCode, 1) << second.err;
    EXPECT_NE(second.err.find("is claimed by another writer"), std::string::npos) << second.err;
    EXPECT_NE(second.err.find(" on another computer (its tag "), std::string::npos) << second.err;
    EXPECT_EQ(plannedIn(), 11);
    EXPECT_EQ(first.err.find("No such file"), std::string::npos) << first.err;
    for (const auto& entry : fs::directory_iterator(share_)) {
      EXPECT_FALSE(entry.path().filename().string().starts_with("cfg.json.")) << entry.path();
    }
  }
}

}  // namespace
}  // namespace vesperline::rewrite
