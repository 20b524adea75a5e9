/*
 * Runs loadSession from a request and a config file to the finished session, and checks what the
 * load reports along the way. The tests compare planned targets, remaining demand, site, nights
 * and forecast with values worked out from the fixtures, then look for the matching lines in
 * warnings and diagnostics. Small configs are written to a temporary folder when one rule is
 * tested alone, and the large fixtures cover the rules together. Refused input must arrive as
 * ConfigLoadError, whereas doubtful input is planned with a warning. Tests of time-dependent rules
 * pass the clock in the request, so their results do not depend on the day they run.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "app/loader/ConfigLoader.h"
#include "app/loader/LoaderLog.h"
#include "astronomy/NightCalculator.h"
#include "model/Site.h"
#include "support/files/Files.h"
#include "support/settings/Settings.h"
#include "support/time/Clock.h"
#include "support/time/Zone.h"
#include "testing/TempDir.h"

namespace vesperline::loader {
namespace {

using vesperline::testing::fixturePath;
using vesperline::testing::readFixture;
using vesperline::testing::TempDir;

// Matches a complete line; hasPrefix is for messages whose ending varies or does not matter to the
// test.
bool has(const std::vector<std::string>& lines, const std::string& text) {
  return std::find(lines.begin(), lines.end(), text) != lines.end();
}

bool hasPrefix(const std::vector<std::string>& lines, const std::string& prefix) {
  return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
}

// The pointer is borrowed from the session's targets, so the LoadedSession must outlive it. A
// missing name gives null, which is how a test sees that a target was not planned.
const Target* targetNamed(const ImagingSession& s, const std::string& name) {
  for (const TargetRef& t : s.targets()) {
    if (t->displayName == name) return t.get();
  }
  return nullptr;
}

// Finds the nth row of one filter, counted from zero. The result points into the target's own list
// and is null when there are too few such rows.
const FilterPlan* planOf(const Target& t, const std::string& filter, std::size_t nth = 0) {
  for (const FilterPlan& p : t.filters) {
    // The decrement sits behind the name test, so rows of other filters do not use up the count:
    // with nth 1 the first Ha row lowers it to 0 and the second is returned.
    if (p.filter.name() == filter && nth-- == 0) return &p;
  }
  return nullptr;
}

// The common request for planning with a ledger. Tests that want the defaults build a bare
// LoadRequest with the same config instead, so the differences between them come from these two
// settings.
LoadRequest planRequest() {
  LoadRequest r;
  r.configFile = fixturePath("app/loader/observatory-night.json");
  r.allowStaleCache = true;
  r.ledger = readLedgerFile(fixturePath("app/loader/ledger.json"));
  return r;
}

TEST(LoaderLoadSession, ObservatoryNightWithLedgerAndStubForecast) {
  // Has to come before the load: the drained lines are compared with this load's diagnostics as a
  // whole, so lines left from an earlier test would break the equality.
  run::RunDiagnostics::instance().begin();
  const LoadedSession loaded = loadSession(planRequest());
  // The run keeps a bounded copy of the lines, so the expected side goes through the same bound
  // before the comparison.
  EXPECT_EQ(run::RunDiagnostics::instance().drain(), run::RunDiagnostics::bounded(loaded.diagnostics));
  // The warnings that change the plan are among them.
  EXPECT_TRUE(std::any_of(loaded.diagnostics.begin(), loaded.diagnostics.end(), [](const std::string& line) {
    return line.starts_with("Collected-frames ledger has entries for 'Ghost'");
  }));
  const ImagingSession& s = loaded.session;
  EXPECT_EQ(s.nightDate(), (text::LocalDate{2025, 3, 1}));
  EXPECT_EQ(s.location(), (Location{47.5, -122.25, 60.0, std::string("America/Los_Angeles")}));
  EXPECT_EQ(s.criteria().minAltitudeDeg, 25.0);
  EXPECT_EQ(s.criteria().timeBinMinutes, 10);

  // Planned: M 42, NGC 2237, IC 434; not the disabled, the completed or the comet.
  ASSERT_EQ(s.targets().size(), 3u);
  EXPECT_EQ(s.targets()[0]->displayName, "M 42");
  EXPECT_EQ(s.targets()[1]->displayName, "NGC 2237");
  EXPECT_EQ(s.targets()[2]->displayName, "IC 434");
  const Target& m42 = *s.targets()[0];
  EXPECT_EQ(m42.targetId, "t-m42");
  EXPECT_EQ(m42.rotationAngleDeg, 90.0);
  EXPECT_EQ(m42.dso.catalog, "SIMBAD");
  EXPECT_EQ(m42.dso.raDeg, 83.82);
  // L: planned 6000, accepted 1500, previous nights 600 + 400 (the second by its
  // normalized name): credited 2500, 3500 left.
  EXPECT_EQ(planOf(m42, "L")->acceptedSeconds, 2500);
  // 6000 planned less 2500 credited. The previous nights add their 1000 s to the 1500 s already
  // accepted in the config.
  EXPECT_EQ(planOf(m42, "L")->desiredIntegrationSeconds, 3500);
  // R: tonight's 10 x 120 s count, the ledger marking tonight complete.
  EXPECT_EQ(planOf(m42, "R")->desiredIntegrationSeconds, 2400);
  // Lists the targets whose frames from tonight were already taken from the ledger. When that
  // credit is withdrawn the set must be empty, as LedgerFallbacks checks, because tonight's
  // progress is then read from NINA's progress file.
  EXPECT_EQ(loaded.planning.tonightLedgerTargets, (std::set<std::string>{"M 42"}));
  // The template's Ha is covered by 25 x 300 s; OIII carries the site's Moon profile.
  const Target& rosette = *s.targets()[1];
  ASSERT_EQ(rosette.filters.size(), 2u);
  // The ledger's 25 x 300 = 7500 s exceed the row's 6000 s, so nothing remains. The row still
  // stays in the target, which keeps both of its filters.
  EXPECT_EQ(planOf(rosette, "Ha")->desiredIntegrationSeconds, 0);
  EXPECT_EQ(planOf(rosette, "OIII")->desiredIntegrationSeconds, 3000);
  // The config row comes from a template, and template rows carry an offset of 10 where plain rows
  // have 0.
  EXPECT_EQ(planOf(rosette, "OIII")->offset, 10);
  ASSERT_TRUE(planOf(rosette, "OIII")->moonProfile);
  EXPECT_EQ(planOf(rosette, "OIII")->moonProfile->name, "Narrowband");
  // Asks for the second Ha row. Without a variant the two rows differ in exposure and remain
  // separate; the variant test below merges them.
  EXPECT_EQ(planOf(*s.targets()[2], "Ha", 1)->exposureSeconds, 600);

  // Forecast, nights and the rest.
  EXPECT_EQ(loaded.forecastSource, "stub");
  EXPECT_EQ(s.forecastSlots().size(), 120u);
  EXPECT_FALSE(s.weatherless());
  EXPECT_EQ(loaded.planning.nightsRequested, 2);
  // One range for each of the two nights requested. The first is compared with a direct
  // calculation for the same date and place, so that a wrong site or night would show.
  ASSERT_EQ(s.twilightRanges().size(), 2u);
  EXPECT_EQ(s.twilightRanges()[0], NightCalculator::twilightRange({2025, 3, 1}, s.location(), TwilightType::ASTRONOMICAL));
  EXPECT_EQ(s.unavailableFilters(), (std::set<std::string>{"SII"}));
  EXPECT_EQ(loaded.site.stamp(), (run::SiteStamp{std::string("home"), 47.5, -122.25, "config"}));
  EXPECT_EQ(loaded.site.runSite().notes, loaded.site.notes);
  EXPECT_EQ(loaded.site.runSite().stamp.siteId, "home");
  // Stays unset when no horizon is in use, and becomes "cli" when the request brings one.
  EXPECT_FALSE(loaded.planning.horizonSource);
  EXPECT_EQ(loaded.gaPopulationSize, 200);  // the superseded 400/200 pair migrated
  EXPECT_EQ(loaded.gaGenerations, 200);
  EXPECT_EQ(loaded.planning.filterDefinitions.size(), 7u);
  // Unset, and not an empty list, unless the request asks for overfill.
  EXPECT_FALSE(loaded.planning.overfillTargets);
  // The comet is placed by its own layer (it is time-bound), and its elements are usable.
  EXPECT_TRUE(loaded.planning.movingTargetNotes.empty());

  s.prepare();  // the engine's derived values build over the loaded session
  EXPECT_EQ(s.imagingBlocks().size(), 6u);

  const auto& w = loaded.warnings;
  // The choice of site is reported first, since the lines after it depend on where the session is
  // planned.
  EXPECT_EQ(w.front(), "Planning at home site 'Backyard': no --site-near was given.");
  // Two different situations get two messages: Ghost matches no target at all, while M 31 is in
  // the config but is not being planned.
  EXPECT_TRUE(hasPrefix(w, "Collected-frames ledger has entries for 'Ghost', which matches no target in this config"));
  EXPECT_TRUE(hasPrefix(w, "Collected-frames ledger has entries for 'M 31', whose target is in this config but is not"));
  EXPECT_TRUE(has(w, "unavailableFilters names \"Clear\", which is not one of this imaging system's filters; it is "
                     "ignored."));
  // This names both the frames and the seconds subtracted, 10 x 120 = 1200, so the 2400 s left for
  // R can be traced from the diagnostics alone.
  EXPECT_TRUE(has(loaded.diagnostics, "'M 42': tonight's frames subtracted per filter from the collected-frames "
                                      "ledger: R 10 (1200 s)."));
  EXPECT_TRUE(hasPrefix(loaded.diagnostics, "Tonight's frames (2025-03-01): the collected-frames ledger is marked "
                                            "complete for tonight (1 row(s))"));
  EXPECT_TRUE(hasPrefix(loaded.diagnostics, "Forecast history: "));
}

TEST(LoaderLoadSession, BundledExampleLoadsInTheOneConfigMode) {
  LoadRequest r;
  r.configFile = testing::sourcePath("examples/session.json");  // examples/ is a sibling of tests/
  const LoadedSession loaded = loadSession(r);
  EXPECT_FALSE(loaded.session.targets().empty());
  EXPECT_EQ(loaded.forecastSource, "stub");  // the simulated forecast: no network
  // Compared with the session's own night count, so the example config may change its number of
  // nights without breaking the test.
  EXPECT_EQ(loaded.session.twilightRanges().size(), static_cast<std::size_t>(loaded.planning.nightsRequested));
}

TEST(LoaderLoadSession, SiteNearPicksTheDarkSiteAndHorizonFromTheCommandLine) {
  LoadRequest r = planRequest();
  // These are the dark site's own coordinates, which is why the expected distance is 0.0 km.
  r.siteNear = SiteNear{47.8, -121.5, std::nullopt};
  r.horizon = readHorizonFileOrNull(fixturePath("app/loader/backyard.hrz"));
  ASSERT_TRUE(r.horizon);
  const LoadedSession loaded = loadSession(r);
  EXPECT_EQ(loaded.site.siteId, "dark");
  // Each site brings its own criteria: 15 degrees here against the 25 of the home site in the
  // first test.
  EXPECT_EQ(loaded.session.criteria().minAltitudeDeg, 15.0);
  EXPECT_EQ(loaded.session.location().latitudeDeg, 47.8);
  // A horizon in the request takes effect over whatever the config says, and its source is
  // recorded so that a reader of the plan can tell.
  EXPECT_EQ(loaded.planning.horizonSource, "cli");
  EXPECT_EQ(loaded.session.criteria().horizon, r.horizon);
  EXPECT_EQ(loaded.warnings.front(), "Planning at site 'Dark site', 0.0 km from NINA's profile location.");
  // The Moon table is the home site's: at the dark site the profile has none.
  const Target* rosette = targetNamed(loaded.session, "NGC 2237");
  ASSERT_TRUE(rosette);
  ASSERT_TRUE(planOf(*rosette, "OIII")->moonProfile);
  // The profile itself must still be there, or the avoidance would be lost when the site changes.
  // Just its table, which holds for one place, is absent.
  EXPECT_FALSE(planOf(*rosette, "OIII")->moonProfile->table);
}

TEST(LoaderLoadSession, VariantAppliesAndMergesCollidingRows) {
  LoadRequest r = planRequest();
  // In capitals to show that variant names are matched without regard to case during a full load
  // too.
  r.exposureVariant = "SHORT";
  const LoadedSession loaded = loadSession(r);
  const Target* ic434 = targetNamed(loaded.session, "IC 434");
  ASSERT_TRUE(ic434);
  ASSERT_EQ(ic434->filters.size(), 1u);
  EXPECT_EQ(ic434->filters[0].exposureSeconds, 180);
  // The demand of both rows is added up in seconds and survives the change of frame length, so the
  // merged row asks for 6000 s in 180 s frames.
  EXPECT_EQ(ic434->filters[0].desiredIntegrationSeconds, 6000);
  EXPECT_TRUE(has(loaded.warnings, "Exposure variant collapsed 2 'Ha' rows on 'IC 434' onto 180s — merging their "
                                   "demand. They differed only by exposure before the variant was applied."));
}

TEST(LoaderLoadSession, OneConfigModeDefaults) {
  LoadRequest r;
  r.configFile = fixturePath("app/loader/observatory-night.json");
  const LoadedSession loaded = loadSession(r);
  EXPECT_TRUE(loaded.planning.tonightLedgerTargets.empty());
  // Without the ledger M 42's L row has only its accepted frames.
  EXPECT_EQ(planOf(*targetNamed(loaded.session, "M 42"), "L")->desiredIntegrationSeconds, 4500);
  EXPECT_TRUE(hasPrefix(loaded.diagnostics, "Tonight's frames (2025-03-01): no collected-frames ledger marks tonight "
                                            "complete"));
  EXPECT_TRUE(has(loaded.diagnostics, "Forecast history: nothing kept (the stub forecast is not recorded)."));
}

// A one-target config around `targets` with `extra` keys, written to the folder.
std::filesystem::path writeConfig(const TempDir& dir, const std::string& extra, const std::string& targets) {
  // The extra text is spliced in just before "targets", so it has to end with its own comma. The
  // file name is fixed: a later call in the same folder replaces the earlier config.
  return dir.write("session.json", R"({"location": {"latitude": 47.5, "longitude": -122.25, "timezoneId": )"
                                   R"("America/Los_Angeles"}, "nightDate": "2025-03-01", "forecastProviderId": "none", )" +
                                       extra + R"("targets": )" + targets + "}");
}

// The demand is 20 x 300 = 6000 s, the starting figure for the tests that use this target.
const char* ONE_TARGET = R"([{"name": "M 42", "raDeg": 83.82, "decDeg": -5.39, "filters": [{"type": "L",
    "exposureSeconds": 300, "subframes": 20}]}])";

TEST(LoaderLoadSession, PlanNightsClampedAndWeatherless) {
  TempDir dir;
  struct Case {
    const char* extra;
    std::optional<std::int32_t> flag;
    std::int32_t nights;
    const char* warning;
  };
  // The config value is limited to 1..7 with a warning. The flag replaces it before that limit
  // applies, so 9 nights are planned and the config's bad 0 is not mentioned.
  for (const Case& c : std::vector<Case>{
           {R"("planNights": 0, )", std::nullopt, 1, "Config planNights=0 is outside 1..7; planning 1 night(s)."},
           {R"("planNights": 8, )", std::nullopt, 7, "Config planNights=8 is outside 1..7; planning 7 night(s)."},
           {"", std::nullopt, 1, nullptr},
           {R"("planNights": 0, )", 9, 9, nullptr},
       }) {
    LoadRequest r;
    r.configFile = writeConfig(dir, c.extra, ONE_TARGET);
    r.nights = c.flag;
    const LoadedSession loaded = loadSession(r);
    EXPECT_EQ(loaded.planning.nightsRequested, c.nights) << c.extra;
    EXPECT_EQ(loaded.session.twilightRanges().size(), static_cast<std::size_t>(c.nights)) << c.extra;
    // Checked in both directions: a null expectation means that no such warning may appear at all.
    EXPECT_EQ(hasPrefix(loaded.warnings, "Config planNights="), c.warning != nullptr) << c.extra;
    if (c.warning) {
      EXPECT_TRUE(has(loaded.warnings, c.warning));
    }
    // The provider "none" makes a session without weather, which still plans the full demand.
    EXPECT_TRUE(loaded.session.weatherless());
    EXPECT_EQ(loaded.forecastSource, "none");
    EXPECT_EQ(loaded.session.targets().at(0)->filters.at(0).desiredIntegrationSeconds, 6000);
  }
}

TEST(LoaderLoadSession, NightDateFromClockAndExplicit) {
  TempDir dir;
  LoadRequest r;
  r.configFile = writeConfig(dir, "", ONE_TARGET);
  r.runInstant = RunInstant{1741060800};  // 2025-03-04T04:00Z
  r.nightDateSource = NightDateSource::fromClock();
  // The instant is 20:00 on 3 March at the site, eight hours behind UTC, so the observing night is
  // the 3rd although the UTC date is already the 4th.
  EXPECT_EQ(loadSession(r).session.nightDate(), (text::LocalDate{2025, 3, 3}));
  r.nightDateSource = NightDateSource::explicitDate({2025, 3, 4});
  // One day away from the clock's night is still accepted, and two days, as in the next request,
  // is refused.
  EXPECT_EQ(loadSession(r).session.nightDate(), (text::LocalDate{2025, 3, 4}));
  r.nightDateSource = NightDateSource::explicitDate({2025, 3, 5});
  EXPECT_THROW(loadSession(r), ConfigLoadError);
}

TEST(LoaderLoadSession, LedgerFallbacks) {
  TempDir dir;
  LoadRequest r;
  r.configFile = writeConfig(dir, "", ONE_TARGET);
  // Tonight's frames alone complete the target: planned from previous nights' frames.
  r.ledger = decodeLedger(R"({nightInProgress: "2025-03-01", entries: [
      {target: "M 42", filter: L, nightDate: "2025-02-28", count: 5, exposureSeconds: 300},
      {target: "M 42", filter: L, nightDate: "2025-03-01", count: 15, exposureSeconds: 300}]})");
  LoadedSession loaded = loadSession(r);
  ASSERT_EQ(loaded.session.targets().size(), 1u);
  EXPECT_EQ(loaded.session.targets()[0]->filters[0].desiredIntegrationSeconds, 4500);
  // Empty because tonight's frames were not subtracted after all; naming the target here would
  // claim a credit that the plan does not contain.
  EXPECT_TRUE(loaded.planning.tonightLedgerTargets.empty());
  EXPECT_TRUE(has(loaded.warnings, "Every target came out fully complete once tonight's collected frames were applied "
                                   "— planning with previous nights' frames only, tonight's progress then read from "
                                   "NINA's progress file."));
  EXPECT_TRUE(has(loaded.diagnostics, "Tonight's frames: every target came out complete with them subtracted, so they "
                                      "were NOT subtracted after all — planned with previous nights' frames, tonight's "
                                      "read from NINA's progress."));
  // Previous nights' frames complete it: planned without the ledger.
  r.ledger = decodeLedger(R"({entries: [{target: "M 42", filter: L, nightDate: "2025-02-28", count: 40,
      exposureSeconds: 300}]})");
  loaded = loadSession(r);
  ASSERT_EQ(loaded.session.targets().size(), 1u);
  EXPECT_EQ(loaded.session.targets()[0]->filters[0].desiredIntegrationSeconds, 6000);
  EXPECT_TRUE(hasPrefix(loaded.warnings, "Every target came out fully complete (or was left out as a fast mover) once "
                                         "the collected-frames ledger was applied, but 1 target(s) still have demand "
                                         "without it."));
  EXPECT_TRUE(has(loaded.diagnostics, "Collected frames: every target came out complete with the ledger applied, so "
                                      "it was NOT applied — planned without it (1 target(s) still have demand)."));
  // Nothing credited at all: no fallback, the target is simply complete.
  r.ledger = CollectedLedger{};
  r.configFile = writeConfig(dir, "", R"([{"name": "M 42", "raDeg": 83.82, "decDeg": -5.39, "filters": [{"type": "L",
      "exposureSeconds": 300, "subframes": 20, "accepted": 20}]}])");
  EXPECT_TRUE(loadSession(r).session.targets().empty());
}

TEST(LoaderLoadSession, OverfillPlansFullDemand) {
  LoadRequest r = planRequest();
  r.overfill = true;
  const LoadedSession loaded = loadSession(r);
  ASSERT_TRUE(loaded.planning.overfillTargets);
  ASSERT_EQ(loaded.planning.overfillTargets->size(), 3u);
  // Overfill ignores what has been collected: this row wants 3500 s in the ordinary plan and its
  // full 6000 s here. The list is kept beside the session's targets and does not replace them.
  EXPECT_EQ(planOf(*(*loaded.planning.overfillTargets)[0], "L")->desiredIntegrationSeconds, 6000);
  // Template rows keep no ledger credit in the overfill either: the pool is empty there.
  EXPECT_EQ(planOf(*(*loaded.planning.overfillTargets)[1], "Ha")->desiredIntegrationSeconds, 6000);
}

TEST(LoaderLoadSession, BadConfigsGiveOneClearErrorNamingFileAndKey) {
  TempDir dir;
  struct Case {
    std::string extra;
    std::string targets;
    std::string expected;
  };
  // Two kinds of refusal are covered. A value of the wrong type fails while decoding and reads "is
  // not a session config"; a well-formed value out of range is refused by the key's full path,
  // with the target's name where there is one. Numbers such as 1e308 are finite and decode, so the
  // range check has to catch them.
  const std::vector<Case> cases{
      {"", R"([{"name": "M 42", "raDeg": 83.82, "decDeg": 95, "filters": []}])",
       "': targets[0] ('M 42').decDeg must be a number from -90.0 to 90.0"},
      {"", R"([{"name": "NaNny", "raDeg": NaN, "decDeg": 1}])", "is not a session config (targets[0].raDeg: expected a number"},
      {"", R"([{"name": "Cyc", "raDeg": 1, "decDeg": 1, "filters": [{"type": "L", "exposureSeconds": 1,
           "perCycle": 1000000000}]}])",
       "': targets[0] ('Cyc').filters[0].perCycle is 1000000000 frames, more than the 100000 one cycle may hold"},
      {R"("criteria": {"minAltitudeDeg": 1e308}, )", "[]", "': criteria.minAltitudeDeg must be a number"},
      {R"("gaPopulationSize": 0, )", "[]", "': gaPopulationSize must be at least 1"},
      {R"("gaPopulationSize": 2147483647, )", "[]", "': gaPopulationSize: The population size must be between 1 and"},
      {R"("gaGenerations": 1000001, )", "[]", "': gaGenerations must be a whole number from 1 to 1000000"},
      {R"("sites": [{"id": "a", "location": {"latitude": 91, "longitude": 0}}], )", "[]",
       "': sites[0].location.latitude must be a number from -90.0 to 90.0"},
      {"", R"({"not": "a list"})", "is not a session config (targets"},
      // Values no real config holds.
      {R"("sites": [{"id": "a", "location": {"latitude": 1, "longitude": 0, "elevationMeters": 1e300}}], )", "[]",
       "': sites[0].location.elevationMeters must be a number from -1000.0 to 10000.0"},
      {R"("sites": [{"id": "a", "location": {"latitude": 1, "longitude": 0, "elevationMeters": -1e300}}], )", "[]",
       "': sites[0].location.elevationMeters must be a number from -1000.0 to 10000.0"},
      {R"("sites": [{"id": "a", "location": {"latitude": 1, "longitude": 0, "timezoneId": "../../etc/passwd"}}], )",
       "[]", "': sites[0].location.timezoneId is not a time zone name"},
      {R"("sites": [{"id": "a", "location": {"latitude": 1, "longitude": 0, "timezoneId": "/etc/localtime"}}], )",
       "[]", "': sites[0].location.timezoneId is not a time zone name"},
      {"", R"([{"name": "Far", "raDeg": 1e300, "decDeg": 1}])", "': targets[0] ('Far').raDeg must be a number from"},
      {"", R"([{"name": "Neg", "raDeg": 1, "decDeg": 1, "filters": [{"type": "L", "exposureSeconds": -120,
           "subframes": 5}]}])",
       "': targets[0] ('Neg').filters[0].exposureSeconds must be a whole number from 0 to 86400"},
      {"", R"([{"name": "Many", "raDeg": 1, "decDeg": 1, "filters": [{"type": "L", "exposureSeconds": 60,
           "subframes": 1000000000}]}])",
       "': targets[0] ('Many').filters[0].subframes must be a whole number from 0 to 100000"},
      {R"("exposureTemplates": [{"name": "T", "filters": [{"type": "L", "exposureSeconds": 60, "subframes": 1,
           "planned": 1000000000}]}], )",
       "[]", "': exposureTemplates[0] ('T').filters[0].planned must be a whole number from 0 to 100000"},
  };
  for (const Case& c : cases) {
    LoadRequest r;
    r.configFile = writeConfig(dir, c.extra, c.targets);
    // Kept to show that a refused load leaves the user's file exactly as it was.
    const std::string before = files::readFile(r.configFile);
    try {
      loadSession(r);
      // Records the failure without ending the test, so the remaining cases still run.
      ADD_FAILURE() << c.expected;
    } catch (const ConfigLoadError& e) {
      const std::string m = e.what();
      // The message has to open with the file, and the key is searched for separately, because
      // wording may stand between or after them.
      EXPECT_EQ(m.rfind("Session config '" + r.configFile.string(), 0), 0u) << m;
      EXPECT_NE(m.find(c.expected), std::string::npos) << m;
    }
    EXPECT_EQ(files::readFile(r.configFile), before);  // nothing written
  }
  // Latitude NaN and longitude infinity cannot even be written in JSON; out of range they are refused.
  LoadRequest r;
  r.configFile = dir.write("far.json", R"({"location": {"latitude": 10, "longitude": 1e300}, "nightDate": "2025-03-01",
      "targets": []})");
  EXPECT_THROW(loadSession(r), ConfigLoadError);
  // A file that does not exist is reported as the same error type as a bad one, so callers need a
  // single handler.
  r.configFile = dir / "missing.json";
  EXPECT_THROW(loadSession(r), ConfigLoadError);
  // The text has the form of a date, but February has no 30th day. It must be refused and not
  // rolled over into March.
  r.configFile = dir.write("baddate.json", R"({"location": {"latitude": 10, "longitude": 1}, "nightDate": "2025-02-30",
      "targets": []})");
  EXPECT_THROW(loadSession(r), ConfigLoadError);
}

// A time zone id that names no zone plans at the longitude's whole-hour offset with a
// warning, in the top-level location and in the site planned at; an id that could reach
// the file system as a path is refused by file and key. The planned id is kept as written.
TEST(LoaderLoadSession, TimeZoneIdsThatNameNoZonePlanAtTheLongitudesOffset) {
  TempDir dir;
  struct Case {
    std::string json;  // the id as JSON text
    std::optional<std::string> id;  // as decoded; none: refused
  };
  // The accepted ids are merely unknown names, including an empty one and ones with a trailing
  // space or slash. The refused ones contain a parent step, a leading slash, a backslash or a
  // control character. The JSON escapes decode to one backslash and one control character.
  const Case cases[] = {
      {R"("")", ""},
      {R"("Mountain Standard Time")", "Mountain Standard Time"},
      {R"("America/Los_Angeles ")", "America/Los_Angeles "},
      {R"("America/Los_Angeles/")", "America/Los_Angeles/"},
      {R"("../x")", std::nullopt},
      {R"("/etc/x")", std::nullopt},
      {R"("America\\Los_Angeles")", std::nullopt},
      {R"("America/Los_Angeles\u0007")", std::nullopt},
  };
  // The same ids are tried in both places, since either location can be the one planned at.
  for (const bool inSites : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.json + (inSites ? " in sites[0]" : " in location"));
      LoadRequest r;
      if (inSites) {
        // The top-level location keeps its valid zone here, so the result can come only from the
        // site. Naming it as the home site is what makes it the one planned at.
        r.configFile = writeConfig(dir,
                                   R"("sites": [{"id": "a", "location": {"latitude": 47.5, "longitude": -122.25, )"
                                   R"("timezoneId": )" + c.json + R"(}}], "homeSiteId": "a", )",
                                   ONE_TARGET);
      } else {
        // Written out in full because writeConfig always supplies a valid zone in the top-level
        // location.
        r.configFile = dir.write("session.json", R"({"location": {"latitude": 47.5, "longitude": -122.25, )"
                                                 R"("timezoneId": )" + c.json +
                                                     R"(}, "nightDate": "2025-03-01", "forecastProviderId": "none", )"
                                                     R"("targets": )" + ONE_TARGET + "}");
      }
      if (c.id) {
        const LoadedSession loaded = loadSession(r);
        // The stored id keeps even its trailing space or slash; the replacement offset is applied
        // when the zone is looked up, not written back.
        EXPECT_EQ(loaded.session.location().timezoneId, c.id);
        // The longitude gives the hours at 15 degrees each: -122.25 / 15 is -8.15, rounded to -8,
        // or -28800 seconds.
        EXPECT_EQ(zoneId(loaded.session.location()), Zone::fixedOffset(-8 * 3600));
        EXPECT_TRUE(hasPrefix(loaded.warnings, "The site has no usable timezoneId")) << loaded.warnings.size();
        continue;
      }
      try {
        loadSession(r);
        ADD_FAILURE() << "not refused";
      } catch (const ConfigLoadError& e) {
        // Compared in full, so the key path has to name the location that holds the id and not the
        // other one.
        EXPECT_EQ(std::string(e.what()), "Session config '" + r.configFile.string() + "': " +
                                             (inSites ? "sites[0].location" : "location") +
                                             ".timezoneId is not a time zone name (such as Europe/Berlin or +01:00)");
      }
    }
  }
}

TEST(LoaderLoadSession, StandInsSayWhatIsNotBuilt) {
  TempDir dir;
  LoadRequest r;
  r.configFile = writeConfig(dir, "", R"([{"name": "Veil East", "filters": [{"type": "L", "exposureSeconds": 60}]}])");
  try {
    loadSession(r);
    // Ends the test if the load succeeds. FAIL records and returns, so the handler below does not
    // swallow it.
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Target 'Veil East' has no stored raDeg and decDeg, and catalog lookups are not available "
                           "in this build: add its coordinates to the config.");
  }
  // The target has coordinates this time, so the load gets past the lookup and fails on the
  // template name.
  r.configFile = writeConfig(dir, R"("exposureTemplates": [], )",
                             R"([{"name": "T", "raDeg": 1, "decDeg": 1, "templateName": "Missing"}])");
  try {
    loadSession(r);
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Exposure template 'Missing' not found in config");
  }
}

// A store that has an hour-old forecast for any place and tag, and whose history cannot be
// written. This lets one load go through both the stale fallback and the failed recording.
class FreshCache final : public ForecastStore {
 public:
  // With an empty wrapper the live provider is used directly, so the cached forecast is reached
  // through get alone.
  forecast::CacheWrapper cacheWrapper() const override { return {}; }
  std::optional<CachedForecast> get(double, double, const std::string& tag) const override {
    CachedForecast c;
    // Returns the tag it was asked for, so the entry belongs to the requested source whichever one
    // the config names.
    c.cacheTag = tag;
    c.fetchedAtEpochSec = nowEpochSec() - 3600;
    ForecastSlot s;
    s.epochSec = c.fetchedAtEpochSec;
    c.slots = {s};
    return c;
  }
  // A failure to record is returned as a message without a file, not thrown. The load must print
  // it as a warning and carry on.
  std::optional<run::ForecastHistoryResult> recordLoadResult(const ForecastLoadRecord& record) const override {
    return run::ForecastHistoryResult{std::nullopt, "The forecast history beside " + record.configFile +
                                                            " could not be kept (read-only); this plan is unaffected."};
  }
};

TEST(LoaderLoadSession, RealUserConfigLoadsThroughTheStandIns) {
  // The config schema's own large fixture: reservations, a comet, a planned template
  // target without coordinates, a live forecast source that cannot be reached here.
  settings::ScopedSetting offline("vesperline.forecast.astrospheric.baseUrl", "http://127.0.0.1:9");
  LoaderServices services = LoaderServices::standIns();
  services.forecastStore = std::make_shared<FreshCache>();
  LoadRequest r;
  r.configFile = fixturePath("app/config/observatory-config.json");
  r.allowStaleCache = true;
  r.clockReading = ClockReading{nowEpochSec()};
  // Sends the load's console output to the standard streams, where the capture started next can
  // collect it.
  const CommandStreams streams(std::cout, std::cerr);
  ::testing::internal::CaptureStderr();
  const LoadedSession loaded = loadSession(r, services);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("falling back to a STALE cached forecast"), std::string::npos) << err;
  EXPECT_NE(err.find("WARN: The forecast history beside "), std::string::npos) << err;
  EXPECT_EQ(loaded.forecastSource, "stale-cache");
  EXPECT_EQ(loaded.session.nightDate(), (text::LocalDate{2025, 10, 21}));
  // WASP-12 hosts a reservation and the comet moves: both are left to their layers.
  std::vector<std::string> names;
  for (const TargetRef& t : loaded.session.targets()) names.push_back(t->displayName);
  // Absence is checked by name and not by the number of targets, so the fixture can grow without
  // touching this test.
  EXPECT_EQ(std::count(names.begin(), names.end(), "WASP-12"), 0);
  EXPECT_EQ(std::count(names.begin(), names.end(), "C/2023 A3"), 0);
  EXPECT_TRUE(hasPrefix(loaded.warnings, "Reservation "));
  // The one-config mode takes no stale forecast: the fetch failure itself ends the load.
  r.allowStaleCache = false;
  try {
    loadSession(r, services);
    // This exception would mean that the fallback was tried and found nothing, which must not
    // happen here. Its handler stands before the general one so that it cannot be taken for the
    // expected connection error.
    FAIL();
  } catch (const forecast::ForecastUnavailableException&) {
    FAIL() << "no fallback without the stale allowance";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("Couldn't connect"), std::string::npos) << e.what();
  }
}

TEST(LoaderLoadSession, ExposureBelowOneSecondWarnsOncePerRow) {
  TempDir dir;
  LoadRequest r;
  r.configFile = writeConfig(dir, R"("planNights": 2, )", R"([{"name": "M 42", "raDeg": 83.82, "decDeg": -5.39,
      "filters": [{"type": "L", "exposureSeconds": 0, "subframes": 600}, {"type": "R", "exposureSeconds": 5,
      "subframes": 4}]}])");
  // R wants 4 x 5 = 20 s and the ledger holds exactly that, while L still wants 600 s, so the
  // target stays in the plan.
  r.ledger = decodeLedger(R"({entries: [{target: "M 42", filter: R, nightDate: "2025-02-28", count: 4,
      exposureSeconds: 5}]})");  // completes R and leaves L: no rebuild, one warning
  const LoadedSession loaded = loadSession(r);
  const auto& plans = loaded.session.targets().at(0)->filters;
  EXPECT_EQ(plans.at(0).exposureSeconds, 1);
  // 600 frames at the raised exposure of 1 s; at the configured 0 s the demand would vanish.
  EXPECT_EQ(plans.at(0).desiredIntegrationSeconds, 600);
  // An exact count, because planning two nights could otherwise repeat the message.
  EXPECT_EQ(std::count(loaded.warnings.begin(), loaded.warnings.end(),
                       "Target 'M 42' filter 'L' has exposureSeconds 0, below 1 s; it is planned as 1 s frames."),
            1);
}

TEST(LoaderLoadSession, ChecksThatNeverFailTheLoad) {
  TempDir dir;
  LoadRequest r;
  // The names are matched by exact case: "Pick" is not recognized and is reported, although the
  // default it falls back to is the same finder.
  for (const char* finder : {"pick", "exoplanets", "Pick"}) {
    r.configFile = writeConfig(dir, std::string(R"("transitExposureFinder": ")") + finder + R"(", )", ONE_TARGET);
    const LoadedSession loaded = loadSession(r);
    EXPECT_EQ(has(loaded.warnings, "Unrecognized transitExposureFinder 'Pick' — transits use Pick transit exposure. "
                                   "Known: pick, exoplanets."),
              std::string(finder) == "Pick")
        << finder;
  }
  // Reservation hosts: one looked up once for two reservations, one that cannot be
  // resolved (no coordinates, no catalog), one matching no target (no message); the
  // hosts are time-bound and so never planned as ordinary targets.
  r.configFile = writeConfig(dir, R"("reservations": [{"id": "r1", "targetId": "h1"}, {"id": "r2", "targetId": "h1"},
      {"id": "r3", "targetId": "h2"}, {"id": "r4", "targetId": "nobody"}], )",
                             R"([{"name": "M 42", "raDeg": 83.82, "decDeg": -5.39, "filters": [{"type": "L",
      "exposureSeconds": 300, "subframes": 20}]}, {"name": "WASP-12", "targetId": "h1", "raDeg": 97.6, "decDeg": 29.7},
      {"name": "HAT-P-7", "targetId": "h2"}])");
  const LoadedSession loaded = loadSession(r);
  // Both hosts are kept out of the ordinary plan, including the one that resolved without trouble,
  // so M 42 alone remains.
  ASSERT_EQ(loaded.session.targets().size(), 1u);
  EXPECT_TRUE(hasPrefix(loaded.warnings, "Reservation host 'HAT-P-7' could not be resolved (Target 'HAT-P-7' has no "
                                         "stored raDeg and decDeg"));
  // Just HAT-P-7 is reported: h1 has coordinates and resolves, and the id that matches no target
  // stays silent.
  EXPECT_EQ(std::count_if(loaded.warnings.begin(), loaded.warnings.end(),
                          [](const std::string& w) { return w.rfind("Reservation host", 0) == 0; }),
            1);
  // A reservation without its time window is skipped but not removed, and the rest of the load
  // goes on.
  EXPECT_TRUE(has(loaded.warnings, "Reservation r1 (kind \"transit\"): it has no windowStartUtc, windowEndUtc, so it "
                                  "is ignored and kept in the config as written. Nothing else in the config is "
                                  "affected."));
  // A night count outside what any command asks for is refused before anything is read.
  r.nights = 0;
  EXPECT_THROW(loadSession(r), ConfigLoadError);
}

// Every input the load refuses is the one input error the front end prints as a refusal
// (a std::invalid_argument reaching it would be a broken check), with its message.
TEST(LoaderLoadSession, RefusedInputsAreTheOneInputError) {
  TempDir dir;
  struct Case {
    const char* what;
    std::function<void(LoadRequest&)> ask;
    std::string targets;
    std::string expected;
  };
  // Expected texts are compared from the start of the message. Request errors open with the
  // option's name, so the user sees which argument to change and not a config file that is
  // correct.
  const std::vector<Case> cases = {
      {"--nights", [](LoadRequest& r) { r.nights = 367; }, ONE_TARGET, "--nights=367 is outside 1..366."},
      {"--horizon",
       [](LoadRequest& r) {
         // Points are counted from zero, so the 95 degree altitude is points[1]. The profile can
         // be constructed with it, which leaves the refusal to the load.
         r.horizon = HorizonProfile({{0.0, 10.0}, {180.0, 95.0}}, std::string("steep.hrz"));
       },
       ONE_TARGET, "--horizon.points[1].altitudeDeg must be a number from -90.0 to 90.0 (steep.hrz)"},
      {"--night-date", [](LoadRequest& r) { r.nightDateSource = NightDateSource::explicitDate({2025, 3, 9}); },
       ONE_TARGET, "--night-date=2025-03-09 is 6 days from the observing night at this site (2025-03-03)."},
      {"a target with nothing to look it up by", [](LoadRequest&) {},
       R"([{"raDeg": 83.82, "decDeg": -5.39, "filters": [{"type": "L", "exposureSeconds": 300}]}])",
       "TargetConfig requires 'simbadId', 'name', or 'catalog'+'id'"},
      {"the same, without a position", [](LoadRequest&) {},
       R"([{"filters": [{"type": "L", "exposureSeconds": 300}]}])",
       "TargetConfig requires 'simbadId', 'name', or 'catalog'+'id'"},
  };
  for (const Case& c : cases) {
    LoadRequest r;
    r.configFile = writeConfig(dir, "", c.targets);
    r.runInstant = RunInstant{1741060800};  // 2025-03-04T04:00Z
    // Applied last, so that a case can replace what the lines above have set.
    c.ask(r);
    try {
      loadSession(r);
      ADD_FAILURE() << c.what;
    } catch (const ConfigLoadError& e) {
      // The specific type is caught first; any other exception falls to the next handler and
      // counts as a failure even if its text is right.
      EXPECT_EQ(std::string(e.what()).rfind(c.expected, 0), 0u) << c.what << ": " << e.what();
    } catch (const std::exception& e) {
      ADD_FAILURE() << c.what << " travelled as another type: " << e.what();
    }
  }
}

TEST(LoaderSideInputs, HorizonFileOrNone) {
  TempDir dir;
  std::vector<std::string> warnings;
  WarningScope scope(warnings);
  const auto h = readHorizonFileOrNull(fixturePath("app/loader/backyard.hrz"));
  ASSERT_TRUE(h);
  EXPECT_EQ(h->sourcePath(), fixturePath("app/loader/backyard.hrz").string());
  // No path means no horizon was asked for, so the result is empty and nothing is reported.
  EXPECT_FALSE(readHorizonFileOrNull(std::nullopt));
  EXPECT_TRUE(warnings.empty());
  // A single point does not make a horizon. The reader turns the error into a warning and returns
  // none, so a bad file does not stop the planning.
  const auto single = dir.write("one.hrz", "0 10\n");
  EXPECT_FALSE(readHorizonFileOrNull(single));
  ASSERT_EQ(warnings.size(), 1u);
  // The warning starts with the path and gives the reason in brackets, then says what the plan
  // will use instead.
  EXPECT_EQ(warnings[0].rfind("Could not read the horizon file '" + single.string() + "' (", 0), 0u);
  EXPECT_NE(warnings[0].find(") — falling back to the config's own horizon, or to its minimum altitude if it states "
                             "none."),
            std::string::npos);
  // A missing file is treated like an unreadable one and adds its own warning, the second.
  EXPECT_FALSE(readHorizonFileOrNull(dir / "missing.hrz"));
  EXPECT_EQ(warnings.size(), 2u);
  // An altitude no sky has is refused like a malformed file.
  EXPECT_FALSE(readHorizonFileOrNull(dir.write("far.hrz", "0 10\n90 1e308\n180 5\n")));
  ASSERT_EQ(warnings.size(), 3u);
  EXPECT_NE(warnings[2].find("line 2: the altitude is outside -90..90 degrees"), std::string::npos) << warnings[2];
}

}  // namespace
}  // namespace vesperline::loader
