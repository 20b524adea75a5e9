/*
 * Checks how the collected-frames ledger is read and which of its entries count for a night. Text
 * is decoded into a CollectedLedger or refused as a whole; the rules then drop a ledger of a newer
 * version or another config, split its entries around tonight, and match each to a target by id or
 * normalized name. The seconds matched to a target and filter are summed with saturation. Warnings
 * and log lines are part of the behaviour tested, so several tests collect them and depend on
 * their order and number.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/loader/CollectedFrames.h"
#include "app/loader/LoaderLog.h"
#include "astronomy/NightCalculator.h"
#include "support/codec/Codec.h"
#include "support/json/Json.h"
#include "support/log/Log.h"
#include "testing/TempDir.h"

namespace vesperline::loader {
namespace {

// The defaults stand for what a file may leave out: zero count and exposure, no integration time
// and no target id.
CollectedEntry entry(std::string target, std::string filter, std::string night, std::int32_t count = 0,
                     std::int32_t exposure = 0, std::optional<std::int32_t> integration = std::nullopt,
                     std::optional<std::string> targetId = std::nullopt) {
  return CollectedEntry{std::move(target), std::move(filter), std::move(night), count, exposure, integration,
                        std::move(targetId)};
}

TEST(LoaderLedgerDecode, FormsTheFileMayTake) {
  EXPECT_EQ(decodeLedger("{}"), CollectedLedger{});
  // Null for an optional field reads the same as leaving it out. The version is not optional, and
  // a null there is refused in the next test.
  const CollectedLedger nulls = decodeLedger(R"({"configIdentity": null, "nightInProgress": null, "version": 0})");
  EXPECT_FALSE(nulls.configIdentity);
  EXPECT_FALSE(nulls.nightInProgress);
  EXPECT_EQ(nulls.version, 0);
  // Unquoted keys and words are accepted, and members the ledger does not know are skipped at the
  // root as well as inside an entry.
  const CollectedLedger l = decodeLedger(
      R"({extra: 1, entries: [{target: M42, filter: L, nightDate: "2025-01-09", count: 12, exposureSeconds: 300,
           integrationSeconds: null, unknown: {a: 1}}], nightInProgress: "2025-01-10"})");
  ASSERT_EQ(l.entries.size(), 1u);
  EXPECT_EQ(l.entries[0], entry("M42", "L", "2025-01-09", 12, 300));
  // Without an integration time the seconds are count times exposure, 12 * 300 = 3600. A given
  // integration time replaces that product, so the next line yields 1800.
  EXPECT_EQ(entrySeconds(l.entries[0]), 3600);
  EXPECT_EQ(entrySeconds(entry("M42", "L", "x", 12, 300, 1800)), 1800);
  // A date that is no calendar date still decodes; the crediting rules skip it.
  EXPECT_EQ(decodeLedger(R"({entries: [{target: a, filter: L, nightDate: "2025-02-30"}]})").entries.size(), 1u);
}

TEST(LoaderLedgerDecode, UndecodableFilesAreRefusedWhole) {
  // One bad entry fails the whole ledger. The last text holds a count of 3000000000, above the
  // 32-bit maximum of 2147483647, and is refused rather than cut down.
  for (const char* text : {R"({entries: [{target: a, filter: L}]})",            // nightDate missing
                           R"({entries: [{target: a, filter: L, nightDate: x, count: 1.5}]})",  // a fraction
                           R"({version: null})", R"({entries: [{target: {}, filter: L, nightDate: x}]})",
                           R"({entries: [{target: a, filter: L, nightDate: x, count: 3000000000}]})"}) {
    EXPECT_THROW(decodeLedger(text), codec::DecodeError) << text;
  }
  // Text that is not well-formed fails in the parser, before decoding, and so with a different
  // exception type.
  EXPECT_THROW(decodeLedger("{entries: ["), json::ParseError);
}

TEST(LoaderLedgerDecode, FileErrorsNameTheFileAndPositionNeverTheContent) {
  testing::TempDir dir;
  // The doubled comma stands on the third line of the text, which is the position the message has
  // to give.
  const auto bad = dir.write("ledger.json", "{\n  \"entries\": [\n    {\"target\": \"secret-name\",, }\n]}");
  try {
    readLedgerFile(bad);
    FAIL();
  } catch (const LedgerFileError& e) {
    const std::string m = e.what();
    EXPECT_NE(m.find("Collected-frames ledger '" + bad.string() + "' could not be read ("), std::string::npos) << m;
    EXPECT_NE(m.find("line 3"), std::string::npos) << m;
    EXPECT_EQ(m.find("secret-name"), std::string::npos) << m;
  }
  // A missing file, a syntax error and a decoding error all reach the caller as LedgerFileError,
  // so one catch covers them.
  EXPECT_THROW(readLedgerFile(dir / "missing.json"), LedgerFileError);
  const auto undecodable = dir.write("u.json", R"({"entries": [{"target": "a", "filter": "L"}]})");
  try {
    readLedgerFile(undecodable);
    FAIL();
  } catch (const LedgerFileError& e) {
    EXPECT_NE(std::string(e.what()).find("nightDate"), std::string::npos) << e.what();
  }
}

TEST(LoaderLedgerRules, VersionAndIdentityDropTheLedgerWithTheirWarnings) {
  std::vector<std::string> warnings;
  // While this scope lives, warnings land in the vector, which the checks below read by count and
  // position.
  WarningScope scope(warnings);
  CollectedLedger v2;
  v2.version = 2;
  v2.entries = {entry("M42", "L", "2025-01-09", 1, 300)};
  EXPECT_TRUE(usableOrEmpty(v2).dropped);
  EXPECT_EQ(usableOrEmpty(v2).ledger, CollectedLedger{});
  CollectedLedger v0 = v2;
  v0.version = 0;
  EXPECT_FALSE(usableOrEmpty(v0).dropped);
  // usableOrEmpty was called twice with version 2 and warned each time; version 0 added nothing.
  ASSERT_EQ(warnings.size(), 2u);
  EXPECT_EQ(warnings[0].rfind("Collected-frames ledger declares version 2 but this build understands at most 1", 0), 0u);

  CollectedLedger other = v0;
  other.configIdentity = "C:\\Other\\s.json";
  EXPECT_TRUE(matchesConfig(other, "C:\\Astro\\s.json").dropped);
  EXPECT_EQ(warnings.back(),
            "Collected-frames ledger was accumulated against 'C:\\Other\\s.json' but this run is planning "
            "'C:\\Astro\\s.json' — ignoring the ledger rather than applying another project's counts to these targets.");
  // The paths match despite slash direction, letter case and a trailing slash. A ledger without an
  // identity, as in the next check but one, is accepted for whatever config is planned.
  other.configIdentity = "c:/astro/S.json/";
  EXPECT_FALSE(matchesConfig(other, "C:\\Astro\\s.json").dropped);
  EXPECT_FALSE(matchesConfig(v0, "/anything").dropped);
}

TEST(LoaderLedgerRules, DateBoundaryAroundTonight) {
  CollectedLedger l;
  // One entry before tonight, one on it, one after it, and one whose date does not exist in the
  // calendar.
  l.entries = {entry("a", "L", "2025-01-09", 1, 60), entry("a", "L", "2025-01-10", 1, 60),
               entry("a", "L", "2025-01-11", 1, 60), entry("a", "L", "2025-02-30", 1, 60)};
  l.nightInProgress = "2025-01-10";
  log::Capture capture;
  const CollectedLedger before = applicableBefore(l, {2025, 1, 10});
  ASSERT_EQ(before.entries.size(), 1u);
  EXPECT_EQ(before.entries[0].nightDate, "2025-01-09");
  EXPECT_EQ(before.nightInProgress, l.nightInProgress);
  const auto lines = capture.lines();
  // The invalid date gets a line of its own and is left out of the summary, which counts 1 applied
  // and 2 from tonight or later: 3 of the 4 entries.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("has an unparseable nightDate '2025-02-30'"), std::string::npos);
  EXPECT_NE(lines[1].find("Collected-frames ledger: applying 1 entry from before 2025-01-10; 2 from tonight or later"),
            std::string::npos);

  // Tonight's entries are handed out only if nightInProgress names the same night. With another
  // date or no marker the result is empty, even though an entry for 2025-01-10 is present.
  const CollectedLedger tonight = tonightOwned(l, {2025, 1, 10});
  ASSERT_EQ(tonight.entries.size(), 1u);
  EXPECT_EQ(tonight.entries[0].nightDate, "2025-01-10");
  EXPECT_TRUE(tonightOwned(l, {2025, 1, 11}).isEmptyLedger());  // marked for yesterday: a note
  EXPECT_NE(capture.lines().back().find("is marked complete for 2025-01-10, not 2025-01-11"), std::string::npos);
  l.nightInProgress.reset();
  EXPECT_TRUE(tonightOwned(l, {2025, 1, 10}).isEmptyLedger());
}

TEST(LoaderLedgerRules, OwnersThroughIdAndNormalizedName) {
  const auto index = LedgerTargetIndex::of({
      {"M42", std::string("id-orion"), true},
      {"NGC 7000", std::nullopt, true},
      {"M31", std::string("id-m31"), false},      // not planned tonight
      {"Dup", std::string("dup"), false},
      {"Dup", std::string("dup"), true},           // the planned one owns the id
  });
  // The id decides before the name: the entry is called "Other name" and still belongs to M42. A
  // blank or unknown id falls back to the name, as the next two checks show.
  EXPECT_EQ(index.ownerOf(std::string("id-orion"), "Other name")->normalizedName, "M42");
  EXPECT_EQ(index.ownerOf(std::string("  "), "  NGC   7000 ")->normalizedName, "NGC 7000");
  EXPECT_EQ(index.ownerOf(std::string("unknown-id"), "NGC 7000")->normalizedName, "NGC 7000");
  EXPECT_FALSE(index.ownerOf(std::nullopt, "ngc 7000"));  // letter case counts
  EXPECT_FALSE(index.ownerOf(std::nullopt, "M31"));       // by name only planned targets
  // An id also finds a target that is not planned tonight, which lets the caller tell "out of
  // tonight's plan" from "unknown".
  EXPECT_FALSE(index.ownerOf(std::string("id-m31"), "M31")->schedulable);
  EXPECT_TRUE(index.ownerOf(std::string("dup"), "x")->schedulable);

  CollectedLedger l;
  // For M42 with filter L, the first entry gives 4 * 300 = 1200 and the one named Orion adds 600
  // through its id, 1800 in total. Filter "l" is a different filter, and the entries with a count
  // of -3 or an integration of -5 add nothing. The two spellings of Ghost normalize to one name,
  // reported once.
  l.entries = {entry("M42", "L", "d", 4, 300), entry("M42", "l", "d", 4, 300), entry("Orion", "L", "d", 0, 0, 600,
                                                                                     std::string("id-orion")),
               entry("Ghost", "L", "d", 1, 1), entry(" Ghost ", "L", "d", 1, 1), entry("M31", "L", "d", 1, 1, {},
                                                                                       std::string("id-m31")),
               entry("M42", "L", "d", -3, 300), entry("M42", "L", "d", 0, 0, -5)};
  EXPECT_EQ(demandSecondsFor(l, index, {"M42", std::string("id-orion"), true}, "L"), 1800);
  EXPECT_EQ(unmatchedTargets(l, index), std::vector<std::string>({"Ghost"}));
  EXPECT_EQ(targetsOutOfTonightsPlan(l, index), std::vector<std::string>({"M31"}));
}

TEST(LoaderLedgerRules, SumsSaturateInsteadOfWrapping) {
  const LedgerTarget owner{"A", std::nullopt, true};
  const auto index = LedgerTargetIndex::of({owner});
  CollectedLedger l;
  // The first two entries sum to 4294966000 and the third alone is 100000 * 100000, so both the
  // sum and a single product pass the 32-bit limit. Each must stop at 2147483647, since a wrapped
  // value could turn negative.
  l.entries = {entry("A", "L", "d", 0, 0, 2147483000), entry("A", "L", "d", 0, 0, 2147483000),
               entry("A", "L", "d", 100000, 100000)};
  EXPECT_EQ(entrySeconds(l.entries[2]), 2147483647);
  EXPECT_EQ(demandSecondsFor(l, index, owner, "L"), 2147483647);
}

TEST(LoaderLedgerRules, TonightSubtractedLineSumsPerFilterInFirstSeenOrder) {
  const auto row = [](std::string filter, std::int32_t count, std::int32_t exposure,
                      std::optional<std::int32_t> integration) {
    return CollectedEntry{.target = "M 31",
                          .filter = std::move(filter),
                          .count = count,
                          .exposureSeconds = exposure,
                          .integrationSeconds = integration};
  };
  // Ha is 3 + 2 = 5 frames and 3 * 300 + 500 = 1400 seconds, because the second Ha row states its
  // integration time. Ha comes before L as it was seen first.
  const std::vector<CollectedEntry> rows{row("Ha", 3, 300, std::nullopt), row("L", 10, 60, std::nullopt),
                                         row("Ha", 2, 300, 500)};
  EXPECT_EQ(tonightSubtractedLine("M 31", rows),
            "'M 31': tonight's frames subtracted per filter from the collected-frames ledger: Ha 5 (1400 s), L 10 "
            "(600 s).");
  // Sums beyond 32 bits are written as they are, never wrapped.
  const std::vector<CollectedEntry> big{row("L", 2'000'000'000, 2, std::nullopt),
                                        row("L", 2'000'000'000, 2, std::nullopt)};
  EXPECT_EQ(tonightSubtractedLine("X", big),
            "'X': tonight's frames subtracted per filter from the collected-frames ledger: L 4000000000 (8000000000 "
            "s).");
}

TEST(LoaderLedgerRules, NormalizedNames) {
  // Leading and trailing whitespace goes, and each inner run, tabs included, becomes one space.
  EXPECT_EQ(normalizeTargetName("  M  42\t\tOrion \n"), "M 42 Orion");
  EXPECT_EQ(normalizeTargetName("\xC2\xA0M42\xC2\xA0"), "M42");  // no-break spaces trimmed
  EXPECT_EQ(normalizeTargetName("Case"), "Case");
  EXPECT_EQ(normalizeTargetName(""), "");
}

TEST(LoaderLedgerRules, ReviewedDuringTonightFromDuskOn) {
  const Location site{47.5, -122.25, 0.0, std::string("America/Los_Angeles")};
  const text::LocalDate tonight{2025, 3, 1};
  // Taken from the same calculator with the same site and twilight type, so the checks can probe
  // the boundary to the second: dusk itself counts, one second earlier does not.
  const auto dusk = NightCalculator::twilightRange(tonight, site, TwilightType::ASTRONOMICAL).first;
  EXPECT_FALSE(reviewedDuringNight(std::nullopt, tonight, site, TwilightType::ASTRONOMICAL));
  // A missing timestamp or one that cannot be read counts as not reviewed during the night,
  // without an exception.
  EXPECT_FALSE(reviewedDuringNight(std::string("yesterday"), tonight, site, TwilightType::ASTRONOMICAL));
  EXPECT_TRUE(reviewedDuringNight(text::formatInstant(dusk), tonight, site, TwilightType::ASTRONOMICAL));
  EXPECT_FALSE(reviewedDuringNight(text::formatInstant(dusk - 1), tonight, site, TwilightType::ASTRONOMICAL));
  // A review 86400 seconds, one full day, after dusk still counts: the test has a lower bound at
  // dusk but none at the following dawn.
  EXPECT_TRUE(reviewedDuringNight(text::formatInstant(dusk + 86400), tonight, site, TwilightType::ASTRONOMICAL));
}

}  // namespace
}  // namespace vesperline::loader
