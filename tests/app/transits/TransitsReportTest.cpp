/*
 * Tests the parts behind the transits command inside the test process, from single functions up to
 * a whole run. Candidates are turned into rounded rows, rows and settings into a report, and the
 * report into JSON whose layout is compared with a stored file. Other tests cover the comparison
 * stars and dark sets derived from the session config, then the baseline, the notes and the choice
 * of night. Small builders supply valid data that a test alters one field at a time, so a failure
 * points to one rule.
 */
#include "app/transits/TransitsReport.h"

#include <gtest/gtest.h>

#include <limits>
#include <sstream>

#include "app/config/ConfigJson.h"
#include "app/rules/transitrig/TransitRigSettings.h"
#include "app/transits/TransitsCommand.h"
#include "support/json/Json.h"
#include "testing/TempDir.h"

namespace vesperline::transits {
namespace {

using namespace TransitsCommand;

// Rounding scales the value, rounds halves towards plus infinity and scales back. So 0.125 to two
// places goes 12.5, 13, 0.13, while -3.25 to one place goes -32.5, -32, -3.2 and not -3.3.
TEST(TransitsReportRounding, HalfUpOnTheBinaryProduct) {
  struct Case {
    double v;
    int decimals;
    double expected;
  };
  // The cases near a step show that rounding happens once: 52.04999 becomes 52.0, whereas rounding
  // first to 52.05 would end at 52.1. Multiplying 1.5e308 by 100 would overflow, and 2^60 lies
  // above 2^53, where doubles have no fraction left to round.
  for (const Case& c : {Case{0.12345, 3, 0.123}, Case{0.125, 2, 0.13}, Case{-3.25, 1, -3.2}, Case{2.345 * 60, 1, 140.7},
                        Case{2.0 / 3.0, 3, 0.667}, Case{52.04999, 1, 52.0},
                        // Too large to hold a fraction: the value itself, never infinity.
                        Case{1.5e308, 2, 1.5e308}, Case{-1.5e308, 3, -1.5e308}, Case{0x1p60, 2, 0x1p60}}) {
    // Exact equality is meant: the result must be the very double that the decimal literal gives,
    // so that it is written with no stray digits.
    EXPECT_EQ(roundedTo(c.v, c.decimals), c.expected) << c.v << " to " << c.decimals;
  }
}

// A candidate with its optional values left unset. Its times agree with its duration: ingress and
// egress lie 4221 s either side of the middle, 8442 s in all, which is 2.345 h or 140.7 minutes.
transit::TransitCandidate candidate() {
  transit::TransitCandidate c;
  c.planet.elements.planetName = "Test-1 b";
  c.planet.elements.raDeg = 97.636625;
  c.planet.elements.decDeg = 29.6722;
  c.planet.elements.t0BjdTdb = 2457010.512;
  c.planet.elements.periodDays = 1.0914203;
  c.planet.elements.durationHours = 2.345;
  c.planet.source = "NASA Exoplanet Archive";
  c.planet.fetchedAtUtc = "2025-03-01T20:15:07Z";
  c.epoch = 1234;
  c.ingressEpochSec = 1741900000;
  c.midEpochSec = 1741904221;
  c.egressEpochSec = 1741908442;
  c.windowStartEpochSec = 1741896960;
  c.windowEndEpochSec = 1741910280;
  // Just under 61.05, so one decimal must give 61.0; rounding in two steps would give 61.1.
  c.maxAltitudeDeg = 61.04999;
  c.observableFraction = 2.0 / 3.0;
  c.feasible = true;
  return c;
}

// Checks the row twice: first with optional values missing, which must still appear as null keys,
// then with a drift, a zero uncertainty and a depth set.
TEST(TransitsReportRows, FlattenedAndRounded) {
  transit::TransitCandidate c = candidate();
  TransitsCandidateRow r = row(c);
  EXPECT_EQ(r.durationMinutes, 140.7);
  EXPECT_EQ(r.observableFraction, 0.667);
  EXPECT_EQ(r.maxAltitudeDeg, 61.0);
  EXPECT_EQ(r.predictedMidUtc, "2025-03-13T22:17:01Z");
  EXPECT_EQ(r.windowStartUtc, "2025-03-13T20:16:00Z");
  // The row keeps just the date part of the time the elements were fetched.
  EXPECT_EQ(r.ephemerisDate, "2025-03-01");
  // T0 is passed on unrounded, because cutting its decimals would shift the predicted transits.
  EXPECT_EQ(r.t0BjdTdb, 2457010.512);
  // writeDefaults makes the encoder write unset members as null; the 24 keys below depend on it.
  const json::Value tree = codec::encode(r, codec::EncodeOptions{.writeDefaults = true});
  EXPECT_EQ(tree.members().size(), 24u);
  for (const char* key : {"hostName", "hostVMag", "depthMmag", "exoClockPriority", "uncertaintyMinutes", "reasonId",
                          "reason"}) {
    // find gives a null pointer for a missing key, so this must hold before the next line
    // dereferences the result.
    ASSERT_NE(tree.find(key), nullptr) << key;
    EXPECT_TRUE(tree.find(key)->isNull()) << key;
  }

  // A drift: an uncertainty of 0.0, not null, and T0 moved by the drift.
  c.planet.elements.driftMin = 1.44;
  c.uncertaintySec = 0.0;
  // 12.345 times 100 is 1234.5, which rounds up to 1235 and gives 12.35.
  c.planet.elements.depthMmag = 12.345;
  r = row(c);
  ASSERT_TRUE(r.uncertaintyMinutes.has_value());
  EXPECT_EQ(*r.uncertaintyMinutes, 0.0);
  // The drift is in minutes and a day has 1440 of them, so 1.44 minutes moves T0 by 0.001 days.
  EXPECT_EQ(r.t0BjdTdb, 2457010.512 + 1.44 / 1440);
  EXPECT_EQ(r.depthMmag, 12.35);
  // Zero must be written as 0.0: it says the uncertainty is known to be nil, where null says there
  // is none on record.
  EXPECT_EQ(json::writeCompact(*codec::encode(r, codec::EncodeOptions{.writeDefaults = true}).find("uncertaintyMinutes")),
            "0.0");
}

// The starting point for the report tests. Dark times, shallowest depth, default filter and dark
// set stay unset, so each test fills in just what it is about.
TransitsReportFile baseReport() {
  TransitsReportFile f;
  f.status = "no-elements";
  f.message = NO_ELEMENTS_MESSAGE;
  f.nightDate = "2025-03-13";
  f.site = TransitsSite{52.0, -1.5, 80.0, std::nullopt, std::nullopt, std::string("cli")};
  f.twilight = "ASTRONOMICAL";
  f.baselineMinutes = 30;
  f.setupShoulderMinutes = 10;
  f.uncertaintySigmas = 2.0;
  return f;
}

// Unset root values are written as null and not left out, so a reader can count on the same 19
// keys in each report.
TEST(TransitsReportFile, NullRootKeysAreWritten) {
  const json::Value tree = json::parse(encode(baseReport()));
  ASSERT_EQ(tree.members().size(), 19u);
  // The loop asks for presence alone, since the message has a text here while the others are null.
  for (const char* key : {"message", "darkStartUtc", "darkEndUtc", "shallowestTransitMmag", "defaultFilter", "darkSet"}) {
    ASSERT_NE(tree.find(key), nullptr) << key;
  }
  EXPECT_TRUE(tree.find("darkSet")->isNull());
  EXPECT_TRUE(tree.find("site")->find("id")->isNull());
  // The base report never sets these choices; they come from the default of the report type.
  EXPECT_EQ(json::writeCompact(*tree.find("baselineMinutesChoices")), "[30,60]");
  const std::string text = encode(baseReport());
  // The text ends at the closing brace without a newline, so whoever prints it has to add one.
  EXPECT_EQ(text.back(), '}');
  // Searched in the raw text because parsing would hide the spacing and the .0 that marks a whole
  // number as a real.
  EXPECT_NE(text.find("\"uncertaintySigmas\": 2.0,"), std::string::npos);
  EXPECT_NE(text.find("\"latitude\": 52.0,"), std::string::npos);
  EXPECT_NE(text.find("\"notes\": [],"), std::string::npos);
}

// JSON has no spelling for NaN, so encoding throws and does not produce a document that readers
// would reject.
TEST(TransitsReportFile, NonFiniteRealIsRefused) {
  TransitsReportFile f = baseReport();
  f.shallowestTransitMmag = std::numeric_limits<double>::quiet_NaN();
  EXPECT_THROW(encode(f), codec::EncodeError);
}

// The dark set follows the opposite rule to the root: unset members are left out. The exposures
// list is the exception and is written even when empty.
TEST(TransitsReportFile, DarkSetWritesOnlyWhatItHolds) {
  TransitsReportFile f = baseReport();
  f.darkSet = TransitsDarkSet{};
  EXPECT_EQ(json::writeCompact(*json::parse(encode(f)).find("darkSet")), R"({"exposures":[]})");
  f.darkSet->binning = 2;
  f.darkSet->toType = std::vector<std::string>{"gain", "offset"};
  f.darkSet->gain = 120;
  // Keys come in the order of the type and not of assignment: gain was set last here and is
  // written first.
  EXPECT_EQ(json::writeCompact(*json::parse(encode(f)).find("darkSet")),
            R"({"gain":120,"exposures":[],"toType":["gain","offset"],"binning":2})");
}

// The layout of a whole "ok" report, checked by hand against the rules of the document:
// key order, four-space indentation, one element per line, nulls written, dark-set
// members only when present.
TEST(TransitsReportFile, GoldenLayout) {
  TransitsReportFile f = baseReport();
  f.status = "ok";
  // An ok report has no message, so this key must appear as null in the stored file.
  f.message.reset();
  f.site.timezoneId = "Europe/London";
  f.site.id = "home";
  f.site.source = "config";
  f.darkStartUtc = "2025-03-13T19:47:00Z";
  f.darkEndUtc = "2025-03-14T04:41:00Z";
  // A very small value, so that the stored file also fixes how such a number is spelled.
  f.shallowestTransitMmag = 1.0e-4;
  f.elements = {{"ExoClock", "2025-03-01T20:15:07Z", 2}};
  f.notes = {"site note"};
  f.candidates = {row(candidate())};
  f.filters = {{"R", {30, 60}}};
  f.defaultFilter = "R";
  // Filled by position, so a member added or moved in the type shifts these values; check this
  // line whenever the type changes.
  f.darkSet = TransitsDarkSet{120, std::nullopt, std::nullopt, -10, {30, 60}, std::nullopt, std::nullopt,
                              std::nullopt, std::nullopt};
  // Compares the whole text, so a deliberate change of layout needs the stored file changed with
  // it.
  EXPECT_EQ(encode(f), testing::readFixture("app/transits/report-golden.json"));
}

// The reach is how far from the field's centre a stored position may lie. In the worked case
// 0.1432 is the shorter side, 0.3438 degrees, divided by 2.4, and 0.0167 is one arcminute added on
// top.
TEST(TransitsRig, ReachOfTheField) {
  // 800 x 600 px of 5 um at 500 mm: 2.0626"/px, 0.4584 x 0.3438 deg, reach 0.1432 + 0.0167.
  EXPECT_NEAR(transitrig::StoredComparisons::reachDeg(NinaFraming::Optics{800, 600, 5.0, 500.0}), 0.159906, 5e-6);
  // Without optics just the arcminute is left.
  EXPECT_DOUBLE_EQ(transitrig::StoredComparisons::reachDeg(std::nullopt), 1.0 / 60);
  // A width of zero pixels describes no field, so it counts as having no optics.
  EXPECT_DOUBLE_EQ(transitrig::StoredComparisons::reachDeg(NinaFraming::Optics{0, 600, 5.0, 500.0}), 1.0 / 60);
}

// One host with three reservations and four stars, built so that one reservation and two stars
// pass. Each faulty entry is a copy of a good one with a single field changed, so just that field
// can be the reason it is dropped.
SessionConfig rigConfig() {
  SessionConfig c;
  TargetConfig host;
  host.targetId = "t-host";
  host.raDeg = 100.0;
  host.decDeg = 20.0;
  c.targets = {host};
  TransitComparisonsConfig stored;
  stored.hostRaDeg = 100.0;
  stored.hostDecDeg = 20.01;  // 0.6 arcmin away
  stored.hostVMag = 9.5;
  ComparisonStarConfig named, unnamed, noMag, badDec;
  named.designation = "TYC 1";
  named.raDeg = 100.1;
  named.decDeg = 20.1;
  named.vMag = 10.0;
  unnamed = named;
  unnamed.designation = "   ";
  noMag = named;
  noMag.vMag.reset();
  badDec = named;
  // Beyond the pole, as a declination cannot exceed 90 degrees, so the star must be dropped.
  badDec.decDeg = 91.0;
  stored.stars = std::vector<ComparisonStarConfig>{named, unnamed, noMag, badDec};
  ReservationConfig r;
  r.id = "res-1";
  r.targetId = "t-host";
  r.comparisons = stored;
  ReservationConfig noId = r;
  noId.id.reset();
  ReservationConfig noHost = r;
  noHost.id = "res-2";
  noHost.targetId = "t-missing";
  // The second lacks the id that serves as the key of the result, and the third names a target the
  // config does not hold.
  c.reservations = std::vector<ReservationConfig>{r, noId, noHost};
  return c;
}

TEST(TransitsRig, ComparisonStarRules) {
  SessionConfig c = rigConfig();
  auto map = transitrig::transitComparisonsOf(c);
  ASSERT_EQ(map.size(), 1u);  // no id, or a host that is not in the config: nothing
  EXPECT_EQ(transitrig::transitExportOf(c).comparisons.size(), 1u);  // what the planning commands export with
  const exporter::TransitComparisonStars& s = map.at("res-1");
  // The star without a magnitude and the one with the impossible declination are gone; the order
  // of the others is kept.
  ASSERT_EQ(s.stars.size(), 2u);
  EXPECT_EQ(s.stars[0].name, "TYC 1");
  EXPECT_EQ(s.stars[1].name, "comparison");
  EXPECT_EQ(s.hostVMag, 9.5);
  EXPECT_FALSE(s.hostMotion.has_value());

  // Without optics the stored host must lie within one arcminute; 1.2' is too far.
  (*c.reservations)[0].comparisons->hostDecDeg = 20.02;
  EXPECT_TRUE(transitrig::transitComparisonsOf(c).empty());
  // With an 800 x 600 field the reach is 0.16 degree.
  OpticsConfig optics;
  optics.focalLengthMm = 500.0;
  optics.sensorWidthPx = 800;
  optics.sensorHeightPx = 600;
  optics.pixelSizeUm = 5.0;
  c.optics = optics;
  // The same 1.2 arcminutes, 0.02 degrees, that was too far before is now well within the reach,
  // so the reservation returns.
  EXPECT_EQ(transitrig::transitComparisonsOf(c).size(), 1u);
}

// Follows a dark set from the config into the export and the report: first nearly empty, then
// absent, then filled with untidy values, and at last with a binning the rig does not use.
TEST(TransitsRig, DarkSetAndFilters) {
  TransitDarkSetConfig dc;
  // A name of blanks alone is treated as no name.
  dc.readoutModeName = "   ";
  SessionConfig withSet;
  withSet.transitDarkSet = dc;
  const auto d = transitrig::transitExportOf(withSet).darkSet;
  ASSERT_TRUE(d.has_value());
  EXPECT_FALSE(d->readoutModeName.has_value());
  EXPECT_TRUE(d->exposures.empty());

  SessionConfig c;
  // No dark set in the config stays no dark set; it must not turn into an empty one, which would
  // read as a set without exposures.
  EXPECT_FALSE(transitrig::transitExportOf(c).darkSet.has_value());
  EXPECT_FALSE(darkSetOf(c).has_value());
  for (const TransitsFilter& f : filtersOf(c)) EXPECT_TRUE(f.listedExposures.empty());

  // Zero is dropped, the repeated 30 is merged and the rest is sorted, which leaves 30 and 60.
  dc.exposures = std::vector<std::int32_t>{60, 30, 30, 0};
  dc.toType = std::vector<std::string>{"offset", "gain"};
  dc.temperatureC = -10;
  dc.readoutMode = 0;
  // Binning 1 is left out of the report block, whereas the value 2 further down is written.
  dc.binning = 1;
  c.transitDarkSet = dc;
  const auto block = darkSetOf(c);
  ASSERT_TRUE(block.has_value());
  EXPECT_EQ(block->exposures, (std::vector<std::int32_t>{30, 60}));
  EXPECT_EQ(block->toType, (std::vector<std::string>{"gain", "offset"}));
  EXPECT_FALSE(block->binning.has_value());
  // The exposures in the set are listed for the filters as well, in the same tidied form.
  for (const TransitsFilter& f : filtersOf(c)) EXPECT_EQ(f.listedExposures, (std::vector<std::int32_t>{30, 60}));

  // Darks of 2x2 on a rig that shoots 1x1: the mismatch is why the set is unusable.
  dc.toType.reset();
  dc.gain = 100;
  dc.offset = 10;
  dc.binning = 2;
  c.transitDarkSet = dc;
  const auto binned = darkSetOf(c);
  EXPECT_EQ(binned->binning, 2);
  EXPECT_FALSE(binned->toType.has_value());
  // The set is still reported, with the reason it cannot be used as text, so the user sees what to
  // change.
  ASSERT_TRUE(binned->incomplete.has_value());
  EXPECT_NE(binned->incomplete->find("this rig shoots transits at 1"), std::string::npos) << *binned->incomplete;
}

// A bad baseline is handled in two ways: on the command line it is refused with a message, in the
// config it falls back to 30 minutes.
TEST(TransitsCommandParts, BaselineAndNotes) {
  EXPECT_FALSE(baselineFlagProblem(" 60 ").has_value());
  EXPECT_FALSE(baselineFlagProblem("30").has_value());
  // The value must be a whole number written as such: 30.0 is refused though it equals 30, and the
  // last one does not fit in 32 bits. The message quotes the text as it was typed.
  for (const std::string bad : {"45", "", "abc", "30.0", "99999999999"}) {
    EXPECT_EQ(baselineFlagProblem(bad), "--baseline-minutes must be one of 30, 60, not '" + bad + "'.");
  }
  SessionConfig c;
  c.transitBaselineMinutes = 45;
  EXPECT_EQ(baselineSecOf(c, std::nullopt), 1800);
  c.transitBaselineMinutes = 60;
  EXPECT_EQ(baselineSecOf(c, std::nullopt), 3600);
  // The flag wins over the 60 minutes still set in the config.
  EXPECT_EQ(baselineSecOf(c, 30), 1800);
  // A count of zero gives no note at all, so a clean run does not report "0 planet(s)".
  EXPECT_FALSE(failedNote(0).has_value());
  EXPECT_EQ(failedNote(2), "2 planet(s) skipped: their elements could not be predicted.");
  EXPECT_EQ(iso(1741920060), "2025-03-14T02:41:00Z");
}

// A missing cache and an unreadable one both give empty elements and one note, not an exception.
// The wording differs: elements never fetched are to be fetched, damaged ones fetched again.
TEST(TransitsCommandParts, ReadCacheNotes) {
  testing::TempDir dir;
  std::vector<std::string> notes;
  const transit::TransitElementsStore missing(dir / "none.json", std::nullopt);
  EXPECT_TRUE(readCache(missing, notes).sections.empty());
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0], "No transit elements are cached (" + (dir / "none.json").string() +
                          "); run with --refresh to fetch them.");
  dir.write("bad.json", "{not json");
  // readCache appends to the list it is given, so the earlier note has to go before the count is
  // checked again.
  notes.clear();
  EXPECT_TRUE(readCache(transit::TransitElementsStore(dir / "bad.json", std::nullopt), notes).sections.empty());
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_NE(notes[0].find("; run with --refresh to fetch them again."), std::string::npos);
}

}  // namespace
}  // namespace vesperline::transits

namespace vesperline::transits {
namespace {

using namespace TransitsCommand;

// The command in-process on a written cache: note order, counts and the baseline.
TEST(TransitsCommandRun, NotesCountsAndBaseline) {
  testing::TempDir dir;
  dir.write("cfg.json",
            R"({"location": {"latitude": 52.0, "longitude": 0.0, "elevationMeters": 0.0, "timezoneId": "UTC"},)"
            R"( "nightDate": "2025-03-13", "targets": [], "transitBaselineMinutes": 45})");
  transit::TransitElementsSection section;
  section.source = "ExoClock";
  section.fetchedAtUtc = "2025-03-01T20:15:07Z";
  transit::PlanetElements vague;  // 4 sigma of 12 h: longer than the night
  vague.planetName = "Vague b";
  vague.raDeg = 10.0;
  vague.decDeg = 60.0;
  vague.t0BjdTdb = 2460000.0;
  // 0.125 days is 3 h for one sigma; two sigma on each side make 12 h, more than this night's
  // darkness.
  vague.t0UncDays = 0.125;
  vague.periodDays = 2.5;
  vague.durationHours = 2.0;
  transit::PlanetElements broken = vague;  // a duration of years: no window can be built
  broken.planetName = "Broken b";
  // Without an uncertainty this planet is not caught by the rule that removes the first one, so it
  // gets as far as the prediction and fails there.
  broken.t0UncDays.reset();
  broken.durationHours = 1e5;
  section.planets = {vague, broken};
  transit::TransitElementsFile file;
  file.sections = {section};
  dir.write("el.json", transit::TransitElementsStore::toJson(file));
  const transit::TransitElementsStore store(dir / "el.json", std::nullopt);

  std::ostringstream err;
  const std::string cfg = (dir / "cfg.json").string();
  const Outcome outcome = run(cfg, text::LocalDate{2025, 3, 13}, std::nullopt, store, nullptr,
                              text::Instant{1741824000, 0}, std::nullopt, std::nullopt, err);
  // Checked first, because std::get on the wrong alternative would throw and end the test with a
  // less useful message.
  ASSERT_TRUE(std::holds_alternative<Wrote>(outcome));
  const TransitsReportFile& report = std::get<Wrote>(outcome).report;
  // Ok does not promise a transit: elements and darkness were there, and the candidate list may
  // still be empty.
  EXPECT_EQ(report.status, "ok");
  EXPECT_EQ(report.baselineMinutes, 30);  // 45 is no choice
  EXPECT_TRUE(report.candidates.empty());
  ASSERT_TRUE(report.darkStartUtc.has_value());
  EXPECT_EQ(report.notes,
            (std::vector<std::string>{"1 planet(s) left out: their ephemeris uncertainty alone (2 sigma, each side) is "
                                      "longer than this night's darkness.",
                                      "1 planet(s) skipped: their elements could not be predicted."}));
  // The reason for one planet goes to the error stream, while the report's notes carry just the
  // count.
  EXPECT_EQ(err.str().rfind("Vesperline: the transits of Broken b could not be predicted, so it is skipped: ", 0), 0u)
      << err.str();

  // The same run with the flag value 60, which overrides the unusable 45 of the config.
  const Outcome sixty = run(cfg, text::LocalDate{2025, 3, 13}, std::nullopt, store, nullptr,
                            text::Instant{1741824000, 0}, std::nullopt, 60, err);
  EXPECT_EQ(std::get<Wrote>(sixty).report.baselineMinutes, 60);

  dir.write("bad.json", "[1, 2");
  // An unreadable config comes back as a Failed value with its message and not as an exception,
  // which leaves printing and the exit code to the caller.
  const Outcome bad = run((dir / "bad.json").string(), std::nullopt, std::nullopt, store, nullptr,
                          text::Instant{1741824000, 0}, std::nullopt, std::nullopt, err);
  ASSERT_TRUE(std::holds_alternative<Failed>(bad));
  EXPECT_EQ(std::get<Failed>(bad).message.rfind("Could not read the config " + (dir / "bad.json").string() + ": ", 0),
            0u);
}

}  // namespace
}  // namespace vesperline::transits

namespace vesperline::transits {
namespace {

// Without a night given, the clock decides: before dawn the night that began the evening before
// still counts, and after dawn the coming one is taken.
TEST(TransitsCommandNight, InputsFromTheConfigAndTheClock) {
  SessionConfig config = config::readJson<SessionConfig>(
      R"({"location": {"latitude": 52.0, "longitude": 0.0, "elevationMeters": 0.0, "timezoneId": "UTC"},)"
      R"( "nightDate": "2025-03-13", "targets": []})");
  // 2025-03-14T02:00Z is inside the night of the 13th; 10:00Z is after its dawn.
  const auto during = TransitsCommand::nightInputs(config, std::nullopt, std::nullopt, std::nullopt, 1741917600);
  EXPECT_EQ(during.night, (text::LocalDate{2025, 3, 13}));
  const auto morning = TransitsCommand::nightInputs(config, std::nullopt, std::nullopt, std::nullopt, 1741946400);
  // The config still names the 13th, but that night is over at 10:00, so its date gives way to the
  // next night.
  EXPECT_EQ(morning.night, (text::LocalDate{2025, 3, 14}));
  EXPECT_EQ(morning.location.latitudeDeg, 52.0);
  EXPECT_EQ(morning.site.source, "config");
  // A night months away is taken as given.
  const auto far = TransitsCommand::nightInputs(config, std::nullopt, std::nullopt, text::LocalDate{2025, 11, 2}, 0);
  // The clock is zero here, which shows that a night given explicitly is not measured against the
  // present time.
  EXPECT_EQ(far.night, (text::LocalDate{2025, 11, 2}));
  // Equal inputs must compare equal, so a caller can tell by comparison whether anything has
  // changed; the line below differs in its night.
  EXPECT_EQ(TransitsCommand::nightInputs(config, std::nullopt, std::nullopt, std::nullopt, 1741917600), during);
  EXPECT_FALSE(during == morning);
}

}  // namespace
}  // namespace vesperline::transits
