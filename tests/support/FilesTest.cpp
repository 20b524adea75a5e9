#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/files/Files.h"
#include "testing/FifoWriter.h"
#include "testing/InChild.h"
#include "testing/TempDir.h"

#include <algorithm>

namespace vesperline::files {
namespace {

TEST(Files, ReplaceWritesTheNewContentAndLeavesNoTemp) {
  testing::TempDir dir;
  auto target = dir.write("session.json", "old");
  replaceFile(target, "new");
  EXPECT_EQ(readFile(target), "new");
  EXPECT_FALSE(std::filesystem::exists(withSuffix(target, ".tmp")));
}

TEST(Files, ATargetInAMissingFolderFailsAndLeavesNothing) {
  testing::TempDir dir;
  EXPECT_THROW(replaceFile(dir / "missing" / "session.json", "new"), FileError);
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST(Files, OldFileIsIntactWhenTheMoveFailsAndTheTempIsRemoved) {
  testing::TempDir dir;
  auto target = dir.path() / "folder-in-the-way";
  std::filesystem::create_directory(target);
  std::filesystem::create_directory(target / "child");  // renaming a file over a non-empty folder fails
  EXPECT_THROW(replaceFile(target, "new"), FileError);
  EXPECT_TRUE(std::filesystem::is_directory(target / "child"));
  EXPECT_FALSE(std::filesystem::exists(withSuffix(target, ".tmp")));
}

std::vector<std::filesystem::path> entriesOf(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> names;
  for (const auto& e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

mode_t modeOf(const std::filesystem::path& p) {
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// A link planted where a fixed temp name would be is never followed, and left alone.
TEST(Files, APlantedLinkBesideTheTargetIsNotFollowed) {
  testing::TempDir dir;
  auto victim = dir.write("victim.txt", "precious");
  auto target = dir.write("session.json", "old");
  std::filesystem::create_symlink(victim, withSuffix(target, ".tmp"));
  replaceFile(target, "new");
  EXPECT_EQ(readFile(victim), "precious");
  EXPECT_FALSE(std::filesystem::is_symlink(target));
  EXPECT_EQ(readFile(target), "new");
  EXPECT_TRUE(std::filesystem::is_symlink(withSuffix(target, ".tmp")));
  EXPECT_EQ(entriesOf(dir.path()).size(), 3u);
}

// Concurrent writers each replace the whole file; a reader only ever sees one writer's
// complete content, and no write fails.
TEST(Files, ConcurrentWritersNeverShowAPartialFile) {
  testing::TempDir dir;
  constexpr std::size_t SIZE = 256 * 1024;
  auto target = dir.write("session.json", std::string(SIZE, 'a'));
  std::atomic<bool> done{false};
  std::atomic<int> failures{0};
  std::atomic<int> partial{0};
  std::atomic<int> reads{0};
  std::thread reader([&] {
    while (!done) {
      std::string seen;
      try {
        seen = readFile(target);
      } catch (const FileError&) {
        ++partial;  // the file must exist at every moment
        continue;
      }
      ++reads;
      if (seen.size() != SIZE || seen.find_first_not_of(seen.front()) != std::string::npos) ++partial;
    }
  });
  std::vector<std::thread> writers;
  for (int w = 0; w < 4; ++w) {
    writers.emplace_back([&, w] {
      const std::string content(SIZE, static_cast<char>('b' + w));
      for (int i = 0; i < 40; ++i) {
        try {
          replaceFile(target, content);
        } catch (const FileError&) {
          ++failures;
        }
      }
    });
  }
  for (auto& t : writers) t.join();
  done = true;
  reader.join();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(partial, 0) << "of " << reads << " reads";
  EXPECT_EQ(entriesOf(dir.path()), std::vector<std::filesystem::path>{"session.json"});
}

TEST(Files, TheOldFilesModeIsKeptAndNewPrivateFilesAre0600) {
  testing::TempDir dir;
  auto secret = dir.write("config.json", "{\"astrosphericApiKey\": \"k\"}");
  std::filesystem::permissions(secret, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  replaceFile(secret, "{}");
  EXPECT_EQ(modeOf(secret), 0600u);

  auto shared = dir.write("plan.json", "old");
  ::chmod(shared.c_str(), 0640);
  replaceFile(shared, "new");
  EXPECT_EQ(modeOf(shared), 0640u);

  replaceFile(dir / "fresh-config.json", "{}", NewFile::PRIVATE);
  EXPECT_EQ(modeOf(dir / "fresh-config.json"), 0600u);
}

TEST(Files, RootKeepsTheOldFilesOwner) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can hand a file to another user";
  testing::TempDir dir;
  auto target = dir.write("config.json", "old");
  ASSERT_EQ(::chown(target.c_str(), 4321, 4322), 0);
  replaceFile(target, "new");
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 4321u);
  EXPECT_EQ(st.st_gid, 4322u);
}

// A target that is a link stays a link: the file it points to is replaced.
TEST(Files, ALinkedTargetReplacesTheFileItPointsTo) {
  testing::TempDir dir;
  std::filesystem::create_directory(dir / "real");
  auto real = dir.write("real/config.json", "old");
  ::chmod(real.c_str(), 0600);
  std::filesystem::create_symlink("real/config.json", dir / "config.json");
  replaceFile(dir / "config.json", "new");
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "config.json"));
  EXPECT_EQ(readFile(real), "new");
  EXPECT_EQ(modeOf(real), 0600u);
  EXPECT_EQ(entriesOf(dir / "real"), std::vector<std::filesystem::path>{"config.json"});
}

// A name that leads to a device is never replaced: the rename would put a file in the
// device's place. A device of the test's own, so that a replace that let it through
// would take this node and never the system's /dev/null.
TEST(Files, ADeviceOrALinkToOneIsNotReplaced) {
  testing::TempDir dir;
  if (::mknod((dir / "null-device").c_str(), S_IFCHR | 0600, ::makedev(1, 3)) != 0) {
    GTEST_SKIP() << "this user may not make a device node";
  }
  std::filesystem::create_symlink("null-device", dir / "cache.json");
  for (const char* name : {"null-device", "cache.json"}) {
    SCOPED_TRACE(name);
    EXPECT_THROW(replaceFile(dir / name, "new"), FileError);
    EXPECT_TRUE(std::filesystem::is_character_file(dir / "null-device"));
  }
  EXPECT_EQ(entriesOf(dir.path()), (std::vector<std::filesystem::path>{"cache.json", "null-device"}));
}

TEST(Files, AStrayFolderWithTheTempNameIsLeftAlone) {
  testing::TempDir dir;
  auto target = dir.write("session.json", "old");
  std::filesystem::create_directory(withSuffix(target, ".tmp"));
  replaceFile(target, "new");
  EXPECT_EQ(readFile(target), "new");
  EXPECT_TRUE(std::filesystem::is_directory(withSuffix(target, ".tmp")));
}

TEST(Files, ReadErrorsCarryThePlatformMessage) {
  testing::TempDir dir;
  try {
    readFile(dir / "absent.json");
    FAIL();
  } catch (const FileError& e) {
    EXPECT_STREQ(e.what(), "No such file or directory");
  }
  EXPECT_THROW(readFile(dir.path()), FileError);
}

// Every input a user names but a folder is read, and only within its bound: a regular file
// past it is refused unread (also one that holds more than its size says, as a /proc file
// does); a stream (a FIFO, a device) is read to its end, refused once it gives more than
// its bound (at most the stream bound) or nothing for the time it may stay silent. A FIFO
// without a writer never hangs the open, nor the read. The program's own files are read
// only as regular files. Each read runs in a child that a hang would not outlive.
TEST(Files, AnInputIsReadWithinItsBoundAndItsSilenceAndAnOwnFileOnlyWhenRegular) {
  constexpr unsigned LIMIT_SECONDS = 20;  // a read that waited for a writer would end there
  constexpr std::chrono::milliseconds SILENCE{300};
  testing::TempDir dir;
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  const auto five = dir.write("five", "12345");
  const std::string silent = "NotAnInputError: a stream that gave nothing for 300 ms; it is not read";
  const std::string notRegular = "NotAnInputError: not a regular file (a pipe, a FIFO, a device or a socket); it is "
                                 "not read";
  enum class Writer { NONE, GIVES, HOLDS };
  struct Case {
    const char* name;
    std::filesystem::path path;
    std::uintmax_t bound;
    std::string outcome;  // the bytes read, or the kind and message of the refusal
    Writer writer = Writer::NONE;
    bool ownFile = false;  // read as one of the program's own files (readFile), not as an input
  };
  const std::vector<Case> cases = {
      {"a FIFO its writer fills", dir / "fifo", MAX_INPUT_BYTES, "fed through a pipe", Writer::GIVES},
      {"a FIFO no one writes to", dir / "fifo", MAX_INPUT_BYTES, silent},
      {"a FIFO whose writer gives nothing", dir / "fifo", MAX_INPUT_BYTES, silent, Writer::HOLDS},
      {"a FIFO that gives more than its bound", dir / "fifo", 4,
       "NotAnInputError: larger than 4 bytes, more than any such file holds; it is not read", Writer::GIVES},
      {"/dev/null", "/dev/null", MAX_INPUT_BYTES, ""},
      {"a device without end", "/dev/zero", std::uintmax_t{1} << 20,
       "NotAnInputError: larger than 1 MiB, more than any such file holds; it is not read"},
      {"a device without end, at a config's bound", "/dev/zero", MAX_CONFIG_BYTES,
       "NotAnInputError: larger than 64 MiB, more than any such file holds; it is not read"},
      {"a link to a device", dir / "zero", std::uintmax_t{1} << 20,
       "NotAnInputError: larger than 1 MiB, more than any such file holds; it is not read"},
      {"a folder", dir.path(), MAX_INPUT_BYTES, "FileError: Is a directory"},
      {"a file at its bound", five, 5, "12345"},
      {"a file past its bound", five, 4,
       "NotAnInputError: larger than 4 bytes, more than any such file holds; it is not read"},
      {"a file past a bound in MiB", dir / "sparse", std::uintmax_t{1} << 20,
       "NotAnInputError: larger than 1 MiB, more than any such file holds; it is not read"},
      {"a file that holds more than its size says", "/proc/self/maps", 100,
       "NotAnInputError: larger than 100 bytes, more than any such file holds; it is not read"},
      {"an own file: a FIFO", dir / "fifo", MAX_INPUT_BYTES, notRegular, Writer::GIVES, true},
      {"an own file: a device", "/dev/null", MAX_INPUT_BYTES, notRegular, Writer::NONE, true},
      {"an own file: a folder", dir.path(), MAX_INPUT_BYTES, "FileError: Is a directory", Writer::NONE, true},
      {"an own file within its bound", five, 5, "12345", Writer::NONE, true},
      {"an own file past its bound", five, 4,
       "NotAnInputError: larger than 4 bytes, more than any such file holds; it is not read", Writer::NONE, true},
  };
  std::filesystem::create_symlink("/dev/zero", dir / "zero");
  dir.write("sparse", "");
  std::filesystem::resize_file(dir / "sparse", (std::uintmax_t{1} << 20) + 1);
  const auto outcomeFile = dir / "outcome";
  const auto outcomeOf = [&](const std::filesystem::path& path, std::uintmax_t bound, bool ownFile = false) {
    try {
      return ownFile ? readFile(path, bound) : readInput(path, bound, SILENCE);
    } catch (const NotAnInputError& e) {
      return std::string("NotAnInputError: ") + e.what();
    } catch (const FileError& e) {
      return std::string("FileError: ") + e.what();
    }
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<testing::FifoWriter> writer;
    if (c.writer != Writer::NONE) writer.emplace(c.path, "fed through a pipe", c.writer == Writer::HOLDS);
    const int code = testing::inChild([&] {
      writeFileDurably(outcomeFile, outcomeOf(c.path, c.bound, c.ownFile));
      return 0;
    }, LIMIT_SECONDS);
    ASSERT_EQ(code, 0) << "the read did not end";
    EXPECT_EQ(readFile(outcomeFile), c.outcome);
  }
  // A stream gives its bytes once: named again in the same process, it reads the same.
  {
    testing::FifoWriter writer(dir / "fifo", "read by two readers");
    const int code = testing::inChild([&] {
      writeFileDurably(outcomeFile, outcomeOf(dir / "fifo", MAX_INPUT_BYTES) + "|" +
                                        outcomeOf(dir / "fifo", MAX_INPUT_BYTES));
      return 0;
    }, LIMIT_SECONDS);
    ASSERT_EQ(code, 0);
    EXPECT_EQ(readFile(outcomeFile), "read by two readers|read by two readers");
  }
  // The rewrite's locked read takes only a regular file, which it goes on to replace.
  const int locked = testing::inChild([&] {
    auto held = FileLock::lock(dir / "fifo", std::chrono::milliseconds(100));
    try {
      held->read();
    } catch (const NotAnInputError& e) {
      return std::string(e.what()) ==
                     "not a regular file (a pipe, a FIFO, a device or a socket), so it cannot be replaced; it is not "
                     "read"
                 ? 0
                 : 2;
    }
    return 1;
  }, LIMIT_SECONDS);
  EXPECT_EQ(locked, 0);
}

TEST(Files, AtomicMoveAcrossDevicesIsReportedAsUnsupported) {
  testing::TempDir dir;
  auto from = dir.write("a", "x");
  if (!std::filesystem::exists("/dev/shm")) GTEST_SKIP() << "no second file system to move to";
  auto to = std::filesystem::path("/dev/shm") / ("vesperline-move-" + std::to_string(::getpid()));
  MoveOutcome outcome = moveAtomically(from, to);
  if (outcome == MoveOutcome::MOVED) {
    deleteIfExists(to);
    GTEST_SKIP() << "/dev/shm shares the file system here";
  }
  moveReplacing(from, to);
  EXPECT_EQ(readFile(to), "x");
  EXPECT_FALSE(std::filesystem::exists(from));
  deleteIfExists(to);
}

// Across devices the content is copied to a temp beside the target and renamed over it:
// the old target is whole until the new one is.
TEST(Files, TheCrossDeviceMoveReplacesThroughATempBesideTheTarget) {
  testing::TempDir dir;
  if (!std::filesystem::exists("/dev/shm")) GTEST_SKIP() << "no second file system to move from";
  auto to = dir.write("session.json", "old");
  std::filesystem::create_directory(withSuffix(to, ".tmp"));
  ::chmod(to.c_str(), 0600);
  auto from = std::filesystem::path("/dev/shm") / ("vesperline-from-" + std::to_string(::getpid()));
  replaceFile(from, "new");
  const ino_t before = [&] {
    struct stat st {};
    ::stat(to.c_str(), &st);
    return st.st_ino;
  }();
  moveReplacing(from, to);
  struct stat st {};
  ASSERT_EQ(::stat(to.c_str(), &st), 0);
  EXPECT_NE(st.st_ino, before) << "the target was written in place";
  EXPECT_EQ(readFile(to), "new");
  EXPECT_EQ(modeOf(to), 0600u);
  EXPECT_FALSE(std::filesystem::exists(from));
  EXPECT_TRUE(std::filesystem::is_directory(withSuffix(to, ".tmp")));
  EXPECT_EQ(entriesOf(dir.path()).size(), 2u);
}

TEST(Files, WindowsPathEquality) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  };
  for (const Case& c : std::vector<Case>{
           {"C:\\Astro\\session.json", "c:/astro/SESSION.JSON", true},
           {"C:\\Astro\\\\session.json", "C:\\Astro\\session.json", true},
           {"C:\\Astro\\", "C:/Astro", true},
           {"\\\\server\\share\\s.json", "//server/share/s.json", true},
           {"\\\\server\\share", "\\server\\share", false},
           {"/home/u/s.json", "/home/u//s.json/", true},
           {"C:\\Astro\\session.json", "C:\\Astro\\session2.json", false},
           {"C:\\Astro\\session.json", "D:\\Astro\\session.json", false},
       }) {
    EXPECT_EQ(sameWindowsPath(c.a, c.b), c.same) << c.a << " vs " << c.b;
  }
}

TEST(Files, AbsoluteNormalPathsAndTheirComparison) {
  const auto cwd = std::filesystem::current_path();
  EXPECT_EQ(absoluteNormal("a/./b/../c/"), cwd / "a" / "c");
  EXPECT_EQ(absoluteNormal("/x//y/"), std::filesystem::path("/x/y"));
  EXPECT_EQ(absoluteNormal("/"), std::filesystem::path("/"));
  EXPECT_FALSE(std::filesystem::exists(cwd / "a" / "c"));  // nothing is touched or made
  EXPECT_TRUE(samePath("/x/y", "/x/y"));
  EXPECT_FALSE(samePath("/x/y", "/x/Y"));  // Linux compares names exactly
}

TEST(Files, CreateWholeMakesAFileOnceAndNamesItsTempByThePrefix) {
  testing::TempDir dir;
  const auto target = dir / "id";
  EXPECT_EQ(createWhole(target, "first\n", ".id-"), CreateOutcome::CREATED);
  EXPECT_EQ(createWhole(target, "second\n", ".id-"), CreateOutcome::ALREADY_EXISTS);
  EXPECT_EQ(readFile(target), "first\n");
  replaceFile(target, "third\n", NewFile::SHARED, ".id-");
  EXPECT_EQ(readFile(target), "third\n");
  int entries = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
    EXPECT_EQ(e.path().filename(), "id");
    ++entries;
  }
  EXPECT_EQ(entries, 1);
  EXPECT_THROW(createWhole(dir / "missing" / "id", "x", ".id-"), FileError);
}

// Copying a file others may write: a link or anything but a regular file as source is
// refused, a missing one is told apart, and a link at the target is not written through.
TEST(Files, CopyRegularFileFollowsNoLink) {
  testing::TempDir dir;
  const auto victim = dir.write("victim.txt", "precious");
  const auto source = dir.write("peer.db", "rows");
  copyRegularFile(source, dir / "copy.db");
  EXPECT_EQ(readFile(dir / "copy.db"), "rows");

  std::filesystem::create_symlink(victim, dir / "link.db");
  EXPECT_THROW(copyRegularFile(dir / "link.db", dir / "out.db"), FileError);
  ASSERT_EQ(::mkfifo((dir / "fifo.db").c_str(), 0600), 0);
  EXPECT_THROW(copyRegularFile(dir / "fifo.db", dir / "out.db"), FileError);
  EXPECT_THROW(copyRegularFile(dir.path(), dir / "out.db"), FileError);
  EXPECT_THROW(copyRegularFile(dir / "missing.db", dir / "out.db"), NoSuchFileError);
  EXPECT_FALSE(std::filesystem::exists(dir / "out.db"));

  std::filesystem::create_symlink(victim, dir / "planted.db");
  EXPECT_THROW(copyRegularFile(source, dir / "planted.db"), FileError);
  EXPECT_EQ(readFile(victim), "precious");
}


// A copy costs a bounded chunk of memory, not the file's apparent size (a sparse file uses
// no disk); a file past the reader's bound is refused before anything is written.
TEST(Files, CopyRegularFileGoesInChunksAndRefusesAFileOverItsBound) {
  testing::TempDir dir;
  struct Case {
    const char* name;
    std::uintmax_t size;
    std::uintmax_t bound;
    bool copied;
  };
  constexpr std::uintmax_t MIB = std::uintmax_t{1} << 20;
  for (const Case& c : {Case{"within its bound", 256 * MIB, UINTMAX_MAX, true},
                        Case{"at its bound", 3, 3, true},
                        Case{"past its bound", 2048 * MIB, 1024 * MIB, false}}) {
    SCOPED_TRACE(c.name);
    const auto source = dir / "sparse.db";
    const auto target = dir / "copy.db";
    std::filesystem::remove(target);
    { std::ofstream(source, std::ios::binary | std::ios::trunc) << "abc"; }
    std::filesystem::resize_file(source, c.size);
    // In a child, whose peak resident size tells what the copy cost.
    const pid_t child = ::fork();
    if (child == 0) {
      struct rusage before {};
      ::getrusage(RUSAGE_SELF, &before);
      int code = 0;
      try {
        copyRegularFile(source, target, c.bound);
      } catch (const FileTooLargeError&) {
        code = 2;
      } catch (...) {
        code = 3;
      }
      struct rusage after {};
      ::getrusage(RUSAGE_SELF, &after);
      // ru_maxrss is in KiB.
      if (code == 0 && (after.ru_maxrss - before.ru_maxrss) * 1024 > 64 * static_cast<long>(MIB)) code = 4;
      ::_exit(code);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), c.copied ? 0 : 2);
    EXPECT_EQ(std::filesystem::exists(target), c.copied);
    if (c.copied) {
      EXPECT_EQ(std::filesystem::file_size(target), c.size);
    }
    std::filesystem::remove(source);
    std::filesystem::remove(target);
  }
}

// The caller may decide from a file's first bytes and size how much of it is copied, or
// refuse it: the copy stops there (a shorter file is copied whole), and a refusal writes
// nothing.
TEST(Files, CopyRegularFileCopiesAsMuchAsItsCallerDecidesFromTheHead) {
  testing::TempDir dir;
  const auto source = dir.write("peer.db", "HEAD:7;0123456789");
  const auto target = dir / "copy.db";
  std::string seenHead;
  std::uintmax_t seenSize = 0;
  const auto stated = [&](std::string_view head, std::uintmax_t size) -> std::uintmax_t {
    seenHead = std::string(head);
    seenSize = size;
    if (!head.starts_with("HEAD:")) throw std::invalid_argument("no head");
    return std::stoull(std::string(head.substr(5, 1))) + 5;
  };
  copyRegularFile(source, target, UINTMAX_MAX, CopyLength{7, stated});
  EXPECT_EQ(seenHead, "HEAD:7;");
  EXPECT_EQ(seenSize, 17u);
  EXPECT_EQ(readFile(target), "HEAD:7;01234");
  // A head longer than the file gives what there is; a length past its end copies it whole.
  const auto shortFile = dir.write("short.db", "HEAD:9");
  copyRegularFile(shortFile, target, UINTMAX_MAX, CopyLength{100, stated});
  EXPECT_EQ(seenHead, "HEAD:9");
  EXPECT_EQ(readFile(target), "HEAD:9");
  std::filesystem::remove(target);
  const auto other = dir.write("other.db", "something else");
  EXPECT_THROW(copyRegularFile(other, target, UINTMAX_MAX, CopyLength{5, stated}), std::invalid_argument);
  EXPECT_FALSE(std::filesystem::exists(target));
}

TEST(Files, PresentFollowsALinkAndNamePresentSeesTheLinkItself) {
  testing::TempDir dir;
  const auto file = dir.write("a.db", "rows");
  std::filesystem::create_symlink(dir / "gone.db", dir / "dangling.db");
  std::filesystem::create_symlink(file, dir / "link.db");
  EXPECT_TRUE(present(file));
  EXPECT_TRUE(present(dir / "link.db"));
  EXPECT_FALSE(present(dir / "dangling.db"));
  EXPECT_TRUE(namePresent(dir / "dangling.db"));
  EXPECT_FALSE(present(dir / "missing.db"));
  EXPECT_FALSE(namePresent(dir / "missing.db"));
}

}  // namespace
}  // namespace vesperline::files
