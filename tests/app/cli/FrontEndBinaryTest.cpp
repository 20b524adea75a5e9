/*
 * Runs the built program as a separate process and judges it by exit code, standard output,
 * standard error and the files it leaves. Each test makes its own Program, whose two temporary
 * folders serve as working directory and home, and several tests run it more than once to see what
 * an earlier run left behind. Command words, config paths, start-up migration, the SQLite
 * self-check and a full one-config run are covered here from the outside; FrontEndTest covers the
 * dispatch in process with faked services.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "app/cli/CommandTable.h"
#include "app/commandkit/Usage.h"
#include "app/pipeline/PlanningFlags.h"
#include "support/files/Files.h"
#include "testing/BinaryRun.h"
#include "testing/TempDir.h"

namespace vesperline::cli {
namespace {

using commandkit::usageLine;
namespace Usage = commandkit::Usage;
using testing::BinaryResult;
using testing::BinaryRun;
using testing::linesOf;
using testing::runBinary;
using testing::TempDir;

// Runs the program in a folder of its own with a home folder of its own, so that start-up
// touches nothing of the machine's user.
class Program {
 public:
  BinaryResult run(std::vector<std::string> args) const {
    // XDG_CONFIG_HOME gets no value, so the program falls back to .config below the home folder. A
    // value inherited from the machine would send the migration to the user's real folder.
    return runBinary(BinaryRun{std::move(args), cwd_.path(),
                               {{"HOME", home_.path().string()}, {"XDG_CONFIG_HOME", std::nullopt}}});
  }
  const TempDir& cwd() const { return cwd_; }
  const TempDir& home() const { return home_; }

 private:
  TempDir cwd_;
  TempDir home_;
};

TEST(ProgramBinary, NoArgumentsPrintsTheUsageBlockAlone) {
  const Program program;
  const BinaryResult r = program.run({});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, "");
  const auto lines = linesOf(r.err);
  ASSERT_EQ(lines.size(), 13u + 1u + 16u);  // usage lines, the empty line, the example config
  EXPECT_EQ(lines[0], "Usage: Vesperline <session-config.json>");
  EXPECT_EQ(lines[1], "   or: " + pipeline::planningUsage(pipeline::PLAN));
  EXPECT_EQ(lines[2], "   or: " + pipeline::planningUsage(pipeline::REPLAN));
  EXPECT_EQ(lines[11], "   or: " + Usage::reserveTransit());
  EXPECT_EQ(lines[12], "Example config:");
  EXPECT_EQ(lines[13], "");
  EXPECT_EQ(lines[14], "{");
  EXPECT_EQ(lines[21], "        { \"type\": \"Ha\",   \"integrationHours\": 5, \"exposureSeconds\": 300, \"gain\": 100, "
                       "\"offset\": 10, \"readoutMode\": 1 },");
  EXPECT_EQ(r.err.substr(r.err.size() - 2), "}\n");
  // Leading settings are not the first argument.
  const BinaryResult withSetting = program.run({"-D", "vesperline.localStore.disabled=true"});
  // The setting takes two arguments, -D and its value. With both removed nothing is left, so the
  // output must equal that of a run without arguments.
  EXPECT_EQ(withSetting.exitCode, 0);
  EXPECT_EQ(withSetting.err, r.err);
}

TEST(ProgramBinary, AWordWithOtherCapitalsIsAConfigPath) {
  const Program program;
  for (const char* word : {"Plan", "PLAN"}) {
    // The working directory holds no such file, so the word fails as a missing config; the
    // arguments after it change nothing.
    const BinaryResult r = program.run({word, "ignored", "--whatever"});
    EXPECT_EQ(r.exitCode, 1) << word;
    EXPECT_EQ(r.out, "") << word;
    EXPECT_NE(r.err.find(std::string("Config file not found: ") + word + "\n"), std::string::npos) << r.err;
  }
}

TEST(ProgramBinary, ACommandWordShadowedByAFileOrFolderRunsTheOneConfigMode) {
  const Program program;
  // An existing path wins over a command word, and a folder counts as existing just as a file
  // does. Neither can be loaded as a config, hence the exit code of 1.
  program.cwd().write("plan", "not a config");
  std::filesystem::create_directory(program.cwd() / "transits");
  for (const char* word : {"plan", "transits"}) {
    const BinaryResult r = program.run({word, "a.json", "none", "out.json"});
    EXPECT_EQ(r.exitCode, 1) << word;
    // Past the existence test and into loading: no command's usage, no missing file.
    EXPECT_EQ(r.err.find("Usage:"), std::string::npos) << r.err;
    // Both texts must be absent: the first would mean the command ran, the second that the
    // existence test failed.
    EXPECT_EQ(r.err.find("Config file not found"), std::string::npos) << r.err;
  }
}

TEST(ProgramBinary, EachCommandWordAloneEndsWithItsUsageLine) {
  const Program program;
  // Walking the real table brings a new command under this test without an edit here. Only the
  // last line is compared, as each command may first print its own complaint.
  for (const Command& c : commandTable()) {
    const BinaryResult r = program.run({std::string(c.word)});
    EXPECT_EQ(r.exitCode, 1) << c.word;
    const auto lines = linesOf(r.err);
    ASSERT_FALSE(lines.empty()) << c.word;
    EXPECT_EQ(lines.back(), usageLine(c.usage));
  }
}

TEST(ProgramBinary, ABlankSelfCheckArgumentTakesPartInDispatch) {
  const Program program;
  // A value that is empty or only spaces names no folder, so no check runs. The argument then
  // counts as the first one and is taken for a config path, spaces included.
  for (const char* arg : {"--check-sqlite=", "--check-sqlite=  "}) {
    const BinaryResult r = program.run({arg});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find(std::string("Config file not found: ") + arg), std::string::npos) << r.err;
  }
}

TEST(ProgramBinary, StartUpCopiesTheLegacyFolderOnce) {
  const Program program;
  const auto config = program.home().path() / ".config";
  program.home().write(".config/tarnwick/settings.json", "{\"a\": 1}");
  program.home().write(".config/tarnwick/cache/forecast.json", "[]");
  program.run({});  // the usage block alone still migrates
  EXPECT_EQ(files::readFile(config / "vesperline" / "settings.json"), "{\"a\": 1}");
  EXPECT_EQ(files::readFile(config / "vesperline" / "cache" / "forecast.json"), "[]");

  // Both a changed and an added legacy file are offered to the second run. Neither may arrive,
  // because the vesperline folder exists by then.
  program.home().write(".config/tarnwick/settings.json", "{\"a\": 2}");
  program.home().write(".config/tarnwick/later.json", "{}");
  program.run({});
  EXPECT_EQ(files::readFile(config / "vesperline" / "settings.json"), "{\"a\": 1}");
  EXPECT_FALSE(std::filesystem::exists(config / "vesperline" / "later.json"));
}

TEST(ProgramBinary, TheConfigurationFolderFollowsXdgConfigHome) {
  const Program program;
  const TempDir xdg;
  xdg.write("brindlecove/a.txt", "x");
  // Called directly because Program::run leaves XDG_CONFIG_HOME without a value. HOME is still
  // set, so the last check can show that the variable wins over it.
  runBinary(BinaryRun{{}, program.cwd().path(),
                      {{"HOME", program.home().path().string()}, {"XDG_CONFIG_HOME", xdg.path().string()}}});
  EXPECT_EQ(files::readFile(xdg / "vesperline" / "a.txt"), "x");
  EXPECT_FALSE(std::filesystem::exists(program.home() / ".config" / "vesperline"));
}

TEST(ProgramBinary, MosaicGridReportsAGridAndRefusesAnUnknownId) {
  const Program program;
  // The program runs in another working directory, where a relative fixture path would not
  // resolve.
  const std::string config = std::filesystem::absolute(testing::fixturePath("app/mosaicgrid/mosaics.json")).string();
  const BinaryResult found = program.run({"mosaic-grid", "--mosaic-id=3f2b8c1e-7d4a-4e59-9b61-0c5d2a8e4f17", config});
  EXPECT_EQ(found.exitCode, 0) << found.err;
  EXPECT_NE(found.out.find("\"layout\": \"nina\""), std::string::npos) << found.out;
  const BinaryResult unknown = program.run({"mosaic-grid", "--mosaic-id=nothing-here", config});
  EXPECT_EQ(unknown.exitCode, 1);
  EXPECT_EQ(unknown.out, "");
  // A match at position 0 pins the start of the message and leaves the list of known ids free.
  EXPECT_EQ(unknown.err.rfind("No mosaic with id 'nothing-here'. Known: ", 0), 0u) << unknown.err;
}

// The regular files below a folder, by name, sorted.
std::vector<std::string> fileNamesBelow(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    // Only the last part of the path is kept, so files of the same name in different folders
    // appear once for each.
    if (entry.is_regular_file()) names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

TEST(ProgramBinary, TheSqliteSelfCheckPassesAgainAndInALongFolderAndWritesItsReport) {
  const Program program;
  const TempDir check;
  // A check folder of 200 characters: computer B's deepest files lie well past 400.
  std::string longFolder = (check / "long").string() + "/";
  // Pads the path to exactly 200 characters: a 60-character prefix gets 140 more. The prefix must
  // not be longer than 200, since the subtraction is unsigned and would wrap.
  longFolder += std::string(200 - longFolder.size(), 'x');
  // The first folder comes twice on purpose: the second pass meets the stores and the report of
  // the first and must still pass.
  for (const std::string& folder : {check.path().string(), check.path().string(), longFolder}) {
    SCOPED_TRACE(folder);
    // The check is asked for behind a command word, and it runs in place of that command.
    const BinaryResult r = program.run({"plan", "--check-sqlite=" + folder});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    const auto lines = linesOf(r.out);
    ASSERT_EQ(lines.size(), 11u) << r.out;
    const std::filesystem::path stores = std::filesystem::path(folder) / "stores";
    const auto hidden = stores / "shared stores" / "data" / ".vesperline";
    EXPECT_EQ(lines[8], "two computers published the shared config store into " + hidden.string() +
                            " and each merged both rows back");
    EXPECT_TRUE(lines[9].starts_with("computer B's stores past MAX_PATH (its working copy at ")) << lines[9];
    EXPECT_TRUE(lines[9].ends_with(" characters, named by its plain path) published, read A's copy and merged both "
                                   "rows back; a local store there was created"))
        << lines[9];
    EXPECT_EQ(lines[10], "PASSED");
    // Exactly the two published copies may remain; a leftover temporary or journal file would show
    // up in this list.
    EXPECT_EQ(fileNamesBelow(hidden), (std::vector<std::string>{"probe-a.db", "probe-b.db"}));
    EXPECT_EQ(files::readFile(std::filesystem::path(folder) / "report.txt"), r.out);
  }
  const BinaryResult off =
      program.run({"-D", "vesperline.sharedStore.disabled=true", "--check-sqlite=" + check.path().string()});
  EXPECT_EQ(off.exitCode, 1);
  const auto offLines = linesOf(off.out);
  ASSERT_GE(offLines.size(), 3u) << off.out;
  EXPECT_TRUE(offLines[2].starts_with("FAILED: ") && offLines[2].ends_with("computer A did not publish")) << off.out;
  // The loop above left report.txt as a regular file, so no folder can be made below it. The check
  // must report that as a failure.
  const BinaryResult unwritable = program.run({"--check-sqlite=" + (check / "report.txt" / "below").string()});
  EXPECT_EQ(unwritable.exitCode, 1);
  EXPECT_NE(unwritable.out.find("FAILED: "), std::string::npos) << unwritable.out;
}

TEST(ProgramBinary, TheOneConfigModeLoadsSolvesAndPrintsTheTable) {
  const Program program;
  // A copy: the run records its forecast in the history beside the config.
  const testing::TempDir dir;
  const std::string config =
      dir.write("one-config-loaded.json", testing::readFixture("app/cli/one-config-loaded.json")).string();
  // The given instant is 2026-07-14 03:33:20 UTC, ahead of the night of 2026-07-15 that the table
  // has to show.
  const BinaryResult r = program.run({"-D", "vesperline.replication.nowEpochSec=1784000000", config});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("Night: 2026-07-15"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("NGC 7293"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Total scheduled: "), std::string::npos) << r.out;
}

}  // namespace
}  // namespace vesperline::cli
