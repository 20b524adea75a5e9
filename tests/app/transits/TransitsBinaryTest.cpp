/*
 * Runs the built program's transits command as a user would and checks its exit code, both output
 * streams and the files it leaves. A test writes a config, and where needed an elements file, into
 * its own working directory, starts the program through the fixture's run, then parses the JSON
 * report from stdout or from the file named by --out. The report goes to one of those two places,
 * while notes and errors go to stderr. The clock is passed in as a setting, so results do not
 * depend on the day the tests run.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/commandkit/Usage.h"
#include "app/loader/SiteResolver.h"
#include "astronomy/orbits/MovingObjectEphemeris.h"
#include "support/files/Files.h"
#include "support/json/Json.h"
#include "testing/BinaryRun.h"
#include "testing/FakeServer.h"
#include "testing/TempDir.h"
#include "testing/WriteFailure.h"
#include "transit/TransitElementsRefresh.h"
#include "transit/TransitElementsStore.h"

// The transits command through the built program: a temporary home, now pinned, and an
// elements file written by the test.
namespace vesperline::transits {
namespace {

using vesperline::testing::BinaryResult;
using vesperline::testing::BinaryRun;
using vesperline::testing::runBinary;
using vesperline::testing::TempDir;

constexpr std::int64_t MARCH_13 = 1741824000;  // 2025-03-13T00:00:00Z
// Noon UTC on 13 March, 1741867200: before the evening transits of that night, so the night under
// test is still ahead.
constexpr std::int64_t NOW = MARCH_13 + 12 * 3600;

// The key no reader knows is part of the config on purpose: the runs that expect exit code 0 with
// this text also show that an unknown key does not stop the command.
std::string config(double latitude, const std::string& night) {
  return R"({"location": {"latitude": )" + std::to_string(latitude) +
         R"(, "longitude": 0.0, "elevationMeters": 10.0, "timezoneId": "UTC"}, "nightDate": ")" + night +
         R"(", "targets": [], "someKeyOfTheFuture": {"x": 1}})";
}

// Three planets of hosts near the pole (about 52 degrees up all night at 52 N), with
// transits centred at 22:00, 23:45 and 01:30 UTC of the night of 2025-03-13. Their hosts
// are in lower culmination near midnight, so no window crosses the meridian.
std::string threePlanets(double firstDepthMmag = 10.0, int impossible = 0) {
  transit::TransitElementsSection section;
  section.source = "ExoClock";
  section.fetchedAtUtc = "2025-03-01T20:15:07Z";
  // Hours counted from 00:00 UTC on 13 March, so 25.5 is 01:30 on the 14th.
  const double hours[] = {22.0, 23.75, 25.5};
  for (int i = 0; i < 3; ++i) {
    transit::PlanetElements e;
    e.planetName = "Polar-" + std::to_string(i + 1) + " b";
    e.raDeg = 352.0;
    e.decDeg = 89.0;
    // The mid-time is turned from UTC seconds into a barycentric date for this host's direction,
    // so raDeg and decDeg must be set before this call.
    e.t0BjdTdb = BarycentricTime::bjdTdbOf(static_cast<double>(MARCH_13) + hours[i] * 3600, e.raDeg, e.decDeg);
    // With three days between transits a planet has at most one in the night, so three planets
    // give exactly three candidates.
    e.periodDays = 3.0;
    e.durationHours = 2.0;
    // Depths are 10, 11 and 12 mmag by default, which makes Polar-3 the deepest; the sort order
    // checked later rests on that. The parameter replaces the first depth alone.
    e.depthMmag = i == 0 ? firstDepthMmag : 10.0 + i;
    section.planets.push_back(e);
  }
  // Elements no orbit allows: a transit far longer than the 1.2 h period.
  for (int i = 0; i < impossible; ++i) {
    // Starts as a copy of the first planet, so this loop must run after the three are in place.
    // Name, period, duration and depth are then replaced, which keeps an absurd first depth out of
    // the broken planets.
    transit::PlanetElements e = section.planets[0];
    e.planetName = "Broken-" + std::to_string(i) + " b";
    // 0.05 days is 1.2 h, so half an orbit is 0.6 h against a transit of 160 h.
    e.periodDays = 0.05;
    e.durationHours = 160.0;
    e.depthMmag = 5.0;
    section.planets.push_back(e);
  }
  transit::TransitElementsFile file;
  file.sections.push_back(section);
  return transit::TransitElementsStore::toJson(file);
}

class TransitsBinary : public ::testing::Test {
 protected:
  // Settings go before the command name and its arguments after it; the fixed clock comes first.
  // HOME points to the temporary home and XDG_CONFIG_HOME is given no value, so the cache is
  // looked for under that home's .config and not in the developer's own.
  BinaryResult run(std::vector<std::string> args, std::vector<std::string> settings = {}) const {
    std::vector<std::string> all{"-Dvesperline.replication.nowEpochSec=" + std::to_string(NOW),
                                 "-Dvesperline.localStore.disabled=true"};
    all.insert(all.end(), settings.begin(), settings.end());
    all.emplace_back("transits");
    all.insert(all.end(), args.begin(), args.end());
    return runBinary(BinaryRun{all, cwd_.path(), {{"HOME", home_.path().string()}, {"XDG_CONFIG_HOME", std::nullopt}}});
  }
  // Taken from the command's own usage definition, so a reworded usage line does not break the
  // refusal tests.
  std::string usage() const { return commandkit::usageLine(commandkit::Usage::transits()) + "\n"; }

  // Kept apart from the home so that a listing of this directory shows just what the test and the
  // command put there. GoogleTest builds a new fixture for each test, so no file carries over from
  // one to the next.
  TempDir cwd_;
  TempDir home_;
};

// Having no elements is a normal outcome, not a failure: exit code 0, a complete report on stdout
// and a single note on stderr that names the cache path.
TEST_F(TransitsBinary, NoCacheGivesNoElements) {
  cwd_.write("cfg.json", config(52.0, "2025-03-13"));
  const BinaryResult r = run({"--night=2025-03-13", "cfg.json"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  const std::string cache = (home_.path() / ".config" / "vesperline" / "transit-elements.json").string();
  EXPECT_EQ(r.err, "No transit elements are cached (" + cache + "); run with --refresh to fetch them.\n");
  // Stops the test here if nothing was printed, because back() on an empty string is undefined.
  ASSERT_FALSE(r.out.empty());
  EXPECT_EQ(r.out.back(), '\n');
  const json::Value report = json::parse(r.out);
  // The count includes keys whose value is null, so a key dropped for being empty would show up
  // here.
  EXPECT_EQ(report.members().size(), 19u);
  EXPECT_EQ(report.find("status")->text(), "no-elements");
  EXPECT_EQ(report.find("message")->text(),
            "No transit elements are cached; run transits --refresh (or the app's Refresh) once with a network.");
  // Null although this site does get dark on this night, as the next test shows with status ok:
  // without elements the dark times are not reported.
  EXPECT_TRUE(report.find("darkStartUtc")->isNull());
  EXPECT_TRUE(report.find("darkEndUtc")->isNull());
  EXPECT_TRUE(report.find("elements")->items().empty());
}

// Runs the same night twice, first with --out and then without, to show that both ways give the
// same report and differ in what stdout carries.
TEST_F(TransitsBinary, ThreeTransitsWrittenOrPrinted) {
  cwd_.write("cfg.json", config(52.0, "2025-03-13"));
  cwd_.write("el.json", threePlanets());
  const BinaryResult written = run({"--night=2025-03-13", "--elements=el.json", "--out=r.json", "cfg.json"});
  EXPECT_EQ(written.exitCode, 0) << written.err;
  EXPECT_EQ(written.out, "3 candidate transit(s) for 2025-03-13 (ok).\n");
  EXPECT_EQ(written.err, "");
  const json::Value report = json::parse(files::readFile(cwd_ / "r.json"));
  EXPECT_EQ(report.find("status")->text(), "ok");
  ASSERT_EQ(report.find("candidates")->items().size(), 3u);
  for (const json::Value& row : report.find("candidates")->items()) {
    EXPECT_EQ(row.members().size(), 24u);
    EXPECT_TRUE(row.find("feasible")->boolValue()) << json::writeCompact(row);
    // Compares the number as written, so 1 in place of 1.0 would fail.
    EXPECT_EQ(row.find("observableFraction")->text(), "1.0");
  }
  // Deepest first at equal fractions.
  EXPECT_EQ(report.find("candidates")->items()[0].find("planetName")->text(), "Polar-3 b");
  EXPECT_EQ(report.find("elements")->items()[0].find("planetCount")->text(), "3");

  // Same inputs and same fixed clock, so the text must match the file byte for byte; printing adds
  // one newline that the file does not have.
  const BinaryResult printed = run({"--night=2025-03-13", "--elements=el.json", "cfg.json"});
  EXPECT_EQ(printed.exitCode, 0) << printed.err;
  EXPECT_EQ(printed.out, files::readFile(cwd_ / "r.json") + "\n");  // only the JSON
}

// An absurd depth is no depth, and elements no orbit allows are refused per planet with a
// note: the report is still written, whole and valid, with the other planets' transits.
TEST_F(TransitsBinary, AbsurdElementsAreLeftOutAndTheReportIsWritten) {
  cwd_.write("cfg.json", config(52.0, "2025-03-13"));
  // 1.5e308 is still a finite double, so a check for infinity alone would let it through, while
  // scaling it for rounding would overflow. The file holds 103 planets, 100 of them impossible.
  cwd_.write("el.json", threePlanets(1.5e308, 100));
  const BinaryResult r = run({"--night=2025-03-13", "--elements=el.json", "--out=r.json", "cfg.json"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "3 candidate transit(s) for 2025-03-13 (ok).\n");
  const auto notes = vesperline::testing::linesOf(r.err);
  // One line for each of the 100 refused planets plus the closing count.
  ASSERT_EQ(notes.size(), 101u) << r.err;
  EXPECT_EQ(notes.back(), "100 planet(s) skipped: their elements could not be predicted.");
  EXPECT_EQ(notes[0],
            "Vesperline: the transits of Broken-0 b could not be predicted, so it is skipped: its transit would last "
            "160.00 h, more than half its 1.20 h orbit, which no orbit allows");
  const json::Value report = json::parse(files::readFile(cwd_ / "r.json"));
  EXPECT_EQ(report.find("status")->text(), "ok");
  const auto& candidates = report.find("candidates")->items();
  ASSERT_EQ(candidates.size(), 3u);
  for (const json::Value& row : candidates) {
    // Looks the planet up by name, since its missing depth may change its place in the order. It
    // stays a candidate and loses only the depth.
    if (row.find("planetName")->text() == "Polar-1 b") {
      EXPECT_TRUE(row.find("depthMmag")->isNull()) << json::writeCompact(row);
    } else {
      EXPECT_FALSE(row.find("depthMmag")->isNull()) << json::writeCompact(row);
    }
  }
}

// At 70 N the sun does not set around the June solstice, so there is no dark time to search. That
// is a valid answer with exit code 0, not an error.
TEST_F(TransitsBinary, NoDarknessAtHighLatitudeInJune) {
  cwd_.write("cfg.json", config(70.0, "2025-06-21"));
  // Elements are supplied so that the darkness, and not an empty cache, decides the status.
  cwd_.write("el.json", threePlanets());
  const BinaryResult r = run({"--night=2025-06-21", "--elements=el.json", "cfg.json"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  const json::Value report = json::parse(r.out);
  EXPECT_EQ(report.find("status")->text(), "no-dark-time");
  EXPECT_EQ(report.find("message")->text(), "No astronomical darkness on the night of 2025-06-21 at this site.");
  EXPECT_TRUE(report.find("candidates")->items().empty());
}

// One local server stands in for both sources: the first delivers a planet and the second answers
// 503. The run must still succeed, store what it got and report one note per source.
TEST_F(TransitsBinary, RefreshFillsTheCacheAndJoinsTheNotes) {
  cwd_.write("cfg.json", config(52.0, "2025-03-13"));
  testing::FakeServer server;
  // The position is that of the other test planets, since 23:28:00 is 352 degrees. The mid-time is
  // the midnight that starts 14 March 2025, inside the night asked for.
  server.get("/database/planets_json", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"Polar-9 b":{"ra_j2000":"23:28:00","dec_j2000":"+89:00:00","t0_bjd_tdb":2460748.5,)"
                    R"("period_days":1.7,"duration_hours":2.0}})",
                    "application/json");
  });
  server.get("/TAP/sync", [](const httplib::Request&, httplib::Response& res) { res.status = 503; });
  server.start();
  // The elements file does not exist before this run, so finding it afterwards proves that the
  // refresh wrote it to the path given by --elements.
  const BinaryResult r =
      run({"--refresh", "--night=2025-03-13", "--elements=el.json", "--out=r.json", "cfg.json"},
          {std::string("-D") + transit::TransitElementsRefresh::EXO_CLOCK_BASE_URL_SETTING + "=" + server.baseUrl(),
           std::string("-D") + transit::TransitElementsRefresh::NASA_ARCHIVE_BASE_URL_SETTING + "=" + server.baseUrl()});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  const json::Value report = json::parse(files::readFile(cwd_ / "r.json"));
  const auto& notes = report.find("notes")->items();
  ASSERT_EQ(notes.size(), 2u) << r.err;
  // rfind with position 0 can match at the start alone, so a result of 0 means the text begins
  // with this word.
  EXPECT_EQ(notes[0].text().rfind("ExoClock", 0), 0u) << notes[0].text();
  EXPECT_NE(notes[1].text().find("503"), std::string::npos) << notes[1].text();
  // The notes in the report and the lines on stderr are the same texts in the same order.
  EXPECT_EQ(r.err, notes[0].text() + "\n" + notes[1].text() + "\n");
  EXPECT_TRUE(std::filesystem::exists(cwd_ / "el.json"));
  // The source that failed adds no section, so just the one with the fetched planet is listed.
  ASSERT_EQ(report.find("elements")->items().size(), 1u);
  EXPECT_EQ(report.find("elements")->items()[0].find("planetCount")->text(), "1");
}

// Mistakes in the arguments end with exit code 1, nothing on stdout, and the message followed by
// the usage line on stderr.
TEST_F(TransitsBinary, RefusalsGiveMessageUsageAndExitOne) {
  cwd_.write("cfg.json", config(52.0, "2025-03-13"));
  // A second valid config, so that the number of names is the reason for the refusal and not a
  // missing file.
  cwd_.write("other.json", config(52.0, "2025-03-13"));
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  // Edge cases include an empty value for a flag that takes none, a path made of one blank, which
  // counts as no path, and a month without its leading zero.
  const std::vector<Case> cases{
      {{"--refresh=", "cfg.json"}, "--refresh takes no value."},
      {{"--refresh=yes", "cfg.json"}, "--refresh takes no value."},
      {{"--", "cfg.json"},
       "Unrecognized flag '--'. Supported: --night, --refresh, --horizon, --site-near, --baseline-minutes, "
       "--elements, --out."},
      {{"--baseline-minutes=45", "cfg.json"}, "--baseline-minutes must be one of 30, 60, not '45'."},
      {{}, "Name exactly one config: the site and the rig come from it."},
      {{"cfg.json", "other.json"}, "Name exactly one config: the site and the rig come from it."},
      {{"--elements=", "cfg.json"}, "--elements requires a path."},
      {{"--out= ", "cfg.json"}, "--out requires a path."},
      {{"--night=2025-3-13", "cfg.json"}, "Invalid --night '2025-3-13' \u2014 expected YYYY-MM-DD."},
      {{"--site-near=91,0", "cfg.json"}, loader::SiteNear::invalid("91,0")},
  };
  for (const Case& c : cases) {
    const BinaryResult r = run(c.args);
    EXPECT_EQ(r.exitCode, 1) << c.message;
    EXPECT_EQ(r.out, "") << c.message;
    // An exact match: a second message or an extra note would fail it.
    EXPECT_EQ(r.err, c.message + "\n" + usage());
  }
}

// Failures that come after the arguments were accepted: they exit with 1 too, but print no usage
// line, because the command line itself was right.
TEST_F(TransitsBinary, MissingConfigAndUnwritableReport) {
  const BinaryResult missing = run({"nope.json"});
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_EQ(missing.err, "Config file not found: nope.json\n");  // no usage line
  EXPECT_EQ(missing.out, "");

  cwd_.write("broken.json", "{\"location\": ");
  const BinaryResult broken = run({"broken.json"});
  EXPECT_EQ(broken.exitCode, 1);
  // Just the start is compared, as the rest depends on the JSON parser's own wording.
  EXPECT_EQ(broken.err.rfind("Could not read the config broken.json: ", 0), 0u) << broken.err;

  cwd_.write("cfg.json", config(52.0, "2025-03-13"));
  // The folder of the output path does not exist and the command does not create it.
  const BinaryResult noFolder = run({"--night=2025-03-13", "--out=missing/r.json", "cfg.json"});
  EXPECT_EQ(noFolder.exitCode, 1);
  EXPECT_EQ(noFolder.out, "");
  EXPECT_EQ(noFolder.err.rfind("Could not write the transits report to missing/r.json: ", 0), 0u) << noFolder.err;
  EXPECT_NE(noFolder.err.find("No transit elements are cached ("), std::string::npos);  // then the notes

  // A write that fails part-way leaves the old report as it was, and no temp file.
  cwd_.write("r.json", "old report");
  BinaryResult failed;
  {
    // Lives in its own block so that the limit ends right after the run and cannot touch the later
    // steps. The report is far longer than 64 bytes, so writing it must fail.
    const testing::FileSizeLimit limit(64);
    failed = run({"--night=2025-03-13", "--out=r.json", "cfg.json"});
  }
  EXPECT_EQ(failed.exitCode, 1);
  EXPECT_EQ(failed.err.rfind("Could not write the transits report to r.json: ", 0), 0u) << failed.err;
  EXPECT_EQ(files::readFile(cwd_ / "r.json"), "old report");
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(cwd_.path())) names.push_back(e.path().filename().string());
  // Directory iteration has no defined order, so the names are sorted before the comparison.
  std::sort(names.begin(), names.end());
  // The exact list shows that neither a temporary file nor the folder "missing" was left behind.
  EXPECT_EQ(names, (std::vector<std::string>{"broken.json", "cfg.json", "r.json"}));
}

}  // namespace
}  // namespace vesperline::transits
