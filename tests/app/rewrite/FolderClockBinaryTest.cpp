#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/files/Files.h"
#include "support/files/ReplaceProtocol.h"
#include "support/json/Json.h"
#include "testing/BinaryRun.h"
#include "testing/FolderClock.h"
#include "testing/ParamName.h"
#include "testing/ShareFolder.h"
#include "testing/TempDir.h"

// A config on a share whose server stamps the files by a clock that is not this
// computer's, in the folder a share without locks (flock fails with ENOLCK) and without
// swaps of names gives (preloaded shims, tests/tools/file_lock_shim.cpp and share_shim.cpp).
// For each skew of that clock, 5 s, 15 minutes and a day behind and ahead, an edit's sweep
// leaves every live writer's temp and claim, takes a dead writer's, takes another
// computer's once it is past the age bound on the folder's own clock, and two edits at
// once never both report success. Before, a clock 3 s or more behind made every live
// writer of this computer look like a process started after its file was written (its
// temps and claims were swept, and an edit was lost), one more than the bound behind made
// every fresh file look too old, and one ahead held another computer's dead claim off
// for as long as the clock was ahead.
namespace vesperline::rewrite {
namespace {

namespace fs = std::filesystem;
using vesperline::testing::BinaryResult;
using vesperline::testing::TempDir;

struct Skew {
  const char* name;
  long seconds;  // the folder's clock less this computer's
};
constexpr Skew SKEWS[] = {{"5 s behind", -5},      {"15 minutes behind", -900}, {"a day behind", -86'400},
                          {"5 s ahead", 5},        {"15 minutes ahead", 900},   {"a day ahead", 86'400}};

std::string otherHost() { return files::hostTag() == "0badcafe" ? "1badcafe" : "0badcafe"; }

// A writer of this computer, as a forked process: it leaves a file of the name `name`
// makes of its writer's text (with its start, or without, as where the system tells
// none), holding that text when it is a claim, and then runs until it is ended, or,
// `dead`, ends at once.
class Writer {
 public:
  Writer(const std::function<fs::path(const std::string&)>& name, bool dead, bool claim, bool noStart) {
    int ready[2];
    if (::pipe(ready) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      const std::string writer = noStart ? files::hostTag() + "-" + std::to_string(::getpid())
                                              : files::ReplaceNames::thisWriter();
      const fs::path file = name(writer);
      files::writeFileDurably(file, claim ? writer + "\n" : "a writer's copy");
      const std::string said = file.string();
      (void)!::write(ready[1], said.data(), said.size());
      ::close(ready[1]);
      if (!dead) ::pause();
      ::_exit(0);
    }
    ::close(ready[1]);
    char buffer[4096];
    ssize_t n = 0;
    while ((n = ::read(ready[0], buffer, sizeof buffer)) > 0) file_.append(buffer, static_cast<std::size_t>(n));
    ::close(ready[0]);
    if (dead) end();
  }
  ~Writer() { end(); }
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;
  std::string name() const { return fs::path(file_).filename().string(); }

 private:
  void end() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  pid_t pid_ = -1;
  std::string file_;
};

class FolderClockBinary : public ::testing::TestWithParam<Skew> {
 public:
  FolderClockBinary() : share_(fs::canonical(cwd_.path())) {}

  std::map<std::string, std::optional<std::string>> environment(long slowRenameMs = 0) const {
    auto e = vesperline::testing::shareEnvironment(home_.path(), share_, GetParam().seconds, slowRenameMs);
    e["VESPERLINE_TEST_SHARE_SWAPS"] = "none";
    return e;
  }
  BinaryResult setPlanned(int planned, long slowRenameMs = 0) const {
    return vesperline::testing::runBinary(
        {{"-Dvesperline.localStore.disabled=true", "set-planned", "--target=M31", "--filter=Ha",
          "--planned=" + std::to_string(planned), "cfg.json"},
         share_,
         environment(slowRenameMs)});
  }
  int plannedIn() const {
    const json::Value row =
        json::parse(files::readFile(share_ / "cfg.json")).find("targets")->items()[0].find("filters")->items()[0];
    const json::Value* planned = row.find("planned");
    return planned == nullptr ? -1 : std::stoi(planned->text());
  }
  fs::path cfg() const { return share_ / "cfg.json"; }
  files::ReplaceNames names() const { return files::ReplaceNames(cfg()); }
  fs::path claimOnTheConfig() const {
    files::FileSeen seen;
    seen.bytes = files::readFile(cfg());
    return names().claim(seen);
  }

  TempDir cwd_;
  TempDir home_;
  fs::path share_;
};

// The shim gives the program the folder's clock: a file's time there is off this
// computer's by the skew.
TEST_P(FolderClockBinary, TheProgramSeesTheFoldersClock) {
  const fs::path file = share_ / "probe";
  files::writeFileDurably(file, "x");
  const std::string command = "env LD_PRELOAD=" + std::string(SHARE_SHIM) + " VESPERLINE_TEST_SHARE=" + share_.string() +
                              " VESPERLINE_TEST_SHARE_CLOCK=" + std::to_string(GetParam().seconds) + " stat -c %Y " +
                              file.string() + " > " + (home_ / "seen").string();
  ASSERT_EQ(std::system(command.c_str()), 0);
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(std::stol(files::readFile(home_ / "seen")) - st.st_mtime, GetParam().seconds);
}

// What an edit of the config does with what it finds beside it.
TEST_P(FolderClockBinary, NoLiveWritersTempOrClaimIsSweptADeadOnesIsWithinTheBoundOnTheFoldersClock) {
  const std::string config = vesperline::testing::readFixture("app/rewrite/worked-example.json");
  struct Case {
    std::string name;
    // The leftover's name, given its writer's text: made by a writer of this computer (live
    // or dead), else by the test, with the age on the folder's clock.
    std::function<fs::path(const FolderClockBinary&, const std::string&)> file;
    std::optional<bool> liveWriter;  // none: no process, a file of the test's making
    bool claim;
    std::int64_t ageSec;
    bool swept;
    bool noStart = false;  // a writer whose system tells no process's start names none
  };
  const auto temp = [](const FolderClockBinary& t, const std::string& writer) {
    return t.share_ / ("cfg.json.0123456789abcdef." + writer + ".tmp");
  };
  const auto claim = [](const FolderClockBinary& t, const std::string&) { return t.claimOnTheConfig(); };
  const files::Writer self = files::ReplaceNames::thisProcess();
  const files::Writer givenAgain{self.host, self.pid, self.start == "0badcafe" ? "1badcafe" : "0badcafe"};
  const files::Writer elsewhere{otherHost(), 4242, "0badcafe"};
  const std::vector<Case> cases = {
      {"a live writer's temp", temp, true, false, 0, false},
      {"a live writer's claim on the version read", claim, true, true, 0, false},
      {"a live writer's temp, naming no start", temp, true, false, 0, false, true},
      {"a live writer's claim, naming no start", claim, true, true, 0, false, true},
      {"a dead writer's temp", temp, false, false, 0, true},
      {"a dead writer's claim on the version read", claim, false, true, 0, true},
      {"a dead writer's temp, naming no start", temp, false, false, 0, true, true},
      {"a temp whose process id was given to another process", temp, std::nullopt, false, 0, true},
      {"another computer's temp, 9 minutes old", temp, std::nullopt, false, 9 * 60, false},
      {"another computer's temp, 11 minutes old", temp, std::nullopt, false, 11 * 60, true},
      {"another computer's claim, 9 minutes old", claim, std::nullopt, true, 9 * 60, false},
      {"another computer's claim, 11 minutes old", claim, std::nullopt, true, 11 * 60, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(share_);
    fs::create_directory(share_);
    files::writeFileDurably(cfg(), config);
    std::optional<Writer> writer;
    fs::path left;
    if (c.liveWriter) {
      writer.emplace([&](const std::string& w) { return c.file(*this, w); }, !*c.liveWriter, c.claim, c.noStart);
      left = share_ / writer->name();
    } else {
      const std::string whose = files::ReplaceNames::textOf(c.name.starts_with("another") ? elsewhere : givenAgain);
      left = c.file(*this, whose);
      files::writeFileDurably(left, c.claim ? whose + "\n" : "a writer's copy");
      vesperline::testing::stampAgo(left, c.ageSec);
    }
    ASSERT_TRUE(files::namePresent(left)) << left;
    const BinaryResult r = setPlanned(36);
    EXPECT_EQ(files::namePresent(left), !c.swept) << r.err;
    // A claim that stands on the version read refuses the edit, naming it; anything else
    // is out of the edit's way.
    const bool refused = c.claim && !c.swept;
    EXPECT_EQ(r.exitCode, refused ? 1 : 0) << r.out << r.err;
    EXPECT_EQ(plannedIn(), refused ? -1 : 36);
    if (refused) {
      EXPECT_NE(r.err.find("is claimed by another writer"), std::string::npos) << r.err;
    }
    EXPECT_EQ(r.err.find("No such file"), std::string::npos) << r.err;
  }
}

// Two edits of one config at once, the first slowed between its check and its rename: the
// second meets the first's claim and is refused, and the first's edit stands. Before, with
// the folder's clock behind, the second swept the first's claim, both reported success and
// the first's edit was lost.
TEST_P(FolderClockBinary, TwoEditsAtOnceNeverBothReportSuccess) {
  files::writeFileDurably(cfg(), vesperline::testing::readFixture("app/rewrite/worked-example.json"));
  const fs::path claim = claimOnTheConfig();
  BinaryResult first;
  std::thread slow([&] { first = setPlanned(11, 3000); });
  // Once the first holds its claim (it then checks and waits before its rename), the
  // second reads the config the first read.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!files::namePresent(claim) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  const BinaryResult second = setPlanned(22);
  slow.join();
  EXPECT_FALSE(first.exitCode == 0 && second.exitCode == 0) << first.err << second.err;
  EXPECT_EQ(first.exitCode, 0) << first.err;
  EXPECT_EQ(second.exitCode, 1) << second.err;
  EXPECT_NE(second.err.find("is claimed by another writer"), std::string::npos) << second.err;
  EXPECT_EQ(plannedIn(), 11);
  EXPECT_EQ(second.err.find("No such file"), std::string::npos) << second.err;
}

INSTANTIATE_TEST_SUITE_P(Skews, FolderClockBinary, ::testing::ValuesIn(SKEWS),
                         [](const ::testing::TestParamInfo<Skew>& param) {
                           return vesperline::testing::paramName(param.param.name);
                         });

}  // namespace
}  // namespace vesperline::rewrite
