// Two processes write one store file at the same moment, from its creation on: both
// succeed, neither falls back to its JSON file, and the file holds both documents.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "store/JsonMirror.h"
#include "store/StoreTesting.h"
#include "testing/TempDir.h"

namespace vesperline::store {
namespace {

constexpr int WRITES = 25;

// Writes WRITES versions of its own document; answers how many went anywhere but the
// store (a fallback to the JSON file, or a warning).
int writeMany(const std::filesystem::path& folder, const std::string& who, int goFd) {
  char go = 0;
  if (::read(goFd, &go, 1) != 1) return 100;
  // Only this process and the other one meet here, in SQLite's file locks: a busy answer
  // is waited out by SQLite's busy timeout or, at opening, retried by openRetryingBusy.
  std::atomic<int> problems{0};
  const auto previous = LocalStore::replaceWarningSink([&](const std::string&) { ++problems; });
  auto m = mirror::text(LocalStore(folder), folder / (who + ".json"));
  for (int i = 0; i < WRITES; ++i) {
    m.write(who + "-" + std::to_string(i), [&] { ++problems; });
  }
  LocalStore::replaceWarningSink(previous);
  return problems;
}

TEST(TwoProcesses, WritingOneNewStoreAtOnceBothSucceed) {
  testing::TempDir dir;
  int pipeFds[2];
  ASSERT_EQ(::pipe(pipeFds), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(pipeFds[1]);
    const int problems = writeMany(dir.path(), "child", pipeFds[0]);
    ::_exit(problems == 0 ? 0 : 1);
  }
  ::close(pipeFds[0]);
  // The parent's writer waits on the same signal as the child, then both go at once.
  int parentPipe[2];
  ASSERT_EQ(::pipe(parentPipe), 0);
  int parentProblems = -1;
  std::thread parent([&] { parentProblems = writeMany(dir.path(), "parent", parentPipe[0]); });
  const char go[2] = {'g', 'g'};
  ASSERT_EQ(::write(pipeFds[1], go, 1), 1);
  ASSERT_EQ(::write(parentPipe[1], go, 1), 1);
  parent.join();
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ::close(pipeFds[1]);
  ::close(parentPipe[0]);
  ::close(parentPipe[1]);

  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child process fell back or warned";
  EXPECT_EQ(parentProblems, 0);
  const auto db = dir / "vesperline.db";
  EXPECT_EQ(testing::queryText(db, "PRAGMA integrity_check"), "ok");
  EXPECT_EQ(testing::queryText(db, "PRAGMA user_version"), "5");
  EXPECT_EQ(testing::queryColumn(db, "SELECT mirror_name || '=' || value_json FROM mirror_cache_entry ORDER BY 1"),
            (std::vector<std::string>{"child.json=child-" + std::to_string(WRITES - 1),
                                      "parent.json=parent-" + std::to_string(WRITES - 1)}));
  EXPECT_EQ(testing::queryColumn(db, "SELECT rows_generation FROM json_mirror"),
            (std::vector<std::string>{std::to_string(WRITES), std::to_string(WRITES)}));
  EXPECT_EQ(testing::queryText(db, "SELECT count(*) FROM schema_feature"), "3");
}

}  // namespace
}  // namespace vesperline::store
