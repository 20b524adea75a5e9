#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "support/files/Files.h"
#include "testing/BinaryRun.h"
#include "testing/FifoWriter.h"
#include "testing/TempDir.h"

// Every local input of the commands named by a pipe or by a device, through the built
// program: a pipe is read as the file it carries would be (`plan <(jq ...)`), no run
// reads a device without end, and what cannot be read is refused with its name: the
// config by every command, a side file by ending the command (one that is absent or does
// not decode is warned about, and the run goes on without it).
namespace vesperline::cli {
namespace {

namespace fs = std::filesystem;
using vesperline::testing::BinaryResult;
using vesperline::testing::BinaryRun;
using vesperline::testing::TempDir;

// The fixtures' night, 2026-08-12 in Denver: its afternoon (plan) and midnight (replan).
constexpr const char* AFTERNOON = "1786564800";
constexpr const char* MIDNIGHT = "1786600800";

// Far beyond a run of these small configs (a few seconds under the sanitizers), far below
// a run that waits for ever.
constexpr std::chrono::seconds TIME_LIMIT{60};
// Far beyond what such a run holds (about 150 MiB under the sanitizers, a config of 65 MiB
// read whole included), below a device read to the config's bound.
constexpr long MEMORY_LIMIT_KIB = 512 * 1024;

const std::string NOT_REPLACEABLE =
    "not a regular file (a pipe, a FIFO, a device or a socket), so it cannot be replaced; it is not read";
const std::string PAST_STREAM_BOUND = "larger than 64 MiB, more than any such file holds; it is not read";

// The text with every `from` replaced by `to`.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

std::vector<std::string> with(std::vector<std::string> args, const std::string& from, const std::string& to) {
  for (std::string& a : args) a = replaced(a, from, to);
  return args;
}

std::string joined(const std::vector<std::string>& args) {
  std::string line;
  for (const std::string& a : args) line += a + " ";
  return line;
}

class StreamInputsBinary : public ::testing::Test {
 protected:
  void SetUp() override {
    cwd_.write("cfg.json", vesperline::testing::readFixture("app/pipeline/two-nights.json"));
    cwd_.write("replan.json", vesperline::testing::readFixture("app/pipeline/replan-night.json"));
    cwd_.write("progress.json", "{}");
    ASSERT_EQ(::mkfifo((cwd_ / "fifo.json").c_str(), 0600), 0);
  }

  // Runs the program, killed once it has run TIME_LIMIT; the test then fails. With
  // `piped`, the FIFO fifo.json carries those bytes to the program, as a pipe from another
  // program would.
  BinaryResult run(const std::vector<std::string>& args, const char* now,
                   const std::optional<std::string>& piped = std::nullopt) const {
    std::optional<vesperline::testing::FifoWriter> writer;
    if (piped) writer.emplace(cwd_ / "fifo.json", *piped);
    std::vector<std::string> all = {"-D", "vesperline.forecast.keylessDefault=stub",
                                    "-D", std::string("vesperline.replication.nowEpochSec=") + now,
                                    "-D", "vesperline.replication.fixedGenerations=2",
                                    "-D", "vesperline.replication.population=10",
                                    "-D", "vesperline.replication.seed=5"};
    all.insert(all.end(), args.begin(), args.end());
    const auto deadline = std::chrono::steady_clock::now() + TIME_LIMIT;
    const BinaryResult r = vesperline::testing::runBinaryKilledWhen(
        BinaryRun{all, cwd_.path(), {{"HOME", home_.path().string()}, {"XDG_CONFIG_HOME", std::nullopt}}},
        [deadline] { return std::chrono::steady_clock::now() >= deadline; }, std::chrono::microseconds(0));
    EXPECT_NE(r.exitCode, 128 + 9) << joined(args) << ": still running after " << TIME_LIMIT.count() << " s";
    EXPECT_LT(r.peakResidentKiB, MEMORY_LIMIT_KIB) << joined(args);
    return r;
  }

  // The names in the run's folder.
  std::set<std::string> names() const {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(cwd_.path())) out.insert(e.path().filename().string());
    return out;
  }

  TempDir cwd_;
  TempDir home_;
};

// The config through a pipe: every command that only reads it reads it as it reads the
// file, also where several of its parts read the config (plan <(jq ...) was refused); a
// command that rewrites the config refuses one it cannot replace, and nearby-targets and
// mosaic-grid find no regular file there. Nothing is written by a refusal.
TEST_F(StreamInputsBinary, APipeAsTheConfigIsReadByEveryCommandThatOnlyReadsIt) {
  struct Case {
    std::vector<std::string> args;  // CONFIG stands for the config's path
    const char* now;
    std::string refusal;            // empty: the run goes as on the file itself
    std::string fixture = "cfg.json";
    bool compared = true;           // run on the file too, for its output (the one-config mode takes seconds)
  };
  const std::string edit = "Could not read fifo.json: " + NOT_REPLACEABLE;
  const std::vector<Case> cases = {
      {{"plan", "CONFIG", "none", "out.json"}, AFTERNOON, ""},
      {{"replan", "CONFIG", "progress.json", "none", "out.json"}, MIDNIGHT, "", "replan.json"},
      {{"feasibility", "CONFIG", "feasibility.json"}, AFTERNOON, ""},
      {{"CONFIG"}, AFTERNOON, "", "cfg.json", false},  // the one-config mode
      {{"transits", "--night=2026-08-12", "--out=transits.json", "CONFIG"}, AFTERNOON, ""},
      {{"reserve-transit", "--night=2026-08-12", "--planet=P", "--window-start=2026-08-13T04:00:00Z",
        "--out=box.json", "CONFIG"},
       AFTERNOON, "Could not read the config fifo.json: " + NOT_REPLACEABLE},
      {{"nearby-targets", "--at=10|20", "CONFIG", "nearby.json"}, AFTERNOON, "Config file not found: fifo.json"},
      {{"mosaic-grid", "--mosaic-id=x", "CONFIG"}, AFTERNOON, "Config file not found: fifo.json"},
      {{"set-planned", "--target=M 27", "--filter=Ha", "--planned=36", "CONFIG"}, AFTERNOON, edit},
      {{"set-target-state", "--target-name=M 27", "--category=active", "CONFIG"}, AFTERNOON, edit},
      {{"update-target", "--target-name=M 27", "--panel=299.9|22.7|0", "CONFIG"}, AFTERNOON, edit},
      {{"add-targets", "--template=narrowband", "--target-name=NGC 7000", "--panel=314.7|44.3|0", "CONFIG"},
       AFTERNOON, edit},
  };
  for (const Case& c : cases) {
    const std::vector<std::string> args = with(c.args, "CONFIG", "fifo.json");
    SCOPED_TRACE(joined(args));
    fs::remove(cwd_ / "out.json.result.json");
    const std::set<std::string> before = names();
    const BinaryResult piped = run(args, c.now, files::readFile(cwd_ / c.fixture));
    if (!c.refusal.empty()) {
      EXPECT_EQ(piped.exitCode, 1) << piped.err;
      EXPECT_NE(piped.err.find(c.refusal), std::string::npos) << piped.err;
      EXPECT_EQ(names(), before);
    } else {
      EXPECT_EQ(piped.exitCode, 0) << piped.err;
      EXPECT_EQ(piped.err.find("Could not read"), std::string::npos) << piped.err;
      if (fs::exists(cwd_ / "out.json.result.json")) {
        // A stream is no file in a folder that others share: no store is kept for it, and
        // none fails to publish.
        const std::string result = files::readFile(cwd_ / "out.json.result.json");
        EXPECT_EQ(result.find("FAILED"), std::string::npos) << result;
        EXPECT_NE(result.find("this config has no shared store"), std::string::npos) << result;
      }
      if (c.compared) {
        // As on the file: the same lines but for the config's name.
        const BinaryResult file = run(with(c.args, "CONFIG", c.fixture), c.now);
        EXPECT_EQ(file.exitCode, 0) << file.err;
        EXPECT_EQ(replaced(piped.out, "fifo.json", c.fixture), file.out);
      } else {
        EXPECT_NE(piped.out.find("Total scheduled: "), std::string::npos) << piped.out;
      }
    }
    EXPECT_TRUE(fs::is_fifo(cwd_ / "fifo.json"));
  }
}

// The config past its bound: a device without end, a file past the config's bound, each
// refused with the file's name and the reason, before anything is written (nearby-targets
// and mosaic-grid look for a regular file, and find none; a command that rewrites the
// config refuses a device it cannot replace); a file past the side files' bound but within
// the config's is read (and refused here as the text it holds).
TEST_F(StreamInputsBinary, ARunawayConfigIsRefusedWithItsName) {
  struct Case {
    std::vector<std::string> args;  // CONFIG stands for the config's path
    std::string refusal;            // CONFIG as above, NAME for its file name, REASON for why it is not read
    std::string unparsed;           // how the command refuses a text that is no config
    const char* now;
    std::string device = {};        // how it refuses a device, when not by `refusal` and the stream bound
  };
  const std::string notFound = "Config file not found: CONFIG";
  const std::string loader = "Session config 'CONFIG' could not be read (REASON)";
  const std::string notJson = "Session config 'CONFIG' is not valid JSON (";
  const std::string edit = "Could not read CONFIG: " + NOT_REPLACEABLE;
  const std::vector<Case> cases = {
      {{"plan", "CONFIG", "none", "out.json"}, loader, notJson, AFTERNOON},
      {{"replan", "CONFIG", "progress.json", "none", "out.json"}, loader, notJson, MIDNIGHT},
      {{"feasibility", "CONFIG", "feasibility.json"}, loader, notJson, AFTERNOON},
      {{"CONFIG"}, loader, notJson, AFTERNOON},  // the one-config mode
      {{"transits", "--night=2026-08-12", "--out=transits.json", "CONFIG"}, "Could not read the config CONFIG: REASON",
       "Could not read the config CONFIG: ", AFTERNOON},
      {{"reserve-transit", "--night=2026-08-12", "--planet=P", "--window-start=2026-08-13T04:00:00Z",
        "--out=box.json", "CONFIG"},
       "Could not read the config CONFIG: REASON", "Could not read the config CONFIG: ", AFTERNOON,
       "Could not read the config CONFIG: " + NOT_REPLACEABLE},
      {{"nearby-targets", "--at=10|20", "CONFIG", "nearby.json"}, "Could not read NAME: REASON",
       "Could not read NAME: ", AFTERNOON, notFound},
      {{"mosaic-grid", "--mosaic-id=x", "CONFIG"}, "Could not read CONFIG: REASON", "Could not parse CONFIG: ",
       AFTERNOON, notFound},
      {{"set-planned", "--target=M 27", "--filter=Ha", "--planned=36", "CONFIG"}, "Could not read CONFIG: REASON",
       "Could not parse CONFIG: ", AFTERNOON, edit},
      {{"set-target-state", "--target-name=M 27", "--category=active", "CONFIG"}, "Could not read CONFIG: REASON",
       "Could not parse CONFIG: ", AFTERNOON, edit},
      {{"update-target", "--target-name=M 27", "--panel=299.9|22.7|0", "CONFIG"}, "Could not read CONFIG: REASON",
       "Could not parse CONFIG: ", AFTERNOON, edit},
      {{"add-targets", "--template=narrowband", "--target-name=NGC 7000", "--panel=314.7|44.3|0", "CONFIG"},
       "Could not read CONFIG: REASON", "Could not parse CONFIG: ", AFTERNOON, edit},
  };
  // Sparse files of zeros: no disk is used.
  constexpr std::uintmax_t MIB = std::uintmax_t{1} << 20;
  cwd_.write("runaway.json", "");
  fs::resize_file(cwd_ / "runaway.json", files::MAX_CONFIG_BYTES + 1);
  cwd_.write("large.json", "");
  fs::resize_file(cwd_ / "large.json", files::MAX_INPUT_BYTES + MIB);
  struct Config {
    std::string path;
    std::string reason;  // empty: read
    bool device;
  };
  const std::vector<Config> configs = {
      {"/dev/zero", PAST_STREAM_BOUND, true},
      {"runaway.json", "larger than 512 MiB, more than any such file holds; it is not read", false},
      {"large.json", "", false},
  };
  const std::set<std::string> before = names();
  for (const Config& config : configs) {
    for (const Case& c : cases) {
      const std::vector<std::string> args = with(c.args, "CONFIG", config.path);
      SCOPED_TRACE(joined(args));
      const BinaryResult r = run(args, c.now);
      EXPECT_EQ(r.exitCode, 1) << r.err;
      const std::string expected = config.reason.empty()               ? c.unparsed
                                   : config.device && !c.device.empty() ? c.device
                                                                        : replaced(c.refusal, "REASON", config.reason);
      const std::string named =
          replaced(replaced(expected, "CONFIG", config.path), "NAME", fs::path(config.path).filename().string());
      EXPECT_NE(r.err.find(named), std::string::npos) << r.err;
      if (config.reason.empty()) {
        EXPECT_EQ(r.err.find("larger than"), std::string::npos) << r.err;
      }
      EXPECT_EQ(names(), before);  // nothing written
    }
  }
}

// Each side file through a pipe is read as the file it carries (the same run, the same
// plan); /dev/null reads as an empty file (the warning of a file that does not decode, and
// the run goes on); /dev/zero, past every bound, cannot be read: as the collected-frames
// ledger, the progress snapshot, the live conditions or the selection preference it ends
// the command, naming it, before any output is written; as the horizon it is warned about
// and the run goes on with the config's own floor.
TEST_F(StreamInputsBinary, ASideFileIsReadAsAFileIsAndOneThatCannotBeReadEndsTheCommand) {
  struct Case {
    std::vector<std::string> args;  // SIDE stands for the side file
    const char* now;
    std::string content;            // what the pipe and the file carry
    std::string output;             // what the run writes
    bool horizon = false;
  };
  const std::string ledger = R"({"version": 1, "generatedAtUtc": "2026-08-12T06:00:00Z", "entries": [)"
                             R"({"target": "M 27", "filter": "Ha", "nightDate": "2026-08-11", "count": 4, )"
                             R"("exposureSeconds": 300}]})";
  const std::string progress = files::readFile(cwd_ / "progress.json");
  const std::string live = std::string(R"({"asOfEpochSec": )") + AFTERNOON + R"(, "cloudCoverPct": 90})";
  const std::string preference = R"({"utilization": 0.95, "quality": 0.05})";
  const std::string horizon = "0 35\n90 40\n180 35\n270 40\n";
  const std::vector<Case> cases = {
      {{"plan", "--collected=SIDE", "cfg.json", "none", "out.json"}, AFTERNOON, ledger, "out.json"},
      {{"feasibility", "--collected=SIDE", "cfg.json", "feasibility.json"}, AFTERNOON, ledger, "feasibility.json"},
      {{"replan", "replan.json", "SIDE", "none", "out.json"}, MIDNIGHT, progress, "out.json"},
      {{"plan", "cfg.json", "SIDE", "out.json"}, AFTERNOON, live, "out.json"},
      {{"plan", "cfg.json", "none", "out.json", "SIDE"}, AFTERNOON, preference, "out.json"},
      {{"plan", "--horizon=SIDE", "cfg.json", "none", "out.json"}, AFTERNOON, horizon, "out.json", true},
      {{"feasibility", "--horizon=SIDE", "cfg.json", "feasibility.json"}, AFTERNOON, horizon, "feasibility.json",
       true},
  };
  const auto clear = [&] {
    for (const char* written : {"out.json", "out.json.result.json", "feasibility.json"}) {
      files::deleteIfExists(cwd_ / written);
    }
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(joined(c.args));
    // The same bytes as a file and through a pipe: the same run.
    clear();
    cwd_.write("side.json", c.content);
    const BinaryResult file = run(with(c.args, "SIDE", "side.json"), c.now);
    ASSERT_EQ(file.exitCode, 0) << file.err;
    const std::string written = files::readFile(cwd_ / c.output);
    clear();
    const BinaryResult piped = run(with(c.args, "SIDE", "fifo.json"), c.now, c.content);
    EXPECT_EQ(piped.exitCode, 0) << piped.err;
    EXPECT_EQ(replaced(piped.err, "fifo.json", "side.json"), file.err);
    ASSERT_TRUE(fs::is_regular_file(cwd_ / c.output)) << piped.err;
    EXPECT_EQ(replaced(files::readFile(cwd_ / c.output), "fifo.json", "side.json"), written);
    EXPECT_TRUE(fs::is_fifo(cwd_ / "fifo.json"));

    // /dev/null: an empty file.
    clear();
    const BinaryResult empty = run(with(c.args, "SIDE", "/dev/null"), c.now);
    EXPECT_EQ(empty.exitCode, 0) << empty.err;
    const std::string emptyWarning = c.horizon ? "Could not read the horizon file '/dev/null' (Horizon file does "
                                                 "not contain enough entries or is invalid"
                                               : " (failed to parse /dev/null: line 1, column 1: the document is "
                                                 "empty).";
    EXPECT_NE(empty.err.find(emptyWarning), std::string::npos) << empty.err;
    EXPECT_TRUE(fs::is_regular_file(cwd_ / c.output));

    // /dev/zero: past its bound, within a bounded time and memory (run's limits).
    clear();
    const BinaryResult runaway = run(with(c.args, "SIDE", "/dev/zero"), c.now);
    if (c.horizon) {
      EXPECT_EQ(runaway.exitCode, 0) << runaway.err;
      EXPECT_NE(runaway.err.find("Could not read the horizon file '/dev/zero' (" + PAST_STREAM_BOUND +
                                 ") \u2014 falling back to the config's own horizon"),
                std::string::npos)
          << runaway.err;
      EXPECT_TRUE(fs::is_regular_file(cwd_ / c.output));
    } else {
      EXPECT_EQ(runaway.exitCode, 1) << runaway.err;
      EXPECT_NE(runaway.err.find("Cannot read /dev/zero: " + PAST_STREAM_BOUND), std::string::npos) << runaway.err;
      for (const char* output : {"out.json", "out.json.result.json", "feasibility.json"}) {
        EXPECT_FALSE(fs::exists(cwd_ / output)) << output;
      }
    }
  }
}

}  // namespace
}  // namespace vesperline::cli
