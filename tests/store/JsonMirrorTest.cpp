/*
 * Exercises a mirror that keeps a JSON file's document in database rows and decides on a read
 * whether the rows can answer or the file must be looked at again. The first tests check the
 * helpers alone: the trust rule, the mirror's name and the merge by entry time. The rest drive
 * read and write in a temporary folder, several with set file times and a fixed clock that put a
 * sync inside or outside the two-second window. Parse counts, table queries and the write
 * callback's flag show where a document came from or went.
 */
#include "store/JsonMirror.h"

#include <gtest/gtest.h>

#include "store/MirrorDocs.h"
#include "store/StoreTesting.h"
#include "support/files/Files.h"
#include "support/settings/Settings.h"
#include "support/time/Clock.h"
#include "testing/TempDir.h"

namespace vesperline::store {
namespace {

using testing::parseDoc;
using testing::setMtimeMs;

constexpr std::int64_t FILE_MS = 1'700'000'000'000;

// Replaces the fixed time; the old ScopedClock is destroyed before the next one is built, so the
// two never overlap. The milliseconds are split into seconds and nanoseconds: FILE_MS + 1999
// becomes 1'700'000'001 s and 999'000'000 ns.
void setNowMs(std::optional<ScopedClock>& clock, std::int64_t ms) {
  clock.reset();
  clock.emplace(std::make_shared<FixedClock>(text::Instant{ms / 1000, static_cast<std::int32_t>(ms % 1000) * 1'000'000}));
}

// The last argument is the time of the sync in milliseconds, the two before it the size and time
// recorded then. A record is trusted only if both equal the file's present stamp and the sync came
// at least 2000 ms after the file's time, since a quick second change might leave the stamp as it
// was.
TEST(MirrorTrust, RacyWindowOfTwoSecondsOnFlooredMilliseconds) {
  const Stamp stamp{10, FILE_MS * 1'000'000};
  EXPECT_FALSE(mirror::trusts(stamp, 10, FILE_MS * 1'000'000, FILE_MS + 1999));
  EXPECT_TRUE(mirror::trusts(stamp, 10, FILE_MS * 1'000'000, FILE_MS + 2000));
  EXPECT_FALSE(mirror::trusts(stamp, 11, FILE_MS * 1'000'000, FILE_MS + 5000));
  EXPECT_FALSE(mirror::trusts(stamp, 10, FILE_MS * 1'000'000 + 1, FILE_MS + 5000));
  // The stamp is that of an empty file with time 0 and the sync is long past the window, so only
  // the recorded NO_FILE_SIZE prevents a match.
  EXPECT_FALSE(mirror::trusts(Stamp{0, 0}, mirror::NO_FILE_SIZE, 0, FILE_MS));  // a record a write made
  // One nanosecond short of 6 ms counts as 5 ms.
  EXPECT_TRUE(mirror::trusts(Stamp{1, 5'999'999}, 1, 5'999'999, 2005));
  EXPECT_FALSE(mirror::trusts(Stamp{1, 5'999'999}, 1, 5'999'999, 2004));
  // Extreme stored values neither overflow nor trust.
  EXPECT_FALSE(mirror::trusts(Stamp{1, INT64_MAX}, 1, INT64_MAX, INT64_MIN));
}

TEST(MirrorName, RelativeToTheStoreFolderElseAbsolute) {
  const LocalStore store("/u/.config/vesperline");
  EXPECT_EQ(mirror::mirrorName(store, "/u/.config/vesperline/simbad_cache.json"), "simbad_cache.json");
  EXPECT_EQ(mirror::mirrorName(store, "/u/.config/vesperline/sub/x.json"), "sub/x.json");
  EXPECT_EQ(mirror::mirrorName(store, "/u/.config/vesperline/sub/../y.json"), "y.json");
  EXPECT_EQ(mirror::mirrorName(store, "/data/x.json"), "/data/x.json");
  // A sibling folder whose name merely starts with the store folder's name is outside it, so
  // comparing the strings by prefix alone would be wrong.
  EXPECT_EQ(mirror::mirrorName(store, "/u/.config/vesperline-other/x.json"), "/u/.config/vesperline-other/x.json");
  EXPECT_EQ(mirror::mirrorName(std::nullopt, "/u/.config/vesperline/x.json"), "/u/.config/vesperline/x.json");
}

TEST(NewerEntries, KeepsTheStoredEntryOnlyWhenTheImportedOneIsOlder) {
  using E = std::optional<std::int64_t>;
  using Map = std::vector<std::pair<std::string, E>>;
  const std::function<std::optional<std::int64_t>(const E&)> at = [](const E& e) { return e; };
  // Entry a stays at 10 because 9 is older; c and d take the imported entry because one side has
  // no time. The result keeps the stored order and appends keys found only in the import, so new
  // comes last although it was listed first.
  const Map stored = {{"a", 10}, {"b", 10}, {"c", std::nullopt}, {"d", 10}, {"only-stored", 1}};
  const Map imported = {{"new", 1}, {"a", 9}, {"b", 10}, {"c", 5}, {"d", std::nullopt}};
  EXPECT_EQ(mirror::newerEntries(stored, imported, at),
            (Map{{"a", 10}, {"b", 10}, {"c", 5}, {"d", std::nullopt}, {"only-stored", 1}, {"new", 1}}));
}

class JsonMirrorTest : public ::testing::Test {
 protected:
  std::size_t parses = 0;
  std::function<std::string(const std::string&)> countingParse = [this](const std::string& s) {
    ++parses;
    return s;
  };
  testing::TempDir dir;
  LocalStore store{dir / "store"};
  std::filesystem::path file = dir / "store" / "cache.json";
  testing::WarningCapture warnings;
  std::optional<ScopedClock> clock;
};

TEST_F(JsonMirrorTest, ATextMirrorStoresOneProbeRowAndReadsItBack) {
  std::filesystem::create_directories(file.parent_path());
  files::writeFileDurably(file, "abc");
  auto m = mirror::text(store, file);
  EXPECT_EQ(m.name(), "cache.json");
  EXPECT_EQ(m.read(countingParse), "abc");
  EXPECT_EQ(testing::queryText(store.file(),
                               "SELECT namespace || '|' || key || '|' || value_json || '|' || header_json "
                               "FROM mirror_cache_entry JOIN json_mirror ON name = mirror_name"),
            "probe|probe|abc|{}");
  EXPECT_TRUE(warnings.texts().empty());
}

TEST_F(JsonMirrorTest, TrustBeginsTwoSecondsAfterTheFileChanged) {
  std::filesystem::create_directories(file.parent_path());
  files::writeFileDurably(file, "one");
  setMtimeMs(file, FILE_MS);
  auto m = mirror::text(store, file);
  // Swaps the file's text for another of the same size and time: only a read of the
  // file itself can see it.
  auto swapText = [&](const std::string& text) {
    files::writeFileDurably(file, text);
    setMtimeMs(file, FILE_MS);
  };
  setNowMs(clock, FILE_MS + 1999);
  EXPECT_EQ(m.read(countingParse), "one");
  EXPECT_EQ(parses, 1u);
  EXPECT_EQ(m.read(countingParse), "one");  // not trusted: hashed again, not parsed
  EXPECT_EQ(parses, 1u);
  setNowMs(clock, FILE_MS + 2000);
  // The clock has passed the window but the record still says FILE_MS + 1999, so the file is
  // hashed once more; the equal hash moves the sync time to now without a parse.
  EXPECT_EQ(m.read(countingParse), "one");  // still synced within the window: re-stamped now
  EXPECT_EQ(parses, 1u);
  EXPECT_EQ(testing::queryText(store.file(), "SELECT synced_utc FROM json_mirror"), std::to_string(FILE_MS + 2000));
  swapText("two");
  EXPECT_EQ(m.read(countingParse), "one");  // trusted: the file is not opened
  EXPECT_EQ(parses, 1u);
}

TEST_F(JsonMirrorTest, AnUntrustedRecordReadsTheFileAgain) {
  std::filesystem::create_directories(file.parent_path());
  files::writeFileDurably(file, "one");
  setMtimeMs(file, FILE_MS);
  auto m = mirror::text(store, file);
  setNowMs(clock, FILE_MS + 1999);
  EXPECT_EQ(m.read(countingParse), "one");
  // Same size and time as before, so the stamp cannot show the change; it is found because the
  // sync at FILE_MS + 1999 is not trusted and the file is read.
  files::writeFileDurably(file, "two");
  setMtimeMs(file, FILE_MS);
  EXPECT_EQ(m.read(countingParse), "two");
  EXPECT_EQ(parses, 2u);
}

TEST_F(JsonMirrorTest, AWriteGoesIntoTheRowsOnlyAndAWrittenRecordMergesTheFileOnTheNextRead) {
  std::filesystem::create_directories(file.parent_path());
  auto m = testing::entriesMirror(store, file);
  files::writeFileDurably(file, R"({"note":"file","entries":{"a":{"at":5,"v":"file-a"},"b":{"at":5,"v":"file-b"}}})");
  setMtimeMs(file, FILE_MS);
  setNowMs(clock, FILE_MS + 10'000);
  bool wroteFile = false;
  // No read came first, so this record has no stamp of the file, and the next read must import the
  // file although its time is long past the window.
  m.write(parseDoc(R"({"note":"mem","entries":{"a":{"at":9,"v":"mem-a"}}})"), [&] { wroteFile = true; });
  EXPECT_FALSE(wroteFile);
  const auto merged = m.read(parseDoc);
  ASSERT_TRUE(merged);
  // Entry a is kept from the rows since 9 is newer than 5, b exists only in the file, and the note
  // comes from the file.
  EXPECT_EQ(json::writeCompact(*merged), R"({"note":"file","entries":{"a":{"at":9,"v":"mem-a"},"b":{"at":5,"v":"file-b"}}})");

  // Now trusted: a write changes what the next read serves, and the file stays as it was.
  const std::string bytes = files::readFile(file);
  m.write(parseDoc(R"({"note":"again","entries":{"c":{"at":1}}})"), [&] { wroteFile = true; });
  // Entries a and b are gone: the write replaces the whole document, and the file, still matching
  // its trusted stamp, is not merged in again.
  EXPECT_EQ(json::writeCompact(*m.read(parseDoc)), R"({"note":"again","entries":{"c":{"at":1}}})");
  EXPECT_FALSE(wroteFile);
  EXPECT_EQ(files::readFile(file), bytes);
  EXPECT_EQ(mirror::stampOf(file)->mtimeNs, FILE_MS * 1'000'000);

  // With the file gone the stored document still answers.
  std::filesystem::remove(file);
  EXPECT_EQ(json::writeCompact(*m.read(parseDoc)), R"({"note":"again","entries":{"c":{"at":1}}})");
  EXPECT_TRUE(warnings.texts().empty());
}

TEST_F(JsonMirrorTest, AWrittenRecordWithoutItsFileServesTheWrittenDocument) {
  auto m = testing::entriesMirror(store, file);
  std::size_t calls = 0;
  auto counting = [&](const std::string& s) {
    ++calls;
    return parseDoc(s);
  };
  EXPECT_EQ(m.read(counting), std::nullopt);  // no file, no record
  m.write(parseDoc(R"({"entries":{"a":{"at":1}}})"), [] { FAIL() << "the file was written"; });
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_EQ(json::writeCompact(*m.read(counting)), R"({"entries":{"a":{"at":1}}})");
  EXPECT_EQ(calls, 0u);
  // Size -1 and time 0 mark a record made with no file, and the hash is NULL because nothing was
  // imported. The coalesce is needed because in SQLite joining NULL with || makes the whole result
  // NULL.
  EXPECT_EQ(testing::queryText(store.file(), "SELECT json_size || ',' || json_mtime_ns || ',' || "
                                             "coalesce(import_sha256, 'NULL') || ',' || rows_generation FROM json_mirror"),
            "-1,0,NULL,1");
}

TEST_F(JsonMirrorTest, ADocumentTheRowsCannotHoldFallsBackToTheFileWithAWarning) {
  std::filesystem::create_directories(file.parent_path());
  auto m = testing::entriesMirror(store, file);
  // Gives the rows an entry that both failed writes below must leave in place.
  m.write(parseDoc(R"({"entries":{"a":{"at":1}}})"), [] {});
  // A repeated key.
  bool wroteFile = false;
  auto repeated = parseDoc(R"({"entries":{"a":{"at":1}}})");
  repeated.find("entries")->members().push_back({"a", parseDoc(R"({"at":2})")});
  m.write(repeated, [&] { wroteFile = true; });
  EXPECT_TRUE(wroteFile);
  ASSERT_EQ(warnings.texts().size(), 1u);
  EXPECT_NE(warnings.texts()[0].find("could not write cache.json into " + store.file().string() +
                                     "; its JSON file is written instead: invalid_argument: two rows share the key a"),
            std::string::npos)
      << warnings.texts()[0];
  // A split that loses a field fails the read-back check; the earlier rows stay.
  JsonMirror<json::Value> lossy(
      store, file, MirrorTable::Cache("forecast"), [](const json::Value& v) { return json::writeCompact(v); },
      testing::entriesToDoc,
      [](const MirrorDoc& d) -> std::optional<json::Value> {
        // The note is written as x but joined back as changed, so the document read back differs
        // from the one written.
        auto v = testing::entriesFromDoc(d);
        v->set("note", json::Value::string("changed"));
        return v;
      },
      testing::mergeEntries);
  wroteFile = false;
  lossy.write(parseDoc(R"({"note":"x","entries":{"z":{"at":3}}})"), [&] { wroteFile = true; });
  EXPECT_TRUE(wroteFile);
  ASSERT_EQ(warnings.texts().size(), 2u);
  EXPECT_NE(warnings.texts()[1].find("MirrorMismatch: cache.json did not read back as the document written"),
            std::string::npos);
  EXPECT_EQ(testing::queryColumn(store.file(), "SELECT key FROM mirror_cache_entry"), (std::vector<std::string>{"a"}));
  // Refusing a document does not give up the store.
  EXPECT_FALSE(store.givenUp());
}

TEST_F(JsonMirrorTest, ParseFailuresReachTheCallerOnlyWithoutStoredRows) {
  std::filesystem::create_directories(file.parent_path());
  auto m = testing::entriesMirror(store, file);
  files::writeFileDurably(file, "{not json");
  EXPECT_THROW(m.read(parseDoc), json::ParseError);
  // Not valid UTF-8, which is reported as a FileError rather than a ParseError.
  files::writeFileDurably(file, "\xff\xfe");
  EXPECT_THROW(m.read(parseDoc), files::FileError);

  // From here on there are rows to serve, so an unparsable file costs a warning instead of an
  // exception.
  m.write(parseDoc(R"({"entries":{"a":{"at":1}}})"), [] {});
  files::writeFileDurably(file, "{still not json");
  setMtimeMs(file, FILE_MS);
  // Past the window, so the stamp recorded for the bad file can be trusted by the next read.
  setNowMs(clock, FILE_MS + 5000);
  EXPECT_EQ(json::writeCompact(*m.read(parseDoc)), R"({"entries":{"a":{"at":1}}})");
  ASSERT_EQ(warnings.texts().size(), 1u);
  EXPECT_TRUE(warnings.texts()[0].starts_with(file.string() + " will not parse, so it is not imported; the stored rows are served: ParseError"))
      << warnings.texts()[0];
  // The bad file's stamp and hash are recorded: no second parse, no second warning.
  std::size_t calls = 0;
  auto counting = [&](const std::string& s) {
    ++calls;
    return parseDoc(s);
  };
  EXPECT_TRUE(m.read(counting).has_value());
  EXPECT_EQ(calls, 0u);
  EXPECT_EQ(warnings.texts().size(), 1u);
}

TEST_F(JsonMirrorTest, WithTheStoreSwitchedOffOnlyTheFileIsUsed) {
  // Set before LocalStore::at is called. The fixture's own store was constructed directly and
  // serves below only to name the database file that must not appear.
  settings::ScopedSetting off(LocalStore::DISABLED_SETTING, "True");
  auto m = mirror::text(LocalStore::at(dir / "store"), file);
  EXPECT_EQ(m.read(countingParse), std::nullopt);
  bool wroteFile = false;
  m.write("x", [&] { wroteFile = true; });
  EXPECT_TRUE(wroteFile);
  EXPECT_FALSE(std::filesystem::exists(store.file()));
}

}  // namespace
}  // namespace vesperline::store
