/*
 * Runs the nearby-targets command through `runBinary` and checks its exit code, both output
 * streams and the files it leaves. Each test builds its own `Program`, whose working folder holds
 * the two configs, so the relative paths in the arguments resolve there. Refused arguments end
 * with the usage line, failures of the command itself do not, and a successful run writes its
 * summary to standard output.
 */
#include <gtest/gtest.h>

#include "app/commandkit/Usage.h"
#include "support/files/Files.h"
#include "support/json/Json.h"
#include "testing/BinaryRun.h"
#include "testing/TempDir.h"

namespace vesperline::nearby {
namespace {

using testing::BinaryResult;
using testing::BinaryRun;
using testing::runBinary;
using testing::TempDir;

const std::string USAGE = commandkit::usageLine(commandkit::Usage::nearbyTargets()) + "\n";

// The program in a folder of its own with a home folder of its own.
class Program {
 public:
  Program() {
    cwd_.write("c.json", R"({"location": {"latitude": 40, "longitude": -105}, "nightDate": "2026-12-18", "targets": [
        {"name": "Veil", "raDeg": 312.0, "decDeg": 30.7},
        {"name": "Panel A", "raDeg": 10.5, "decDeg": 41.2, "mosaicId": "m31", "mosaicName": "Andromeda"},
        {"name": "Panel B", "raDeg": 10.8, "decDeg": 41.4, "mosaicId": "m31"},
        {"name": "Unplaced"}]})");
    cwd_.write("empty.json", R"({"location": {"latitude": 40, "longitude": -105}, "nightDate": "2026-12-18", "targets": []})");
  }
  BinaryResult run(std::vector<std::string> args) const {
    // The command name must come before the caller's arguments. `args` is taken by value, so the
    // case tables stay unchanged.
    args.insert(args.begin(), "nearby-targets");
    return runBinary(BinaryRun{std::move(args), cwd_.path(),
                               {{"HOME", home_.path().string()}, {"XDG_CONFIG_HOME", std::nullopt}}});
  }
  const TempDir& cwd() const { return cwd_; }

 private:
  TempDir cwd_;
  TempDir home_;
};

TEST(NearbyTargetsBinary, FlagRefusalsAndUsage) {
  const Program program;
  const std::string form = "--at must be \"<raDeg>|<decDeg>\", got '";
  const std::string range = "--at must carry finite coordinates with RA in [0,360) and Dec in [-90,90], got '";
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // Text that does not split into two numbers gets the form message, and hexadecimal counts as no
  // number. NaN, Infinity and 1e999 do pass as numbers, so they get the range message instead. RA
  // 360 is refused because the range is half-open. A good first --at does not hide a bad second
  // one. A wrong number of paths, or no --at, gives the usage line alone, but an unknown flag is
  // named even when a path is missing too.
  const std::vector<Case> cases = {
      {{"--at=10|20|30", "c.json", "o.json"}, form + "10|20|30'.\n" + USAGE},
      {{"--at=10", "c.json", "o.json"}, form + "10'.\n" + USAGE},
      {{"--at=abc|20", "c.json", "o.json"}, form + "abc|20'.\n" + USAGE},
      {{"--at=10|", "c.json", "o.json"}, form + "10|'.\n" + USAGE},
      {{"--at=0x10|2", "c.json", "o.json"}, form + "0x10|2'.\n" + USAGE},
      {{"--at=360|0", "c.json", "o.json"}, range + "360|0'.\n" + USAGE},
      {{"--at=-0.5|0", "c.json", "o.json"}, range + "-0.5|0'.\n" + USAGE},
      {{"--at=0|90.5", "c.json", "o.json"}, range + "0|90.5'.\n" + USAGE},
      {{"--at=NaN|0", "c.json", "o.json"}, range + "NaN|0'.\n" + USAGE},
      {{"--at=Infinity|0", "c.json", "o.json"}, range + "Infinity|0'.\n" + USAGE},
      {{"--at=10|20", "--at=1e999|0", "c.json", "o.json"}, range + "1e999|0'.\n" + USAGE},
      {{"--at=10|20", "--limit= 5", "c.json", "o.json"}, "--limit must be a whole number, got ' 5'.\n" + USAGE},
      {{"--at=10|20", "--limit=2.5", "c.json", "o.json"}, "--limit must be a whole number, got '2.5'.\n" + USAGE},
      {{"--", "--at=10|20", "c.json", "o.json"}, "Unrecognized flag '--'. Supported: --at, --limit.\n" + USAGE},
      {{"--colour=red", "c.json"}, "Unrecognized flag '--colour'. Supported: --at, --limit.\n" + USAGE},
      {{"c.json", "o.json"}, USAGE},
      {{"--at=10|20", "c.json"}, USAGE},
      {{"--at=10|20", "c.json", "o.json", "p.json"}, USAGE},
  };
  for (const Case& c : cases) {
    const BinaryResult r = program.run(c.args);
    EXPECT_EQ(r.exitCode, 1) << c.args[0];
    EXPECT_EQ(r.out, "") << c.args[0];
    EXPECT_EQ(r.err, c.err) << c.args[0];
  }
  // The cases share one working folder, so this single check after the loop covers them all.
  EXPECT_FALSE(std::filesystem::exists(program.cwd() / "o.json"));
}

TEST(NearbyTargetsBinary, RanksWritesAndSummarises) {
  const Program program;
  // Blanks around the parts are accepted; the mosaic is nearest (its nearer panel).
  BinaryResult r = program.run({"c.json", "--at=10.8 | 41.4", "out/near.json"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  // Four targets make three entries because the two m31 panels fold into one. The query point is
  // exactly Panel B, hence 0.000, while the name comes from Panel A's mosaicName.
  EXPECT_EQ(r.out, "3 target(s); nearest is \"Andromeda\" at 0.000\u00b0\n");
  EXPECT_EQ(r.err, "");
  // The out folder did not exist before the run, so the command has to create it.
  const std::string text = files::readFile(program.cwd() / "out" / "near.json");
  EXPECT_FALSE(text.ends_with("\n"));
  const json::Value tree = json::parse(text);
  // This refers into `tree`, which must outlive it.
  const auto& entries = tree.find("entries")->items();
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].find("name")->text(), "Andromeda");
  EXPECT_EQ(entries[0].find("panelCount")->text(), "2");
  EXPECT_EQ(entries[2].find("name")->text(), "Unplaced");
  // A target without coordinates is kept, ranked last, with a null separation.
  EXPECT_TRUE(entries[2].find("separationDeg")->isNull());
  EXPECT_TRUE(entries[1].find("mosaicId")->isNull());
  // Keys with null values are written too, so the count is the same for each entry.
  for (const auto& e : entries) EXPECT_EQ(e.members().size(), 7u);

  // A limit of zero or below means no limit. The query also shows that RA 0 and Dec -90 are inside
  // the accepted range.
  for (const std::string limit : {"0", "-3"}) {
    r = program.run({"--at=0|-90", "--limit=" + limit, "c.json", "all.json"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(r.out.starts_with("3 target(s); nearest is ")) << r.out;
  }
  // Seen from the pole the separation is 90 minus Dec: 48.6 for Panel B and 59.3 for Veil. The
  // limit cuts after ranking, so the nearest survives, and the summary counts what is left.
  r = program.run({"--limit=1", "--at=359.999|90", "c.json", "one.json"});
  EXPECT_TRUE(r.out.starts_with("1 target(s); nearest is \"Andromeda\" at ")) << r.out;

  // Having nothing to rank is a success, and the report is still written.
  r = program.run({"--at=10|20", "empty.json", "e.json"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, "0 target(s); none state coordinates, so none could be ranked.\n");
  EXPECT_EQ(files::readFile(program.cwd() / "e.json"), "{\n    \"atRaDeg\": 10.0,\n    \"atDecDeg\": 20.0,\n    \"entries\": []\n}");
}

TEST(NearbyTargetsBinary, CommandFailuresGoToStandardErrorWithoutTheUsageLine) {
  const Program program;
  BinaryResult r = program.run({"--at=10|20", "missing.json", "o.json"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Config file not found: missing.json\n");

  // The snapshot shows that the refusal leaves the config untouched. The two paths differ in
  // spelling, so comparing their text would miss that they name one file.
  const std::string before = files::readFile(program.cwd() / "c.json");
  r = program.run({"--at=10|20", "c.json", "./c.json"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_TRUE(r.err.starts_with("Could not write the nearby-targets report ./c.json: it is the session config c.json"))
      << r.err;
  EXPECT_EQ(files::readFile(program.cwd() / "c.json"), before);
}

}  // namespace
}  // namespace vesperline::nearby
