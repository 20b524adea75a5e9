#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/files/Files.h"
#include "support/files/ReplaceProtocol.h"
#include "support/json/Json.h"
#include "support/text/Iso8601.h"
#include "testing/BinaryRun.h"
#include "testing/FolderClock.h"
#include "testing/ShareFolder.h"
#include "testing/TempDir.h"

// Edits of one config by writers this computer cannot take for its own processes: one in
// another pid namespace (a container that keeps the host's name and machine id, where a
// process id names another process, or none), and one of another user, whose claim this
// command may not restamp.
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

// A claim stamped a day after the folder's clock, met by an edit of a user who does not own
// it: its stamp cannot be made the folder's now (only a file's owner may set its times),
// and the refusal says so and gives the true moment it counts as left behind, ten minutes
// past its own stamp, told on this computer's clock. The owner's edit restamps it, and ten
// minutes from now are then true. Before, the restamp went unchecked, and every refusal
// promised "ten minutes from now" for as long as the stamp stayed ahead.
TEST_F(OtherWritersBinary, AClaimAnotherUserOwnsTellsTheTrueMomentItCountsAsLeftBehind) {
  constexpr uid_t RUNNER = 65534;
  constexpr uid_t OTHER = 65533;
  const std::string setpriv = "/usr/bin/setpriv";
  if (::geteuid() != 0 || !fs::exists(setpriv) ||
      !runs(setpriv + " --reuid=" + std::to_string(RUNNER) + " --regid=" + std::to_string(RUNNER) +
            " --clear-groups true")) {
    GTEST_SKIP() << "this suite cannot run a command as another user";
  }
  const std::vector<std::string> asRunner = {setpriv, "--reuid=" + std::to_string(RUNNER),
                                             "--regid=" + std::to_string(RUNNER), "--clear-groups"};
  for (const fs::path& mine : {share_, home_.path(), cfg()}) {
    ASSERT_EQ(::chown(mine.c_str(), RUNNER, RUNNER), 0) << mine;
  }
  const std::string other = files::hostTag() == "0badcafe" ? "1badcafe" : "0badcafe";
  struct Case {
    const char* name;
    uid_t owner;
    bool restamped;
  };
  const std::vector<Case> cases = {{"another user's", OTHER, false}, {"the runner's own", RUNNER, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path claim = claimOnTheConfig();
    files::writeFileDurably(claim, other + "-4242-0badcafe\n");
    ASSERT_EQ(::chown(claim.c_str(), c.owner, c.owner), 0);
    ASSERT_EQ(::chmod(claim.c_str(), 0644), 0);
    // A day and a minute ahead: a day still, however long the command takes to start.
    constexpr std::int64_t AHEAD_SEC = 86'460;
    vesperline::testing::stampAgo(claim, -AHEAD_SEC);
    const std::int64_t asked = std::time(nullptr);
    const BinaryResult r = setPlanned(36, asRunner);
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_EQ(plannedIn(), -1);
    // What the claim's stamp is now, on the folder's clock.
    struct stat st {};
    ASSERT_EQ(::stat(claim.c_str(), &st), 0);
    const std::int64_t ahead = st.st_mtime - vesperline::testing::folderNowSec(share_);
    const std::string whose = "names process 4242 on another computer (its tag " + other + ")";
    std::int64_t from = asked + 600;
    if (c.restamped) {
      EXPECT_LE(ahead, 0);
      EXPECT_NE(r.err.find(whose + " and is stamped later than a file this command has just written beside it, "
                                   "which counts as now. "),
                std::string::npos)
          << r.err;
    } else {
      EXPECT_GE(ahead, 86'400);
      EXPECT_NE(r.err.find(whose + " and is stamped 24 hours later than a file this command has just written "
                                   "beside it; this command could not set that stamp to the folder's now "
                                   "(Operation not permitted), so its age counts from that stamp. "),
                std::string::npos)
          << r.err;
      from += AHEAD_SEC;
    }
    bool timed = false;
    for (std::int64_t t = from - 1; t <= from + 3; ++t) {
      timed = timed || r.err.find("counts as left behind from " + text::formatInstant(t) + " on") != std::string::npos;
    }
    EXPECT_TRUE(timed) << r.err;
    const std::string wayOut = ", and you may remove " + claim.filename().string() + " before then once that writer " +
                               "is known to be gone.";
    EXPECT_NE(r.err.find(wayOut), std::string::npos) << r.err;
    fs::remove(claim);
  }
}

}  // namespace
}  // namespace vesperline::rewrite
