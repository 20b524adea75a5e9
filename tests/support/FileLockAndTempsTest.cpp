#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <ctime>
#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/files/Files.h"
#include "support/files/ReplaceProtocol.h"
#include "support/hash/Sha256.h"
#include "testing/FolderClock.h"
#include "testing/InChild.h"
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

// This computer's host tag as builds before the pid namespace went into it made it: of the
// host name and the machine's id alone.
std::string earlierBuildsTag() {
  char host[256] = {};
  if (::gethostname(host, sizeof host - 1) != 0) host[0] = '\0';
  std::string seed(host);
  for (const char* idFile : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
    if (namePresent(idFile)) {
      seed += '\n' + readFile(idFile, 4096);
      break;
    }
  }
  return hash::sha256Hex(seed).substr(0, 8);
}

// What a write of the target does to the names beside it: a killed writer's temps go,
// a live writer's stay, and nothing else is touched. A lock tells a live writer only
// where it reaches: this computer's temps go once their process is gone or its id names
// another process than the one that wrote them, another computer's (and a version's that
// named no writer, a name that tells no process's start, and an earlier build's of this
// computer, whose tag holds no pid namespace) once they are past the age bound. Every age
// is the folder's: a stamp two hours before a file written there now.
TEST(AbandonedTemps, AWriteClearsOnlyTheTempsOfWritersThatAreGone) {
  const std::string me = hostTag();
  const std::string earlier = earlierBuildsTag();
  const std::string other = me == "0badcafe" ? "1badcafe" : "0badcafe";
  const std::string dead = "999999999";  // above any process id the system gives
  const std::string live = std::to_string(::getpid());
  const std::string start = ReplaceNames::thisProcess().start;
  const std::string notItsStart = start == "0badcafe" ? "1badcafe" : "0badcafe";
  struct Case {
    std::string name;
    std::string kind;  // "free": a file no writer holds; "held": its lock held; "link"; "folder"
    bool old;          // two hours old
    bool removed;
  };
  const std::string tag = "cfg.json.0123456789abcdef";
  const std::vector<Case> cases{
      {tag + "." + me + "-" + dead + "-" + start + ".tmp", "free", false, true},  // this computer's, killed
      {tag + "." + me + "-" + dead + ".tmp", "free", false, true},                // the same, naming no start
      {tag + "." + me + "-" + dead + "-" + start + ".tmp", "held", true, false},
      {tag + "." + me + "-" + live + "-" + start + ".tmp", "free", false, false},  // its writer runs
      {tag + "." + me + "-" + live + "-" + notItsStart + ".tmp", "free", false, true},  // its pid given again
      {tag + "." + me + "-" + live + ".tmp", "free", false, false},  // no start: which process, untold
      {tag + "." + me + "-" + live + ".tmp", "free", true, true},    // past the age bound
      {tag + "." + me + "-" + live + "-" + start + ".tmp", "free", true, true},
      {tag + "." + other + "-" + dead + "-" + start + ".tmp", "free", false, false},  // another computer's
      {tag + "." + other + "-" + dead + "-" + start + ".tmp", "free", true, true},
      {tag + "." + other + "-" + dead + ".tmp", "free", true, true},
      {tag + "." + other + "-" + dead + "-" + start + ".tmp", "held", true, false},
      {tag + "." + earlier + "-" + dead + ".tmp", "free", false, false},  // an earlier build's here: its pid untold
      {tag + "." + earlier + "-" + dead + ".tmp", "free", true, true},
      {tag + ".tmp", "free", false, false},  // no writer in the name
      {tag + ".tmp", "free", true, true},
      {"cfg.json.tmp", "free", true, false},  // a fixed name: only the config rewrite's own
      {tag + "." + me + "-" + dead + "-" + start + ".tmp", "link", true, false},
      {tag + "." + me + "-" + dead + "-" + start + ".tmp", "folder", true, false},
      {"cfg.json.0123456789ABCDEF.tmp", "free", true, false},  // not names we make
      {"cfg.json.0123456789abcde.tmp", "free", true, false},
      {tag + "." + me + "-x1.tmp", "free", true, false},
      {tag + "." + me + "-" + dead + "-x1.tmp", "free", true, false},
      {tag + ".tmp.bak", "free", true, false},
      {"other.json.0123456789abcdef.tmp", "free", true, false},
      {"xcfg.json.0123456789abcdef.tmp", "free", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + " " + c.kind + (c.old ? " old" : " fresh"));
    testing::TempDir dir;
    const auto cfg = dir.write("cfg.json", "old");
    const auto victim = dir.write("victim.txt", "precious");
    const auto stray = dir / c.name;
    std::optional<LiveTemp> held;
    if (c.kind == "free") dir.write(c.name, "a writer's copy");
    if (c.kind == "held") held.emplace(stray);
    if (c.kind == "link") std::filesystem::create_symlink(victim, stray);
    if (c.kind == "folder") std::filesystem::create_directory(stray);
    if (c.old && c.kind != "link") testing::stampAgo(stray, 2 * 3600);  // a link is left with its target's time
    replaceFile(cfg, "new");
    EXPECT_EQ(readFile(cfg), "new");
    EXPECT_EQ(readFile(victim), "precious");
    EXPECT_EQ(namePresent(stray), !c.removed);
    EXPECT_EQ(namesIn(dir.path()).size(), 2U + (c.removed ? 0U : 1U));  // nothing of the write's own is left
  }
}

// The config rewrite's write also clears the fixed name its earlier versions wrote under,
// once no writer holds it; no other write touches that name.
TEST(AbandonedTemps, TheFixedTempNameIsClearedOnlyByTheRewriteOfItsFile) {
  for (const bool heldLock : {false, true}) {
    SCOPED_TRACE(heldLock ? "held" : "free");
    testing::TempDir dir;
    const auto cfg = dir.write("cfg.json", "old");
    const auto fixed = dir / "cfg.json.tmp";
    std::optional<LiveTemp> held;
    if (heldLock) {
      held.emplace(fixed);
    } else {
      dir.write("cfg.json.tmp", "a crashed rewrite's copy");
    }
    replaceFile(cfg, "plain");
    EXPECT_TRUE(namePresent(fixed));
    auto lock = FileLock::lock(cfg, milliseconds(0));
    ASSERT_TRUE(lock.has_value());
    replaceUnchanged(cfg, "checked", lock->readSeen());
    EXPECT_EQ(readFile(cfg), "checked");
    EXPECT_EQ(namePresent(fixed), heldLock);
  }
}

TEST(AbandonedTemps, PrefixedTempsAreClearedByTheirPrefix) {
  testing::TempDir dir;
  const std::string dead = "." + hostTag() + "-999999999.tmp";
  const auto id = dir.write(".computer-id", "old\n");
  dir.write(".computer-id-0123456789abcdef" + dead, "x");
  dir.write(".computer-slug-0123456789abcdef" + dead, "x");
  replaceFile(id, "new\n", NewFile::SHARED, ".computer-id-");
  EXPECT_EQ(namesIn(dir.path()), (std::vector<std::string>{".computer-id", ".computer-slug-0123456789abcdef" + dead}));
  dir.write(".computer-id-0123456789abcdef" + dead, "x");
  EXPECT_EQ(createWhole(dir / "fresh", "y", ".computer-id-"), CreateOutcome::CREATED);
  EXPECT_FALSE(namePresent(dir / (".computer-id-0123456789abcdef" + dead)));
}

// What a rewrite of `file` reads under its lock, with the lock it keeps meanwhile.
struct SeenUnderLock {
  FileLock lock;
  FileSeen seen;
};
SeenUnderLock seenUnderLock(const std::filesystem::path& file) {
  auto lock = FileLock::lock(file, milliseconds(0));
  if (!lock) throw std::runtime_error("no lock on " + file.string());
  FileSeen seen = lock->readSeen();
  return SeenUnderLock{std::move(*lock), std::move(seen)};
}

// The check before the rename: a file renamed over the path, written in place (also to
// the same size), or removed since it was read is left as the other writer left it.
TEST(ReplaceUnchanged, RefusesAFileChangedSinceItWasRead) {
  struct Case {
    std::string name;
    std::function<void(const std::filesystem::path&)> change;
  };
  const std::vector<Case> cases{
      {"nothing", [](const std::filesystem::path&) {}},
      {"renamed over", [](const std::filesystem::path& p) { replaceFile(p, "theirs"); }},
      {"renamed over, same bytes", [](const std::filesystem::path& p) { replaceFile(p, "mine!"); }},
      {"written in place", [](const std::filesystem::path& p) { writeFileDurably(p, "theirs, longer"); }},
      {"same size in place", [](const std::filesystem::path& p) { writeFileDurably(p, "MINE!"); }},
      {"removed", [](const std::filesystem::path& p) { deleteIfExists(p); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    const auto cfg = dir.write("cfg.json", "mine!");
    const auto [lock, seen] = seenUnderLock(cfg);
    EXPECT_EQ(seen.bytes, "mine!");
    const std::string before = namePresent(cfg) ? readFile(cfg) : "";
    c.change(cfg);
    const bool present = namePresent(cfg);
    const std::string theirs = present ? readFile(cfg) : "";
    if (c.name == "nothing") {
      replaceUnchanged(cfg, "new", seen);
      EXPECT_EQ(readFile(cfg), "new");
    } else {
      EXPECT_THROW(replaceUnchanged(cfg, "new", seen), FileChangedError);
      EXPECT_EQ(namePresent(cfg), present);
      if (present) {
        EXPECT_EQ(readFile(cfg), theirs);
      }
    }
    EXPECT_EQ(namesIn(dir.path()).size(), namePresent(cfg) ? 1U : 0U);  // no temp left
  }
}

// A checked rewrite killed while it claims the version it read leaves, at most, what names
// its writer: the next rewrite of the file takes it away and goes on. A claim left empty
// (its writer killed between creating and writing it) stood for ten minutes, refusing
// every rewrite as "another command was replacing it at the same moment"; a live writer's
// claim still refuses, naming it.
TEST(VersionClaims, WhatAKilledWriterLeftOfItsClaimNeverHoldsTheNextOneOff) {
  const std::string deadWriter = hostTag() + "-999999999-" + ReplaceNames::thisProcess().start;
  const std::string mine = ReplaceNames::thisWriter();
  // This process's id, but another process's start: a writer whose id was given again.
  const std::string before = hostTag() + "-" + std::to_string(::getpid()) + "-" +
                             (ReplaceNames::thisProcess().start == "0badcafe" ? "1badcafe" : "0badcafe");
  struct Case {
    std::string name;
    std::string leftName;  // after "cfg.json.claim", with the version's digits at {}
    std::string content;
    bool refused;
  };
  const std::vector<Case> cases{
      {"a claim of a writer that is gone", "-{}.tmp", deadWriter + "\n", false},
      {"a claim of a live writer", "-{}.tmp", mine + "\n", true},
      {"a claim of a writer whose id was given again", "-{}.tmp", before + "\n", false},
      {"a claim of a gone writer of an earlier build", "-{}.tmp", hostTag() + "-999999999\n", false},
      {"the named copy a gone writer had not linked yet", ".{}." + deadWriter + ".tmp", deadWriter + "\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    const auto cfg = dir.write("cfg.json", "mine!");
    const auto [lock, seen] = seenUnderLock(cfg);
    std::string left = "cfg.json.claim" + c.leftName;
    left.replace(left.find("{}"), 2, hash::sha256Hex(seen.bytes).substr(0, 16));
    dir.write(left, c.content);
    if (c.refused) {
      EXPECT_THROW(replaceUnchanged(cfg, "new", seen), VersionClaimedError);
      EXPECT_EQ(readFile(cfg), "mine!");
    } else {
      replaceUnchanged(cfg, "new", seen);
      EXPECT_EQ(readFile(cfg), "new");
      EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"cfg.json"});
    }
  }
  // Writers killed at any moment of a rewrite (bounded rounds, a fixed seed): each time,
  // the next rewrite lands and leaves nothing beside the file.
  testing::TempDir dir;
  const auto cfg = dir.write("cfg.json", "0");
  std::mt19937 random(48);
  for (int round = 0; round < 150; ++round) {
    const pid_t child = testing::startChild([&cfg] {
      for (int i = 0;; ++i) {
        auto held = FileLock::lock(cfg, milliseconds(1000));
        if (held) replaceUnchanged(cfg, std::to_string(i), held->readSeen());
      }
      return 0;
    });
    ASSERT_GT(child, 0);
    std::this_thread::sleep_for(std::chrono::microseconds(200 + random() % 3000));
    ::kill(child, SIGKILL);
    ASSERT_EQ(testing::endOf(child), 128 + SIGKILL);
    auto held = FileLock::lock(cfg, milliseconds(1000));
    ASSERT_TRUE(held.has_value());
    ASSERT_NO_THROW(replaceUnchanged(cfg, "parent", held->readSeen())) << "round " << round;
    ASSERT_EQ(namesIn(dir.path()), std::vector<std::string>{"cfg.json"}) << "round " << round;
  }
}

std::string otherHost() { return hostTag() == "0badcafe" ? "1badcafe" : "0badcafe"; }

// A claim left beside the config holds the version off only while its writer can still
// be at work: this computer's while the process that wrote it runs, and never past the
// age bound (10 minutes); another computer's, an earlier build's that tells no process's
// start, or one that names no writer, until that bound, a stamp later than the folder's
// clock counting as now. Every age is the folder's, never this computer's clock: a claim
// whose stamp a clock ahead elsewhere gave stands for the bound from when it is first
// seen, not for the day it is ahead.
TEST(Leftovers, AClaimHoldsTheVersionOffOnlyWhileItsWriterCanStillBeAtWork) {
  // A process started after the claims' writers, whose id such a claim may name.
  const pid_t later = testing::startChild([] { return ::pause(); }, 120);
  ASSERT_GT(later, 0);
  const std::string me = ReplaceNames::thisWriter() + "\n";
  const std::string other = otherHost() + "-4242-0badcafe\n";
  const std::string laterId = hostTag() + "-" + std::to_string(later);
  const auto laterStart = ReplaceNames::startTagOf(later);
  ASSERT_TRUE(laterStart.has_value());
  const std::string notLaters = *laterStart == "0badcafe" ? "1badcafe" : "0badcafe";
  struct Case {
    std::string name;
    std::string content;
    std::int64_t ageSec;  // negative: after the folder's clock
    bool refused;
    bool lockHeld = false;
  };
  const std::vector<Case> cases = {
      {"this computer's, its process running, fresh", me, 0, true},
      {"this computer's, its process running, two hours old", me, 2 * 3600, false},
      {"this computer's, the process started since", laterId + "-" + *laterStart + "\n", 0, true},
      {"this computer's, its id given to a process started since", laterId + "-" + notLaters + "\n", 5 * 60,
       false},
      {"this computer's, its process gone", hostTag() + "-999999999-" + *laterStart + "\n", 0, false},
      {"this computer's, an earlier build's, its id running, fresh", laterId + "\n", 0, true},
      {"this computer's, an earlier build's, its id running, eleven minutes old", laterId + "\n", 11 * 60, false},
      {"another computer's, fresh", other, 0, true},
      {"another computer's, eleven minutes old", other, 11 * 60, false},
      {"another computer's, stamped a day ahead", other, -86'400, true},
      {"empty, fresh", "", 0, true},
      {"empty, eleven minutes old", "", 11 * 60, false},
      {"garbled, fresh", "not a writer\n", 0, true},
      {"garbled, eleven minutes old", "not a writer\n", 11 * 60, false},
      {"another computer's, two hours old, its lock held", other, 2 * 3600, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    const auto cfg = dir.write("cfg.json", "mine!");
    auto lock = FileLock::lock(cfg, milliseconds(0));
    ASSERT_TRUE(lock.has_value());
    const FileSeen seen = lock->readSeen();
    const auto claim = ReplaceNames(cfg).claim(seen);
    dir.write(claim.filename().string(), c.content);
    testing::stampAgo(claim, c.ageSec);
    const int holder = ::open(claim.c_str(), O_RDONLY);
    if (c.lockHeld) ::flock(holder, LOCK_EX);
    if (c.refused) {
      try {
        replaceUnchanged(cfg, "new", seen);
        ADD_FAILURE() << "replaced";
      } catch (const VersionClaimedError& e) {
        EXPECT_EQ(e.holder().claim, claim);
        EXPECT_EQ(e.holder().stampedInFuture, c.ageSec < 0);
      }
      EXPECT_EQ(readFile(cfg), "mine!");
      EXPECT_TRUE(namePresent(claim));
      // A stamp after the folder's clock is now the folder's now: the bound runs from here.
      struct stat st {};
      ASSERT_EQ(::stat(claim.c_str(), &st), 0);
      EXPECT_LE(st.st_mtime, testing::folderNowSec(dir.path()));
    } else {
      replaceUnchanged(cfg, "new", seen);
      EXPECT_EQ(readFile(cfg), "new");
      EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"cfg.json"});
    }
    ::close(holder);
  }
  ::kill(later, SIGKILL);
  EXPECT_EQ(testing::endOf(later), 128 + SIGKILL);
}

// The leftovers of a file whose name had to be cut are the sweep's as any others are: a
// killed writer's temp and claim of a 224-character config go, a kept save stays.
TEST(Leftovers, TheLeftoversOfALongNamedFileAreSweptByItsNextRewrite) {
  testing::TempDir dir;
  const std::string fileName = std::string(219, 'n') + ".json";
  const auto cfg = dir.write(fileName, "mine!");
  const ReplaceNames names(cfg);
  // This computer's temp of a writer that is gone: one of ours, with another process id.
  std::string temp = names.temp(1).filename().string();
  temp.replace(temp.rfind(ReplaceNames::thisWriter()), std::string::npos, hostTag() + "-999999999-0badcafe.tmp");
  ASSERT_FALSE(temp.starts_with(fileName));
  const std::string kept = names.keptSave(1).filename().string();
  dir.write(temp, "a killed writer's");
  dir.write(kept, "another program's save");
  auto lock = FileLock::lock(cfg, milliseconds(0));
  ASSERT_TRUE(lock.has_value());
  const FileSeen seen = lock->readSeen();
  dir.write(names.claim(seen).filename().string(), hostTag() + "-999999999-0badcafe\n");
  replaceUnchanged(cfg, "new", seen);
  EXPECT_EQ(readFile(cfg), "new");
  std::vector<std::string> left{kept, fileName};
  std::sort(left.begin(), left.end());
  EXPECT_EQ(namesIn(dir.path()), left);
}

}  // namespace
}  // namespace vesperline::files
