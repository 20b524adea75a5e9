/*
 * Checks the ranking on its own and then the whole path from config file to report file. `rank`
 * folds panels into mosaics, orders the entries by separation, then by imaged seconds, then by
 * config order, and applies the limit last. `run` reads a config, ranks it, writes the JSON report
 * and returns either `Wrote` or `Failed`. `configWith` supplies the config text for both:
 * `decoded` parses it in memory, and the `run` tests write it to a temporary folder.
 */
#include "app/nearby/NearbyTargets.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "app/config/ConfigJson.h"
#include "astronomy/MosaicGeometry.h"
#include "support/files/Files.h"
#include "support/json/Json.h"
#include "support/text/NumberText.h"
#include "testing/TempDir.h"

namespace vesperline::nearby {
namespace {

using Entry = NearbyTargets::Entry;
using testing::TempDir;

// A config with the given targets (JSON objects, lenient syntax allowed).
std::string configWith(const std::string& targets) {
  return "{\"location\": {\"latitude\": 40, \"longitude\": -105}, \"nightDate\": \"2026-12-18\", \"targets\": [" +
         targets + "]}";
}

// Goes through the real config reader, so omitted fields get the same treatment as in a config
// file.
SessionConfig decoded(const std::string& targets) { return config::readJson<SessionConfig>(configWith(targets)); }

std::vector<std::string> namesOf(const NearbyTargets::Report& r) {
  std::vector<std::string> out;
  for (const Entry& e : r.entries) out.push_back(e.name);
  return out;
}

TEST(NearbyTargetsRank, GroupsMosaicsNamesThemAndKeepsEveryTarget) {
  // Ten targets give eight entries, since m and q have two panels each. A mosaic is named from its
  // first panel: P1 has no mosaicName, so its own name is used and "Later name" on P2 is ignored.
  // A lone target with a blank name falls back to its simbadId, then to "(unnamed)". X has only RA
  // and the second Lone only Dec, so neither gets a separation.
  const auto config = decoded(R"(
      {"name": "P1", "raDeg": 50, "decDeg": 0, "mosaicId": "m", "filters": [{"type": "L", "exposureSeconds": 60}]},
      {"name": "Lone", "raDeg": 10, "decDeg": 0, "enabled": false, "category": "PLANNED"},
      {"name": "P2", "raDeg": 12, "decDeg": 0, "mosaicId": "m", "mosaicName": "Later name", "completedAtUtc": "x"},
      {"name": "  ", "simbadId": "M 31"},
      {"name": "", "simbadId": " "},
      {"simbadId": "X", "raDeg": 30},
      {"name": "Lone", "decDeg": 1},
      {"mosaicId": "", "mosaicName": ""},
      {"mosaicId": "q", "name": " ", "raDeg": 5, "decDeg": 0},
      {"mosaicId": "q", "raDeg": 5, "decDeg": 0})");
  const auto r = NearbyTargets::rank(config, 0.0, 0.0, std::nullopt);
  // Fatal, because the checks below index into the entries.
  ASSERT_EQ(r.entries.size(), 8u);
  // Nearest first; a mosaic's panels without coordinates do not hold it back.
  EXPECT_EQ(namesOf(r), (std::vector<std::string>{"(unnamed mosaic)", "Lone", "P1", "M 31", "(unnamed)", "X", "Lone", ""}));
  const Entry& mosaicM = r.entries[2];
  EXPECT_EQ(mosaicM.mosaicId, "m");
  EXPECT_EQ(mosaicM.panelCount, 2);
  EXPECT_TRUE(mosaicM.isComplete);  // one complete panel completes the mosaic
  // The nearer panel counts: on the equator P2 lies 12 degrees from the query and P1 lies 50.
  EXPECT_NEAR(*mosaicM.separationDeg, 12.0, 1e-9);
  EXPECT_EQ(r.entries[1].category, "PLANNED");
  EXPECT_FALSE(r.entries[1].enabled);
  EXPECT_EQ(r.entries[0].panelCount, 2);
  EXPECT_FALSE(r.entries[3].separationDeg);
  EXPECT_EQ(r.entries[7].mosaicId, "");
}

TEST(NearbyTargetsRank, TiesGoToTheLessImagedThenToConfigOrder) {
  // A totals 2 x 300 = 600, while B's acceptedSeconds is taken directly as 100. Each row of G is
  // 700000 x 3600 = 2520000000, above the cap. Two capped rows make 4294967294, which would wrap
  // to -2 in 32 bits and move G ahead of F.
  const auto config = decoded(R"(
      {"name": "A", "raDeg": 20, "decDeg": 10, "filters": [{"type": "L", "exposureSeconds": 300, "accepted": 2}]},
      {"name": "B", "raDeg": 20, "decDeg": 10, "filters": [{"type": "L", "exposureSeconds": 60, "acceptedSeconds": 100}]},
      {"name": "C", "raDeg": 20, "decDeg": 10},
      {"name": "D", "raDeg": 20, "decDeg": 10},
      {"name": "E", "filters": [{"type": "L", "exposureSeconds": 0, "accepted": 5}]},
      {"name": "F"},
      {"name": "G", "filters": [{"type": "L", "exposureSeconds": 3600, "accepted": 700000},
                                {"type": "R", "exposureSeconds": 3600, "accepted": 700000}]},
      {"name": "H", "filters": [{"type": "L", "exposureSeconds": 60, "accepted": -4}]})");
  const auto r = NearbyTargets::rank(config, 20.0, 10.0, std::nullopt);
  // Separation 0 for A-D, then accepted totals 0 (C, D), 100 (B), 600 (A); without a
  // separation: 0 (F, H: negative counts as 0), 5 (E: exposure taken as at least 1),
  // and G, whose rows are capped at 2147483647 each and summed in 64 bits.
  EXPECT_EQ(namesOf(r), (std::vector<std::string>{"C", "D", "B", "A", "F", "H", "E", "G"}));
  // The arccosine magnifies rounding when its argument is close to 1, so exact zero cannot be
  // expected.
  EXPECT_NEAR(*r.entries[0].separationDeg, 0.0, 1e-5);  // the cosine formula near zero
  EXPECT_EQ(r.atRaDeg, 20.0);
  EXPECT_EQ(r.atDecDeg, 10.0);
}

TEST(NearbyTargetsRank, Limit) {
  const auto config = decoded(R"({"name": "A"}, {"name": "B"}, {"name": "C"}, {"name": "D"})");
  // Entries without coordinates count towards the limit like others. Absent, zero and negative
  // limits keep all four, and so does one larger than the list.
  for (const auto& [limit, count] : std::vector<std::pair<std::optional<std::int32_t>, std::size_t>>{
           {std::nullopt, 4}, {0, 4}, {-3, 4}, {3, 3}, {1, 1}, {9, 4}}) {
    // -99 only labels the case without a limit in a failure message.
    EXPECT_EQ(NearbyTargets::rank(config, 0, 0, limit).entries.size(), count) << limit.value_or(-99);
  }
}

TEST(NearbyTargetsRun, WritesTheReportWithEveryKeyAndSummarises) {
  TempDir dir;
  const auto config = dir.write("c.json", configWith(R"({"name": "Near", "raDeg": 10.1, "decDeg": 20},
                                                        {"name": "Far", "raDeg": 200, "decDeg": -20, "mosaicId": "z"},
                                                        {"name": "Nowhere"})"));
  // Neither folder exists yet, so `run` has to create both levels.
  const auto report = dir / "out" / "deeper" / "near.json";
  const auto outcome = NearbyTargets::run(config.string(), 10.0, 20.0, 2, report.string());
  // The message is evaluated only when the assertion fails. Otherwise `std::get` would throw on a
  // `Wrote` outcome.
  ASSERT_TRUE(std::holds_alternative<NearbyTargets::Wrote>(outcome)) << std::get<NearbyTargets::Failed>(outcome).message;
  const auto& wrote = std::get<NearbyTargets::Wrote>(outcome);
  const double sep = angularSeparationDeg(10.0, 20.0, 10.1, 20.0);
  EXPECT_EQ(wrote.summary, "2 target(s); nearest is \"Near\" at " + text::formatFixed(sep, 3) + "\u00b0");
  // The line above follows the library's own geometry and formatting, and this one pins the
  // literal result: 0.1 degrees of RA at Dec 20 is about 0.1 x cos 20 = 0.094.
  EXPECT_EQ(wrote.summary, "2 target(s); nearest is \"Near\" at 0.094\u00b0");
  const std::string text = files::readFile(report);
  EXPECT_FALSE(text.ends_with("\n"));
  const json::Value tree = json::parse(text);
  EXPECT_EQ(tree.members().size(), 3u);
  for (const json::Value& entry : tree.find("entries")->items()) {
    std::vector<std::string> keys;
    for (const auto& [k, v] : entry.members()) keys.push_back(k);
    // Comparing vectors fixes the order of the keys as well as their presence.
    EXPECT_EQ(keys, (std::vector<std::string>{"name", "mosaicId", "panelCount", "isComplete", "enabled", "category",
                                              "separationDeg"}));
  }
  EXPECT_TRUE(tree.find("entries")->items()[0].find("mosaicId")->isNull());
  EXPECT_EQ(codec::decode<NearbyTargets::Report>(tree), wrote.report);  // full precision kept
  // Exact equality is intended: the three decimals belong to the summary only, not to the stored
  // value.
  EXPECT_EQ(*wrote.report.entries[0].separationDeg, sep);
  // No temporary sibling may remain beside the finished report.
  EXPECT_FALSE(std::filesystem::exists(files::withSuffix(report, ".tmp")));
}

TEST(NearbyTargetsRun, Failures) {
  TempDir dir;
  const auto good = dir.write("good.json", configWith(""));
  // Valid JSON, but without the targets key, so it fails in decoding, whereas broken.json fails in
  // parsing and reports a line.
  const auto noTargets = dir.write("bad.json", "{\"location\": {\"latitude\": 1, \"longitude\": 2}, \"nightDate\": \"2026-01-01\"}");
  const auto broken = dir.write("broken.json", "{\"targets\": [");
  // Returns a marker for a successful outcome, so an unexpected write shows up as a text mismatch
  // instead of an exception.
  const auto fail = [](const NearbyTargets::Outcome& o) {
    return std::holds_alternative<NearbyTargets::Failed>(o) ? std::get<NearbyTargets::Failed>(o).message : "(wrote)";
  };
  EXPECT_EQ(fail(NearbyTargets::run((dir / "none.json").string(), 0, 0, {}, (dir / "r.json").string())),
            "Config file not found: " + (dir / "none.json").string());
  // A folder given as the config is reported the same way as a missing file.
  EXPECT_EQ(fail(NearbyTargets::run(dir.path().string(), 0, 0, {}, (dir / "r.json").string())),
            "Config file not found: " + dir.path().string());
  EXPECT_TRUE(fail(NearbyTargets::run(noTargets.string(), 0, 0, {}, (dir / "r.json").string()))
                  .starts_with("Could not read bad.json: "));
  EXPECT_TRUE(fail(NearbyTargets::run(broken.string(), 0, 0, {}, (dir / "r.json").string()))
                  .starts_with("Could not read broken.json: line "));
  // The four failures above share this report path, so one check covers them.
  EXPECT_FALSE(std::filesystem::exists(dir / "r.json"));

  // A report path naming the config itself (here through another spelling) is refused
  // before anything is written.
  const std::string before = files::readFile(good);
  const auto same = (dir / "." / "good.json").string();
  EXPECT_EQ(fail(NearbyTargets::run(good.string(), 0, 0, {}, same)),
            "Could not write the nearby-targets report " + same + ": it is the session config " + good.string() +
                ", which this command reads. Nothing was written; name another file for the nearby-targets report.");
  EXPECT_EQ(files::readFile(good), before);

  // A regular file stands where the report's parent folder would be, so the write must fail
  // although the config reads well.
  const auto blocker = dir.write("blocker", "x");
  EXPECT_TRUE(fail(NearbyTargets::run(good.string(), 0, 0, {}, (blocker / "r.json").string()))
                  .starts_with("Could not write r.json: "));
}

}  // namespace
}  // namespace vesperline::nearby
