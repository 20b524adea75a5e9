#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "app/outputs/OutputFiles.h"
#include "app/outputs/PlanResult.h"
#include "support/files/Files.h"
#include "testing/BinaryRun.h"
#include "testing/TempDir.h"

// Every local input of the commands named by a FIFO or by a device, through the built
// program: no run waits for a writer that never comes, nor reads a device without end.
// The config is refused with its name; a side file is warned about with its name, and
// the run goes on as it does without it.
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

const std::string NOT_REGULAR = "not a regular file (a device, a FIFO or a socket); it is not read";

// The streams a user may name: a FIFO in the run's folder and a device.
const std::vector<std::string>& streams() {
  static const std::vector<std::string> names = {"fifo.json", "/dev/zero"};
  return names;
}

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

  // Runs the program, killed once it has run TIME_LIMIT; the test then fails.
  BinaryResult run(const std::vector<std::string>& args, const char* now) const {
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

// The config of every command: a stream or a file past the config's bound is refused
// with the file's name and the reason, before anything is written (nearby-targets and
// mosaic-grid look for a regular file, and find none); a file past the side files' bound
// but within the config's is read (and refused here as the text it holds).
TEST_F(StreamInputsBinary, AStreamOrARunawayFileAsTheConfigIsRefusedWithItsName) {
  struct Case {
    std::vector<std::string> args;  // CONFIG stands for the config's path
    std::string refusal;            // CONFIG as above, NAME for its file name, REASON for why it is not read
    std::string unparsed;           // how the command refuses a text that is no config
    const char* now;
    std::string stream = {};        // how it refuses a stream, when not by `refusal`
  };
  const std::string notFound = "Config file not found: CONFIG";
  const std::string loader = "Session config 'CONFIG' could not be read (REASON)";
  const std::string notJson = "Session config 'CONFIG' is not valid JSON (";
  const std::vector<Case> cases = {
      {{"plan", "CONFIG", "none", "out.json"}, loader, notJson, AFTERNOON},
      {{"replan", "CONFIG", "progress.json", "none", "out.json"}, loader, notJson, MIDNIGHT},
      {{"feasibility", "CONFIG", "feasibility.json"}, loader, notJson, AFTERNOON},
      {{"CONFIG"}, loader, notJson, AFTERNOON},  // the one-config mode
      {{"transits", "--night=2026-08-12", "--out=transits.json", "CONFIG"}, "Could not read the config CONFIG: REASON",
       "Could not read the config CONFIG: ", AFTERNOON},
      {{"reserve-transit", "--night=2026-08-12", "--planet=P", "--window-start=2026-08-13T04:00:00Z",
        "--out=box.json", "CONFIG"},
       "Could not read the config CONFIG: REASON", "Could not read the config CONFIG: ", AFTERNOON},
      {{"nearby-targets", "--at=10|20", "CONFIG", "nearby.json"}, "Could not read NAME: REASON",
       "Could not read NAME: ", AFTERNOON, notFound},
      {{"mosaic-grid", "--mosaic-id=x", "CONFIG"}, "Could not read CONFIG: REASON", "Could not parse CONFIG: ",
       AFTERNOON, notFound},
      {{"set-planned", "--target=M 27", "--filter=Ha", "--planned=36", "CONFIG"}, "Could not read CONFIG: REASON",
       "Could not parse CONFIG: ", AFTERNOON},
      {{"set-target-state", "--target-name=M 27", "--category=active", "CONFIG"}, "Could not read CONFIG: REASON",
       "Could not parse CONFIG: ", AFTERNOON},
      {{"update-target", "--target-name=M 27", "--panel=299.9|22.7|0", "CONFIG"}, "Could not read CONFIG: REASON",
       "Could not parse CONFIG: ", AFTERNOON},
      {{"add-targets", "--template=narrowband", "--target-name=NGC 7000", "--panel=314.7|44.3|0", "CONFIG"},
       "Could not read CONFIG: REASON", "Could not parse CONFIG: ", AFTERNOON},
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
    bool stream;
  };
  const std::vector<Config> configs = {
      {"fifo.json", NOT_REGULAR, true},
      {"/dev/zero", NOT_REGULAR, true},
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
                                   : config.stream && !c.stream.empty() ? c.stream
                                                                        : replaced(c.refusal, "REASON", config.reason);
      const std::string named =
          replaced(replaced(expected, "CONFIG", config.path), "NAME", fs::path(config.path).filename().string());
      EXPECT_NE(r.err.find(named), std::string::npos) << r.err;
      if (config.reason.empty()) {
        EXPECT_EQ(r.err.find("larger than"), std::string::npos) << r.err;
      }
      EXPECT_EQ(names(), before);  // nothing written
      EXPECT_TRUE(fs::is_fifo(cwd_ / "fifo.json"));
    }
  }
}

TEST_F(StreamInputsBinary, AStreamAsASideFileIsWarnedAboutAndTheRunGoesOn) {
  struct Case {
    std::vector<std::string> args;  // SIDE stands for the stream
    std::string warning;            // SIDE as above
    const char* now;
    std::string output;  // what the run writes
  };
  const std::string couldNot = " (could not read SIDE: " + NOT_REGULAR + ").";
  const std::string horizon = "Could not read the horizon file 'SIDE' (" + NOT_REGULAR +
                              ") \u2014 falling back to the config's own horizon, or to its minimum altitude if it "
                              "states none.";
  const std::vector<Case> cases = {
      {{"plan", "--collected=SIDE", "cfg.json", "none", "out.json"},
       "Collected frames \u2014 planning as though nothing has been collected on previous nights" + couldNot, AFTERNOON,
       "out.json.result.json"},
      {{"feasibility", "--collected=SIDE", "cfg.json", "feasibility.json"},
       "Collected frames \u2014 diagnosing as though nothing has been collected on previous nights" + couldNot,
       AFTERNOON, "feasibility.json"},
      {{"replan", "replan.json", "SIDE", "none", "out.json"},
       "Progress snapshot \u2014 treating every target as not yet started tonight" + couldNot, MIDNIGHT,
       "out.json.result.json"},
      {{"plan", "cfg.json", "SIDE", "out.json"}, "Live conditions \u2014 using the forecast as-is" + couldNot,
       AFTERNOON, "out.json.result.json"},
      {{"plan", "cfg.json", "none", "out.json", "SIDE"},
       "Selection preference \u2014 falling back to the balanced-knee default" + couldNot, AFTERNOON,
       "out.json.result.json"},
      {{"plan", "--horizon=SIDE", "cfg.json", "none", "out.json"}, horizon, AFTERNOON, "out.json.result.json"},
      {{"feasibility", "--horizon=SIDE", "cfg.json", "feasibility.json"}, horizon, AFTERNOON, "feasibility.json"},
  };
  for (const std::string& stream : streams()) {
    for (const Case& c : cases) {
      const std::vector<std::string> args = with(c.args, "SIDE", stream);
      SCOPED_TRACE(joined(args));
      for (const char* written : {"out.json", "out.json.result.json", "feasibility.json"}) {
        files::deleteIfExists(cwd_ / written);
      }
      const BinaryResult r = run(args, c.now);
      EXPECT_EQ(r.exitCode, 0) << r.err;
      EXPECT_NE(r.err.find(replaced(c.warning, "SIDE", stream)), std::string::npos) << r.err;
      ASSERT_TRUE(fs::is_regular_file(cwd_ / c.output)) << r.err;
      if (c.output == "out.json.result.json") {
        const auto result = outputs::cliJson::read<outputs::PlanResult>(files::readFile(cwd_ / c.output));
        EXPECT_EQ(result.status, outputs::PlanStatus::PLANNED);
      }
      EXPECT_TRUE(fs::is_fifo(cwd_ / "fifo.json"));
    }
  }
}

}  // namespace
}  // namespace vesperline::cli
