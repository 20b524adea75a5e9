// Taking back the rows of this computer's own published file and of its strays before
// publishing, the row merge that does it, and the stamps it compares.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "store/PlanArchive.h"
#include "store/shared/SharedTesting.h"
#include "support/hash/Sha256.h"
#include "support/files/Files.h"

namespace vesperline::store::shared {
namespace {

using testing::queryColumn;
using testing::queryText;
using testing::record;
using testing::metaOf;
using testing::putRow;
using testing::SharedRig;
using testing::sortedIds;
using testing::touchLater;

constexpr const char* TABLE = "overhead_record";
constexpr std::int64_t NOW_MS = 1'700'000'000'000;

// A row with the header given, as another writer's version of it arrives.
void putVersion(SharedStore& store, const std::string& id, const std::string& origin, std::int64_t hlc, bool deleted,
                const std::string& payload) {
  store.write(false, std::nullopt, [&](SharedStore::Tx& tx) {
    Row row{{"id", id}, {"origin", origin}, {"updated_hlc", hlc}, {"deleted", std::int64_t{deleted ? 1 : 0}}};
    for (auto& v : record("t", payload)) row.push_back(v);
    tx.putRaw(TABLE, row);
  });
}

// This computer's store of a kind and its twin: another installation that publishes under
// the same name from a home of its own, on the same clock.
struct Twins {
  explicit Twins(const std::string& kind = "config") {
    rig.clock->set(NOW_MS);
    a = rig.store("pc-a", kind);
    twin = std::make_unique<SharedStore>(rig.key(), kind, StoreComputer("pc-a", "PC pc-a"), twinHome.path(),
                                         StoreOptions{.clock = rig.clock});
  }
  SharedRig rig;
  testing::TempDir twinHome;
  std::unique_ptr<SharedStore> a;
  std::unique_ptr<SharedStore> twin;
};

TEST(AbsorbOwnPublished, AnotherInstallationsRowsUnderThisNameAreTakenBackBeforeTheFileIsReplaced) {
  Twins twins;
  auto& a = twins.a;
  auto& twin = twins.twin;
  putRow(*twin, "twin's");
  putRow(*a, "mine");
  ASSERT_EQ(a->publish(), PublishOutcome::PUBLISHED);
  ASSERT_EQ(twin->publish(), PublishOutcome::PUBLISHED);
  const auto twinGeneration = std::stoll(metaOf(a->publishedFile(), "generation"));
  const auto twinRows = twin->ownLive(TABLE);

  int copies = 0;
  a->copyOwnPublished = testing::countingCopy(copies);
  putRow(*a, "later");
  ASSERT_EQ(a->publish(), PublishOutcome::PUBLISHED);
  EXPECT_EQ(copies, 1);
  const auto rows = a->ownLive(TABLE);
  EXPECT_EQ(sortedIds(rows), (std::vector<std::string>{"later", "mine", "twin's"}));
  for (const auto& theirs : twinRows) {
    const auto mine = std::find_if(rows.begin(), rows.end(), [&](const MergedRow& r) { return r.id == theirs.id; });
    ASSERT_NE(mine, rows.end());
    EXPECT_EQ(mine->hlc, theirs.hlc);
    EXPECT_EQ(mine->origin, theirs.origin);
  }
  EXPECT_GT(std::stoll(metaOf(a->publishedFile(), "generation")), twinGeneration);
  EXPECT_EQ(queryColumn(a->publishedFile(), "SELECT id FROM overhead_record ORDER BY id"),
            (std::vector<std::string>{"later", "mine", "twin's"}));

  // The file is the one just published: it is not even copied.
  ASSERT_EQ(a->publish(), PublishOutcome::PUBLISHED);
  EXPECT_EQ(copies, 1);
}

// A bit flipped in the table's copy of a row id passes quick_check (which does not compare
// an index with its table); taken in, it would become a row nobody wrote, for good. The
// file is refused instead, and so is a peer's.
TEST(AbsorbOwnPublished, AFileWithABitFlippedInARowIdIsNotTakenIn) {
  Twins twins;
  auto& a = twins.a;
  auto& twin = twins.twin;
  putRow(*a, "mine");
  ASSERT_EQ(a->publish(), PublishOutcome::PUBLISHED);
  putRow(*twin, "twin-1");
  ASSERT_EQ(twin->publish(), PublishOutcome::PUBLISHED);
  const auto published = a->publishedFile();
  std::string bytes = files::readFile(published);
  const auto at = bytes.find("twin-1");
  ASSERT_NE(at, std::string::npos);
  bytes[at + 5] = static_cast<char>(bytes[at + 5] ^ 0x02);  // "twin-1" becomes "twin-3"
  files::writeFileDurably(published, bytes);
  ASSERT_EQ(queryText(published, "PRAGMA quick_check"), "ok");
  ASSERT_EQ(queryText(published, "SELECT id FROM overhead_record NOT INDEXED WHERE id LIKE 'twin%'"), "twin-3");

  auto reader = twins.rig.store("pc-b");
  for (const auto& peer : reader->peerList()) {
    EXPECT_TRUE(peer.problem && peer.problem->starts_with("unreadable (integrity_check: "))
        << peer.problem.value_or("null");
  }
  putRow(*a, "later");
  ASSERT_EQ(a->publish(), PublishOutcome::PUBLISHED);
  EXPECT_EQ(sortedIds(a->ownLive(TABLE)), (std::vector<std::string>{"later", "mine"}));
}

// A plan row whose id no longer matches its plan (both copies of the id changed alike, so
// the file passes every check) is not taken in.
TEST(AbsorbOwnPublished, APlanRowThatDoesNotMatchItsIdIsNotTakenIn) {
  Twins twins("plans");
  auto& a = twins.a;
  auto& twin = twins.twin;
  auto archive = [](SharedStore& store, const std::string& plan) {
    const std::string packed = PlanArchive::gzip(plan);
    store.write(false, std::nullopt, [&](SharedStore::Tx& tx) {
      tx.put("plan_export", hash::sha256Hex(plan),
             Row{{"kind", std::string("copied")}, {"exported_utc", std::int64_t{1}},
                 {"file_name", std::string("p.json")}, {"size_bytes", std::int64_t{1}},
                 {"plan_gz", Blob{std::vector<unsigned char>(packed.begin(), packed.end())}}});
    });
  };
  archive(*a, "mine");
  ASSERT_EQ(a->publish(), PublishOutcome::PUBLISHED);
  archive(*twin, "twin's");
  archive(*twin, "twin's second");
  ASSERT_EQ(twin->publish(), PublishOutcome::PUBLISHED);
  testing::execSql(a->publishedFile(), "UPDATE plan_export SET id = 'f" + hash::sha256Hex("twin's").substr(1) +
                                           "' WHERE id = '" + hash::sha256Hex("twin's") + "'");
  ASSERT_EQ(queryText(a->publishedFile(), "PRAGMA integrity_check"), "ok");
  archive(*a, "later");
  ASSERT_EQ(a->publish(), PublishOutcome::PUBLISHED);
  std::vector<std::string> expected = {hash::sha256Hex("later"), hash::sha256Hex("mine"),
                                       hash::sha256Hex("twin's second")};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(sortedIds(a->ownLive("plan_export")), expected);
}

// This computer's store (pc-a) with the row r1, published.
std::unique_ptr<SharedStore> publishedWithOneRow(SharedRig& rig) {
  auto a = rig.store("pc-a");
  putRow(*a, "r1");
  EXPECT_EQ(a->publish(), PublishOutcome::PUBLISHED);
  return a;
}

TEST(AbsorbOwnPublished, AFileThatIsNoStoreOfThisKindIsReplacedWithAWarning) {
  struct Case {
    std::string name;
    std::function<void(const std::filesystem::path&)> spoil;
  };
  const std::vector<Case> cases = {
      {"not SQLite", [](const std::filesystem::path& f) { files::writeFileDurably(f, std::string(8192, 'x')); }},
      {"damaged page",
       [](const std::filesystem::path& f) {
         auto bytes = files::readFile(f);
         for (std::size_t i = 4096; i < 4196 && i < bytes.size(); ++i) bytes[i] = static_cast<char>(~bytes[i]);
         files::writeFileDurably(f, bytes);
       }},
      {"other kind", [](const std::filesystem::path& f) { testing::setMeta(f, "store_kind", "plans"); }},
      {"no generation", [](const std::filesystem::path& f) { testing::execSql(f, "DELETE FROM store_meta WHERE key = 'generation'"); }},
      {"generation not a number", [](const std::filesystem::path& f) { testing::setMeta(f, "generation", "7b"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SharedRig rig;
    auto a = publishedWithOneRow(rig);
    c.spoil(a->publishedFile());
    touchLater(a->publishedFile());
    testing::WarningCapture warnings;
    ASSERT_EQ(a->publish(), PublishOutcome::PUBLISHED);
    EXPECT_EQ(warnings.texts(), std::vector<std::string>{"shared store: " + a->publishedFile().string() +
                                                          " is not a config store this computer can read; the "
                                                          "publish replaces it"});
    EXPECT_EQ(queryText(a->publishedFile(), "PRAGMA quick_check"), "ok");
    EXPECT_EQ(queryColumn(a->publishedFile(), "SELECT id FROM overhead_record"), std::vector<std::string>{"r1"});
  }
}

// Another store's file at this computer's published name (another config's, or another
// computer's, copied there): whole and of this kind, but not this store's. It is replaced,
// never absorbed, and the publish says what it replaced; a lost working copy is not
// started from it either.
TEST(AbsorbOwnPublished, AnotherStoresFileAtThisNameIsReplacedNeverTakenIn) {
  struct Case {
    std::string name;
    std::string sql;
    std::string problem;
  };
  const std::vector<Case> cases = {
      {"another config's", "UPDATE store_meta SET value = 'Zz-9' WHERE key = 'store_id'", "store id Zz-9"},
      {"one without a store id", "DELETE FROM store_meta WHERE key = 'store_id'", "store id null"},
      {"another computer's", "UPDATE store_meta SET value = 'pc-z' WHERE key = 'computer_slug'", "computer pc-z"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SharedRig rig;
    auto a = publishedWithOneRow(rig);
    const auto published = a->publishedFile();
    testing::execSql(published,
                     "INSERT INTO overhead_record (id, origin, updated_hlc, deleted, type, payload_json) "
                     "VALUES ('theirs', 'pc-z', 72057594037927999, 0, 't', '{}')");
    testing::execSql(published, c.sql);
    touchLater(published);

    // Its working copy lost meanwhile, this computer reads only what it published.
    testing::TempDir lostHome;
    std::filesystem::create_directories(lostHome.path() / "stores");
    auto fresh = rig.storeAt(lostHome.path(), "pc-a");
    EXPECT_EQ(sortedIds(fresh->live(TABLE)), std::vector<std::string>{});
    EXPECT_FALSE(std::filesystem::exists(fresh->workingFile()));

    testing::WarningCapture warnings;
    ASSERT_EQ(a->publish(), PublishOutcome::PUBLISHED);
    const auto texts = warnings.texts();
    EXPECT_NE(std::find(texts.begin(), texts.end(),
                        "shared store: " + published.string() + " is not this computer's own config store of Ab-1 (" +
                            c.problem + "); the publish replaces it and takes none of its rows in"),
              texts.end())
        << ::testing::PrintToString(texts);
    EXPECT_EQ(a->lastPublishReplaced(),
              "another store's file (" + c.problem + ") that stood at its name; none of its rows were taken in");
    EXPECT_EQ(sortedIds(a->ownLive(TABLE)), std::vector<std::string>{"r1"});
    EXPECT_EQ(queryColumn(published, "SELECT id FROM overhead_record"), std::vector<std::string>{"r1"});
    ASSERT_EQ(a->publish(), PublishOutcome::PUBLISHED);
    EXPECT_EQ(a->lastPublishReplaced(), std::nullopt);
  }
}

TEST(AbsorbOwnPublished, AWorkingCopyThisBuildMayNotWriteLeavesANewerFileAlone) {
  SharedRig rig;
  rig.clock->set(NOW_MS);
  testing::TempDir twinHome;
  auto a = rig.store("pc-a");
  auto twin = rig.storeAt(twinHome.path(), "pc-a");
  putRow(*a, "a1");
  putRow(*a, "a2");
  putRow(*a, "a3");  // generation 3
  putRow(*twin, "t1");
  ASSERT_EQ(twin->publish(), PublishOutcome::PUBLISHED);  // generation 1
  testing::execSql(a->workingFile(), "INSERT INTO schema_feature (name, added_in) VALUES ('time-travel', '9.0')");
  ASSERT_FALSE(a->isWritable());

  // Older than the working copy: published over without absorbing.
  touchLater(a->publishedFile());
  ASSERT_EQ(a->publish(), PublishOutcome::PUBLISHED);
  EXPECT_EQ(queryColumn(a->publishedFile(), "SELECT id FROM overhead_record ORDER BY id"),
            (std::vector<std::string>{"a1", "a2", "a3"}));

  // Newer: left for the build that can write it.
  ASSERT_EQ(twin->publish(), PublishOutcome::PUBLISHED);  // absorbs a's file: generation above 3
  const auto before = mirror::stampOf(a->publishedFile());
  testing::WarningCapture warnings;
  EXPECT_EQ(a->publish(), PublishOutcome::NOTHING_TO_PUBLISH);
  EXPECT_EQ(mirror::stampOf(a->publishedFile()), before);
  EXPECT_EQ(warnings.texts(), std::vector<std::string>{"shared store: " + a->publishedFile().string() +
                                                        " is newer than " + a->workingFile().string() +
                                                        ", which is read-only to this Vesperline; it is left for the "
                                                        "newer build to publish"});
}

// This computer (a) and the writer of the file it absorbs (pc-b), clocks at H and after.
class AbsorbFrom : public ::testing::Test {
 protected:
  static constexpr std::int64_t H = std::int64_t{1} << 57;
  SharedRig rig;
  testing::TempDir otherHome;
  std::unique_ptr<SharedStore> a;
  std::unique_ptr<SharedStore> src;
  void SetUp() override {
    rig.clock->set(NOW_MS);
    a = rig.store("pc-a");
    src = rig.storeAt(otherHome.path(), "pc-b");
  }
};

TEST_F(AbsorbFrom, EachRowTakesTheVersionThatWinsTheMerge) {
  struct Case {
    std::string id;
    std::optional<std::tuple<std::string, std::int64_t, bool, std::string>> ours, theirs;
    std::tuple<std::string, std::int64_t, bool, std::string> after;
  };
  using V = std::tuple<std::string, std::int64_t, bool, std::string>;
  const std::vector<Case> cases = {
      {"same", V{"pc-a", H, false, "{}"}, V{"pc-a", H, false, "{}"}, V{"pc-a", H, false, "{}"}},
      {"new", std::nullopt, V{"pc-b", H + 1, false, "{\"b\":1}"}, V{"pc-b", H + 1, false, "{\"b\":1}"}},
      {"newer", V{"pc-a", H, false, "{}"}, V{"pc-b", H + 5, false, "{\"b\":2}"}, V{"pc-b", H + 5, false, "{\"b\":2}"}},
      {"older", V{"pc-a", H + 5, false, "{}"}, V{"pc-b", H, false, "{\"b\":3}"}, V{"pc-a", H + 5, false, "{}"}},
      {"tie", V{"pc-b", H + 2, false, "{\"ours\":1}"}, V{"pc-b", H + 2, false, "{\"theirs\":1}"},
       V{"pc-b", H + 2, false, "{\"ours\":1}"}},
      {"greater origin", V{"pc-a", H + 2, false, "{}"}, V{"pc-b", H + 2, false, "{\"b\":4}"},
       V{"pc-b", H + 2, false, "{\"b\":4}"}},
      {"deleted there", V{"pc-a", H, false, "{\"x\":1}"}, V{"pc-b", H + 9, true, "{}"}, V{"pc-b", H + 9, true, ""}},
      {"ours only", V{"pc-a", H, false, "{}"}, std::nullopt, V{"pc-a", H, false, "{}"}},
  };
  for (const auto& c : cases) {
    if (c.ours) putVersion(*a, c.id, std::get<0>(*c.ours), std::get<1>(*c.ours), std::get<2>(*c.ours), std::get<3>(*c.ours));
    if (c.theirs) {
      putVersion(*src, c.id, std::get<0>(*c.theirs), std::get<1>(*c.theirs), std::get<2>(*c.theirs),
                 std::get<3>(*c.theirs));
    }
  }
  ASSERT_EQ(src->publish(), PublishOutcome::PUBLISHED);
  // The tombstone arrives still carrying its payload, as an older build may leave it.
  const auto file = otherHome.path() / "theirs.db";
  std::filesystem::copy_file(src->publishedFile(), file);
  testing::execSql(file, "UPDATE overhead_record SET payload_json = '{\"kept\":1}' WHERE id = 'deleted there'");

  a->absorbFile(file, std::nullopt);
  const auto rows = a->merged(TABLE);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    const auto r = std::find_if(rows.begin(), rows.end(), [&](const MergedRow& m) { return m.id == c.id; });
    ASSERT_NE(r, rows.end());
    EXPECT_EQ(V(r->origin, r->hlc, r->deleted, r->string("payload_json").value_or("?")), c.after);
  }
  EXPECT_GE(std::stoll(metaOf(a->workingFile(), "hlc")), H + 9);

  // A file that adds nothing changes nothing, not even the generation.
  const auto generation = metaOf(a->workingFile(), "generation");
  a->absorbFile(file, std::nullopt);
  EXPECT_EQ(metaOf(a->workingFile(), "generation"), generation);
  // With a floor the generation passes it.
  a->absorbFile(file, 40);
  EXPECT_EQ(metaOf(a->workingFile(), "generation"), "41");
}

// A damaged file may list an id twice (its table without its key): the older version
// that comes second must not undo the newer one just taken.
TEST_F(AbsorbFrom, AnIdListedTwiceKeepsItsNewestVersion) {
  putRow(*a, "other");
  putVersion(*src, "twice", "pc-b", H + 5, false, "{\"newer\":1}");
  ASSERT_EQ(src->publish(), PublishOutcome::PUBLISHED);
  const auto file = otherHome.path() / "theirs.db";
  std::filesystem::copy_file(src->publishedFile(), file);
  testing::execSql(file, "ALTER TABLE overhead_record RENAME TO keyed");
  testing::execSql(file, "CREATE TABLE overhead_record AS SELECT * FROM keyed");
  testing::execSql(file, "INSERT INTO overhead_record SELECT id, origin, updated_hlc - 5, deleted, type, "
                         "'{\"older\":1}' FROM keyed");
  a->absorbFile(file, std::nullopt);
  const auto rows = a->ownLive(TABLE);
  const auto twice = std::find_if(rows.begin(), rows.end(), [](const MergedRow& r) { return r.id == "twice"; });
  ASSERT_NE(twice, rows.end());
  EXPECT_EQ(twice->hlc, H + 5);
  EXPECT_EQ(twice->string("payload_json"), std::optional<std::string>("{\"newer\":1}"));
}

// The install once published this store as "old-3f0a1b"; it is now "new-3f0a1b".
struct Renamed {
  SharedRig rig;
  testing::TempDir oldHome;
  testing::TempDir otherHome;
  std::unique_ptr<SharedStore> old;
  std::unique_ptr<SharedStore> store;

  Renamed() {
    rig.clock->set(NOW_MS);
    // A working copy here still records the old name, so the install knows it used it.
    putRow(*rig.storeAt(rig.home.path(), "old-3f0a1b", std::nullopt, "Zz-9"), "elsewhere");
    // Its working copy of this store is new (were it missing, seeding would carry on
    // under the old name's published file).
    store = rig.storeAt(rig.home.path(), "new-3f0a1b", std::string("3f0a1b"));
    putRow(*store, "mine");
    old = rig.storeAt(oldHome.path(), "old-3f0a1b");
    putRow(*old, "from-old");
    EXPECT_EQ(old->publish(), PublishOutcome::PUBLISHED);
  }
};

TEST(Strays, AFileUnderAnOldNameIsAbsorbedThenRetiredOnlyWhenUnchanged) {
  Renamed t;
  // Ends in the install id, but this install never wrote under it: a peer.
  auto odd = t.rig.storeAt(t.otherHome.path(), "odd-3f0a1b");
  putRow(*odd, "from-odd");
  ASSERT_EQ(odd->publish(), PublishOutcome::PUBLISHED);

  const auto peers = t.store->peerList();
  ASSERT_EQ(peers.size(), 1u);
  EXPECT_EQ(peers[0].slug, "odd-3f0a1b");
  const auto strayFile = t.old->publishedFile();
  ASSERT_EQ(t.store->strays().size(), 1u);
  EXPECT_EQ(t.store->strays().begin()->first, strayFile);
  // A known stray that has not changed is not copied again.
  int copies = 0;
  t.store->copyPeerFile = testing::countingCopy(copies);
  t.store->peerList();
  EXPECT_EQ(copies, 0);
  t.store->copyPeerFile = nullptr;

  // Rewritten between absorbing and retiring: kept under its name, absorbed again later.
  t.store->publishStepHook = [&](const std::string& step) {
    if (step == "stamp") touchLater(strayFile);
  };
  testing::WarningCapture warnings;
  ASSERT_EQ(t.store->publish(), PublishOutcome::PUBLISHED);
  EXPECT_TRUE(std::filesystem::exists(strayFile));
  EXPECT_EQ(t.store->strays().size(), 1u);
  const auto rows = t.store->ownLive(TABLE);
  EXPECT_EQ(sortedIds(rows), (std::vector<std::string>{"from-old", "mine"}));
  for (const auto& r : rows) EXPECT_EQ(r.origin, r.id == "from-old" ? "old-3f0a1b" : "new-3f0a1b");
  EXPECT_TRUE(warnings.texts().empty());

  t.store->publishStepHook = nullptr;
  ASSERT_EQ(t.store->publish(), PublishOutcome::PUBLISHED);
  EXPECT_FALSE(std::filesystem::exists(strayFile));
  EXPECT_TRUE(t.store->strays().empty());
  for (const auto& entry : std::filesystem::directory_iterator(strayFile.parent_path())) {
    EXPECT_FALSE(entry.path().extension() == ".retiring") << entry.path();
  }
  EXPECT_EQ(warnings.texts(),
            std::vector<std::string>{"shared store: " + strayFile.string() +
                                     " was this computer's own file under a name its working copy does not state "
                                     "(published before a rename); its rows were absorbed and it was retired"});
  EXPECT_EQ(queryColumn(t.store->publishedFile(), "SELECT id FROM overhead_record ORDER BY id"),
            (std::vector<std::string>{"from-old", "mine"}));
}

TEST(Strays, AStrayThatIsGoneFromACompleteListingIsForgotten) {
  Renamed t;
  t.store->peerList();
  ASSERT_EQ(t.store->strays().size(), 1u);
  // Unreachable data folder: the listing proves nothing.
  const auto data = t.rig.data.path();
  const auto away = data.parent_path() / (data.filename().string() + "-away");
  std::filesystem::rename(data, away);
  t.store->peerList();
  EXPECT_EQ(t.store->strays().size(), 1u);
  std::filesystem::rename(away, data);
  std::filesystem::remove(t.old->publishedFile());
  t.store->peerList();
  EXPECT_TRUE(t.store->strays().empty());
}

TEST(Strays, WhichFilesAreThisInstallationsOwn) {
  Renamed t;
  ASSERT_EQ(t.store->publish(), PublishOutcome::PUBLISHED);
  const auto mine = t.store->publishedFile();  // computer_slug new-3f0a1b
  const auto old = t.old->publishedFile();     // computer_slug old-3f0a1b
  const auto scratch = t.otherHome.path() / "scratch.db";
  auto edited = [&](const std::filesystem::path& from, const std::string& sql) {
    std::filesystem::copy_file(from, scratch, std::filesystem::copy_options::overwrite_existing);
    testing::execSql(scratch, sql);
    return scratch;
  };
  struct Case {
    std::string name;
    std::function<std::filesystem::path()> file;
    std::string folder, slug;
    bool stray;
  };
  const std::vector<Case> cases = {
      {"an old name of this install", [&] { return old; }, "ab-1", "old-3f0a1b", true},
      {"another store folder", [&] { return old; }, "zz-9", "old-3f0a1b", false},
      {"the current name", [&] { return mine; }, "ab-1", "new-3f0a1b", false},
      {"this writer under another file name", [&] { return mine; }, "ab-1", "alias", true},
      {"another kind",
       [&] { return edited(old, "UPDATE store_meta SET value = 'plans' WHERE key = 'store_kind'"); }, "ab-1",
       "old-3f0a1b", false},
      {"another store id",
       [&] { return edited(old, "UPDATE store_meta SET value = 'Zz-9' WHERE key = 'store_id'"); }, "ab-1",
       "old-3f0a1b", false},
      {"no writer", [&] { return edited(old, "DELETE FROM store_meta WHERE key = 'computer_slug'"); }, "ab-1",
       "old-3f0a1b", false},
      {"a name of this install id never used",
       [&] { return edited(old, "UPDATE store_meta SET value = 'odd-3f0a1b' WHERE key = 'computer_slug'"); },
       "ab-1", "odd-3f0a1b", false},
      {"not a store", [&] { return t.rig.data.write("junk.db", "junk"); }, "ab-1", "old-3f0a1b", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(t.store->isOwnStray(c.file(), c.folder, c.slug), c.stray);
  }
  // This writer's file under another name is its own only while its working copy exists.
  std::filesystem::remove(t.store->workingFile());
  EXPECT_FALSE(t.store->isOwnStray(mine, "ab-1", "alias"));
}

TEST(Stamps, ReadBackFromTheirFiles) {
  testing::TempDir dir;
  struct Case {
    std::string text;
    std::optional<Stamp> stamp;
  };
  for (const auto& c : std::vector<Case>{{" 12:34\n", Stamp{12, 34}},
                                         {"12:34:later", Stamp{12, 34}},
                                         {"12:-5", Stamp{12, -5}},
                                         {"12", std::nullopt},
                                         {"12:x", std::nullopt},
                                         {"a:1", std::nullopt},
                                         {"12 :34", std::nullopt},
                                         {"99999999999999999999:1", std::nullopt},
                                         {"", std::nullopt}}) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(SharedStore::readStamp(dir.write("s.stamp", c.text)), c.stamp);
  }
  EXPECT_EQ(SharedStore::readStamp(dir / "missing.stamp"), std::nullopt);
  SharedStore::writeStamp(dir / "pc-2.config.db", Stamp{4096, -7});
  EXPECT_EQ(SharedStore::readStamp(dir / "pc-2.config.db.stamp"), (Stamp{4096, -7}));
  EXPECT_EQ(SharedStore::stampKey(Stamp{4096, 1700000000123456789}), std::optional<std::string>("4096:1700000000123456789"));
  EXPECT_EQ(SharedStore::stampKey(std::nullopt), std::nullopt);
  EXPECT_EQ(SharedStore::stampFileOf(dir / "pc-2.config.db"), dir / "pc-2.config.db.stamp");
}

TEST(Stamps, AFileIsDeletedOnlyWithTheStampItWasReadAt) {
  SharedRig rig;
  auto store = rig.store();
  const auto file = rig.data.write("old.db", "content");
  const auto stamp = mirror::stampOf(file);
  EXPECT_FALSE(store->deleteIfStampIs(file, std::nullopt));
  EXPECT_FALSE(store->deleteIfStampIs(file, Stamp{stamp->size, stamp->mtimeNs + 1}));
  EXPECT_TRUE(std::filesystem::exists(file));
  EXPECT_TRUE(store->deleteIfStampIs(file, stamp));
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_TRUE(store->deleteIfStampIs(file, stamp));  // already gone
  EXPECT_TRUE(std::filesystem::is_empty(rig.data.path()));
}

}  // namespace
}  // namespace vesperline::store::shared
