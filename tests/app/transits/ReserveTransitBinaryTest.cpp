/*
 * The tests here drive the built program as a user would: they write a config and a file of
 * transit elements, run the transits command to learn the real candidate windows, then feed one of
 * those windows to reserve-transit. Results are judged from outside, by exit code, the exact text
 * on both output streams, the rewritten config and the container file. Expected messages are put
 * together from the listed windows, so a test has to list under the same config, night, baseline
 * and clock it later reserves with. Refusal tests also compare the config byte for byte, because a
 * refused pick must leave no trace. The fixture's two temporary directories hold all the files,
 * and later steps of a test often build on what an earlier run left there.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "ReserveTransitFixtures.h"
#include "app/commandkit/Usage.h"
#include "astronomy/AltAzCalculator.h"
#include "astronomy/Constants.h"
#include "model/Reservation.h"
#include "support/files/Files.h"
#include "support/json/Json.h"
#include "support/text/Iso8601.h"
#include "testing/BinaryRun.h"
#include "testing/NinaStructure.h"
#include "testing/TempDir.h"

// The reserve-transit command through the built program: a temporary home, now pinned,
// the elements file and the config written by the test, the picks read from the
// transits command's own list.
namespace vesperline::transits {
namespace {

using namespace fixtures;
using vesperline::testing::BinaryResult;
using vesperline::testing::BinaryRun;
using vesperline::testing::runBinary;
using vesperline::testing::TempDir;

// One row of the transits list. The instants are kept both as printed, because the start goes back
// to reserve-transit as a flag, and as epoch seconds, for arithmetic and for building expected
// messages.
struct Listed {
  std::string start;  // windowStartUtc
  std::string end;
  std::int64_t startSec = 0;
  std::int64_t endSec = 0;
  bool feasible = false;
  // Stays empty when the list holds null for the reason; the refusal messages quote it word for
  // word.
  std::string reason;

  // Goes through the shared formatter, so an expected window is spelled by the same helper
  // wherever a test builds one.
  std::string windowText() const { return ReservationWalls::windowText(startSec, endSec); }
};

// GoogleTest builds a new fixture object for each test, so no test sees a config, list or
// container left by another. Within one test the files do persist between runs.
class ReserveTransitBinary : public ::testing::Test {
 protected:
  // The elements file is in place before a test body starts. Tests that need other planets
  // overwrite el.json, and must do so before they call listed().
  ReserveTransitBinary() { cwd_.write("el.json", elementsJson(polarPlanets())); }

  // Runs one command with its clock set to `now`. The -D settings come ahead of the command name
  // and the command's own arguments follow it. The working directory is cwd_, which is why tests
  // can pass bare names such as cfg.json and see the same bare names in messages.
  BinaryResult run(const std::string& command, std::vector<std::string> args, std::int64_t now = NOON) const {
    std::vector<std::string> all{"-Dvesperline.replication.nowEpochSec=" + std::to_string(now),
                                 "-Dvesperline.localStore.disabled=true", command};
    all.insert(all.end(), args.begin(), args.end());
    // HOME points into a temporary directory so that the user's own cached elements cannot take
    // part; the empty-cache case expects the cache path below this home.
    return runBinary(BinaryRun{all, cwd_.path(), {{"HOME", home_.path().string()}, {"XDG_CONFIG_HOME", std::nullopt}}});
  }
  BinaryResult reserve(std::vector<std::string> args, std::int64_t now = NOON) const {
    return run("reserve-transit", std::move(args), now);
  }
  // The night's candidates as the transits command lists them for `config`.
  std::map<std::string, Listed> listed(const std::string& config = "cfg.json", std::int64_t now = NOON,
                                       const std::string& baseline = "30",
                                       const std::string& night = "2025-03-13") const {
    // Each call overwrites list.json, so the result has to be read before the next listing. The
    // baseline is always passed, which keeps the list independent of any baseline stored in the
    // config.
    const BinaryResult r = run("transits",
                               {"--night=" + night, "--elements=el.json", "--out=list.json",
                                "--baseline-minutes=" + baseline, config},
                               now);
    // EXPECT and not ASSERT, because an ASSERT macro returns without a value and cannot be used in
    // a function that returns a map.
    EXPECT_EQ(r.exitCode, 0) << r.err;
    std::map<std::string, Listed> out;
    const json::Value report = json::parse(files::readFile(cwd_ / "list.json"));
    for (const json::Value& row : report.find("candidates")->items()) {
      Listed l;
      l.start = row.find("windowStartUtc")->text();
      l.end = row.find("windowEndUtc")->text();
      l.startSec = text::parseInstant(l.start)->epochSecond;
      l.endSec = text::parseInstant(l.end)->epochSecond;
      l.feasible = row.find("feasible")->boolValue();
      if (!row.find("reason")->isNull()) l.reason = row.find("reason")->text();
      // The planet name is the key, so if a planet had two rows on one night the later row would
      // replace the earlier one.
      out[row.find("planetName")->text()] = l;
    }
    return out;
  }
  // Passes the start exactly as the list printed it, since the command looks for a candidate
  // starting at that very second. Baseline and config name are left to the caller; a window listed
  // at 60 minutes needs --baseline-minutes=60 added.
  std::vector<std::string> pick(const Listed& l, const std::string& planet = "Polar-1 b",
                                const std::string& night = "2025-03-13") const {
    return {"--night=" + night, "--planet=" + planet, "--window-start=" + l.start, "--elements=el.json",
            "--out=box.json"};
  }
  // Takes the base list by value, so the caller's list stays unchanged and can be extended
  // differently for another run.
  static std::vector<std::string> with(std::vector<std::string> args, const std::vector<std::string>& more) {
    args.insert(args.end(), more.begin(), more.end());
    return args;
  }
  // Built from the command's own usage definition, so the flag tests follow a change to the usage
  // line without being edited.
  std::string usage() const { return commandkit::usageLine(commandkit::Usage::reserveTransit()) + "\n"; }

  TempDir cwd_;
  TempDir home_;
};

// Walks through the reasons a pick is turned down once the flags themselves are well formed. Each
// refusal must exit with 1, print only on the error stream and leave the config untouched.
TEST_F(ReserveTransitBinary, RefusalsLeaveTheConfigAsItWas) {
  cwd_.write("cfg.json", configJson("[]"));
  const auto l = listed();
  ASSERT_EQ(l.count("Polar-1 b"), 1u);
  // A reference into `l`, so the map has to stay alive for the whole test.
  const Listed& p1 = l.at("Polar-1 b");
  // The base pick must be reservable by itself. Otherwise the cases below could be refused because
  // of the window and not because of the one thing each of them changes.
  ASSERT_TRUE(p1.feasible) << p1.reason;
  const std::string closing = " Nothing was reserved.\n";

  // The two sites lie at 52 N 0 E and 40 N 10 E. The point 10,100 used with them is thousands of
  // kilometres from both, so it selects neither.
  const std::string twoSites =
      R"("sites": [{"id": "a", "name": "A", "location": {"latitude": 52.0, "longitude": 0.0, "timezoneId": "UTC"}},)"
      R"( {"id": "b", "name": "B", "location": {"latitude": 40.0, "longitude": 10.0, "timezoneId": "UTC"}}],)"
      R"( "homeSiteId": "a")";
  // Sits at the star of Polar-1 b but has no targetId. A reservation refers to its host by that
  // id, so this target cannot be used as it stands.
  const std::string fixedStar = R"([{"name": "Star", "raDeg": 352.0, "decDeg": 89.0}])";
  // The name matches Polar-1 although case and hyphen differ, while the position is far off:
  // declination 10 against 89 is at least 79 degrees apart. A match by name alone must not make it
  // the host.
  const std::string namesake = R"([{"name": "polar 1", "raDeg": 10.0, "decDeg": 10.0, "targetId": "n1"}])";
  const std::string comet =
      R"([{"name": "Comet X", "targetId": "c1", "motion": {"kind": "comet"}}])";
  // The visit runs from 60 to 90 minutes after the transit window opens, so it lies inside the
  // window and does not merely touch its edge.
  const std::string visit = R"("reservations": [{"id": "v1", "kind": "visit", "targetId": "c1", "windowStartUtc": ")" +
                            text::formatInstant(p1.startSec + 3600) + R"(", "windowEndUtc": ")" +
                            text::formatInstant(p1.startSec + 5400) + R"("}])";
  // The same half hour, held by a target id that no target in the config carries. The time still
  // counts as taken, and the message has to manage without a name.
  const std::string ghostVisit = R"("reservations": [{"id": "v1", "kind": "visit", "targetId": "ghost", )"
                                 R"("windowStartUtc": ")" + text::formatInstant(p1.startSec + 3600) +
                                 R"(", "windowEndUtc": ")" + text::formatInstant(p1.startSec + 5400) + R"("}])";
  // This very transit stored for host `hostId`, through `filter` when not empty.
  const auto reservedFor = [&](const std::string& hostId, const std::string& filter) {
    return R"("reservations": [{"id": "r1", "kind": "transit", "targetId": ")" + hostId +
           R"(", "planetName": "Polar-1 b", "windowStartUtc": ")" + p1.start + R"(", "windowEndUtc": ")" + p1.end +
           R"(")" + (filter.empty() ? std::string() : R"(, "filter": ")" + filter + R"(")") + "}]";
  };
  // This star and the next differ only in the enabled flag, so a different refusal can be traced
  // to that flag alone.
  const std::string idStar = R"([{"name": "Star", "raDeg": 352.0, "decDeg": 89.0, "targetId": "s1"}])";
  const std::string offStar =
      R"([{"name": "Star", "raDeg": 352.0, "decDeg": 89.0, "targetId": "s1", "enabled": false}])";
  // Starts with a comma and a space so that it can follow a reservations entry. The case that uses
  // it as the only extra key cuts those two characters off with substr(2).
  const std::string haOff = R"(, "unavailableFilters": ["Ha"])";
  // The rewrite would keep one of the two values and drop the other.
  const std::string repeatedKey = configJson("[]", R"("someKeyOfTheFuture": {"y": 2})");
  // Filled by position, so the order of the fields matters. `now` may be left out, and then the
  // run takes place at NOON.
  struct Case {
    std::string name;
    std::string config;
    std::vector<std::string> args;
    std::string err;
    std::int64_t now = NOON;
  };
  const std::vector<Case> cases{
      {"two sites, point matching none", configJson("[]", twoSites), with(pick(p1), {"--site-near=10,100"}),
       "NINA's profile location is not one of this config's sites, so a transit reserved here would be honored "
       "nowhere. Add this site to the config in Vesperline, then pick again." + closing},
      {"empty cache", configJson("[]"),
       {"--night=2025-03-13", "--planet=Polar-1 b", "--window-start=" + p1.start, "--out=box.json"},
       "No transit elements are cached (" + (home_.path() / ".config/vesperline/transit-elements.json").string() +
           "); press Refresh with a network first." + closing},
      {"no darkness", configJson("[]", "", 70.0, "2025-06-21"),
       with({"--night=2025-06-21", "--planet=Polar-1 b", "--window-start=2025-06-21T22:00:00Z", "--elements=el.json",
             "--out=box.json"}, {}),
       "There is no astronomical darkness on the night of 2025-06-21 at this site." + closing},
      {"window start one second off", configJson("[]"),
       {"--night=2025-03-13", "--planet=polar-1b", "--window-start=" + text::formatInstant(p1.startSec + 1),
        "--elements=el.json", "--out=box.json"},
       "polar-1b starting " + ReservationWalls::hhmm(p1.startSec) +
           " UTC is not a candidate on the night of 2025-03-13 any more (the transit elements or the config changed "
           "since the list was read). Refresh the list and pick again." + closing},
      {"unknown filter", configJson("[]"), with(pick(p1), {"--filter=Zz"}),
       "The filter \"Zz\" is not in this config's filter list." + closing},
      {"exposure not in the dark set", configJson("[]"), with(pick(p1), {"--exposure=45"}),
       "45 s is not an exposure in this rig's dark set." + closing},
      {"start exposure over the maximum", configJson("[]"), with(pick(p1), {"--exposure=120", "--max-exposure=60"}),
       "The start exposure (120 s) is longer than the max exposure (60 s)." + closing},
      {"overlap with another target's visit", configJson(comet, visit), pick(p1),
       "That overlaps the reservation for Comet X " +
           ReservationWalls::windowText(p1.startSec + 3600, p1.startSec + 5400) + "." + closing},
      {"namesake elsewhere", configJson(namesake), pick(p1),
       "A target named \"Polar-1\" is already on your list, but not at this star. Rename it in Vesperline, then pick "
       "again." + closing},
      {"host without target id", configJson(fixedStar), pick(p1),
       "The target \"Star\" at this star has no target id. Open the config in Vesperline once (it adds one), then pick "
       "again." + closing},
      {"overlap with a visit whose host is gone", configJson("[]", ghostVisit), pick(p1),
       "That overlaps the reservation for an unknown target " +
           ReservationWalls::windowText(p1.startSec + 3600, p1.startSec + 5400) + "." + closing},
      {"already reserved for a host that is gone", configJson("[]", reservedFor("ghost", "")), pick(p1),
       "Polar-1 b " + p1.windowText() +
           " is already reserved, but its host target is not a fixed target with a stored position in this config." +
           closing},
      {"already reserved for a switched-off host", configJson(offStar, reservedFor("s1", "")), pick(p1),
       "Star is disabled, so its transit would not be run. Enable it, then reserve again." + closing},
      {"already reserved through a filter switched off", configJson(idStar, reservedFor("s1", "Ha") + haOff), pick(p1),
       "Polar-1 b " + p1.windowText() +
           " is already reserved, but it cannot be run in NINA: its filter Ha is switched off for planning. Change it "
           "in the Vesperline app." + closing},
      {"a key repeated", repeatedKey, pick(p1),
       "c.json holds the key someKeyOfTheFuture twice in one object (again at line 1, column " +
           std::to_string(repeatedKey.rfind("\"someKeyOfTheFuture\"") + 1) +
           "); a rewrite would keep only one of them. Nothing was written: remove the one you do not want, then run "
           "this command again.\n"},
      {"new pick through a filter switched off", configJson("[]", haOff.substr(2)), with(pick(p1), {"--filter=Ha"}),
       "Polar-1 b " + p1.windowText() + " cannot be run in NINA: its filter Ha is switched off for planning." +
           closing},
  };
  for (const Case& c : cases) {
    // All cases share the name c.json because one expected message quotes it. Writing it anew for
    // each case keeps them independent of one another.
    cwd_.write("c.json", c.config);
    std::vector<std::string> args = c.args;
    args.emplace_back("c.json");
    const BinaryResult r = reserve(args, c.now);
    EXPECT_EQ(r.exitCode, 1) << c.name;
    EXPECT_EQ(r.err, c.err) << c.name;
    EXPECT_EQ(r.out, "") << c.name;
    EXPECT_EQ(files::readFile(cwd_ / "c.json"), c.config) << c.name;
    // No case may create the container, not even when the refusal comes late. A box.json left by
    // one case would also fail the cases after it.
    EXPECT_FALSE(std::filesystem::exists(cwd_ / "box.json")) << c.name;
  }

  // A window reaching outside darkness cannot be reserved.
  const Listed wide = listed("cfg.json", NOON, "60").at("Polar-1 b");
  // The same transit that was feasible with a 30-minute baseline is not feasible with 60, so the
  // longer window alone causes the two refusals that follow.
  ASSERT_FALSE(wide.feasible);
  const BinaryResult infeasible = reserve(with(pick(wide), {"--baseline-minutes=60", "cfg.json"}));
  EXPECT_EQ(infeasible.exitCode, 1);
  EXPECT_EQ(infeasible.err, "Polar-1 b " + wide.windowText() + " cannot be reserved: " + wide.reason + "." + closing);

  // Nothing of it lies above the floor to clip to.
  const BinaryResult noFloor = reserve(with(pick(wide), {"--baseline-minutes=60", "--to-floor", "cfg.json"}));
  EXPECT_EQ(noFloor.exitCode, 1);
  EXPECT_EQ(noFloor.err, "Polar-1 b starting " + ReservationWalls::hhmm(wide.startSec) +
                             " UTC has no part of its window above the floor to reserve (" + wide.reason + ")." +
                             closing);

  // An entry of this transit stored without an id can be neither kept nor replaced.
  const std::string noId = configJson("[]", R"("reservations": [{"planetName": "Polar-1 b", "windowStartUtc": ")" +
                                                p1.start + R"(", "windowEndUtc": ")" + p1.end + R"("}])");
  // The stored window equals the pick's to the second, so the command recognises the transit as
  // already reserved and only then finds that the entry has no id.
  cwd_.write("c.json", noId);
  const BinaryResult anonymous = reserve(with(pick(p1), {"c.json"}));
  EXPECT_EQ(anonymous.exitCode, 1);
  EXPECT_EQ(anonymous.err, "Polar-1 b " + p1.windowText() +
                               " is already reserved, but its entry has no id; open the config in Vesperline once, "
                               "then pick again." + closing);
  EXPECT_EQ(files::readFile(cwd_ / "c.json"), noId);

  // The listings and the refused picks above all read cfg.json; after them it must still equal the
  // text the test first wrote.
  EXPECT_EQ(files::readFile(cwd_ / "cfg.json"), configJson("[]"));

  // Once the window is over, the pick is refused even though the list still shows it.
  const std::int64_t late = p1.endSec + 60;
  // Both commands run at the same late clock, 60 seconds after the window closed. The list must
  // still contain the transit, or the pick would be refused as no longer a candidate and the check
  // for an ended window would not be reached.
  const auto lateList = listed("cfg.json", late);
  ASSERT_EQ(lateList.count("Polar-1 b"), 1u);
  const BinaryResult over = reserve(with(pick(p1), {"cfg.json"}), late);
  EXPECT_EQ(over.exitCode, 1);
  EXPECT_EQ(over.err, "Polar-1 b " + p1.windowText() + " cannot be reserved: its window ended at " +
                          ReservationWalls::hhmm(p1.endSec) + " UTC." + closing);
}

// Follows one pick through its life: a new host and entry are written, the same pick repeated
// changes nothing, a longer baseline does not alter the stored window, and a failed container
// write is reported without touching the reservation.
TEST_F(ReserveTransitBinary, NewHostThenTheSamePickAgain) {
  // Carries a key the program does not know inside a target, besides the unknown top-level key
  // from configJson. The rewrite must keep both.
  const std::string original = configJson(R"([{"name": "M42", "raDeg": 83.82, "decDeg": -5.39, "targetId": "m42", "futureTargetKey": 7}])");
  cwd_.write("cfg.json", original);
  const Listed p1 = listed().at("Polar-1 b");

  const BinaryResult first = reserve(with(pick(p1), {"cfg.json"}));
  ASSERT_EQ(first.exitCode, 0) << first.err;
  EXPECT_EQ(first.err, "");
  // The host's name is the planet's name without its letter: Polar-1 b gives Polar-1. No filter
  // was asked for, so the message says that R is the rig's default.
  EXPECT_EQ(first.out, "Reserved Polar-1 b " + p1.windowText() +
                           " through R (the rig's default) (added Polar-1 as an Active target).\n");

  // The raw bytes are kept as well as the parsed form, because the repeated pick below is compared
  // with them.
  const std::string written = files::readFile(cwd_ / "cfg.json");
  const json::Value config = json::parse(written);
  EXPECT_EQ(config.find("someKeyOfTheFuture")->find("x")->text(), "1");  // unknown keys kept
  const auto& targets = config.find("targets")->items();
  ASSERT_EQ(targets.size(), 2u);
  EXPECT_EQ(targets[0].find("futureTargetKey")->text(), "7");
  const json::Value& host = targets[1];  // the new target comes last
  EXPECT_EQ(host.find("name")->text(), "Polar-1");
  EXPECT_EQ(host.find("category")->text(), "ACTIVE");
  // Numbers are compared as text, so their spelling counts too: 60 is written without a decimal
  // point and the rotation angle as 0.0.
  EXPECT_EQ(host.find("minimumImagingTimeMinutes")->text(), "60");
  EXPECT_EQ(host.find("rotationAngleDeg")->text(), "0.0");
  EXPECT_EQ(host.find("objectType")->text(), "*");
  EXPECT_TRUE(host.find("filters")->items().empty());
  const std::string hostId = host.find("targetId")->text();
  // 36 is the length of a UUID in its hyphenated form, 32 digits and 4 hyphens. The id is new on
  // each run, so only its length can be checked here.
  EXPECT_EQ(hostId.size(), 36u);

  const auto& reservations = config.find("reservations")->items();
  ASSERT_EQ(reservations.size(), 1u);
  const json::Value& entry = reservations[0];
  // The link between reservation and host is this id, not the name; both were written in the same
  // run.
  EXPECT_EQ(entry.find("targetId")->text(), hostId);
  EXPECT_EQ(entry.find("windowStartUtc")->text(), p1.start);
  EXPECT_EQ(entry.find("windowEndUtc")->text(), p1.end);
  EXPECT_EQ(entry.find("planetName")->text(), "Polar-1 b");
  EXPECT_EQ(entry.find("filter")->text(), "R");
  EXPECT_EQ(entry.find("baselineMinutes")->text(), "30");
  EXPECT_EQ(entry.find("ephemerisSource")->text(), "ExoClock");
  EXPECT_EQ(entry.find("ephemerisDate")->text(), "2025-03-01");
  // The dark set is copied into the entry, so the reservation carries its own list of exposures.
  EXPECT_EQ(entry.find("darkSet")->find("exposures")->items().size(), 3u);  // stamped
  EXPECT_EQ(entry.find("peakCeilingFraction")->text(), "0.7");
  EXPECT_EQ(entry.find("exposureFinder")->text(), "pick");
  // No --max-exposure was given, and 0 is how the command spells "no maximum".
  EXPECT_EQ(entry.find("maxExposureSec")->text(), "0");
  EXPECT_EQ(entry.find("binning")->text(), "1");
  // A null pointer from find means the key is absent altogether, which differs from a key that is
  // present with the value null, tested elsewhere with isNull.
  EXPECT_EQ(entry.find("siteId"), nullptr);
  EXPECT_EQ(entry.find("kind")->text(), "transit");
  const std::string id = entry.find("id")->text();

  const json::Value box = json::parse(files::readFile(cwd_ / "box.json"));
  EXPECT_EQ(box.find("Name")->text(), "Vesperline Transit");
  EXPECT_EQ(box.find("$id")->text(), "1");
  // The checker returns a list of problems. Comparing it with an empty list makes a failure print
  // the problems themselves.
  EXPECT_EQ(vesperline::testing::ninaStructureProblems(box), std::vector<std::string>{});
  // Searches the raw text, so it proves that the container carries the reservation's id without
  // fixing where in the structure it stands.
  EXPECT_NE(files::readFile(cwd_ / "box.json").find(id), std::string::npos);

  // The same pick again writes nothing to the config but the container again.
  std::filesystem::remove(cwd_ / "box.json");
  // The modification time is needed besides the content: a rewrite with identical bytes would pass
  // a content comparison but still count as a write. In the same way, box.json was deleted first
  // so that its return proves it was written again.
  const auto mtime = std::filesystem::last_write_time(cwd_ / "cfg.json");
  const BinaryResult again = reserve(with(pick(p1), {"cfg.json"}));
  ASSERT_EQ(again.exitCode, 0) << again.err;
  EXPECT_EQ(again.out, "Already reserved: Polar-1 b " + p1.windowText() + " (host Polar-1); nothing was written.\n");
  EXPECT_EQ(files::readFile(cwd_ / "cfg.json"), written);
  EXPECT_EQ(std::filesystem::last_write_time(cwd_ / "cfg.json"), mtime);
  EXPECT_TRUE(std::filesystem::exists(cwd_ / "box.json"));

  // With another baseline the stored one is kept and said so.
  const Listed wide = listed("cfg.json", NOON, "60").at("Polar-1 b");
  // Without --replace the longer window is treated as the same transit and the stored 30 minutes
  // win. With --replace the outcome is different, as ReplacingAPickAndTheRewriteCaveats shows.
  const BinaryResult longer = reserve(with(pick(wide), {"--baseline-minutes=60", "cfg.json"}));
  ASSERT_EQ(longer.exitCode, 0) << longer.err;
  EXPECT_NE(longer.out.find("; it keeps its 30-minute baseline; nothing was written."), std::string::npos)
      << longer.out;

  // A container that cannot be written after a kept pick.
  const BinaryResult kept = reserve({"--night=2025-03-13", "--planet=Polar-1 b", "--window-start=" + p1.start,
                                     "--elements=el.json", "--out=missing/box.json", "cfg.json"});
  // The reservation stands, but the container the caller asked for does not exist, so the run
  // counts as failed and prints nothing on standard output.
  EXPECT_EQ(kept.exitCode, 1);
  EXPECT_EQ(kept.out, "");
  // rfind with position 0 tests for a prefix. The text between this start and the fixed ending
  // gives the cause of the failed write, so it is left open.
  EXPECT_EQ(kept.err.rfind("Its container could not be written to missing/box.json: ", 0), 0u) << kept.err;
  // The expected ending is 14 characters long, newline included.
  EXPECT_EQ(kept.err.substr(kept.err.size() - 14), ". Pick again.\n");
}

// The config is written before the container, so a container failure must not undo the
// reservation. The output directory "missing" is never created, which makes the container write
// fail at will, and the message has to say which changes to the config were already made.
TEST_F(ReserveTransitBinary, ContainerFailuresKeepTheReservation) {
  cwd_.write("cfg.json", configJson("[]"));
  const auto l = listed();
  const Listed p3 = l.at("Polar-3 b");
  const BinaryResult fresh = reserve({"--night=2025-03-13", "--planet=Polar-3 b", "--window-start=" + p3.start,
                                      "--elements=el.json", "--out=missing/box.json", "cfg.json"});
  EXPECT_EQ(fresh.exitCode, 1);
  // A new entry gets this wording. A brought-back host and a merely kept entry have wordings of
  // their own, so the caller can tell what the config now holds.
  EXPECT_EQ(fresh.err.rfind("The reservation was written, but its container could not be written to missing/box.json: ",
                            0),
            0u)
      << fresh.err;
  const json::Value config = json::parse(files::readFile(cwd_ / "cfg.json"));
  ASSERT_EQ(config.find("reservations")->items().size(), 1u);

  // A host whose group was completed (nothing left to take) is brought back.
  std::string text = files::readFile(cwd_ / "cfg.json");
  const std::string marker = "\"completedAtUtc\": null";
  // Guards the edit below: the marker depends on the exact spacing the program writes, and replace
  // would throw if it were not found.
  ASSERT_NE(text.find(marker), std::string::npos);
  // Edits the text and does not build a new config, so the host and reservation stay exactly as
  // the program stored them and only the completion time differs.
  text.replace(text.find(marker), marker.size(), "\"completedAtUtc\": \"2025-03-01T00:00:00Z\"");
  cwd_.write("cfg.json", text);
  const BinaryResult back = reserve({"--night=2025-03-13", "--planet=Polar-3 b", "--window-start=" + p3.start,
                                     "--elements=el.json", "--out=missing/box.json", "cfg.json"});
  // Bringing the host back is a change to the config, so it is saved even though the run as a
  // whole fails afterwards.
  EXPECT_EQ(back.exitCode, 1);
  EXPECT_EQ(back.err.rfind("The config was updated (the host brought back or the earlier pick removed), but its "
                           "container could not be written to missing/box.json: ",
                           0),
            0u)
      << back.err;
  const json::Value broughtBack = json::parse(files::readFile(cwd_ / "cfg.json"));
  // The stored completion time is null again, which shows that the update reached the file before
  // the container write failed.
  EXPECT_TRUE(broughtBack.find("targets")->items()[0].find("completedAtUtc")->isNull());

  // The same with a container that can be written.
  cwd_.write("cfg.json", text);
  // The completed state had to be put back first, because the failed run had already cleared it.
  // Without that, this would be a plain repeat and report that nothing was written.
  const BinaryResult written = reserve({"--night=2025-03-13", "--planet=Polar-3 b", "--window-start=" + p3.start,
                                        "--elements=el.json", "--out=box.json", "cfg.json"});
  ASSERT_EQ(written.exitCode, 0) << written.err;
  EXPECT_EQ(written.out, "Already reserved: Polar-3 b " + p3.windowText() + " (host Polar-3 brought back to Active).\n");
}

// Checks the flag errors and which of them is reported when several apply. A malformed value is
// reported even when required flags are missing too, and missing flags are then named in the order
// night, planet, window start, out.
TEST_F(ReserveTransitBinary, FlagRefusalsInTheirOrder) {
  cwd_.write("cfg.json", configJson("[]"));
  // Complete except for the config name, so a row built on it can fail only through what the row
  // adds, or through naming no config at all.
  const std::vector<std::string> ok{"--night=2025-03-13", "--planet=Polar-1 b", "--window-start=2025-03-13T21:00:00Z",
                                    "--out=box.json"};
  struct Case {
    std::vector<std::string> args;
    std::string message;  // empty: the usage line alone
  };
  // Every occurrence of a flag is checked, not just the last: an empty --planet fails although a
  // good one follows, and --exposure=abc fails after a good 10. Blanks are treated flag by flag:
  // --exposure refuses " 30", while --max-exposure accepts " 30 " and --baseline-minutes accepts "
  // 60 ". The row that ends in the missing --out shows the accepted values, since it could not get
  // that far otherwise; its start, 23:30 at +02:00, is 21:30 UTC.
  const std::vector<Case> cases{
      {with(ok, {"--colour=red", "cfg.json"}),
       "Unrecognized flag '--colour'. Supported: --night, --planet, --window-start, --filter, --exposure, "
       "--max-exposure, --replace, --horizon, --site-near, --baseline-minutes, --to-floor, --elements, --out."},
      {with(ok, {"--", "cfg.json"}), "Bare '--' is not supported. Flags take the form --name=value."},
      {with(ok, {"--=5", "cfg.json"}), "Bare '--' is not supported. Flags take the form --name=value."},
      {{"--night=2026-5-1", "cfg.json"}, "Invalid --night '2026-5-1' \u2014 expected YYYY-MM-DD."},
      {{"--night=2026-02-30", "cfg.json"}, "Invalid --night '2026-02-30' \u2014 expected YYYY-MM-DD."},
      {{"--night= 2026-05-01", "cfg.json"}, "Invalid --night ' 2026-05-01' \u2014 expected YYYY-MM-DD."},
      {{"--planet=", "--planet=Polar-1 b", "cfg.json"}, "--planet requires a planet name."},
      {{"--window-start=2026-05-01T21:30Z", "cfg.json"},
       "Invalid --window-start '2026-05-01T21:30Z' \u2014 expected an ISO-8601 UTC instant."},
      {{"--window-start=2026-05-01", "cfg.json"},
       "Invalid --window-start '2026-05-01' \u2014 expected an ISO-8601 UTC instant."},
      {{"--filter= ", "cfg.json"}, "--filter requires a filter name."},
      {{"--exposure= 30", "cfg.json"}, "Invalid --exposure ' 30' \u2014 expected whole seconds."},
      {{"--exposure=0", "cfg.json"}, "Invalid --exposure '0' \u2014 expected whole seconds."},
      {{"--exposure=10", "--exposure=abc", "cfg.json"}, "Invalid --exposure 'abc' \u2014 expected whole seconds."},
      {{"--max-exposure=-1", "cfg.json"},
       "Invalid --max-exposure '-1' \u2014 expected whole seconds, or 0 for no maximum."},
      {{"--replace=", "cfg.json"}, "--replace requires a reservation id."},
      {{"--site-near=91,0", "cfg.json"},
       "Invalid --site-near '91,0' \u2014 expected <latitude>,<longitude>[,<elevation m>] in decimal degrees with '.' "
       "decimals, longitude east-positive, latitude -90..90 and longitude -180..180."},
      {{"--baseline-minutes=45", "cfg.json"}, "--baseline-minutes must be one of 30, 60, not '45'."},
      {{"--elements=", "cfg.json"}, "--elements requires a path."},
      {{"--out=", "cfg.json"}, "--out requires a path."},
      {with(ok, {"cfg.json", "other.json"}), "Name exactly one config."},
      {ok, "Name exactly one config."},
      {{"--planet=P", "--window-start=2026-05-01T21:30:00Z", "cfg.json"},
       "--night is required: the night the list was read for."},
      {{"--night=2026-05-01", "--window-start=2026-05-01T21:30:00Z", "--out=b.json", "cfg.json"},
       "--planet is required."},
      {{"--night=2026-05-01", "--planet=P", "--out=b.json", "cfg.json"}, "--window-start is required."},
      {{"--night=2026-05-01", "--planet=P", "--window-start=2026-05-01T23:30:00+02:00", "--max-exposure= 30 ",
        "--baseline-minutes= 60 ", "--to-floor=no", "--horizon=a.hrz", "--horizon=", "cfg.json"},
       "--out is required: the transit's container is written there."},
      // The container over the config would destroy the reservation just written.
      {{"--night=2026-05-01", "--planet=P", "--window-start=2026-05-01T21:30:00Z", "--out=./cfg.json", "cfg.json"},
       "Could not write the transit container ./cfg.json: it is the session config cfg.json, which this command "
       "reads. Nothing was written; name another file for the transit container."},
      {{"--night=2026-05-01", "--planet=P", "--window-start=2026-05-01T21:30:00Z", "--out=sub/../new.json",
        "new.json"},
       "Could not write the transit container sub/../new.json: it is the session config new.json, which this "
       "command reads. Nothing was written; name another file for the transit container."},
  };
  const std::string before = files::readFile(cwd_ / "cfg.json");
  // The last two rows show that output and config are compared as paths and not as typed text:
  // ./cfg.json is cfg.json, and sub/../new.json is new.json even though neither the directory nor
  // the file exists.
  for (const Case& c : cases) {
    const BinaryResult r = reserve(c.args);
    EXPECT_EQ(r.exitCode, 1) << c.message;
    EXPECT_EQ(r.out, "") << c.message;
    // Flag errors are followed by the usage line, which sets them apart from the refusals of the
    // command proper.
    EXPECT_EQ(r.err, c.message + "\n" + usage()) << c.message;
  }
  EXPECT_EQ(files::readFile(cwd_ / "cfg.json"), before);

  // A missing config is the command's to report, without the usage line.
  const BinaryResult missing = reserve(with(ok, {"nope.json"}));
  // The flags are in order here, so the run gets past them and fails on the config itself, before
  // it looks for any transit elements.
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_EQ(missing.err, "Config file not found: nope.json\n");
  // The text breaks off where a value is due. Only the start of the message is compared, because
  // the rest depends on the JSON parser.
  cwd_.write("broken.json", "{\"location\": ");
  const BinaryResult broken = reserve(with(ok, {"broken.json"}));
  EXPECT_EQ(broken.exitCode, 1);
  EXPECT_EQ(broken.err.rfind("Could not read the config broken.json: ", 0), 0u) << broken.err;
}

// Covers --replace and the note about settings that a rewrite drops. The note belongs on standard
// output ahead of the result, and the run still succeeds.
TEST_F(ReserveTransitBinary, ReplacingAPickAndTheRewriteCaveats) {
  // A config carrying a retired rule: its caveat is shown only when the config is rewritten.
  cwd_.write("cfg.json", configJson("[]", R"("criteria": {"filterPreferenceRules": [{"condition": "HUMIDITY"}]})"));
  const Listed p2 = listed().at("Polar-2 b");
  const std::string caveat =
      "Note: This config carries retired HUMIDITY/DEW_POINT_DEPRESSION preference rules (written by 1.11-1.13). They "
      "are dropped on rewrite, exactly as a desktop Save would drop them.\n";
  const BinaryResult first = reserve(with(pick(p2, "Polar-2 b"), {"cfg.json"}));
  ASSERT_EQ(first.exitCode, 0) << first.err;
  EXPECT_EQ(first.out.rfind(caveat + "Reserved Polar-2 b ", 0), 0u) << first.out;
  // The id is copied out as a string, because the parsed document is a temporary that ends with
  // this statement.
  const std::string id =
      json::parse(files::readFile(cwd_ / "cfg.json")).find("reservations")->items()[0].find("id")->text();

  // Kept, with or without naming it as the pick to replace at the same baseline: no caveat.
  const std::string written = files::readFile(cwd_ / "cfg.json");
  // Naming the entry itself in --replace at an unchanged baseline is no replacement: the entry
  // keeps its id and the file keeps its bytes. A new id here would break the link to a container
  // exported earlier.
  for (const std::vector<std::string>& more : {std::vector<std::string>{}, std::vector<std::string>{"--replace=" + id}}) {
    const BinaryResult kept = reserve(with(with(pick(p2, "Polar-2 b"), more), {"cfg.json"}));
    ASSERT_EQ(kept.exitCode, 0) << kept.err;
    EXPECT_EQ(kept.out, "Already reserved: Polar-2 b " + p2.windowText() + " (host Polar-2); nothing was written.\n");
    EXPECT_EQ(files::readFile(cwd_ / "cfg.json"), written);
  }

  // Replaced at another baseline: the new window takes the earlier one's place.
  const Listed wide = listed("cfg.json", NOON, "60").at("Polar-2 b");
  // Start and baseline both come from the 60-minute list. Passing the wide start without the flag
  // would look for it among candidates of another baseline.
  const BinaryResult replaced = reserve(with(pick(wide, "Polar-2 b"), {"--replace=" + id, "--baseline-minutes=60", "cfg.json"}));
  ASSERT_EQ(replaced.exitCode, 0) << replaced.err;
  // The config is rewritten here too, yet no note leads the output, because the first rewrite
  // already dropped the retired rule.
  EXPECT_EQ(replaced.out, "Reserved Polar-2 b " + wide.windowText() +
                              " through R (the rig's default) (host Polar-2; the earlier pick " + p2.windowText() +
                              " was removed).\n");
  const json::Value config = json::parse(files::readFile(cwd_ / "cfg.json"));
  const auto& entries = config.find("reservations")->items();
  ASSERT_EQ(entries.size(), 1u);
  // A replacement is a new entry with its own id, not an edit of the old one.
  EXPECT_NE(entries[0].find("id")->text(), id);
  EXPECT_EQ(entries[0].find("baselineMinutes")->text(), "60");
  EXPECT_EQ(entries[0].find("windowStartUtc")->text(), wide.start);
  // The config's own baseline setting follows the replacing pick from 30 to 60 minutes.
  EXPECT_EQ(config.find("transitBaselineMinutes")->text(), "60");
  EXPECT_EQ(config.find("targets")->items().size(), 1u);  // the same host, found by position
}

// The counterpart to the host brought back in ContainerFailuresKeepTheReservation: that one had no
// frames to take, while this one still has some, so the command does not restore it by itself.
TEST_F(ReserveTransitBinary, ACompletedHostWithFramesLeftIsRefused) {
  // Lists the candidates under a plain config first, because the reservation below needs the
  // window's exact times. The map is returned by value and outlives the lambda.
  const auto l = [&] {
    cwd_.write("cfg.json", configJson("[]"));
    return listed();
  }();
  const Listed& p1 = l.at("Polar-1 b");
  // Ten frames are planned and none are recorded as taken, so the project is marked complete with
  // work left over.
  const std::string host =
      R"([{"name": "Polaris Host", "raDeg": 352.0, "decDeg": 89.0, "targetId": "h1", "completedAtUtc": )"
      R"("2025-03-01T00:00:00Z", "filters": [{"type": "L", "exposureSeconds": 60, "planned": 10}]}])";
  // The transit is already stored for this host, so the refusal is about the host's state and not
  // about adding a new entry.
  const std::string reservation = R"("reservations": [{"id": "r1", "targetId": "h1", "planetName": "Polar-1 b", )"
                                  R"("windowStartUtc": ")" + p1.start + R"(", "windowEndUtc": ")" + p1.end + R"("}])";
  const std::string text = configJson(host, reservation);
  cwd_.write("cfg.json", text);
  const BinaryResult r = reserve(with(pick(p1), {"cfg.json"}));
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err,
            "Polaris Host is a completed project with frames left \u2014 restore it in Vesperline first. Nothing was "
            "reserved.\n");
  EXPECT_EQ(files::readFile(cwd_ / "cfg.json"), text);
}

// A host found by name may stand slightly away from the star, so the window is checked again at
// the host's own position. The test sets up a window that holds for the star but fails half a
// degree to the west.
TEST_F(ReserveTransitBinary, AHostFoundByNameMustHonourTheWindowThere) {
  // The star crosses the meridian 969 s after its window ends, just clear of the 900 s
  // margin; a target of its name 0.5 degree west crosses about 138 s earlier, inside it.
  const double dec = 30.0;
  std::vector<FixturePlanet> planets{{"Test-1 b", 180.0, dec, 22.5}};
  cwd_.write("el.json", elementsJson(planets));
  cwd_.write("cfg.json", configJson("[]"));
  // The first listing, at a provisional right ascension of 180, serves only to learn when the
  // window ends.
  const std::int64_t end = listed().at("Test-1 b").endSec;
  // A star is on the meridian when the local sidereal time equals its right ascension, and at
  // longitude 0 that is Greenwich sidereal time. Taking the sidereal time at end + 969 therefore
  // places the crossing 969 seconds after the window, 69 seconds clear of the margin.
  planets[0].raDeg = AltAzCalculator::greenwichMeanSiderealDeg(end + 969);
  cwd_.write("el.json", elementsJson(planets));
  const Listed star = listed().at("Test-1 b");
  // Moving the star must not move the window, or the 969 seconds would be measured from the wrong
  // end.
  ASSERT_EQ(star.endSec, end);
  ASSERT_TRUE(star.feasible) << star.reason;

  // Turns a separation of 0.5 degree on the sky into a difference in right ascension, which is
  // larger away from the equator: sin(separation / 2) = cos(dec) * sin(difference / 2). At 30
  // degrees that gives about 0.577 degree, and at 15 degrees an hour about 138 seconds. The
  // namesake thus crosses some 831 seconds after the window ends, less than 900.
  const double westDeg = 2.0 * std::asin(std::sin(0.25 * DEG_TO_RAD) / std::cos(dec * DEG_TO_RAD)) / DEG_TO_RAD;
  const std::string text = configJson(R"([{"name": "test 1", "raDeg": )" + std::to_string(planets[0].raDeg - westDeg) +
                                      R"(, "decDeg": 30.0, "targetId": "t1"}])");
  cwd_.write("cfg.json", text);
  const BinaryResult r = reserve(with(pick(star, "Test-1 b"), {"cfg.json"}));
  EXPECT_EQ(r.exitCode, 1);
  // Stops before the crossing time, which the test does not work out itself.
  const std::string lead =
      "\"test 1\" is on your list 0.50\u00B0 from the star, and the window is not honored there: it crosses the meridian at ";
  EXPECT_EQ(r.err.rfind(lead, 0), 0u) << r.err;
  // The fixed ending is 24 characters long, newline included.
  EXPECT_EQ(r.err.substr(r.err.size() - 24), ". Nothing was reserved.\n");
  EXPECT_EQ(files::readFile(cwd_ / "cfg.json"), text);

  // Without that namesake the star itself becomes the host.
  cwd_.write("cfg.json", configJson("[]"));
  // The window, star and flags are the same as in the refused run, so the success shows that the
  // namesake alone was the obstacle.
  const BinaryResult added = reserve(with(pick(star, "Test-1 b"), {"cfg.json"}));
  EXPECT_EQ(added.exitCode, 0) << added.err;
}

// With --to-floor, a transit that is not feasible as a whole is reserved for the part in which its
// host stands high enough.
TEST_F(ReserveTransitBinary, ToFloorReservesTheClippedWindow) {
  // A host at +20 degrees that sinks past airmass 2 (30 degrees up) at mid-transit.
  const double hourAngleAtFloorDeg = 66.5;
  // Hour angle is sidereal time minus right ascension, so subtracting 66.5 degrees puts the star
  // that far past the meridian at 22:00 UTC, mid-transit. At latitude 52 and declination 20 the
  // sine of its altitude is then about 0.27 + 0.23 = 0.50, which is 30 degrees. The first half of
  // the transit is above the floor and the rest below.
  const std::vector<FixturePlanet> planets{
      {"Low-1 b", AltAzCalculator::greenwichMeanSiderealDeg(MARCH_13 + 22 * 3600) - hourAngleAtFloorDeg, 20.0, 22.0}};
  cwd_.write("el.json", elementsJson(planets));
  cwd_.write("cfg.json", configJson("[]"));
  const Listed low = listed().at("Low-1 b");
  // If the whole window were feasible there would be nothing to clip, and the test would prove
  // nothing about the flag.
  ASSERT_FALSE(low.feasible);

  const BinaryResult r = reserve(with(pick(low, "Low-1 b"), {"--to-floor", "cfg.json"}));
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // Taken by value and not by reference, because the parsed document is a temporary that is gone
  // after this statement.
  const json::Value entry = json::parse(files::readFile(cwd_ / "cfg.json")).find("reservations")->items()[0];
  const std::int64_t start = text::parseInstant(entry.find("windowStartUtc")->text())->epochSecond;
  const std::int64_t end = text::parseInstant(entry.find("windowEndUtc")->text())->epochSecond;
  // The start may stay where it was, but it must not move earlier than the listed window.
  EXPECT_GE(start, low.startSec);
  EXPECT_LT(end, low.endSec);  // clipped where the host sinks
  // The message has to show the clipped window as stored, not the one the pick named.
  EXPECT_EQ(r.out, "Reserved Low-1 b " + ReservationWalls::windowText(start, end) +
                       " through R (the rig's default) (added Low-1 as an Active target).\n");
}

// With a single site there is nothing to choose between, so a distant --site-near earns a note and
// not a refusal, and the entry needs no site id.
TEST_F(ReserveTransitBinary, OneSitePlansThereWhateverThePointAndStoresNoSiteId) {
  // The point that two sites refuse: with one site the night is planned at that site.
  const std::string oneSite =
      R"("sites": [{"id": "a", "name": "A", "location": {"latitude": 52.0, "longitude": 0.0, "elevationMeters": 10.0,)"
      R"( "timezoneId": "UTC"}}], "homeSiteId": "a")";
  cwd_.write("cfg.json", configJson("[]", oneSite));
  const Listed p1 = listed().at("Polar-1 b");

  // From 52 N 0 E to 10 N 100 E is about 88 degrees of arc, close to a quarter of the way round
  // the Earth, which fits the distance quoted in the note.
  const BinaryResult r = reserve(with(pick(p1), {"--site-near=10,100", "cfg.json"}));
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out,
            "Note: --site-near (10.0000, 100.0000) is 9807 km from this config's only site: a one-site config plans at "
            "its site.\nReserved Polar-1 b " +
                p1.windowText() + " through R (the rig's default) (added Polar-1 as an Active target).\n");
  const json::Value entry = json::parse(files::readFile(cwd_ / "cfg.json")).find("reservations")->items()[0];
  EXPECT_EQ(entry.find("siteId"), nullptr);
  // The window is the one listed without --site-near, which shows that the point did not change
  // the place used for planning.
  EXPECT_EQ(entry.find("windowStartUtc")->text(), p1.start);
}


// London's clocks go back at 01:00 UTC on 2025-10-26, 01:00-02:00 local twice. A transit
// container that ends in the second pass ends on the first, an hour early, as NINA reads
// its clock time: the command says so beside the container it writes.
TEST_F(ReserveTransitBinary, OnTheNightTheClocksGoBackItSaysWhichContainerEndsEarly) {
  const std::int64_t october25 = MARCH_13 + 226 * 86400;  // 2025-10-25T00:00:00Z
  // Hours are counted from the start of 13 March: 227 days lead to 26 October 00:00 UTC, and the
  // quarter hour to 00:15.
  cwd_.write("el.json", elementsJson({{"Autumn-1 b", 352.0, 89.0, 24.0 * 227 + 0.25}}));  // mid 00:15 UTC
  std::string config = configJson("[]", "", 52.0, "2025-10-25");
  // The count of 5 covers UTC and its two quotation marks. Only the zone name changes, so the
  // site's position stays as configJson wrote it.
  config.replace(config.find("\"UTC\""), 5, "\"Europe/London\"");
  cwd_.write("cfg.json", config);
  // The clock has to move to this date for both commands, since the default NOON belongs to the
  // March night.
  const std::int64_t noon = october25 + 12 * 3600;
  const Listed autumn = listed("cfg.json", noon, "30", "2025-10-25").at("Autumn-1 b");
  ASSERT_TRUE(autumn.feasible) << autumn.reason;
  // Local clocks show 01:00 to 02:00 first from 00:00 to 01:00 UTC and again from 01:00 to 02:00
  // UTC. The window must end in the second span for the note to apply: an end at 01:40 UTC reads
  // 01:40 on the clock, which was first shown at 00:40 UTC.
  ASSERT_GT(autumn.endSec, october25 + 86400 + 3600);  // in the second pass of 01:00-02:00
  ASSERT_LT(autumn.endSec, october25 + 86400 + 7200);

  const BinaryResult r = reserve(with(pick(autumn, "Autumn-1 b", "2025-10-25"), {"cfg.json"}), noon);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // The note quotes the end that will really happen, 3600 seconds early, beside the intended one.
  // The reservation line after it still gives the full window, because the stored instants are in
  // UTC and are not affected.
  EXPECT_EQ(r.out,
            "Note: The clocks go back tonight: NINA reads the plan's clock times on the computer's clock, which "
            "shows the repeated hour twice, so Autumn-1 ends at " +
                ReservationWalls::hhmm(autumn.endSec - 3600) + " UTC, not " + ReservationWalls::hhmm(autumn.endSec) +
                " UTC.\nReserved Autumn-1 b " + autumn.windowText() +
                " through R (the rig's default) (added Autumn-1 as an Active target).\n");
}

}  // namespace
}  // namespace vesperline::transits
