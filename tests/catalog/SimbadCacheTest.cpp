/*
 * Exercises the cache of SIMBAD records, which keeps its entries under normalized keys in a stable
 * order and saves on put. With the local store disabled the JSON file holds the entries; with it
 * enabled they live in the store's rows and the file is only read and merged in. Many tests open a
 * second cache on the same path to see what was really saved. Reports go to a collected list of
 * lines, so an exact line count also shows that nothing further was reported.
 */
#include "catalog/SimbadCache.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "catalog/SimbadTesting.h"
#include "store/LocalStore.h"
#include "support/files/Files.h"
#include "support/settings/Settings.h"
#include "store/StoreTesting.h"
#include "testing/TempDir.h"

namespace vesperline::catalog {
namespace {

using testing::Lines;
using testing::TempDir;

// One record with every field filled and one with the optional fields absent, so a comparison
// tells which of two writes won. The double blank in the main id has to survive storage.
const SimbadRecord M31{"M  31", 10.684708, 41.26875, "AGx", 3.44, 4.36, 177.83};
const SimbadRecord BARE{"NAME Bare", 1.5, -2.25, "", std::nullopt, std::nullopt, std::nullopt};

// The arguments go in unescaped: extra must bring its own leading comma, and a main id may hold
// bytes that are not valid text.
std::string recordJson(const std::string& mainId, const std::string& extra = "") {
  return "{\"mainId\":\"" + mainId +
         "\",\"raDeg\":1.0,\"decDeg\":2.0,\"otype\":\"\",\"vMag\":null,\"bMag\":null,\"sizeArcmin\":null" + extra + "}";
}

TEST(SimbadCacheKey, Normalize) {
  // White space, Unicode blanks included, is trimmed and folded to one blank, and letters become
  // upper case. A blank goes in where a letter is directly followed by a digit, but not the other
  // way round: AB12CD34 becomes AB 12CD 34. Hyphens and underscores block the split, as in
  // HAT-P-7.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {" m31 ", "M 31"},          {"M31", "M 31"},           {"M 31", "M 31"},
      {"NGC7000", "NGC 7000"},    {"ngc  7000", "NGC 7000"}, {"Messier 31", "MESSIER 31"},
      {"HD12345", "HD 12345"},    {"AB12CD34", "AB 12CD 34"}, {"2MASS J0535", "2MASS J 0535"},
      {"a\t\n b", "A B"},         {"\u00a0m31\u2003", "M 31"}, {"HAT-P-7 b", "HAT-P-7 B"},
      {"M_031", "M_031"},          {"", ""},
  };
  for (const auto& [raw, key] : cases) {
    EXPECT_EQ(SimbadCache::normalize(raw), key) << raw;
    // Normalizing a key again must not change it, or an entry could not be found under its own
    // key.
    EXPECT_EQ(SimbadCache::normalize(key), key) << "stable: " << key;
  }
}

TEST(SimbadCache, RecordsRoundTripWithNullsAndKeysKeepTheirPlace) {
  TempDir dir;
  settings::ScopedSetting off(store::LocalStore::DISABLED_SETTING, "true");
  const auto file = dir / "user" / SimbadCache::FILE_NAME;  // the folder does not exist yet
  Lines lines;
  {
    SimbadCache cache(file, lines.sink());
    // No store and no file: the load line, then an empty cache.
    ASSERT_EQ(lines.all().size(), 1u);
    EXPECT_TRUE(lines.all()[0].starts_with("SIMBAD cache load failed (will rebuild): ")) << lines.all()[0];
    cache.put("m31", M31);
    cache.put("bare", BARE);
    cache.put(" M 31", BARE);  // replaces under M 31, in its place
    EXPECT_EQ(cache.get("M31"), BARE);
    EXPECT_FALSE(cache.get("M32"));
  }
  const std::string bare =
      "{\"mainId\":\"NAME Bare\",\"raDeg\":1.5,\"decDeg\":-2.25,\"otype\":\"\",\"vMag\":null,\"bMag\":null,"
      "\"sizeArcmin\":null}";
  // M 31 is written first although its last put came after BARE. Both values are the bare record
  // because that put replaced the full one.
  EXPECT_EQ(files::readFile(file), "{\"M 31\":" + bare + ",\"BARE\":" + bare + "}");
  // The temporary file used while saving must not stay behind.
  EXPECT_FALSE(std::filesystem::exists(files::withSuffix(file, ".tmp")));
  SimbadCache again(file, lines.sink());
  // The count is still the one from the first load, so this load reported nothing.
  EXPECT_EQ(lines.all().size(), 1u);
  const SimbadCache::Entries expected = {{"M 31", BARE}, {"BARE", BARE}};
  EXPECT_EQ(again.entries(), expected);
  again.put("m31", M31);
  EXPECT_EQ(SimbadCache(file, lines.sink()).entries(), (SimbadCache::Entries{{"M 31", M31}, {"BARE", BARE}}));
}

TEST(SimbadCache, BadFilesAreReportedAndTheCacheStartsEmpty) {
  // Damage to the file as a whole, as opposed to one entry, costs all of its entries. Keys without
  // quotes count as damage because the JSON is read strictly.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"truncated", "{\"A\":" + recordJson("A").substr(0, 20)},
      {"not an object", "[]"},
      {"lenient syntax", "{A:" + recordJson("A") + "}"},
  };
  // Read directly (no store) and imported into a store.
  for (const char* disabled : {"true", "false"}) {
    settings::ScopedSetting storeSetting(store::LocalStore::DISABLED_SETTING, disabled);
    for (const auto& [what, text] : cases) {
      SCOPED_TRACE(what + std::string(", local store disabled: ") + disabled);
      TempDir dir;
      const auto file = dir.write(SimbadCache::FILE_NAME, text);
      Lines lines;
      SimbadCache cache(file, lines.sink());
      ASSERT_EQ(lines.all().size(), 1u);
      EXPECT_TRUE(lines.all()[0].starts_with("SIMBAD cache load failed (will rebuild): "));
      EXPECT_TRUE(cache.entries().empty());
    }
  }
  TempDir dir;
  Lines lines;
  // An empty object is a valid file, so nothing is reported.
  SimbadCache empty(dir.write(SimbadCache::FILE_NAME, "{}"), lines.sink());
  EXPECT_TRUE(lines.all().empty());
  EXPECT_TRUE(empty.entries().empty());
}

// One entry that cannot be used is left out with a report and looked up again; the
// entries beside it load, from the file and from the store's rows alike.
TEST(SimbadCache, AnUnusableEntryIsLeftOutAndTheOthersLoad) {
  // The coordinates are given as text so that a number such as 1e999, too large for a double, can
  // be written into the JSON.
  const auto position = [](const std::string& ra, const std::string& dec) {
    return "{\"mainId\":\"A\",\"raDeg\":" + ra + ",\"decDeg\":" + dec +
           ",\"otype\":\"\",\"vMag\":null,\"bMag\":null,\"sizeArcmin\":null}";
  };
  // The keys must match exactly: one too many is refused just as one missing is. The value 1e300
  // is finite, so only the range check can catch it.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"an eighth key", recordJson("A", ",\"note\":1")},
      {"a missing key", "{\"mainId\":\"A\",\"raDeg\":1.0,\"decDeg\":2.0,\"otype\":\"\",\"vMag\":null,\"bMag\":null}"},
      {"a wrong type", "{\"mainId\":7,\"raDeg\":1.0,\"decDeg\":2.0,\"otype\":\"\",\"vMag\":null,\"bMag\":null,"
                       "\"sizeArcmin\":null}"},
      {"infinite ra", position("1e999", "2.0")},
      {"a declination beyond the pole", position("1.0", "95.0")},
      {"a negative right ascension", position("-1.0", "2.0")},
      {"a right ascension past 360", position("1e300", "2.0")},
  };
  const std::string good = SimbadCache::encode({{"M 31", M31}});
  for (const char* disabled : {"true", "false"}) {
    settings::ScopedSetting storeSetting(store::LocalStore::DISABLED_SETTING, disabled);
    for (const auto& [what, entry] : cases) {
      SCOPED_TRACE(what + std::string(", local store disabled: ") + disabled);
      TempDir dir;
      // Dropping the opening brace of the good text lets the bad entry be spliced in ahead of it.
      const auto file = dir.write(SimbadCache::FILE_NAME, "{\"BAD\":" + entry + "," + good.substr(1));
      Lines lines;
      SimbadCache cache(file, lines.sink());
      EXPECT_EQ(cache.entries(), (SimbadCache::Entries{{"M 31", M31}}));
      ASSERT_EQ(lines.all().size(), 1u);
      EXPECT_TRUE(lines.all()[0].starts_with("SIMBAD cache entry 'BAD' left out (")) << lines.all()[0];
      EXPECT_TRUE(lines.all()[0].ends_with("); it is looked up again")) << lines.all()[0];
      // Looked up again, the entry takes its place beside the kept one.
      cache.put("BAD", BARE);
      // BAD stood first in the file but now comes last: it lost its place when it was left out,
      // and put appends a new key.
      EXPECT_EQ(SimbadCache(file, lines.sink()).entries(), (SimbadCache::Entries{{"M 31", M31}, {"BAD", BARE}}));
    }
  }
}

// A file that is not UTF-8 (an older version wrote a name's bytes as they came) gives up
// only the entries holding such bytes; the next save writes UTF-8 with the others kept.
TEST(SimbadCache, AFileWithBytesThatAreNotUtf8KeepsItsOtherEntries) {
  TempDir dir;
  settings::ScopedSetting off(store::LocalStore::DISABLED_SETTING, "true");
  const std::string good = SimbadCache::encode({{"M 31", M31}, {"BARE", BARE}});
  // The byte C3 opens a two-byte UTF-8 sequence and 28 cannot continue one. The bad bytes are in
  // the value alone, so the key can still be named in the report.
  const auto file =
      dir.write(SimbadCache::FILE_NAME, "{\"M 27\":" + recordJson("M \xC3\x28 27") + "," + good.substr(1));
  Lines lines;
  SimbadCache cache(file, lines.sink());
  EXPECT_EQ(cache.entries(), (SimbadCache::Entries{{"M 31", M31}, {"BARE", BARE}}));
  EXPECT_EQ(lines.all(),
            std::vector<std::string>{"SIMBAD cache entry 'M 27' left out (not valid UTF-8); it is looked up again"});
  cache.put("M 1", BARE);
  EXPECT_EQ(SimbadCache(file, lines.sink()).entries(),
            (SimbadCache::Entries{{"M 31", M31}, {"BARE", BARE}, {"M 1", BARE}}));
}

TEST(SimbadCache, WithTheLocalStoreTheFileStaysAndRowsHoldTheEntries) {
  TempDir dir;
  Lines lines;
  const auto file = dir / SimbadCache::FILE_NAME;
  {
    SimbadCache cache(file, lines.sink());
    EXPECT_TRUE(lines.all().empty());  // a store and nothing in it: quietly empty
    cache.put("M31", M31);
    cache.put("NGC 7000", BARE);
  }
  // With the store enabled, put writes rows and does not create the JSON file.
  EXPECT_FALSE(std::filesystem::exists(file));
  // Each row is joined into one string for comparison. The coalesce is needed because joining a
  // NULL expiry with || would make the whole string NULL.
  EXPECT_EQ(testing::queryColumn(dir / store::LocalStore::FILE_NAME,
                                 "SELECT mirror_name || '|' || namespace || '|' || key || '|' || fetched_utc || '|' || "
                                 "coalesce(expires_utc, 'none') FROM mirror_cache_entry ORDER BY ord"),
            (std::vector<std::string>{"simbad_cache.json|simbad|M 31|0|none", "simbad_cache.json|simbad|NGC 7000|0|none"}));
  EXPECT_EQ(SimbadCache(file, lines.sink()).entries(), (SimbadCache::Entries{{"M 31", M31}, {"NGC 7000", BARE}}));

  // A hand-edited file is merged on the next load: it wins for its keys, the store's
  // other keys stay.
  const SimbadRecord edited{"M  31", 11.0, 41.0, "G", std::nullopt, 4.0, std::nullopt};
  files::writeFileDurably(file, SimbadCache::encode({{"M 31", edited}, {"IC 1396", BARE}}));
  SimbadCache merged(file, lines.sink());
  // M 31 takes the edited record but keeps its place, NGC 7000 exists only in the store, and IC
  // 1396 is new and goes to the end.
  EXPECT_EQ(merged.entries(),
            (SimbadCache::Entries{{"M 31", edited}, {"NGC 7000", BARE}, {"IC 1396", BARE}}));
  EXPECT_TRUE(lines.all().empty());
  const std::string before = files::readFile(file);
  merged.put("HD 1", M31);
  // A later put goes to the store alone and leaves the hand-edited file byte for byte as it was.
  EXPECT_EQ(files::readFile(file), before);
  // The four are M 31, NGC 7000, IC 1396 and HD 1.
  EXPECT_EQ(SimbadCache(file, lines.sink()).entries().size(), 4u);
}

TEST(SimbadCache, AFailedSaveIsReportedAndKeepsTheRecord) {
  TempDir dir;
  settings::ScopedSetting off(store::LocalStore::DISABLED_SETTING, "true");
  // A plain file where the parent folder should be makes every save fail without depending on
  // permissions.
  const auto blocker = dir.write("blocker", "a file where the folder should be");
  Lines lines;
  SimbadCache cache(blocker / SimbadCache::FILE_NAME, lines.sink());
  cache.put("M31", M31);
  // The first line comes from the load, which found no file, and the second from the failed save.
  ASSERT_EQ(lines.all().size(), 2u);
  EXPECT_TRUE(lines.all()[1].starts_with("SIMBAD cache save failed: ")) << lines.all()[1];
  // The record stays usable in memory although it never reached the disk.
  EXPECT_EQ(cache.get("m 31"), M31);
}

TEST(SimbadCache, MergeKeepsStoredOrderAndAppendsNewKeys) {
  // A is in both lists and takes the imported record in its stored place, B is kept, and C is
  // appended although it comes first in the import.
  const SimbadCache::Entries stored = {{"A", M31}, {"B", M31}};
  const SimbadCache::Entries imported = {{"C", BARE}, {"A", BARE}};
  EXPECT_EQ(SimbadCache::merge(stored, imported), (SimbadCache::Entries{{"A", BARE}, {"B", M31}, {"C", BARE}}));
}

}  // namespace
}  // namespace vesperline::catalog
