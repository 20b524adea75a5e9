// Seeding a lost working copy, the sibling copy of a replaced published file, copying a
// copied config's kept rows, the temporary copies and the tombstone scrub.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <set>

#include "store/SharedStores.h"
#include "store/shared/SharedTesting.h"
#include "support/files/Files.h"
#include "support/files/ReplaceProtocol.h"

namespace vesperline::store::shared {
namespace {

using testing::queryText;
using testing::record;
using testing::metaOf;
using testing::putRow;
using testing::SharedRig;
using testing::sortedIds;
using testing::touchLater;

Row fetch(const std::string& site) {
  return {{"source", std::string("7timer")}, {"latitude", 1.5},         {"longitude", 2.5},
          {"site_key", site},                {"columns_json", std::string("[]")}, {"hash", std::string("h")},
          {"nights_json", std::string("[]")}};
}

void putFetch(SharedStore& store, const std::string& id, const std::string& site = "site") {
  store.write(false, std::nullopt, [&](SharedStore::Tx& tx) { tx.put("forecast_fetch", id, fetch(site)); });
}

// A tombstone for the id, as another build's delete arrives.
void deleteFetch(SharedStore& store, const std::string& id) {
  store.write(false, std::nullopt, [&](SharedStore::Tx& tx) {
    auto row = tx.header(id, true);
    for (auto& v : fetch("x")) row.push_back(v);
    tx.putRaw("forecast_fetch", row);
  });
}

TEST(Seeding, FromTheSlugsThisInstallUsedAndOnlyFromItsOwnWriter) {
  SharedRig rig;
  testing::TempDir oldHome;
  // The install once wrote under "old-3f0a1b": a working copy of another store here still
  // says so, and this store's file of that name is in the data folder.
  putRow(*rig.storeAt(rig.home.path(), "old-3f0a1b", std::nullopt, "Zz-9"), "elsewhere");
  auto old = rig.storeAt(oldHome.path(), "old-3f0a1b");
  putRow(*old, "r1");
  ASSERT_EQ(old->publish(), PublishOutcome::PUBLISHED);

  struct Case {
    std::string name;
    std::optional<std::string> installId;
    std::vector<std::string> rows;
  };
  for (const auto& c : std::vector<Case>{{"install id", "3f0a1b", {"r1"}}, {"no install id", std::nullopt, {}}}) {
    SCOPED_TRACE(c.name);
    auto store = rig.storeAt(rig.home.path(), "new-3f0a1b", c.installId);
    EXPECT_EQ(sortedIds(store->ownLive("overhead_record")), c.rows);
    EXPECT_EQ(store->seedNow(), !c.rows.empty());
    std::filesystem::remove_all(store->localFolder());
  }

  // A file under this computer's name that another writer wrote starts nothing.
  auto store = rig.storeAt(rig.home.path(), "new-3f0a1b");
  std::filesystem::copy_file(old->publishedFile(), store->publishedFileOf("new-3f0a1b"));
  EXPECT_FALSE(store->seedFrom("new-3f0a1b"));
  EXPECT_FALSE(std::filesystem::exists(store->workingFile()));
  EXPECT_FALSE(std::filesystem::exists(store->localFolder() / ".config.seed"));
}

// Killed while it copies or checks this computer's published file, or once it has taken in
// the working copy this computer keeps of the store for another folder: no working copy
// appears, and the next start takes everything in again.
TEST(Seeding, ASeedKilledBeforeItsMoveIsReplacedByTheNextAttempt) {
  SharedRig rig;
  testing::TempDir elsewhere;
  {
    SharedStore kept(StoreKey(elsewhere.path(), "Ab-1", "night", true), "config", StoreComputer("pc-a", "PC pc-a"),
                     rig.home.path());
    putRow(kept, "elsewhere");
  }
  auto store = rig.store();
  putRow(*store, "r1");
  ASSERT_EQ(store->publish(), PublishOutcome::PUBLISHED);
  for (const char* step : {"seed copied", "seed checked", "start taken in"}) {
    SCOPED_TRACE(step);
    std::filesystem::remove_all(store->localFolder());
    const pid_t child = ::fork();
    if (child == 0) {
      auto dying = rig.store();
      dying->peerStepHook = [&](const std::string& at) {
        if (at == step) ::raise(SIGKILL);
      };
      dying->seedNow();
      ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_FALSE(std::filesystem::exists(store->workingFile()));
    auto again = rig.store();
    EXPECT_EQ(sortedIds(again->ownLive("overhead_record")), (std::vector<std::string>{"elsewhere", "r1"}));
    EXPECT_FALSE(std::filesystem::exists(again->localFolder() / ".config.seed"));
  }
}

// This computer keeps a working copy of the store for another folder: the config's folder
// was moved or copied with (or without) its published files while its published file
// lacked a row (a run killed before its publish). The first run in the new folder starts
// the working copy there taking that row in, once, publishes it and says so; what the old
// working copy writes later stays its own. Only the very store id written under this
// computer's slug is taken in, never from a store keyed by its config's name (the same
// name in another folder is another store).
TEST(Seeding, ANewWorkingCopyTakesInThisComputersCopiesOfTheStoreKeptForOtherFolders) {
  const auto stated = [](const std::filesystem::path& d) { return StoreKey(d, "Ab-1", "night", true); };
  const auto byName = [](const std::filesystem::path& d) { return StoreKey(d, "night", "night", false); };
  const auto statedAsName = [](const std::filesystem::path& d) { return StoreKey(d, "night", "night", true); };
  struct Case {
    std::string name;
    std::function<StoreKey(const std::filesystem::path&)> oldKey, newKey;
    std::function<void(SharedStore&)> change;  // done to the old working copy
    bool publishedMoved;
    bool takenIn;
  };
  const std::vector<Case> cases = {
      {"moved with its published files", stated, stated, {}, true, true},
      {"moved without them", stated, stated, {}, false, true},
      {"another computer's working copy", stated, stated,
       [](SharedStore& s) { testing::setMeta(s.workingFile(), "computer_slug", "pc-z"); }, true, false},
      {"another store's working copy", stated, stated,
       [](SharedStore& s) { testing::setMeta(s.workingFile(), "store_id", "Ab-2"); }, true, false},
      {"a retired working copy", stated, stated,
       [](SharedStore& s) { files::writeFileDurably(s.localFolder() / "retired-into", ""); }, true, false},
      {"a store keyed by its config's name", byName, byName, {}, true, false},
      {"keyed so before, now stating that name as its id", byName, statedAsName, {}, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir home;
    testing::TempDir from;
    testing::TempDir to;
    auto clock = std::make_shared<testing::ManualClock>(testing::Y2000_MS);
    SharedStore old(c.oldKey(from.path()), "config", StoreComputer("pc-a", "PC"), home.path(), {.clock = clock});
    putRow(old, "published");
    ASSERT_EQ(old.publish(), PublishOutcome::PUBLISHED);
    putRow(old, "unpublished");
    if (c.change) c.change(old);
    if (c.publishedMoved) {
      std::filesystem::copy(from.path() / ".vesperline", to.path() / ".vesperline",
                            std::filesystem::copy_options::recursive);
    }
    // One run in the new folder: a registry of its own, publishing at its end.
    const auto run = [&] {
      SharedStores one{SharedStores::Options{.home = [&] { return home.path(); },
                                             .computer = [] { return StoreComputer("pc-a", "PC"); },
                                             .installExitHook = [](std::function<void()>) {},
                                             .exitTask = {},
                                             .storeOptions = {.clock = clock}}};
      one.configure(true);
      auto store = one.of(c.newKey(to.path()), "config");
      return std::make_pair(store, *one.publishDirtyNow());
    };
    const auto [store, reports] = run();
    // Without the old working copy, what the published file holds, if it moved along.
    std::vector<std::string> expected;
    if (c.publishedMoved || c.takenIn) expected.push_back("published");
    if (c.takenIn) expected.push_back("unpublished");
    EXPECT_EQ(sortedIds(store->ownLive("overhead_record")), expected);
    if (!c.takenIn) {
      EXPECT_TRUE(reports.empty()) << ::testing::PrintToString(reports.size());
      continue;
    }
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].outcome, PublishOutcome::PUBLISHED);
    EXPECT_EQ(reports[0].republished, "this computer's new working copy of it took in " +
                                          std::string(c.publishedMoved ? "1 row" : "2 rows") +
                                          " its published file lacked, from this computer's working copy " +
                                          old.workingFile().string());
    EXPECT_EQ(testing::queryColumn(store->publishedFile(), "SELECT id FROM overhead_record ORDER BY id"), expected);
    EXPECT_GT(std::stoll(metaOf(store->workingFile(), "generation")), std::stoll(metaOf(old.workingFile(), "generation")));
    // The old folder is still in use: its later rows are its own.
    putRow(old, "later");
    const auto [again, none] = run();
    EXPECT_TRUE(none.empty()) << ::testing::PrintToString(none.size());
    EXPECT_EQ(sortedIds(again->ownLive("overhead_record")), expected);
  }
}

// This computer (pc-a) and another installation of it publishing under the same name
// from a home of its own.
struct Twins {
  SharedRig rig;
  testing::TempDir twinHome;
  std::unique_ptr<SharedStore> a = rig.store("pc-a");
  std::unique_ptr<SharedStore> twin = rig.storeAt(twinHome.path(), "pc-a");
  int copies = 0;

  // a publishes, then the twin publishes over a's file.
  Twins() {
    putRow(*twin, "twin's");
    putRow(*a, "mine");
    EXPECT_EQ(a->publish(), PublishOutcome::PUBLISHED);
    EXPECT_EQ(twin->publish(), PublishOutcome::PUBLISHED);
    touchLater(a->publishedFile());
    count(*a);
  }
  void count(SharedStore& store) {
    store.copyPeerFile = testing::countingCopy(copies);
  }
};

TEST(Sibling, AReplacedPublishedFileIsReadAsASiblingUntilThisComputerPublishes) {
  Twins t;
  EXPECT_EQ(sortedIds(t.a->live("overhead_record")), (std::vector<std::string>{"mine", "twin's"}));
  const auto sibling = t.a->siblingFile();
  EXPECT_EQ(sibling.filename(), "own-published.config.db");
  EXPECT_EQ(SharedStore::readStamp(SharedStore::stampFileOf(sibling)), mirror::stampOf(t.a->publishedFile()));
  EXPECT_EQ(t.copies, 1);
  // Unchanged: nothing is copied again and the same copy serves.
  ASSERT_TRUE(t.a->refreshSibling());
  EXPECT_EQ(t.a->refreshSibling()->file, sibling);
  EXPECT_EQ(t.copies, 1);

  // The published file missing for a moment: the sibling in memory serves, nothing changes.
  const auto aside = t.rig.data.path() / "aside.db";
  std::filesystem::rename(t.a->publishedFile(), aside);
  ASSERT_TRUE(t.a->refreshSibling());
  EXPECT_TRUE(std::filesystem::exists(sibling));
  std::filesystem::rename(aside, t.a->publishedFile());

  // A new process with an unreadable stamp file checks the sibling on disk, then takes it anew.
  files::writeFileDurably(SharedStore::stampFileOf(sibling), "12:x");
  auto restarted = t.rig.store("pc-a");
  t.count(*restarted);
  EXPECT_EQ(sortedIds(restarted->live("overhead_record")), (std::vector<std::string>{"mine", "twin's"}));
  EXPECT_EQ(t.copies, 2);

  // Publishing takes the twin's rows in and drops the sibling.
  ASSERT_EQ(t.a->publish(), PublishOutcome::PUBLISHED);
  EXPECT_FALSE(std::filesystem::exists(sibling));
  EXPECT_FALSE(std::filesystem::exists(SharedStore::stampFileOf(sibling)));
  EXPECT_EQ(t.a->refreshSibling(), std::nullopt);
  EXPECT_EQ(sortedIds(t.a->ownLive("overhead_record")), (std::vector<std::string>{"mine", "twin's"}));
}

TEST(Sibling, ATakeKilledAtAnyStepLeavesTheSiblingWholeOrAbsent) {
  Twins t;
  ASSERT_TRUE(t.a->refreshSibling());
  testing::TempDir thirdHome;
  auto third = t.rig.storeAt(thirdHome.path(), "pc-a");
  putRow(*third, "third's");
  ASSERT_EQ(third->publish(), PublishOutcome::PUBLISHED);
  for (const char* step : {"sibling copied", "sibling checked"}) {
    SCOPED_TRACE(step);
    const pid_t child = ::fork();
    if (child == 0) {
      auto dying = t.rig.store("pc-a");
      dying->peerStepHook = [&](const std::string& at) {
        if (at == step) ::raise(SIGKILL);
      };
      dying->refreshSibling();
      ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(queryText(t.a->siblingFile(), "PRAGMA quick_check"), "ok");
  }
  auto restarted = t.rig.store("pc-a");
  EXPECT_EQ(sortedIds(restarted->live("overhead_record")), (std::vector<std::string>{"mine", "third's", "twin's"}));
}

TEST(Sibling, AFileThatIsNotItsOwnOrCannotBeCopiedKeepsTheLastSibling) {
  Twins t;
  testing::WarningCapture warnings;
  ASSERT_TRUE(t.a->refreshSibling());
  const auto published = t.a->publishedFile();

  // Rewritten under this name by another writer.
  const auto scratch = t.twinHome.path() / "scratch.db";
  std::filesystem::copy_file(published, scratch);
  testing::setMeta(scratch, "computer_slug", "pc-z");
  std::filesystem::rename(scratch, published);
  touchLater(published);
  auto kept = t.a->refreshSibling();
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->file, t.a->siblingFile());
  EXPECT_EQ(sortedIds(t.a->live("overhead_record")), (std::vector<std::string>{"mine", "twin's"}));

  // Copying fails with an error.
  touchLater(published);
  t.a->copyPeerFile = [](const std::filesystem::path&, const std::filesystem::path&) {
    throw std::runtime_error("the share went away");
  };
  EXPECT_TRUE(t.a->refreshSibling());

  // Each refresh tries the changed file again; each distinct text reaches the log once.
  const auto texts = warnings.texts();
  EXPECT_EQ(std::set<std::string>(texts.begin(), texts.end()),
            (std::set<std::string>{
                "shared store: this computer's own published file " + published.string() +
                    " does not read as its own (unreadable (computer pc-z)); left out",
                "shared store: could not read this computer's own published file of " + t.a->key().text() +
                    " as another working copy left it: runtime_error: the share went away"}));
  for (const auto& entry : std::filesystem::directory_iterator(t.a->localFolder())) {
    EXPECT_FALSE(files::ReplaceNames::parseAnyTemp(entry.path().filename().string())) << entry.path();  // no copy left
  }
}

TEST(CopyKeptRows, TakesTheSourcesLiveKeptRowsAndKeepsItsOwn) {
  SharedRig rig;
  auto source = rig.store("pc-a");
  putFetch(*source, "A");
  putFetch(*source, "B");
  putFetch(*source, "gone");
  deleteFetch(*source, "gone");
  putRow(*source, "not kept");
  auto copy = rig.storeAt(rig.home.path(), "pc-a", std::nullopt, "Cd-2");
  putFetch(*copy, "B", "mine");

  copy->copyKeptRows(*source);
  const auto theirs = source->live("forecast_fetch");
  const auto rows = copy->ownLive("forecast_fetch");
  ASSERT_EQ(sortedIds(rows), (std::vector<std::string>{"A", "B"}));
  for (const auto& r : rows) {
    if (r.id == "B") {
      EXPECT_EQ(r.string("site_key"), std::optional<std::string>("mine"));
      continue;
    }
    const auto from = std::find_if(theirs.begin(), theirs.end(), [](const MergedRow& m) { return m.id == "A"; });
    EXPECT_EQ(r.origin, from->origin);
    EXPECT_EQ(r.hlc, from->hlc);
    EXPECT_FALSE(r.deleted);
  }
  EXPECT_TRUE(copy->ownLive("overhead_record").empty());
}

TEST(CopyKeptRows, NothingLiveWritesNothingAndAnotherKindIsRefused) {
  SharedRig rig;
  auto source = rig.store("pc-a");
  putRow(*source, "not kept");
  auto copy = rig.storeAt(rig.home.path(), "pc-a", std::nullopt, "Cd-2");
  copy->copyKeptRows(*source);
  EXPECT_FALSE(std::filesystem::exists(copy->workingFile()));
  auto plans = rig.store("pc-a", "plans");
  try {
    copy->copyKeptRows(*plans);
    ADD_FAILURE() << "took a plans store";
  } catch (const std::invalid_argument& e) {
    EXPECT_EQ(std::string(e.what()), "a plans store copied into a config store");
  }
}

// A deletion made here after the source's version must keep winning: writing the older
// live row over the tombstone would bring the row back everywhere.
TEST(CopyKeptRows, ANewerTombstoneHereStaysDeleted) {
  SharedRig rig;
  auto source = rig.store("pc-a");
  auto copy = rig.storeAt(rig.home.path(), "pc-a", std::nullopt, "Cd-2");
  constexpr std::int64_t NOW_MS = 1'700'000'000'000;
  rig.clock->set(NOW_MS);
  putFetch(*copy, "old-delete");
  deleteFetch(*copy, "old-delete");
  rig.clock->set(NOW_MS + 10'000);
  putFetch(*source, "old-delete");
  putFetch(*source, "new-delete");
  rig.clock->set(NOW_MS + 20'000);
  deleteFetch(*copy, "new-delete");
  copy->copyKeptRows(*source);
  EXPECT_EQ(sortedIds(copy->ownLive("forecast_fetch")), std::vector<std::string>{"old-delete"});
}

TEST(CopyKeptRows, AConfigCopiedBesideItsOriginalStartsWithTheKeptRows) {
  SharedRig rig;
  SharedStores registry{SharedStores::Options{.home = [&] { return rig.home.path(); },
                                              .computer = [] { return StoreComputer("pc-a", "PC pc-a"); },
                                              .installExitHook = [](std::function<void()>) {},
                                              .exitTask = {}}};
  const auto day = rig.data.write("day.json", R"({"storeId": "Ab-1", "storeIdStem": "day"})");
  auto original = registry.forConfig(day, "config");
  ASSERT_NE(original, nullptr);
  putFetch(*original, "fetched");
  putRow(*original, "not kept");
  const auto night = rig.data.write("night.json", R"({"storeId": "Ab-1", "storeIdStem": "day"})");
  auto copied = registry.forConfig(night, "config");
  ASSERT_NE(copied, nullptr);
  ASSERT_NE(copied->key().storeId(), "Ab-1");
  EXPECT_EQ(sortedIds(copied->ownLive("forecast_fetch")), std::vector<std::string>{"fetched"});
  EXPECT_TRUE(copied->ownLive("overhead_record").empty());
}

TEST(TemporaryCopies, AMissingFileGivesNoneAndABusyOneTheExactFailure) {
  SharedRig rig;
  testing::WarningCapture warnings;
  auto store = rig.store();
  const auto missing = rig.data.path() / "missing.db";
  EXPECT_EQ(store->copyOut(missing), std::nullopt);
  bool ran = false;
  EXPECT_FALSE(store->withCopyOf(missing, [&](const std::filesystem::path&) { ran = true; }));
  EXPECT_FALSE(ran);
  ASSERT_EQ(warnings.texts().size(), 1u);
  EXPECT_TRUE(warnings.texts()[0].starts_with("shared store: could not read a copy of " + missing.string() + ": "))
      << warnings.texts()[0];

  const auto present = rig.data.write("present.db", "bytes");
  store->copyOwnPublished = [](const std::filesystem::path& from, const std::filesystem::path&) {
    throw std::filesystem::filesystem_error("locked", from, std::make_error_code(std::errc::permission_denied));
  };
  try {
    store->copyOut(present);
    ADD_FAILURE() << "copied a locked file";
  } catch (const PublishedBusy& e) {
    EXPECT_TRUE(std::string(e.what()).starts_with("could not copy " + present.string() + " now: ")) << e.what();
  }
  // The operation's own failure is warned too; the copy it read is gone either way.
  EXPECT_FALSE(store->withCopyOf(present, [](const std::filesystem::path&) { throw std::runtime_error("no"); }));
  EXPECT_TRUE(store->withCopyOf(present, [](const std::filesystem::path& copy) {
    EXPECT_EQ(files::readFile(copy), "bytes");
  }));
  for (const auto& entry : std::filesystem::directory_iterator(store->localFolder())) {
    EXPECT_FALSE(entry.path().filename().string().starts_with(".copy-")) << entry.path();
  }
}

TEST(Scrub, TheFirstWriteOfAProcessEmptiesTombstonePayloadsOnce) {
  SharedRig rig;
  auto store = rig.store("pc-a", "plans");
  auto exportRow = [](const std::string& id, bool deleted) {
    return "INSERT INTO plan_export (id, origin, updated_hlc, deleted, kind, exported_utc, file_name, "
           "size_bytes, plan_gz) VALUES ('" +
           id + "', 'pc-z', 1, " + (deleted ? "1" : "0") + ", 'copied', 0, 'f', 3, x'010203')";
  };
  ASSERT_TRUE(store->isWritable());
  testing::execSql(store->workingFile(), exportRow("dead", true));
  testing::execSql(store->workingFile(), exportRow("alive", false));
  const auto generation = metaOf(store->workingFile(), "generation");

  auto fresh = rig.store("pc-a", "plans");  // a new process's store object
  fresh->write(false, std::nullopt, [](SharedStore::Tx&) {});
  EXPECT_EQ(queryText(fresh->workingFile(), "SELECT length(plan_gz) FROM plan_export WHERE id = 'dead'"), "0");
  EXPECT_EQ(queryText(fresh->workingFile(), "SELECT hex(plan_gz) FROM plan_export WHERE id = 'alive'"), "010203");
  EXPECT_EQ(metaOf(fresh->workingFile(), "generation"), generation);

  testing::execSql(fresh->workingFile(), exportRow("later", true));
  fresh->write(false, std::nullopt, [](SharedStore::Tx&) {});
  EXPECT_EQ(queryText(fresh->workingFile(), "SELECT length(plan_gz) FROM plan_export WHERE id = 'later'"), "3");
}

}  // namespace
}  // namespace vesperline::store::shared
