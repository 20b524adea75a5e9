#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/files/Files.h"
#include "testing/TempDir.h"

// The lock on a file that is replaced by renaming, and the temps of killed writers.
namespace vesperline::files {
namespace {

using std::chrono::milliseconds;

std::vector<std::string> namesIn(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(FileLock, ASecondHolderWaitsItsBoundAndGetsNothing) {
  testing::TempDir dir;
  const auto cfg = dir.write("cfg.json", "old");
  auto first = FileLock::lock(cfg, milliseconds(0));
  ASSERT_TRUE(first.has_value());
  const auto began = std::chrono::steady_clock::now();
  EXPECT_FALSE(FileLock::lock(cfg, milliseconds(150)).has_value());
  EXPECT_GE(std::chrono::steady_clock::now() - began, milliseconds(150));
  first.reset();
  EXPECT_TRUE(FileLock::lock(cfg, milliseconds(0)).has_value());
  EXPECT_THROW(FileLock::lock(dir / "absent.json", milliseconds(0)), NoSuchFileError);
  EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"cfg.json"});  // no lock file
}

// A holder that waited while the file was replaced holds the new file, not the old one
// no one reads any more; so does a holder that follows a rename made by a program that
// takes no lock.
TEST(FileLock, TheLockFollowsAFileRenamedOverThePath) {
  testing::TempDir dir;
  const auto cfg = dir.write("cfg.json", "old");
  auto writer = FileLock::lock(cfg, milliseconds(0));
  ASSERT_TRUE(writer.has_value());
  auto waiter = std::async(std::launch::async, [&] { return FileLock::lock(cfg, milliseconds(5000)); });
  std::this_thread::sleep_for(milliseconds(50));  // the waiter opened the old file and waits on it
  replaceFile(cfg, "new");
  writer.reset();
  auto waited = waiter.get();
  ASSERT_TRUE(waited.has_value());
  EXPECT_EQ(waited->read(), "new");
  // It holds the file the name now names: another taker waits.
  EXPECT_FALSE(FileLock::lock(cfg, milliseconds(20)).has_value());

  replaceFile(cfg, "newer");  // another program, no lock taken
  auto other = FileLock::lock(cfg, milliseconds(0));
  ASSERT_TRUE(other.has_value());
  EXPECT_FALSE(waited->follow(milliseconds(20)));
  other.reset();
  EXPECT_TRUE(waited->follow(milliseconds(0)));
  EXPECT_EQ(waited->read(), "newer");
}

// A temp whose writer holds its lock, as a live writer does until its rename.
class LiveTemp {
 public:
  explicit LiveTemp(const std::filesystem::path& path) : fd_(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600)) {
    if (fd_ >= 0) ::flock(fd_, LOCK_EX);
  }
  ~LiveTemp() {
    if (fd_ >= 0) ::close(fd_);
  }
  LiveTemp(const LiveTemp&) = delete;
  LiveTemp& operator=(const LiveTemp&) = delete;

 private:
  int fd_;
};

// What a write of the target does to the names beside it: a killed writer's temps go,
// a live writer's stay, and nothing else is touched.
TEST(AbandonedTemps, AWriteClearsTheTempsOfKilledWritersOfTheSameFile) {
  struct Case {
    std::string name;
    std::string kind;  // "dead": a file no writer holds; "live": held; "link"; "folder"
    bool removed;
  };
  const std::vector<Case> cases{
      {"cfg.json.0123456789abcdef.tmp", "dead", true},
      {"cfg.json.fedcba9876543210.tmp", "live", false},
      {"cfg.json.tmp", "dead", true},  // the fixed name of an earlier version's crash
      {"cfg.json.tmp", "live", false},
      {"cfg.json.0123456789abcdef.tmp", "link", false},
      {"cfg.json.0123456789abcdef.tmp", "folder", false},
      {"cfg.json.0123456789ABCDEF.tmp", "dead", false},  // not a name we make
      {"cfg.json.0123456789abcde.tmp", "dead", false},
      {"cfg.json.0123456789abcdef.tmp.bak", "dead", false},
      {"other.json.0123456789abcdef.tmp", "dead", false},
      {"xcfg.json.0123456789abcdef.tmp", "dead", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + " " + c.kind);
    testing::TempDir dir;
    const auto cfg = dir.write("cfg.json", "old");
    const auto victim = dir.write("victim.txt", "precious");
    const auto stray = dir / c.name;
    std::optional<LiveTemp> live;
    if (c.kind == "dead") dir.write(c.name, "a killed writer's copy");
    if (c.kind == "live") live.emplace(stray);
    if (c.kind == "link") std::filesystem::create_symlink(victim, stray);
    if (c.kind == "folder") std::filesystem::create_directory(stray);
    replaceFile(cfg, "new");
    EXPECT_EQ(readFile(cfg), "new");
    EXPECT_EQ(readFile(victim), "precious");
    EXPECT_EQ(namePresent(stray), !c.removed);
  }
}

TEST(AbandonedTemps, PrefixedTempsAreClearedByTheirPrefix) {
  testing::TempDir dir;
  const auto id = dir.write(".computer-id", "old\n");
  dir.write(".computer-id-0123456789abcdef.tmp", "x");
  dir.write(".computer-slug-0123456789abcdef.tmp", "x");
  replaceFile(id, "new\n", NewFile::SHARED, ".computer-id-");
  EXPECT_EQ(namesIn(dir.path()), (std::vector<std::string>{".computer-id", ".computer-slug-0123456789abcdef.tmp"}));
  dir.write(".computer-id-0123456789abcdef.tmp", "x");
  EXPECT_EQ(createWhole(dir / "fresh", "y", ".computer-id-"), CreateOutcome::CREATED);
  EXPECT_FALSE(namePresent(dir / ".computer-id-0123456789abcdef.tmp"));
}

}  // namespace
}  // namespace vesperline::files
