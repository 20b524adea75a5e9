/*
 * Checks how fetched forecasts are kept as history: in a shared store when the config has one that
 * takes the row, otherwise as JSON lines in a file beside the config. An entry built from slots
 * and night windows is hashed over its columns, dates and cells, and that hash lets a repeated
 * forecast be reported as a duplicate. Value and file tests call the static helpers directly,
 * while the recording fixtures drive a history object with a test registry and captured messages.
 * Loading merges store rows and file lines into records, skipping malformed lines.
 */
#include "forecast/ForecastHistory.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "store/shared/SharedTesting.h"
#include "support/settings/Settings.h"
#include "testing/InChild.h"
#include "testing/TempDir.h"

namespace vesperline::forecast {
namespace {

using store::shared::SharedStore;

constexpr const char* SLUG = "obs-pc-1a2b3c";

// The store registry as a test sets it up: one slug and, when given, one shared store.
struct TestStores final : HistoryStores {
  std::shared_ptr<SharedStore> shared;
  mutable int asked = 0;
  std::string historySlug() const override { return SLUG; }
  std::shared_ptr<SharedStore> forConfig(const std::filesystem::path&) const override {
    ++asked;
    return shared;
  }
};

ForecastSlot slot(std::int64_t epoch, std::int32_t cloud = 20, bool seeingAbsent = false) {
  return ForecastSlot{epoch, cloud, 5, 4, 10, seeingAbsent};
}

// The parse result is dereferenced unchecked, so date must be a real day in ISO form. Dusk and
// dawn stay 0 because they do not enter the hash.
NightSlots night(const char* date, std::vector<std::vector<std::optional<std::int64_t>>> rows) {
  return NightSlots{*text::parseLocalDate(date), std::move(rows), 0, 0};
}

TEST(ForecastHistoryValues, HashRowIdAndMillisecondsMatchPublishedDigests) {
  const std::string hash =
      ForecastHistory::hashOf({"epoch", "cloud"}, {night("2025-03-13", {{1741896000, 20}, {1741899600, std::nullopt}})});
  EXPECT_EQ(hash, "3e3b9bbd467dbafc");  // sha256sum of epoch,cloud|2025-03-13;1741896000,20;1741899600,null
  EXPECT_EQ(ForecastHistory::rowIdOf("51.51,-0.13", "7timer", std::nullopt, hash, 1700000000),
            "0ac161f29b1cde93d932faa660f31d7f");
  EXPECT_EQ(ForecastHistory::rowIdOf("51.51,-0.13", "none", std::nullopt, hash, std::nullopt),
            "6af6edefd63e6ee1f94f474ef53cc284");
  // Store rows carry times in milliseconds: 1700000000123 must come back with its .123, and a
  // whole second without a fraction.
  store::shared::MergedRow row;
  row.values = {{"source", std::string("7timer")},  {"latitude", 51.51},
                {"longitude", -0.13},               {"fetched_utc", std::int64_t{1700000000000}},
                {"recorded_utc", std::int64_t{1700000000123}}, {"columns_json", std::string(R"(["epoch"])")},
                {"hash", std::string("h")},         {"nights_json", std::string("[]")}};
  const auto record = ForecastHistory::recordOf(row);
  ASSERT_TRUE(record);
  EXPECT_EQ(text::formatInstant(*record->fetchedAtUtc), "2023-11-14T22:13:20Z");
  EXPECT_EQ(text::formatInstant(*record->recordedAtUtc), "2023-11-14T22:13:20.123Z");
  // Index 5 is columns_json. A row whose JSON cell does not parse gives no record instead of an
  // exception.
  row.values[5].second = std::string("[not json");
  EXPECT_FALSE(ForecastHistory::recordOf(row));
}

// A changed dusk does not make a new forecast, so it stays out of the hash. The order of rows does
// count: swapping the slots 1 and 3 gives another digest.
TEST(ForecastHistoryValues, OnlyColumnsDatesAndCellsEnterTheHash) {
  auto a = night("2025-03-13", {{1, 2}, {3, 4}});
  auto b = a;
  b.duskEpochSec = 99;
  EXPECT_EQ(ForecastHistory::hashOf({"epoch", "cloud"}, {a}), ForecastHistory::hashOf({"epoch", "cloud"}, {b}));
  std::swap(b.rows[0], b.rows[1]);
  EXPECT_NE(ForecastHistory::hashOf({"epoch", "cloud"}, {a}), ForecastHistory::hashOf({"epoch", "cloud"}, {b}));
}

TEST(ForecastHistoryFiles, NamesAndWhichFilesBelongToAConfig) {
  // The last extension is cut and nothing before it: north.spring.json keeps its inner dot.
  EXPECT_EQ(ForecastHistory::pathFor("/d/site-a.json", SLUG), "/d/site-a.forecast-history.obs-pc-1a2b3c.jsonl");
  EXPECT_EQ(ForecastHistory::legacyPathFor("/d/north.spring.json"), "/d/north.spring.forecast-history.jsonl");
  // The slug is made fit for a file name: lower case, with the dots, the slash and the space
  // turned into underscores, so it cannot lead out of the folder.
  EXPECT_EQ(ForecastHistory::pathFor("/d/site-a.json", "../Evil PC"), "/d/site-a.forecast-history.___evil_pc.jsonl");
  struct Case {
    const char* name;
    bool belongs;
  };
  // The name without a slug matches in either case, but a slug must be non-empty, lower case and
  // without spaces, the form pathFor writes. The name with site-ab fails because the stem must
  // match in full, not as a prefix.
  for (const Case& c : {Case{"site-a.forecast-history.jsonl", true}, {"SITE-A.Forecast-History.JSONL", true},
                        {"site-a.forecast-history.obs-pc-1a2b3c.jsonl", true}, {"site-a.forecast-history..jsonl", false},
                        {"site-a.forecast-history.Obs-PC.jsonl", false}, {"site-a.forecast-history.a b.jsonl", false},
                        {"site-ab.forecast-history.jsonl", false}, {"site-a.json", false}}) {
    EXPECT_EQ(ForecastHistory::isHistoryFileOf("/d/site-a.json", c.name), c.belongs) << c.name;
  }
  testing::TempDir dir;
  for (const char* name : {"site-a.forecast-history.b.jsonl", "site-a.forecast-history.a.jsonl",
                           "site-a.forecast-history.jsonl", "site-a.forecast-history.B.jsonl", "other.jsonl"}) {
    dir.write(name, "");
  }
  std::filesystem::create_directory(dir / "site-a.forecast-history.dir.jsonl");
  std::vector<std::string> names;
  for (const auto& p : ForecastHistory::historyFilesOf(dir / "site-a.json")) names.push_back(p.filename().string());
  // The file without a slug comes first, then the others by name; the upper-case B is left out as
  // no valid slug.
  EXPECT_EQ(names, (std::vector<std::string>{"site-a.forecast-history.jsonl", "site-a.forecast-history.a.jsonl",
                                             "site-a.forecast-history.b.jsonl"}));
  EXPECT_TRUE(ForecastHistory::historyFilesOf(dir / "missing" / "site-a.json").empty());
}

TEST(ForecastHistoryFiles, LinesKeepTheirKeyOrderAndRoundedCoordinates) {
  // Without a fetch time the fetchedAtUtc key is left out rather than written as null, and -0.004
  // becomes 0.0. A night without rows still keeps its dusk and dawn.
  HistoryEntry e{"none", std::nullopt, -0.004, 10, std::nullopt, 1700000000, {"epoch"},
                 {NightSlots{{2023, 11, 14}, {}, 1700000000, 1700003600}}};
  EXPECT_EQ(ForecastHistory::encode(e),
            R"({"type":"forecast","source":"none","latitude":0.0,"longitude":10.0,"recordedAtUtc":"2023-11-14T22:13:20Z",)"
            R"("columns":["epoch"],"hash":")" +
                ForecastHistory::hashOf(e.columns, e.nights) +
                R"(","nights":[{"night":"2023-11-14","duskUtc":"2023-11-14T22:13:20Z","dawnUtc":"2023-11-14T23:13:20Z","slots":[]}]})");
  e = HistoryEntry{"stale-cache", "T", 51.5074, -0.1278, 1700000000, 1700000001, {"epoch", "cloud"},
                   {NightSlots{{2023, 11, 14}, {{1, std::nullopt}}, 0, 0}}};
  const std::string line = ForecastHistory::encode(e);
  EXPECT_EQ(line.rfind(R"({"type":"forecast","source":"stale-cache","staleCacheTag":"T","latitude":51.51,"longitude":-0.13,)"
            R"("fetchedAtUtc":"2023-11-14T22:13:20Z",)", 0),
            0u)
      << line;
  EXPECT_NE(line.find(R"("slots":[[1,null]])"), std::string::npos);
  // Decoding matches cells to the columns by position: [1,null] under epoch and cloud gives a slot
  // with time 1 and three empty values.
  const auto back = ForecastHistory::decode(json::parse(line));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->siteKey(), "51.51,-0.13");
  EXPECT_EQ(back->nights[0].slots, (std::vector<StoredSlot>{{1, std::nullopt, std::nullopt, std::nullopt}}));
}

TEST(ForecastHistoryFiles, DecodeToleratesWhatItMayAndRefusesRequiredBreaches) {
  const auto decoded = [](const char* text) { return ForecastHistory::decode(json::parse(text)); };
  // Numbers written as text are taken, and so is a number as source. Of the five slots two
  // survive: 5 is no array, 1.5 is no whole epoch and the empty row has no epoch.
  const auto r = decoded(
      R"({"source":7,"latitude":"51.5","longitude":1,"columns":["epoch",null,"cloud","seeing"],"nights":[)"
      R"({"night":"2025-03-13","duskUtc":"bad","slots":[5,["10","20",null],[1.5,1],[],[11,99999999999999999999,4294967297]]}]})");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->source, "7");
  EXPECT_EQ(r->hash, "");
  // The null name is dropped before cells are matched, so the second cell is cloud and the third
  // seeing. In the last row seeing is 4294967297, which is 2^32 + 1, hence the 1 expected below.
  EXPECT_EQ(r->columns, (std::vector<std::string>{"epoch", "cloud", "seeing"}));
  EXPECT_FALSE(r->nights[0].duskUtc);
  // A cell beyond 64 bits is no integer; one within keeps its low 32 bits.
  EXPECT_EQ(r->nights[0].slots, (std::vector<StoredSlot>{{10, 20, std::nullopt, std::nullopt}, {11, std::nullopt, 1, std::nullopt}}));
  // Each of these breaks one required part: a night that is no object, missing columns, a null
  // source, a latitude that is no number, and a date that does not exist.
  for (const char* bad : {R"({"source":"a","latitude":1,"longitude":1,"columns":[],"nights":[5]})",
                          R"({"source":"a","latitude":1,"longitude":1,"nights":[]})",
                          R"({"source":null,"latitude":1,"longitude":1,"columns":[],"nights":[]})",
                          R"({"source":"a","latitude":"NaN","longitude":1,"columns":[],"nights":[]})",
                          R"({"source":"a","latitude":1,"longitude":1,"columns":[],"nights":[{"night":"2025-02-30"}]})"}) {
    EXPECT_FALSE(decoded(bad)) << bad;
  }
}

// Mind the order: recorded precedes fetched in the parameters, the reverse of the written line.
// Loading sorts by the recording time and uses the fetch time to tell repeats apart.
std::string lineFor(const char* source, const char* recorded, const char* fetched, const char* hash) {
  return std::string(R"({"type":"forecast","source":")") + source + R"(","latitude":1,"longitude":2,"fetchedAtUtc":")" +
         fetched + R"(","recordedAtUtc":")" + recorded + R"(","columns":["epoch"],"hash":")" + hash + R"(","nights":[]})";
}

TEST(ForecastHistoryFiles, LoadSkipsBadLinesSortsAndDropsRepeats) {
  testing::TempDir dir;
  // Mixes a byte order mark, three kinds of line ending, a blank line, broken JSON and a foreign
  // type; x and y are what remains.
  const auto a = dir.write("a.jsonl", "\xEF\xBB\xBF" + lineFor("x", "2025-01-02T00:00:00Z", "2025-01-01T00:00:00Z", "h1") +
                                          "\r\n\n{not json\n" + R"({"type":"other"})" + "\r" +
                                          lineFor("y", "2025-01-01T00:00:00Z", "2025-01-01T00:00:00Z", "h2") + "\n");
  // The first line repeats x from the other file and counts once. The second has the same hash but
  // was fetched a second later, so it stays.
  const auto b = dir.write("b.jsonl", lineFor("x", "2025-01-02T00:00:00Z", "2025-01-01T00:00:00Z", "h1") + "\n" +
                                          lineFor("x", "2025-01-03T00:00:00Z", "2025-01-01T00:00:01Z", "h1") +
                                          "\n" + R"({"type":"forecast","source":"x")");  // torn last line
  const auto records = ForecastHistory::loadFiles({a, dir / "vanished.jsonl", b}).records;
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].source, "y");
  EXPECT_EQ(records[1].hash, "h1");
  EXPECT_EQ(text::formatInstant(*records[2].fetchedAtUtc), "2025-01-01T00:00:01Z");
  // The next append closes the torn line first.
  ForecastHistory::append(b, lineFor("z", "2025-01-04T00:00:00Z", "2025-01-01T00:00:00Z", "h3"));
  // Two x lines and z. Had z been glued to the torn text, both would be one unreadable line and
  // the count 2.
  EXPECT_EQ(ForecastHistory::loadFiles({b}).records.size(), 3u);
  const auto bad = dir.write("bad.jsonl", "\xFF\xFE\n");
  EXPECT_THROW(ForecastHistory::loadFiles({bad}), files::FileError);
}

// A FIFO or a device under a listed name (others write this folder) fails the read with
// the file's name, at once: the open does not wait for a writer, nor is a device read.
TEST(ForecastHistoryFiles, LoadRefusesAFifoOrADeviceWithItsName) {
  constexpr unsigned LIMIT_SECONDS = 20;  // a read that waited for a writer would end there
  testing::TempDir dir;
  ASSERT_EQ(::mkfifo((dir / "fifo.jsonl").c_str(), 0600), 0);
  std::filesystem::create_symlink("/dev/zero", dir / "zero.jsonl");
  for (const auto& listed : {dir / "fifo.jsonl", dir / "zero.jsonl"}) {
    SCOPED_TRACE(listed.string());
    // A blocking open would hang the test process, so the load runs in a child under a time limit.
    // The child returns 0 for the right error, 2 for another message and 1 when nothing was
    // thrown.
    const int code = testing::inChild([&] {
      try {
        ForecastHistory::loadFiles({listed});
      } catch (const files::FileError& e) {
        return std::string(e.what()).starts_with(listed.string() + ": not a regular file") ? 0 : 2;
      }
      return 1;
    }, LIMIT_SECONDS);
    EXPECT_EQ(code, 0);
  }
}

TEST(ForecastHistoryFiles, AppendRefusesLinksAndOtherThanRegularFiles) {
  testing::TempDir dir;
  const auto target = dir.write("elsewhere.txt", "keep\n");
  // Append does not follow a link, even one to a regular file: the target keeps its text.
  std::filesystem::create_symlink(target, dir / "h.jsonl");
  EXPECT_THROW(ForecastHistory::append(dir / "h.jsonl", "x"), files::FileError);
  EXPECT_EQ(files::readFile(target), "keep\n");
  ASSERT_EQ(::mkfifo((dir / "f.jsonl").c_str(), 0644), 0);
  EXPECT_THROW(ForecastHistory::append(dir / "f.jsonl", "x"), files::FileError);
  EXPECT_THROW(ForecastHistory::append(dir / "gone" / "h.jsonl", "x"), files::NoSuchFileError);
}

// A slot belongs when its span touches the night: it starts before dawn and ends after dusk, with
// its length taken from the distance between slots. At hourly steps dusk - 3599 ends one second
// into the night, while dusk - 3600 ends exactly at dusk and is out. Rows come out in time order,
// whatever the order of the input.
TEST(ForecastHistoryEntries, SlotsBelongToTheNightsTheyOverlap) {
  const std::int64_t dusk = 1'000'000;
  const std::int64_t dawn = 1'036'000;
  const std::vector<PlannedNight> nights{{{2025, 3, 13}, dusk, dawn}};
  const auto epochsOf = [&](const std::vector<ForecastSlot>& slots) {
    const auto e = ForecastHistory::entryFor("7timer", std::nullopt, 1, 2, "7timer", 5, 6, slots, nights);
    std::vector<std::int64_t> out;
    for (const auto& row : e->nights[0].rows) out.push_back(*row[0]);
    return out;
  };
  // Hourly (each probe with a neighbour an hour later): dusk - 3600 + 1 is in, dusk - 3600
  // out, dawn out, dawn - 1 in.
  EXPECT_EQ(epochsOf({slot(dusk - 3600 + 1), slot(dusk + 1)}), (std::vector<std::int64_t>{dusk - 3599, dusk + 1}));
  EXPECT_EQ(epochsOf({slot(dusk), slot(dusk - 3600)}), (std::vector<std::int64_t>{dusk}));
  EXPECT_EQ(epochsOf({slot(dawn), slot(dawn - 3600)}), (std::vector<std::int64_t>{dawn - 3600}));
  EXPECT_EQ(epochsOf({slot(dawn - 1), slot(dawn - 3601)}), (std::vector<std::int64_t>{dawn - 3601, dawn - 1}));
  // Three-hour steps: a slot starting 10799 s before dusk still belongs.
  EXPECT_EQ(epochsOf({slot(dusk - 10799), slot(dusk - 10799 + 10800), slot(dusk - 10800 - 10800)}),
            (std::vector<std::int64_t>{dusk - 10799, dusk + 1}));
  const auto e = ForecastHistory::entryFor("astrospheric", std::nullopt, 1, 2, "astrospheric", 5, 6,
                                           {slot(dusk + 10, 30, true)}, nights);
  EXPECT_EQ(e->columns, (std::vector<std::string>{"epoch", "cloud", "seeing", "transparency"}));
  // Absent seeing leaves its column in place with a null cell, so transparency stays at the fourth
  // position.
  EXPECT_EQ(e->nights[0].rows[0], (std::vector<std::optional<std::int64_t>>{dusk + 10, 30, std::nullopt, 5}));
  EXPECT_EQ(ForecastHistory::entryFor("none", std::nullopt, 1, 2, "none", std::nullopt, 6, {}, nights)->columns,
            std::vector<std::string>{"epoch"});
  EXPECT_EQ(ForecastHistory::variablesOf("other"), std::vector<std::string>{"cloud"});
  EXPECT_FALSE(ForecastHistory::entryFor("stub", std::nullopt, 1, 2, "stub", 5, 6, {}, nights));
}

// The history is built from stores and cache, so both must be declared above it. The shared store
// starts out null, so recording goes to the file until a test supplies one.
class Recording : public ::testing::Test {
 protected:
  testing::TempDir dir;
  std::filesystem::path config = dir.write("site-a.json", "{}");
  std::shared_ptr<TestStores> stores = std::make_shared<TestStores>();
  std::vector<std::string> storeLines;
  std::shared_ptr<const ForecastCache> cache = std::make_shared<const ForecastCache>(dir / "cache.json", std::nullopt);
  ForecastHistory history{stores, [this](const std::string& line) { storeLines.push_back(line); }, cache};
  Location site{51.5074, -0.1278, 0, std::nullopt};
  std::vector<std::pair<std::int64_t, std::int64_t>> windows{{1741896000, 1741932000}};
  std::vector<ForecastSlot> slots{slot(1741896000), slot(1741899600, 40)};

  std::optional<HistoryResult> recordNow(std::int64_t fetchedAt, const std::string& source = "7timer") {
    return history.recordLoadResult(config, source, std::nullopt, source, site, fetchedAt, slots, windows, 1741890000);
  }
  std::filesystem::path ownFile() const { return ForecastHistory::pathFor(config, SLUG); }
};

// The fetch time is outside the hash, so the same slots fetched at 200 repeat those of 100. One
// point of cloud, 40 to 41, makes a new hash and a second line.
TEST_F(Recording, WrittenThenDuplicateEvenWithAnotherFetchTime) {
  EXPECT_EQ(recordNow(100), (HistoryResult{HistoryOutcome::WRITTEN, std::nullopt}));
  EXPECT_EQ(storeLines, std::vector<std::string>{"Shared store: the forecast history row not kept \u2014 this config has no shared store (see vesperline-err.log)."});
  EXPECT_EQ(recordNow(200), (HistoryResult{HistoryOutcome::DUPLICATE, std::nullopt}));
  slots[1].cloudCoverPct = 41;
  EXPECT_EQ(recordNow(200), (HistoryResult{HistoryOutcome::WRITTEN, std::nullopt}));
  const auto records = ForecastHistory::loadFiles({ownFile()}).records;
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].siteKey(), "51.51,-0.13");
}

TEST_F(Recording, SwitchedOffOrStubRecordsNothing) {
  {
    // The value is trimmed and read in either case. The switch is looked at before the source, so
    // stub gives DISABLED here and no result once the scope ends.
    settings::ScopedSetting off(ForecastHistory::DISABLED_SETTING, " TRUE ");
    EXPECT_EQ(recordNow(100, "stub"), (HistoryResult{HistoryOutcome::DISABLED, std::nullopt}));
  }
  EXPECT_EQ(recordNow(100, "stub"), std::nullopt);
  EXPECT_EQ(stores->asked, 0);
  EXPECT_FALSE(std::filesystem::exists(ownFile()));
}

TEST_F(Recording, AMissingFolderGivesTheMessage) {
  // The missing folder is not created for the history; the failure becomes a message in the result
  // instead of an exception.
  config = dir / "gone" / "site-a.json";
  EXPECT_EQ(recordNow(100)->message, "The forecast history beside site-a.json could not be kept (NoSuchFileError: " +
                                         ForecastHistory::pathFor(config, SLUG).string() + "); this plan is unaffected.");
}

TEST_F(Recording, AReadOnlyFolderGivesTheMessage) {
  // Root writes into any folder, so the attempt runs as another user in a child process.
  const auto folder = dir / "ro";
  std::filesystem::create_directory(folder);
  ::chmod(dir.path().c_str(), 0755);
  ::chmod(folder.c_str(), 0555);
  config = folder / "site-a.json";
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  const pid_t child = ::fork();
  // The child leaves through _exit, so the fixture's destructors and the test framework's own
  // ending run in the parent alone.
  if (child == 0) {
    ::close(out[0]);
    // The group goes first: once the user id is given up, the process may no longer change its
    // group.
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(2);
    const std::string message = recordNow(100)->message.value_or("none");
    const bool ok = ::write(out[1], message.data(), message.size()) == static_cast<ssize_t>(message.size());
    ::_exit(ok ? 0 : 3);
  }
  ::close(out[1]);
  // The parent's own write end must be closed by now, or the read loop would not see the end of
  // the pipe. Reading before waitpid also keeps a full pipe from blocking the child.
  std::string message;
  char buffer[512];
  for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) message.append(buffer, static_cast<std::size_t>(n));
  ::close(out[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(message,
            "The forecast history beside site-a.json could not be kept (FileError: Permission denied); this plan is "
            "unaffected.");
}

// Runs the same recording with a shared store in place. Warnings of the local store are caught, so
// a test can tell a quiet fallback from a reported failure.
class RecordingWithStore : public Recording {
 protected:
  testing::SharedRig rig;
  std::vector<std::string> warnings;
  store::LocalStore::Sink previous;

  void SetUp() override {
    stores->shared = rig.store();
    previous = store::LocalStore::replaceWarningSink([this](const std::string& t) { warnings.push_back(t); });
  }
  // The sink holds this fixture's address, so it must be taken out before the fixture dies.
  void TearDown() override { store::LocalStore::replaceWarningSink(previous); }
  // An empty table gives the text for NULL, because group_concat over no rows is NULL.
  std::string rowIds() {
    return testing::queryText(stores->shared->workingFile(), "SELECT group_concat(id) FROM forecast_fetch");
  }
};

TEST_F(RecordingWithStore, TheStoreTakesTheRowAndNoFileIsWritten) {
  EXPECT_EQ(recordNow(100), (HistoryResult{HistoryOutcome::WRITTEN, std::nullopt}));
  EXPECT_FALSE(std::filesystem::exists(ownFile()));
  EXPECT_TRUE(storeLines.empty());
  const auto own = stores->shared->ownLive("forecast_fetch");
  ASSERT_EQ(own.size(), 1u);
  EXPECT_EQ(own[0].string("site_key"), "51.51,-0.13");
  EXPECT_EQ(own[0].integer("fetched_utc"), 100000);
  EXPECT_EQ(own[0].string("columns_json"), R"(["epoch","cloud","seeing","transparency"])");
  EXPECT_EQ(recordNow(200), (HistoryResult{HistoryOutcome::DUPLICATE, std::nullopt}));
  // A file line of the same forecast and fetch time counts once beside the row.
  const std::string line = ForecastHistory::encode(*ForecastHistory::entryFor(
      "7timer", std::nullopt, site.latitudeDeg, site.longitudeDeg, "7timer", 100, 1741890000, slots,
      ForecastHistory::plannedNights(windows, site)));
  ForecastHistory::append(ForecastHistory::legacyPathFor(config), line);
  EXPECT_EQ(history.load(config).records.size(), 1u);
  // A row whose columns do not parse is skipped.
  testing::queryText(stores->shared->workingFile(), "UPDATE forecast_fetch SET columns_json = '[oops'");
  EXPECT_TRUE(history.storeRecords(config).empty());
}

TEST_F(RecordingWithStore, AReadOnlyWorkingCopyFallsBackToTheFile) {
  // An empty write comes first, so the working file has its tables before the raw statement
  // touches it.
  stores->shared->write(false, std::nullopt, [](SharedStore::Tx&) {});
  // A feature the store does not know makes it read-only.
  testing::queryText(stores->shared->workingFile(),
                     "INSERT INTO schema_feature (name, added_in) VALUES ('from-the-future', '99.0')");
  EXPECT_EQ(recordNow(100), (HistoryResult{HistoryOutcome::WRITTEN, std::nullopt}));
  EXPECT_EQ(storeLines, std::vector<std::string>{"Shared store: the forecast history row not kept \u2014 the shared store is read-only (see vesperline-err.log)."});
  EXPECT_EQ(ForecastHistory::loadFiles({ownFile()}).records.size(), 1u);
  EXPECT_TRUE(warnings.empty());
}

TEST_F(RecordingWithStore, AFailingStoreWriteWarnsOnceAndLeavesTheLineToTheFile) {
  stores->shared->write(false, std::nullopt, [](SharedStore::Tx&) {});
  const std::string line = ForecastHistory::encode(*ForecastHistory::entryFor(
      "7timer", std::nullopt, 1, 2, "7timer", 100, 1741890000, slots, ForecastHistory::plannedNights(windows, site)));
  {
    // The fault lasts for this block, so the query at the end reads the store undisturbed.
    store::faults::Scoped armed(4, store::faults::Kind::IO_ERROR, true);
    // False tells the caller that the line still has to go to the file.
    EXPECT_FALSE(history.storeRow(config, line));
  }
  ASSERT_EQ(storeLines.size(), 1u);
  EXPECT_EQ(storeLines[0], "Shared store: the forecast history row not kept \u2014 the write failed: SqliteError (see vesperline-err.log).");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].rfind("shared store: could not keep a forecast history row of site-a.json: SqliteError", 0), 0u)
      << warnings[0];
  EXPECT_EQ(rowIds(), "<null>");
}

}  // namespace
}  // namespace vesperline::forecast
