#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "support/files/Files.h"
#include "support/json/Json.h"
#include "testing/BinaryRun.h"
#include "testing/TempDir.h"

// The README's commands are what a new user types first: every shell block of it runs here,
// in order, as that user would run them, in a scratch copy of the checkout with a home of its
// own. A command that fails where the README shows none, a refusal the README shows that does
// not come, or a file a block names that is not there afterwards fails the test, so a sentence
// that stops being true breaks a test instead of a user's night.
namespace vesperline::cli {
namespace {

namespace fs = std::filesystem;
using vesperline::testing::TempDir;

struct ShellBlock {
  int readmeLine = 0;  // the line of the README that holds the block's first command
  std::string text;    // the commands, each line ending in "\n"
};

// The blocks fenced as "```sh", in the order the README gives them.
std::vector<ShellBlock> shellBlocks(std::string_view markdown) {
  std::vector<ShellBlock> blocks;
  std::istringstream lines{std::string(markdown)};
  std::string line;
  int number = 0;
  bool inShell = false;
  bool inOther = false;
  while (std::getline(lines, line)) {
    ++number;
    if (line.starts_with("```")) {
      if (inShell || inOther) {
        inShell = inOther = false;
      } else if (line == "```sh") {
        inShell = true;
        blocks.push_back(ShellBlock{number + 1, ""});
      } else {
        inOther = true;
      }
      continue;
    }
    if (inShell) blocks.back().text += line + "\n";
  }
  return blocks;
}

// A command the README shows refused carries, on the comment line just above it, "exit code
// N"; every other command must succeed.
std::map<int, int> expectedRefusals(const ShellBlock& block) {
  std::map<int, int> expected;  // line within the block (from 1) -> exit code
  static const std::regex marker(R"(^\s*#.*exit code (\d+))");
  std::istringstream lines(block.text);
  std::string line;
  int number = 0;
  std::optional<int> pending;
  while (std::getline(lines, line)) {
    ++number;
    std::smatch m;
    if (std::regex_search(line, m, marker)) {
      pending = std::stoi(m[1]);
    } else if (pending && !line.empty() && line.front() != '#') {
      expected[number] = *pending;
      pending.reset();
    }
  }
  return expected;
}

// The files a block names by path: those under the checkout's build/ folder or the home.
std::set<std::string> namedFiles(const ShellBlock& block) {
  std::set<std::string> files;
  static const std::regex path(R"((?:~|build)/[A-Za-z0-9_./-]*[A-Za-z0-9_])");
  const std::string& t = block.text;
  for (auto it = std::sregex_iterator(t.begin(), t.end(), path); it != std::sregex_iterator(); ++it) {
    files.insert(it->str());
  }
  return files;
}

void writeText(const fs::path& file, const std::string& text) {
  std::ofstream out(file, std::ios::binary);
  out << text;
  ASSERT_TRUE(out.good()) << file;
}

struct Failure {
  std::size_t block = 0;  // index into the blocks
  int line = 0;           // line within the block
  int exitCode = 0;
};

struct BlocksRun {
  std::vector<Failure> failures;  // every command that ended with an exit code other than 0
  std::string output;             // what the blocks printed, for a failure's message
};

// Runs the blocks one after the other in one shell started in `root` with HOME set to `home`,
// so that what a block exports (the PATH) holds for the next ones, as in a user's terminal.
// Every command runs, also after one failed; each failure is recorded with its line.
BlocksRun runBlocks(const std::vector<ShellBlock>& blocks, const fs::path& root, const fs::path& home,
                    const fs::path& scratch) {
  const fs::path log = scratch / "failures.log";
  std::string driver = "cd '" + root.string() + "' || exit 97\n";
  driver += "export HOME='" + home.string() + "'\nunset XDG_CONFIG_HOME\n";
  driver += "trap 'printf \"%s %s %s\\n\" \"$vl_block\" \"$LINENO\" \"$?\" >> \"" + log.string() + "\"' ERR\n";
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    const fs::path file = scratch / ("block-" + std::to_string(i) + ".sh");
    // The trailing ":" keeps `source` itself from failing with the block's last command,
    // which the trap has recorded already at its own line.
    writeText(file, blocks[i].text + ":\n");
    driver += "vl_block=" + std::to_string(i) + "\nsource '" + file.string() + "'\n";
  }
  const fs::path script = scratch / "driver.sh";
  writeText(script, driver);
  const fs::path output = scratch / "output.txt";
  const std::string command = "bash '" + script.string() + "' > '" + output.string() + "' 2>&1 < /dev/null";
  const int status = std::system(command.c_str());
  BlocksRun run;
  run.output = fs::exists(output) ? files::readFile(output) : "";
  EXPECT_EQ(status, 0) << "the shell running the README's blocks failed:\n" << run.output;
  if (fs::exists(log)) {
    std::istringstream records(files::readFile(log));
    Failure f;
    while (records >> f.block >> f.line >> f.exitCode) run.failures.push_back(f);
  }
  return run;
}

// A scratch copy of the checkout as a new user has it once `scripts/run-example` can run: the
// examples and the scripts, and the program this suite tests where the Release build puts it.
// The setup script is the one step left out (this suite's own build ran it), and so is
// `scripts/test`, the command that runs this very test.
void copyCheckout(const fs::path& root) {
  fs::create_directories(root);
  fs::copy(vesperline::testing::sourcePath("examples"), root / "examples", fs::copy_options::recursive);
  fs::create_directories(root / "scripts");
  fs::copy_file(vesperline::testing::sourcePath("scripts/run-example"), root / "scripts/run-example");
  writeText(root / "scripts/setup", "#!/usr/bin/env bash\nexit 0\n");
  fs::permissions(root / "scripts/setup", fs::perms::owner_all, fs::perm_options::add);
  fs::create_directories(root / "build/release/src");
  fs::create_symlink(vesperline::testing::programPath(), root / "build/release/src/vesperline");
}

// What a README block asks of the run: its commands' exit codes and its named files.
void expectBlocksAsTheReadmeSays(const std::vector<ShellBlock>& blocks, const BlocksRun& run,
                                 const fs::path& root, const fs::path& home) {
  std::set<std::pair<std::size_t, int>> seen;
  for (const Failure& f : run.failures) {
    const std::map<int, int> expected = expectedRefusals(blocks[f.block]);
    const auto it = expected.find(f.line);
    const int readmeLine = blocks[f.block].readmeLine + f.line - 1;
    if (it == expected.end()) {
      ADD_FAILURE() << "README line " << readmeLine << " ended with exit code " << f.exitCode
                    << " where the README shows it succeed:\n" << run.output;
    } else {
      EXPECT_EQ(f.exitCode, it->second) << "README line " << readmeLine;
      seen.insert({f.block, f.line});
    }
  }
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    for (const auto& [line, code] : expectedRefusals(blocks[i])) {
      EXPECT_TRUE(seen.contains({i, line})) << "README line " << blocks[i].readmeLine + line - 1
                                            << " shows a refusal with exit code " << code << " that did not come";
    }
    for (const std::string& name : namedFiles(blocks[i])) {
      const fs::path file = name.starts_with("~/") ? home / name.substr(2) : root / name;
      if (!fs::exists(file)) {
        ADD_FAILURE() << "README block at line " << blocks[i].readmeLine << " names " << name
                      << ", which is not there after it ran";
        continue;
      }
      if (fs::is_regular_file(file) && name.ends_with(".json")) {
        EXPECT_NO_THROW(json::parse(files::readFile(file))) << name << " is not a JSON document";
      }
    }
  }
}

TEST(ReadmeCommands, EveryShellBlockRunsAsTheReadmeSays) {
  const std::string readme = files::readFile(vesperline::testing::sourcePath("README.md"));
  std::vector<ShellBlock> blocks = shellBlocks(readme);
  ASSERT_GE(blocks.size(), 5u) << "the README's shell blocks were not found";
  // The first block is the two commands of a fresh checkout; `scripts/test` is the command
  // running this test (CI runs it as `.ci/run`), so it is checked to be there, not run again.
  const std::string testLine = "scripts/test ";
  ASSERT_NE(blocks.front().text.find(testLine), std::string::npos);
  const std::size_t at = blocks.front().text.find(testLine);
  blocks.front().text.erase(at, blocks.front().text.find('\n', at) + 1 - at);
  EXPECT_NE(files::readFile(vesperline::testing::sourcePath(".ci/run")).find("scripts/test"), std::string::npos);

  const TempDir scratch;
  const fs::path root = scratch / "checkout";
  const fs::path home = scratch / "home";
  fs::create_directories(home);
  copyCheckout(root);
  const BlocksRun run = runBlocks(blocks, root, home, scratch.path());
  expectBlocksAsTheReadmeSays(blocks, run, root, home);
  // Each plan a block names has its result file beside it, as the README says.
  for (const ShellBlock& block : blocks) {
    if (block.text.find(" plan ") == std::string::npos) continue;
    for (const std::string& name : namedFiles(block)) {
      if (name.find("report") != std::string::npos || !name.ends_with(".json")) continue;
      const fs::path file = name.starts_with("~/") ? home / name.substr(2) : root / name;
      const fs::path result = file.string() + ".result.json";
      if (fs::exists(result)) {
        const json::Value r = json::parse(files::readFile(result));
        EXPECT_TRUE(r.find("status") != nullptr && r.find("status")->isString()) << result;
      }
    }
  }
}

// The runner itself: a README whose command fails, whose refusal does not come or comes with
// another code, or whose named file is missing, fails the test, each with one message.
TEST(ReadmeCommands, AReadmeThatNoLongerHoldsFailsTheTest) {
  const std::string good = "```sh\nmkdir -p build/out && echo ok > build/out/made.txt\n```\n"
                           "```\nnot a shell block: false\n```\n"
                           "```sh\n# refused, exit code 3\nbash -c 'exit 3'\n```\n";
  const auto withSecond = [](const std::string& block) {
    return "```sh\nmkdir -p build/out && echo ok > build/out/made.txt\n```\n```sh\n" + block + "```\n";
  };
  const struct {
    std::string readme;
    std::string message;  // empty: holds
  } cases[] = {
      {good, ""},
      {withSecond("echo ok\nfalse\n"), "README line 6 ended with exit code 1 where the README shows it succeed"},
      {withSecond("# exit code 3\ntrue\n"), "shows a refusal with exit code 3 that did not come"},
      {withSecond("# exit code 3\nbash -c 'exit 4'\n"), "README line 6"},
      {withSecond("ls build/out\n: build/out/missing.txt\n"), "names build/out/missing.txt, which is not there"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.readme);
    const std::vector<ShellBlock> blocks = shellBlocks(c.readme);
    ASSERT_EQ(blocks.size(), 2u);
    const TempDir scratch;
    const fs::path root = scratch / "checkout";
    fs::create_directories(root);
    const BlocksRun run = runBlocks(blocks, root, scratch.path(), scratch.path());
    if (c.message.empty()) {
      expectBlocksAsTheReadmeSays(blocks, run, root, scratch.path());
    } else {
      EXPECT_NONFATAL_FAILURE(expectBlocksAsTheReadmeSays(blocks, run, root, scratch.path()), c.message);
    }
  }
}

}  // namespace
}  // namespace vesperline::cli
