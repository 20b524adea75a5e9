#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <iostream>
#include <thread>

#include "store/JsonMirror.h"
#include "store/SharedStores.h"
#include "store/shared/SharedTesting.h"
#include "testing/FolderClock.h"
#include "support/files/Files.h"
#include "support/hash/Sha256.h"
#include "support/version/AppVersion.h"
#include "support/settings/Settings.h"

namespace vesperline::store::shared {
namespace {

using testing::metaOf;
using testing::putRow;
using testing::queryColumn;
using testing::queryText;
using testing::SharedRig;
using testing::sortedIds;

// Shortens the publish lock's wait for one test.
struct ShortLockWait {
  explicit ShortLockWait(std::int64_t ms) : before(SharedStore::publishLockWaitMs.exchange(ms)) {}
  ~ShortLockWait() { SharedStore::publishLockWaitMs.store(before); }
  std::int64_t before;
};

bool wholeDatabase(const std::filesystem::path& file) { return queryText(file, "PRAGMA quick_check") == "ok"; }

// Holds the publish lock file's flock in a child process until told to stop.
class LockHolder {
 public:
  explicit LockHolder(const std::filesystem::path& lockFile) {
    std::filesystem::create_directories(lockFile.parent_path());
    int ready[2];
    if (::pipe(ready) != 0 || ::pipe(stop_) != 0) throw std::runtime_error("pipe");
    pid_ = ::fork();
    if (pid_ == 0) {
      const int fd = ::open(lockFile.c_str(), O_WRONLY | O_CREAT, 0644);
      if (fd < 0 || ::flock(fd, LOCK_EX) != 0) ::_exit(2);
      if (::write(ready[1], "r", 1) != 1) ::_exit(3);
      char c = 0;
      if (::read(stop_[0], &c, 1) < 0) ::_exit(4);
      ::_exit(0);
    }
    char c = 0;
    if (::read(ready[0], &c, 1) != 1) throw std::runtime_error("the lock holder did not start");
    ::close(ready[0]);
    ::close(ready[1]);
  }
  ~LockHolder() { release(); }
  void release() {
    if (pid_ <= 0) return;
    if (::write(stop_[1], "s", 1) != 1) ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    ::close(stop_[0]);
    ::close(stop_[1]);
  }

 private:
  int stop_[2] = {-1, -1};
  pid_t pid_ = -1;
};

TEST(Publish, PutsACheckedSnapshotUnderThisComputersNameAndRecordsIt) {
  SharedRig rig;
  auto store = rig.store("pc-a", "config");
  putRow(*store, "r1");
  ASSERT_EQ(store->publish(), PublishOutcome::PUBLISHED);
  const auto published = store->publishedFile();
  EXPECT_EQ(published, rig.data.path() / ".vesperline" / "Ab-1" / store->schema().publishedName("pc-a"));
  EXPECT_EQ(published, store->publishedFileOf("pc-a"));
  ASSERT_TRUE(wholeDatabase(published));
  EXPECT_EQ(queryText(published, "PRAGMA user_version"), "3");
  EXPECT_EQ(metaOf(published, "store_kind"), "config");
  EXPECT_EQ(metaOf(published, "generation"), "1");
  EXPECT_EQ(metaOf(published, "written_by_version"), version::appVersion());
  EXPECT_EQ(metaOf(published, "written_at_generation"), "1");
  EXPECT_EQ(queryColumn(published, "SELECT id FROM overhead_record"), std::vector<std::string>{"r1"});
  // The snapshot stays in WAL mode nowhere: the peers open it as a single file.
  EXPECT_EQ(queryText(published, "PRAGMA journal_mode"), "delete");

  // It names the working folder that published it, beside the generation it published.
  EXPECT_EQ(metaOf(published, "published_from"), "1:" + store->localFolder().filename().string());
  EXPECT_EQ(metaOf(store->workingFile(), "published_generation"), "1");
  const std::string bytes = files::readFile(published);
  EXPECT_EQ(metaOf(store->workingFile(), "published_head"), "8192:" + hash::sha256Hex(bytes.substr(0, 8192)));
  const auto stamp = mirror::stampOf(published);
  ASSERT_TRUE(stamp);
  EXPECT_EQ(metaOf(store->workingFile(), "published_stamp"),
            std::to_string(stamp->size) + ":" + std::to_string(stamp->mtimeNs));
  EXPECT_FALSE(std::filesystem::exists(store->snapshotFile()));
  EXPECT_FALSE(std::filesystem::exists(store->partialFile()));
  for (const auto& entry : std::filesystem::directory_iterator(store->localFolder())) {
    EXPECT_FALSE(entry.path().filename().string().starts_with(".config.publish.tmp")) << entry.path();
  }
  EXPECT_EQ(store->lastPublishProblem(), std::nullopt);
  EXPECT_FALSE(store->lastPublishUnreachable());
}

// A store grows well past what any side file may hold: its snapshot is published whole.
TEST(Publish, AStoreLargerThanASideFileIsPublished) {
  SharedRig rig;
  auto store = rig.store("pc-a", "config");
  putRow(*store, "large", "\"" + std::string(files::MAX_INPUT_BYTES, 'x') + "\"");
  ASSERT_EQ(store->publish(), PublishOutcome::PUBLISHED) << store->lastPublishProblem().value_or("");
  EXPECT_GT(std::filesystem::file_size(store->publishedFile()), files::MAX_INPUT_BYTES);
  EXPECT_EQ(queryColumn(store->publishedFile(), "SELECT id FROM overhead_record"), std::vector<std::string>{"large"});
}

TEST(Seeding, ALostWorkingCopyStartsFromThisComputersPublishedFile) {
  SharedRig rig;
  auto store = rig.store();
  putRow(*store, "r1");
  ASSERT_EQ(store->publish(), PublishOutcome::PUBLISHED);
  std::filesystem::remove_all(store->localFolder());
  auto again = rig.store();
  ASSERT_EQ(again->ownLive("overhead_record").size(), 1u);
  EXPECT_EQ(metaOf(again->workingFile(), "generation"), "1");
  EXPECT_EQ(metaOf(again->workingFile(), "computer_slug"), "pc-a");
  EXPECT_FALSE(std::filesystem::exists(again->localFolder() / ".config.seed"));
  // A file whose writer is another computer, or a damaged one, starts nothing.
  std::filesystem::remove_all(again->localFolder());
  std::filesystem::copy_file(again->publishedFile(), again->publishedFileOf("pc-b"));
  EXPECT_FALSE(again->seedFrom("pc-b"));
  files::writeFileDurably(again->publishedFile(), "not a database");
  EXPECT_FALSE(again->seedNow());
  EXPECT_FALSE(std::filesystem::exists(again->workingFile()));
}

TEST(Publish, ARepublishWithoutWritesGetsANewStampEvenWhenItsSizeAndTimeWouldMatch) {
  SharedRig rig;
  auto store = rig.store();
  putRow(*store, "r1");
  ASSERT_EQ(store->publish(), PublishOutcome::PUBLISHED);
  const auto first = mirror::stampOf(store->publishedFile());
  // The same content again, at once: same size, and on a coarse clock the same time.
  ASSERT_EQ(store->publish(), PublishOutcome::PUBLISHED);
  const auto second = mirror::stampOf(store->publishedFile());
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->size, second->size);
  EXPECT_NE(first->mtimeNs, second->mtimeNs);
  EXPECT_EQ(metaOf(store->workingFile(), "published_stamp"),
            std::to_string(second->size) + ":" + std::to_string(second->mtimeNs));
}

TEST(Publish, ARepublishOfTheSameSizeIsLaterThanAPublishedFileDatedAhead) {
  SharedRig rig;
  auto store = rig.store();
  putRow(*store, "r1");
  ASSERT_EQ(store->publish(), PublishOutcome::PUBLISHED);
  // A share whose clock runs ahead of ours, or a run of republishes within one second.
  const auto ahead = std::filesystem::last_write_time(store->publishedFile()) + std::chrono::seconds(5);
  std::filesystem::last_write_time(store->publishedFile(), ahead);
  const auto first = mirror::stampOf(store->publishedFile());
  ASSERT_EQ(store->publish(), PublishOutcome::PUBLISHED);
  const auto second = mirror::stampOf(store->publishedFile());
  ASSERT_TRUE(first && second);
  ASSERT_EQ(first->size, second->size);
  EXPECT_GT(second->mtimeNs, first->mtimeNs);
}

TEST(Publish, NoWorkingCopyPublishesNothingAndWritesNothingIntoTheDataFolder) {
  SharedRig rig;
  auto store = rig.store();
  EXPECT_EQ(store->publish(), PublishOutcome::NOTHING_TO_PUBLISH);
  EXPECT_TRUE(std::filesystem::is_directory(store->localFolder()));
  EXPECT_TRUE(std::filesystem::exists(store->publishLockFile()));
  EXPECT_EQ(store->publishLockFile().filename(), "ab-1.config.lock");
  EXPECT_FALSE(std::filesystem::exists(rig.data.path() / ".vesperline"));
}

TEST(Publish, TheLockHeldByAnotherProcessGivesBusySwitchedOffKeepsItAndANestedPublishRunsAtOnce) {
  SharedRig rig;
  auto store = rig.store();
  putRow(*store, "r1");
  {
    LockHolder holder(store->publishLockFile());
    ShortLockWait wait(300);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(store->publish(), PublishOutcome::BUSY);
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, std::chrono::milliseconds(300));
    EXPECT_LT(waited, std::chrono::milliseconds(8000));
    EXPECT_EQ(store->lastPublishProblem(),
              std::optional<std::string>("another Vesperline on this computer is publishing it"));
    EXPECT_FALSE(store->lastPublishUnreachable());
  }
  {
    // Switched off: nothing is touched and the last problem stands.
    settings::ScopedSetting off(SharedStores::DISABLED_PROPERTY, "true");
    EXPECT_EQ(store->publish(), PublishOutcome::DISABLED);
    EXPECT_EQ(store->lastPublishProblem(),
              std::optional<std::string>("another Vesperline on this computer is publishing it"));
    EXPECT_FALSE(std::filesystem::exists(store->publishedFile()));
  }
  // Freed: the next publish goes through, and one started inside it does not wait.
  ShortLockWait wait(200);
  std::optional<PublishOutcome> nested;
  store->publishStepHook = [&](const std::string& step) {
    if (step != "stamp" || nested) return;
    nested = PublishOutcome::FAILED;
    nested = store->publish();
  };
  EXPECT_EQ(store->publish(), PublishOutcome::PUBLISHED);
  EXPECT_EQ(nested, std::optional<PublishOutcome>(PublishOutcome::PUBLISHED));
}

// What a publish records when its snapshot or its published file is not as made: a
// damaged snapshot never leaves the per-user folder, a snapshot without a generation
// publishes generation 0, and a published file that cannot be read back leaves its stamp
// empty.
TEST(Publish, ASnapshotOrPublishedFileNotAsMadeIsRecordedAsItIs) {
  struct Case {
    std::string name;
    std::string step;
    std::function<void(SharedStore&)> spoil;
    PublishOutcome outcome;
  };
  const std::vector<Case> cases = {
      {"damaged snapshot", "snapshot",
       [](SharedStore& s) {
         // The first table page's header and cells: the file opens, its b-tree does not hold.
         auto bytes = files::readFile(s.snapshotFile());
         const std::size_t page = 4096;
         for (std::size_t i = page; i < 2 * page && i < bytes.size(); ++i) bytes[i] = static_cast<char>(0x5a);
         files::writeFileDurably(s.snapshotFile(), bytes);
       },
       PublishOutcome::FAILED},
      {"no generation", "snapshot",
       [](SharedStore& s) {
         auto c = Connection::open(s.snapshotFile().string());
         c.exec("DELETE FROM store_meta WHERE key = 'generation'");
         c.close();
       },
       PublishOutcome::PUBLISHED},
      {"published file gone", "rename", [](SharedStore& s) { std::filesystem::remove(s.publishedFile()); },
       PublishOutcome::PUBLISHED},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SharedRig rig;
    testing::WarningCapture warnings;
    auto store = rig.store();
    putRow(*store, "old");
    ASSERT_EQ(store->publish(), PublishOutcome::PUBLISHED);
    const auto published = store->publishedFile();
    const std::string before = files::readFile(published);
    const auto beforeStamp = mirror::stampOf(published);
    putRow(*store, "new");
    store->publishStepHook = [&](const std::string& step) {
      if (step == c.step) c.spoil(*store);
    };
    EXPECT_EQ(store->publish(), c.outcome);
    EXPECT_FALSE(std::filesystem::exists(store->snapshotFile()));
    if (c.outcome == PublishOutcome::FAILED) {
      EXPECT_EQ(files::readFile(published), before);
      EXPECT_EQ(mirror::stampOf(published), beforeStamp);
      EXPECT_FALSE(std::filesystem::exists(store->partialFile()));
      const auto problem = store->lastPublishProblem().value_or("null");
      EXPECT_TRUE(problem.starts_with("logic_error: the snapshot failed quick_check: *** in database main ***"))
          << problem;
      ASSERT_EQ(warnings.texts().size(), 1u);
      EXPECT_EQ(warnings.texts()[0], "shared store: could not publish " + store->workingFile().string() + " to " +
                                         published.string() + ": " + problem);
    } else if (c.name == "no generation") {
      EXPECT_EQ(metaOf(store->workingFile(), "published_generation"), "0");
    } else {
      EXPECT_EQ(metaOf(store->workingFile(), "published_stamp"), "");
    }
  }
}

// The exit task's second look is for stores a write dirtied during its pass, not for
// those whose publish was busy: those wait for the next run.
TEST(Publish, TheExitTaskLeavesABusyStoreDirtyWithoutTryingItAgain) {
  testing::TempDir home;
  testing::TempDir data;
  int failedPublishes = 0;
  SharedStores registry{SharedStores::Options{.home = [&] { return home.path(); },
                                              .computer = [] { return StoreComputer("pc-a", "PC"); },
                                              .installExitHook = [](std::function<void()>) {},
                                              .exitTask = {}}};
  registry.nowMs = [&] {
    ++failedPublishes;  // read once per failed publish, to date the failing run
    return std::int64_t{0};
  };
  auto store = registry.of(StoreKey(data.path(), "Ab-1", "night", true), "config");
  putRow(*store, "r1");
  LockHolder holder(store->publishLockFile());
  ShortLockWait wait(50);
  registry.publishDirty();
  EXPECT_EQ(failedPublishes, 1);
  EXPECT_TRUE(registry.isDirty(store));
}

TEST(Publish, TwoStoreObjectsOfOneStoreTakeTurnsInOneProcess) {
  SharedRig rig;
  auto a = rig.store();
  auto b = rig.store();
  putRow(*a, "r1");
  ShortLockWait wait(200);
  std::optional<PublishOutcome> inner;
  a->publishStepHook = [&](const std::string& step) {
    if (step == "snapshot") std::thread([&] { inner = b->publish(); }).join();
  };
  EXPECT_EQ(a->publish(), PublishOutcome::PUBLISHED);
  EXPECT_EQ(inner, std::optional<PublishOutcome>(PublishOutcome::BUSY));
}

TEST(Publish, AGoneDataFolderIsNotMadeAgainAndTheRegistryForgetsTheStore) {
  testing::TempDir home;
  testing::TempDir data;
  SharedStores registry{SharedStores::Options{.home = [&] { return home.path(); },
                                              .computer = [] { return StoreComputer("pc-a", "PC"); },
                                              .installExitHook = [](std::function<void()>) {},
                                              .exitTask = {}}};
  const auto folder = data.path() / "night";
  std::filesystem::create_directories(folder);
  const StoreKey key(folder, "Ab-1", "night", true);
  auto store = registry.of(key, "config");
  putRow(*store, "r1");
  std::filesystem::remove_all(folder);
  EXPECT_EQ(store->publish(), PublishOutcome::NOTHING_TO_PUBLISH);
  EXPECT_FALSE(std::filesystem::exists(folder));
  EXPECT_NE(registry.of(key, "config"), store);
  EXPECT_FALSE(registry.isDirty(store));
}

// A publisher killed at each step leaves the published file old or new and whole, the
// lock free at once, and its partial file overwritten by the next publish.
TEST(Publish, APublisherKilledAtAnyStepLeavesAWholeFileAndAFreeLock) {
  for (const std::string stopAt : {"snapshot", "check", "partial", "rename"}) {
    SCOPED_TRACE(stopAt);
    SharedRig rig;
    auto store = rig.store();
    putRow(*store, "old");
    ASSERT_EQ(store->publish(), PublishOutcome::PUBLISHED);
    putRow(*store, "new");
    const pid_t child = ::fork();
    if (child == 0) {
      store->publishStepHook = [&](const std::string& step) {
        if (step == stopAt) ::raise(SIGKILL);
      };
      store->publish();
      ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));
    const auto published = store->publishedFile();
    ASSERT_TRUE(wholeDatabase(published));
    const auto ids = queryColumn(published, "SELECT id FROM overhead_record ORDER BY id");
    EXPECT_TRUE(ids == (std::vector<std::string>{"old"}) || ids == (std::vector<std::string>{"new", "old"}));
    EXPECT_EQ(ids.size() == 2, stopAt == "rename");

    ShortLockWait wait(100);
    ASSERT_EQ(store->publish(), PublishOutcome::PUBLISHED);
    EXPECT_EQ(queryColumn(published, "SELECT id FROM overhead_record ORDER BY id"),
              (std::vector<std::string>{"new", "old"}));
    for (const auto& entry : std::filesystem::directory_iterator(published.parent_path())) {
      EXPECT_EQ(entry.path(), published);
    }
  }
}

// What killed publishes left in the published folder, also beside another working folder's
// name (a moved or copied folder brings them along), goes with the next publish, when the
// replace protocol's table of leftovers finds no live writer: this computer's once its
// process is gone, another computer's (a cloned per-user folder keeps this slug) once it
// is older than any publish takes, or held by its writer's lock never; a partial of the
// earlier form names no writer and goes by its age alone. Nothing else of the folder is
// touched.
TEST(Publish, APartialFileNoLivePublishHoldsIsSweptWhateverFolderItNames) {
  SharedRig rig;
  auto store = rig.store();
  putRow(*store, "r1");
  ASSERT_EQ(store->publish(), PublishOutcome::PUBLISHED);
  const auto folder = store->publishedFolder();
  const pid_t gone = ::fork();
  if (gone == 0) ::_exit(0);
  ::waitpid(gone, nullptr, 0);
  const std::string me = files::hostTag() + "-";
  std::string other = files::hostTag();
  other[0] = other[0] == '0' ? '1' : '0';
  other += "-";
  const std::string alive = std::to_string(::getpid());
  const std::string dead = std::to_string(gone);
  const std::string thisFolder = StoreKey::folderHash(store->localFolder());
  struct Case {
    std::string name;
    bool old;  // written an hour ago
    bool swept;
    bool held = false;  // its writer holds its lock
  };
  const std::vector<Case> cases = {
      {".pc-a.config.0a1b2c3d." + me + dead + ".partial", false, true},
      {".pc-a.config." + thisFolder + "." + me + dead + ".partial", false, true},
      {".pc-a.config.0a1b2c3d." + me + alive + ".partial", false, false},
      {".pc-a.config.0a1b2c3d." + other + "123.partial", false, false},
      {".pc-a.config.1a1b2c3d." + other + "123.partial", true, true},
      {".pc-a.config.2a1b2c3d." + other + "123.partial", true, false, true},
      {".pc-a.config.0a1b2c3d.partial", false, false},
      {".pc-a.config.1a1b2c3d.partial", true, true},
      {".pc-b.config.0a1b2c3d." + me + dead + ".partial", false, false},
      {".pc-a.plans.0a1b2c3d." + me + dead + ".partial", false, false},
      {".pc-a.config.0a1b2c3d.mine.partial", true, false},
      {"pc-a.config.0a1b2c3d.partial", true, false},
  };
  std::vector<int> locks;
  for (const auto& c : cases) {
    const auto file = folder / c.name;
    files::writeFileDurably(file, "x");
    if (c.old) vesperline::testing::stampAgo(file, 3600);
    if (c.held) {
      // Held through a descriptor of its own, as its writer's would be.
      const int fd = ::open(file.c_str(), O_RDONLY);
      ASSERT_EQ(::flock(fd, LOCK_EX), 0);
      locks.push_back(fd);
    }
  }
  // What stands at a partial's name but is no file, or a link to one, is no partial.
  const auto outside = rig.home.path() / "outside.db";
  files::writeFileDurably(outside, "keep");
  const auto link = folder / (".pc-a.config.3a1b2c3d." + me + dead + ".partial");
  std::filesystem::create_symlink(outside, link);
  const auto aFolder = folder / (".pc-a.config.4a1b2c3d." + me + dead + ".partial");
  std::filesystem::create_directory(aFolder);

  putRow(*store, "r2");
  ASSERT_EQ(store->publish(), PublishOutcome::PUBLISHED);
  for (const auto& c : cases) EXPECT_EQ(std::filesystem::exists(folder / c.name), !c.swept) << c.name;
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(files::readFile(outside), "keep");
  EXPECT_TRUE(std::filesystem::is_directory(aFolder));
  for (const int fd : locks) ::close(fd);
}

TEST(Publish, APartialNameThatIsASymbolicLinkIsReplacedNotFollowed) {
  SharedRig rig;
  auto store = rig.store();
  putRow(*store, "r1");
  ASSERT_EQ(store->publish(), PublishOutcome::PUBLISHED);
  const auto outside = rig.home.path() / "outside.txt";
  files::writeFileDurably(outside, "keep");
  std::filesystem::create_symlink(outside, store->partialFile());
  ASSERT_EQ(store->publish(), PublishOutcome::PUBLISHED);
  EXPECT_EQ(files::readFile(outside), "keep");
  EXPECT_TRUE(wholeDatabase(store->publishedFile()));
}

// A link standing at this computer's own published name, to a file or to nothing, is
// replaced by the publish's rename; what it points to is never read or written.
TEST(Publish, ALinkAtThePublishedNameIsReplacedNotFollowed) {
  for (const bool dangling : {false, true}) {
    SCOPED_TRACE(dangling ? "a dangling link" : "a link to a file");
    SharedRig rig;
    auto store = rig.store();
    putRow(*store, "r1");
    const auto outside = rig.home.path() / "outside.db";
    if (!dangling) files::writeFileDurably(outside, "keep");
    std::filesystem::create_directories(store->publishedFolder());
    std::filesystem::create_symlink(outside, store->publishedFile());
    ASSERT_EQ(store->publish(), PublishOutcome::PUBLISHED) << store->lastPublishProblem().value_or("");
    EXPECT_FALSE(std::filesystem::is_symlink(store->publishedFile()));
    EXPECT_TRUE(wholeDatabase(store->publishedFile()));
    EXPECT_EQ(std::filesystem::exists(outside), !dangling);
    if (!dangling) {
      EXPECT_EQ(files::readFile(outside), "keep");
    }
  }
}

TEST(Publish, NothingIsPublishedThroughALinkedSharedFolder) {
  for (const std::string linked : {"hidden folder", "store folder"}) {
    SCOPED_TRACE(linked);
    SharedRig rig;
    testing::TempDir elsewhere;
    auto store = rig.store();
    putRow(*store, "r1");
    const auto hidden = rig.data.path() / ".vesperline";
    const auto link = linked == "hidden folder" ? hidden : store->publishedFolder();
    std::filesystem::create_directories(link.parent_path());
    std::filesystem::create_directory_symlink(elsewhere.path(), link);
    EXPECT_EQ(store->publish(), PublishOutcome::FAILED);
    EXPECT_TRUE(store->lastPublishProblem() &&
                store->lastPublishProblem()->ends_with(link.string() + " is a symbolic link; nothing is published through it"))
        << store->lastPublishProblem().value_or("null");
    EXPECT_TRUE(std::filesystem::is_empty(elsewhere.path()));
    EXPECT_FALSE(std::filesystem::exists(store->snapshotFile()));
  }
}

TEST(Publish, AWriteDuringThePublishIsKeptAndDirtiesTheStoreAgain) {
  testing::TempDir home;
  testing::TempDir data;
  SharedStores registry{SharedStores::Options{.home = [&] { return home.path(); },
                                              .computer = [] { return StoreComputer("pc-a", "PC"); },
                                              .installExitHook = [](std::function<void()>) {},
                                              .exitTask = {}}};
  auto store = registry.of(StoreKey(data.path(), "Ab-1", "night", true), "config");
  putRow(*store, "first");
  ASSERT_TRUE(registry.isDirty(store));
  bool wrote = false;
  store->publishStepHook = [&](const std::string& step) {
    if (step != "snapshot" || wrote) return;
    wrote = true;
    std::thread([&] { putRow(*store, "during"); }).join();
  };
  // The exit task looks again after its pass, so the write made during it is shared too.
  registry.publishDirty();
  EXPECT_FALSE(registry.isDirty(store));
  EXPECT_EQ(queryColumn(store->publishedFile(), "SELECT id FROM overhead_record ORDER BY id"),
            (std::vector<std::string>{"during", "first"}));
}


class PublishingRegistry : public ::testing::Test {
 protected:
  testing::TempDir home;
  testing::TempDir data;
  testing::WarningCapture warnings;
  std::int64_t now = 1'000'000;
  SharedStores registry{SharedStores::Options{.home = [this] { return home.path(); },
                                              .computer = [] { return StoreComputer("pc-a", "PC"); },
                                              .installExitHook = [](std::function<void()>) {},
                                              .exitTask = {}}};
  StoreKey key{data.path(), "Ab-1", "night", true};

  void SetUp() override { registry.nowMs = [this] { return now; }; }
  // One run of a command: a registry of its own, as a new process has, doing `work` with
  // the config store and publishing at its end; its reports. `after` is given the run's
  // registry and store once it has published, before its process would end.
  std::vector<SharedStores::PublishReport> runOnce(
      const std::function<void(SharedStore&)>& work = {},
      const std::function<void(SharedStores&, const std::shared_ptr<SharedStore>&)>& after = {}) {
    SharedStores one{SharedStores::Options{.home = [this] { return home.path(); },
                                           .computer = [] { return StoreComputer("pc-a", "PC"); },
                                           .installExitHook = [](std::function<void()>) {},
                                           .exitTask = {}}};
    one.configure(true);
    auto store = one.of(key, "config");
    if (work) work(*store);
    auto reports = *one.publishDirtyNow();
    if (after) after(one, store);
    return reports;
  }
  std::vector<std::string> storeWarnings() const {
    std::vector<std::string> out;
    for (const auto& w : warnings.texts()) {
      if (w.find("(config): ") != std::string::npos) out.push_back(w);
    }
    return out;
  }
};

TEST_F(PublishingRegistry, WithoutTheExitHookARunPublishesNothing) {
  auto store = registry.of(key, "config");
  putRow(*store, "r1");
  EXPECT_EQ(registry.publishDirtyNow(), std::nullopt);
  EXPECT_TRUE(registry.isDirty(store));
  EXPECT_FALSE(std::filesystem::exists(store->publishedFile()));
}

TEST_F(PublishingRegistry, ARunReportsEachDirtyStoreOnce) {
  registry.configure(true);
  EXPECT_EQ(registry.publishDirtyNow(), std::optional<std::vector<SharedStores::PublishReport>>(
                                            std::vector<SharedStores::PublishReport>{}));
  auto store = registry.of(key, "config");
  putRow(*store, "r1");
  const auto reports = registry.publishDirtyNow();
  ASSERT_TRUE(reports);
  ASSERT_EQ(reports->size(), 1u);
  EXPECT_EQ((*reports)[0].text(), "PublishReport(storeId=Ab-1, fileName=" + store->publishedFile().filename().string() +
                                      ", outcome=PUBLISHED, unreachable=false, problem=null)");
  EXPECT_TRUE(wholeDatabase(store->publishedFile()));
  EXPECT_FALSE(registry.isDirty(store));
  EXPECT_TRUE(registry.publishDirtyNow()->empty());
  EXPECT_EQ(registry.publishIfDirty(store), std::nullopt);
}

// Something no publish made at this computer's published name: what a rename replaces (a
// named pipe, a device) is replaced by the first run, which says so, and the next run
// finds nothing to do; a folder, which no rename replaces, makes every run's publish
// FAILED with the reason. Never "busy", which would wait for it forever.
TEST_F(PublishingRegistry, WhatStandsAtThePublishedNameIsReplacedOrFailsOnTheFirstRun) {
  struct Case {
    std::string what;
    std::function<int(const std::filesystem::path&)> make;  // 0 when made
    bool replaced;
  };
  const std::vector<Case> cases = {
      {"a named pipe", [](const std::filesystem::path& p) { return ::mkfifo(p.c_str(), 0644); }, true},
      {"a character device",
       [](const std::filesystem::path& p) { return ::mknod(p.c_str(), S_IFCHR | 0644, makedev(1, 3)); }, true},
      {"a block device",
       [](const std::filesystem::path& p) { return ::mknod(p.c_str(), S_IFBLK | 0644, makedev(7, 200)); }, true},
      {"a folder", [](const std::filesystem::path& p) { return ::mkdir(p.c_str(), 0755); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto first = runOnce([](SharedStore& s) { putRow(s, "r1"); });
    ASSERT_EQ(first.size(), 1u);
    ASSERT_EQ(first[0].outcome, PublishOutcome::PUBLISHED);
    const auto published = data.path() / ".vesperline" / "Ab-1" / first[0].fileName;
    std::filesystem::remove(published);
    if (c.make(published) != 0) {
      std::cerr << "cannot make " << c.what << " here: " << std::strerror(errno) << "\n";
      ASSERT_TRUE(c.what.ends_with("device"));  // devices need the right to make them
      continue;
    }
    for (int again = 0; again < 2; ++again) {
      SCOPED_TRACE(again == 0 ? "the first run" : "the next run");
      const auto reports = runOnce();
      if (c.replaced && again == 1) {
        EXPECT_TRUE(reports.empty()) << ::testing::PrintToString(reports.size());
        continue;
      }
      ASSERT_EQ(reports.size(), 1u);
      const auto& r = reports[0];
      if (c.replaced) {
        EXPECT_EQ(r.text(), "PublishReport(storeId=Ab-1, fileName=" + r.fileName +
                                ", outcome=PUBLISHED, unreachable=false, problem=null, republished=its published "
                                "file was not the one this computer published last, replaced=" +
                                c.what + " that stood at its name)");
        EXPECT_TRUE(wholeDatabase(published));
      } else {
        EXPECT_EQ(r.outcome, PublishOutcome::FAILED);
        EXPECT_EQ(r.problem, "FileError: " + published.string() +
                                 " is a folder, which a publish cannot replace; nothing is published under that name "
                                 "until it is moved away");
        EXPECT_TRUE(std::filesystem::is_directory(published));
      }
    }
    std::filesystem::remove_all(data.path() / ".vesperline");
  }
}

// A big-endian number of an SQLite header.
std::uint32_t headerNumber(const std::string& bytes, std::size_t at, std::size_t width) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < width; ++i) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

// This computer's published file changed where its size and time do not show it (bit rot,
// a tool that writes a file back with the time it found): its header lies about its size,
// or its bytes differ. Every other computer refuses such a file, so the next run of this
// computer publishes it again and says why; an untouched file is left as it is.
TEST_F(PublishingRegistry, AFileChangedWithItsSizeAndTimeKeptIsPublishedAgain) {
  // Sets a header number to what `change` makes of it.
  const auto header = [](std::size_t at, std::size_t width, std::function<std::uint32_t(std::uint32_t)> change) {
    return [=](std::string& bytes) {
      std::uint32_t value = change(headerNumber(bytes, at, width));
      for (std::size_t i = width; i-- > 0; value >>= 8) bytes[at + i] = static_cast<char>(value & 0xff);
    };
  };
  struct Case {
    std::string what;
    std::function<void(std::string&)> damage;
    // What its header states, given its page size and page count; none: no header lie.
    std::function<std::uintmax_t(std::uintmax_t, std::uintmax_t)> stated;
    bool republished;
  };
  const std::vector<Case> cases = {
      {"untouched", [](std::string&) {}, {}, false},
      {"page size changed", header(16, 2, [](std::uint32_t v) { return v * 2; }),
       [](std::uintmax_t page, std::uintmax_t pages) { return 2 * page * pages; }, true},
      {"page count up", header(28, 4, [](std::uint32_t v) { return v + 1; }),
       [](std::uintmax_t page, std::uintmax_t pages) { return page * (pages + 1); }, true},
      {"page count down", header(28, 4, [](std::uint32_t v) { return v - 1; }),
       [](std::uintmax_t page, std::uintmax_t pages) { return page * (pages - 1); }, true},
      {"garbage mid-file",
       [](std::string& bytes) {
         for (std::size_t i = bytes.size() / 2; i < bytes.size() / 2 + 64; ++i) bytes[i] = static_cast<char>(0xa5);
       },
       {}, true},
  };
  int rows = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(runOnce([&](SharedStore& s) { putRow(s, "r" + std::to_string(rows++)); }).size(), 1u);
    const auto published = data.path() / ".vesperline" / "Ab-1" / "pc-a.db";
    std::string bytes = files::readFile(published);
    const auto time = std::filesystem::last_write_time(published);
    const std::uintmax_t page = headerNumber(bytes, 16, 2);
    const std::uintmax_t pages = headerNumber(bytes, 28, 4);
    ASSERT_EQ(page * pages, bytes.size());
    c.damage(bytes);
    files::writeFileDurably(published, bytes);
    std::filesystem::last_write_time(published, time);
    const auto reports = runOnce();
    if (!c.republished) {
      EXPECT_TRUE(reports.empty()) << ::testing::PrintToString(reports.size());
      continue;
    }
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].outcome, PublishOutcome::PUBLISHED);
    const std::string changed = "its published file was changed with its size and time kept: ";
    EXPECT_EQ(reports[0].republished,
              changed + (c.stated ? "its header states " + std::to_string(c.stated(page, pages)) + " bytes, not the " +
                                        std::to_string(bytes.size()) + " published"
                                  : "its bytes are not those published"));
    EXPECT_EQ(queryText(published, "PRAGMA integrity_check"), "ok");
    EXPECT_TRUE(runOnce().empty());
  }
}

// What a run's publish takes back into the working copy before its snapshot (its own
// published file, with or without rows the working copy lacked) goes out in that
// snapshot: the store is not left dirty for it, and the exit task publishes nothing again.
TEST_F(PublishingRegistry, WhatAPublishTakesBackLeavesNothingForTheExitTask) {
  struct Case {
    std::string what;
    std::function<void()> meanwhile;  // after a run published r1
    std::vector<std::string> published;
  };
  const std::vector<Case> cases = {
      {"a working copy started again from its published file",
       [this] {
         std::filesystem::remove_all(home.path() / "stores");
         EXPECT_TRUE(runOnce([](SharedStore& s) { s.live("overhead_record"); }).empty());
       },
       {"r1"}},
      {"its file published by another installation of this computer with a row more",
       [this] {
         testing::TempDir twin;
         std::filesystem::copy(home.path(), twin.path(), std::filesystem::copy_options::recursive);
         SharedStore other(key, "config", StoreComputer("pc-a", "PC"), twin.path());
         putRow(other, "r2");
         ASSERT_EQ(other.publish(), PublishOutcome::PUBLISHED);
       },
       {"r1", "r2"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(home.path() / "stores");
    std::filesystem::remove_all(data.path() / ".vesperline");
    ASSERT_EQ(runOnce([](SharedStore& s) { putRow(s, "r1"); }).size(), 1u);
    c.meanwhile();
    const auto reports = runOnce({}, [&](SharedStores& one, const std::shared_ptr<SharedStore>& store) {
      EXPECT_EQ(queryColumn(store->publishedFile(), "SELECT id FROM overhead_record ORDER BY id"), c.published);
      EXPECT_FALSE(one.isDirty(store));
      const auto stamp = mirror::stampOf(store->publishedFile());
      one.publishDirty();
      EXPECT_EQ(mirror::stampOf(store->publishedFile()), stamp);
    });
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].outcome, PublishOutcome::PUBLISHED);
  }
}

// One that fails after taking rows back leaves them for the next publish, also when it was
// not the registry that started it.
TEST_F(PublishingRegistry, APublishThatFailsAfterTakingRowsBackLeavesTheStoreDirty) {
  ASSERT_EQ(runOnce([](SharedStore& s) { putRow(s, "r1"); }).size(), 1u);
  auto store = registry.of(key, "config");
  ASSERT_FALSE(registry.isDirty(store));
  testing::TempDir twin;
  std::filesystem::copy(home.path(), twin.path(), std::filesystem::copy_options::recursive);
  SharedStore other(key, "config", StoreComputer("pc-a", "PC"), twin.path());
  putRow(other, "r2");
  ASSERT_EQ(other.publish(), PublishOutcome::PUBLISHED);
  store->publishStepHook = [](const std::string& step) {
    if (step == "snapshot") throw std::runtime_error("the disk is full");
  };
  EXPECT_EQ(store->publish(), PublishOutcome::FAILED);
  EXPECT_EQ(sortedIds(store->ownLive("overhead_record")), (std::vector<std::string>{"r1", "r2"}));
  EXPECT_TRUE(registry.isDirty(store));
}

TEST_F(PublishingRegistry, TakingAStoreOutOfTheDirtySetIsTheClaimToPublishIt) {
  auto store = registry.of(key, "config");
  putRow(*store, "r1");
  std::optional<std::optional<PublishOutcome>> other;
  store->publishStepHook = [&](const std::string& step) {
    if (step == "snapshot" && !other) std::thread([&] { other = registry.publishIfDirty(store); }).join();
  };
  EXPECT_EQ(registry.publishIfDirty(store), std::optional<PublishOutcome>(PublishOutcome::PUBLISHED));
  ASSERT_TRUE(other);
  EXPECT_EQ(*other, std::nullopt);
}

TEST_F(PublishingRegistry, AFailingStoreStaysDirtyAndIsNoticedAfterThreeMinutes) {
  registry.configure(true);
  auto store = registry.of(key, "config");
  putRow(*store, "r1");
  ShortLockWait wait(50);
  const std::string line = "shared store: " + key.text() + " (config): " + SharedStores::PUBLISH_FAILING_LINE;
  {
    LockHolder holder(store->publishLockFile());
    const auto reports = registry.publishDirtyNow();
    ASSERT_TRUE(reports && reports->size() == 1u);
    EXPECT_EQ((*reports)[0].outcome, PublishOutcome::BUSY);
    EXPECT_EQ((*reports)[0].problem, std::optional<std::string>("another Vesperline on this computer is publishing it"));
    EXPECT_TRUE(registry.isDirty(store));
    EXPECT_TRUE(storeWarnings().empty());

    now += 179999;
    registry.publishDirtyNow();
    EXPECT_TRUE(storeWarnings().empty());
    now += 1;
    registry.publishDirtyNow();
    EXPECT_EQ(storeWarnings(), std::vector<std::string>{line});
    now += 60000;
    registry.publishDirtyNow();  // the same line: no second warning
    EXPECT_EQ(storeWarnings(), std::vector<std::string>{line});
    EXPECT_EQ(registry.noticeLine(*store, "notice:publish"),
              std::optional<std::string>(SharedStores::PUBLISH_FAILING_LINE));
  }
  // Published: the notice goes without a word, and a new failure waits its three minutes.
  registry.publishDirty();
  EXPECT_FALSE(registry.isDirty(store));
  EXPECT_EQ(registry.noticeLine(*store, "notice:publish"), std::nullopt);
  EXPECT_EQ(storeWarnings().size(), 1u);
  putRow(*store, "r2");
  LockHolder holder(store->publishLockFile());
  registry.publishDirtyNow();
  now += 1000;
  registry.publishDirtyNow();
  EXPECT_EQ(storeWarnings().size(), 1u);
}

TEST_F(PublishingRegistry, NoticesWarnOnlyWhenTheirLineChanges) {
  auto store = registry.of(key, "config");
  registry.reportPeer(*store, "pc-b", std::nullopt);
  registry.reportPeer(*store, "pc-b", std::string("pc-b's copy is busy; using the last good copy."), std::string("d"));
  registry.reportPeer(*store, "pc-b", std::string("pc-b's copy is busy; using the last good copy."));
  registry.reportPeer(*store, "pc-b", std::string("pc-b's copy was unreadable; using the last good copy."));
  const std::string head = "shared store: " + key.text() + " (config): ";
  EXPECT_EQ(storeWarnings(), (std::vector<std::string>{head + "pc-b's copy is busy; using the last good copy. [d]",
                                                        head + "pc-b's copy was unreadable; using the last good copy."}));
  const auto shown = registry.notice(*store, "pc-b");
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->text(), "PeerNotice(dataFolder=" + key.dataFolder().string() +
                               ", storeId=Ab-1, peer=pc-b, line=pc-b's copy was unreadable; using the last good copy., "
                               "at=1970-01-01T00:16:40Z)");
  registry.reportPeer(*store, "pc-b", std::nullopt);
  EXPECT_EQ(registry.noticeLine(*store, "pc-b"), std::nullopt);
}

TEST(PublishUnreachableLine, NamesTheFolderByItsLastElement) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/mnt/Shared/Imaging", "Imaging"}, {"/mnt/Shared/Imaging/", "Imaging"}, {"/", "/"}};
  for (const auto& [folder, name] : cases) {
    EXPECT_EQ(SharedStores::publishUnreachableLine(folder),
              "This computer's copy could not be shared for a few minutes: " + name + " cannot be reached; still trying.");
  }
}

}  // namespace
}  // namespace vesperline::store::shared
