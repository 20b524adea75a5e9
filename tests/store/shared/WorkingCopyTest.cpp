/*
 * Exercises SharedStore on real files in temporary folders: where its working copy lives, which
 * identity it writes under, and how folder failures reach the caller. A StoreKey, made from a
 * config path or built by hand, fixes the local folder, and each store in it keeps its own
 * database file. That file appears on first access, so several tests call isWritable or write
 * first and then change store_meta directly. A newly made SharedStore over the same file then
 * shows how the recorded values are read back.
 */
#include <gtest/gtest.h>

#include "store/StoreIds.h"
#include "store/shared/SharedTesting.h"
#include "support/failures/Failures.h"
#include "support/hash/Sha256.h"
#include "support/text/UnicodeCase.h"

namespace vesperline::store::shared {
namespace {

using testing::queryText;
using testing::SharedRig;
using testing::putRow;
using testing::setMeta;

// The folder name joins the id folded to a safe form, eight hex digits of the id's own hash, and
// eight of the lower-cased data path's hash. The config and plans stores share the key, so they
// share the folder and differ just in file name.
TEST(WorkingCopy, AConfigsStoresShareOneFolderNamedByItsKey) {
  testing::TempDir data;
  testing::TempDir home;
  const auto key = StoreIds::keyFor(data.write("Main Rig.json", "{}"), home.path());
  ASSERT_TRUE(key);
  // "main rig" is not a safe name: its own hash keeps it apart from "main_rig".
  const std::string folderName = "main_rig~" + hash::sha256Hex("main rig").substr(0, 8) + "-" +
                                 hash::sha256Hex(text::toLowerCase(data.path().string())).substr(0, 8);
  SharedStore config(*key, StoreSchema::CONFIG(), StoreComputer("pc-a", "A"), home.path());
  SharedStore plans(*key, StoreSchema::PLANS(), StoreComputer("pc-a", "A"), home.path());
  EXPECT_EQ(config.localFolder(), home.path() / "stores" / folderName);
  EXPECT_EQ(config.workingFile(), home.path() / "stores" / folderName / "config.db");
  EXPECT_EQ(plans.workingFile(), home.path() / "stores" / folderName / "plans.db");
  EXPECT_EQ(config.publishedFolder(), data.path() / ".vesperline" / "main rig");
  EXPECT_EQ(config.text(), "SharedStore(config, StoreKey(" + data.path().string() + ", main rig (stem)), pc-a)");
  // Making a store touches no file; the first access creates folder, file and schema.
  EXPECT_FALSE(std::filesystem::exists(home.path() / "stores"));
  EXPECT_TRUE(config.withWorking([](OneConnectionDriver&, Connection&, bool writable) { return writable; }));
  EXPECT_TRUE(std::filesystem::exists(config.workingFile()));
  // A minted id keeps its letter case in the published folder.
  SharedStore minted(StoreKey(data.path(), "Ab-1", "x", true), "config", StoreComputer("pc-a", "A"), home.path());
  EXPECT_EQ(minted.publishedFolder(), data.path() / ".vesperline" / "Ab-1");
  // Store names are case-sensitive: config is accepted above, while Config is a logic_error from
  // the constructor.
  EXPECT_THROW(SharedStore(*key, "Config", StoreComputer("pc-a", "A"), home.path()), std::logic_error);
}

// A working copy an earlier version kept under the folded folder name is taken over by
// the store whose id it records, unpublished rows and all; another id's is left alone.
TEST(WorkingCopy, AWorkingCopyUnderTheEarlierFolderNameIsTakenByItsOwnIdOnly) {
  struct Case {
    const char* name;
    std::string recordedId;
    bool taken;
  };
  for (const Case& c : {Case{"its own id", "main rig", true}, Case{"another id folding alike", "main_rig", false}}) {
    SCOPED_TRACE(c.name);
    SharedRig rig;
    const StoreKey key(rig.data.path(), "main rig", "main rig", false);
    // The earlier name has no ~hash part, so main rig and main_rig both lead to this folder and
    // the name alone cannot tell whose copy it holds.
    const auto earlier = rig.home.path() / "stores" / ("main_rig-" + StoreKey::folderHash(rig.data.path()));
    {
      SharedStore before(key, "config", StoreComputer("pc-a", "A"), rig.home.path());
      putRow(before, "unpublished");
      std::filesystem::rename(before.localFolder(), earlier);
    }
    // The recorded id is overwritten so that the same file serves both cases; it alone decides
    // whether the row unpublished is carried over.
    testing::setMeta(earlier / "config.db", "store_id", c.recordedId);
    SharedStore store(key, "config", StoreComputer("pc-a", "A"), rig.home.path());
    ASSERT_NE(store.localFolder(), earlier);
    putRow(store, "new");
    EXPECT_EQ(testing::sortedIds(store.ownLive("overhead_record")),
              c.taken ? (std::vector<std::string>{"new", "unpublished"}) : (std::vector<std::string>{"new"}));
    // The earlier file stays in both cases: a takeover leaves its source in place.
    EXPECT_TRUE(std::filesystem::exists(earlier / "config.db"));
  }
}

TEST(WorkingCopy, TheIdentityIsTheWriterTheFileRecords) {
  SharedRig rig;
  auto store = rig.store("pc-a");
  EXPECT_EQ(store->identity(), StoreComputer("pc-a", "PC pc-a"));
  EXPECT_FALSE(std::filesystem::exists(rig.home.path() / "stores"));  // no working copy made
  store->isWritable();
  setMeta(store->workingFile(), "computer_slug", "PC 2");
  auto fresh = rig.store("pc-a");
  EXPECT_EQ(fresh->identity(), StoreComputer("pc-a", "PC pc-a"));  // not a slug: ignored
  fresh->write(false, std::nullopt,
               [](SharedStore::Tx& tx) { tx.put("overhead_record", "z", testing::record("t", "{}")); });
  EXPECT_EQ(queryText(store->workingFile(), "SELECT origin FROM overhead_record"), "pc-a");
  {
    auto c = Connection::open(store->workingFile().string());
    // With the first row gone, the later query can return just the origin of the row written under
    // pc-2.
    c.exec("DELETE FROM overhead_record");
  }
  setMeta(store->workingFile(), "computer_slug", "pc-2");
  // A blank name falls back on its own: the recorded slug pc-2 is used while the name stays PC
  // pc-a.
  setMeta(store->workingFile(), "computer_name", " ");
  auto other = rig.store("pc-a");
  EXPECT_EQ(other->identity(), StoreComputer("pc-2", "PC pc-a"));
  EXPECT_EQ(other->text(), "SharedStore(config, " + other->key().text() + ", pc-2)");
  other->write(false, std::nullopt,
               [](SharedStore::Tx& tx) { tx.put("overhead_record", "a", testing::record("t", "{}")); });
  EXPECT_EQ(queryText(store->workingFile(), "SELECT origin FROM overhead_record"), "pc-2");
}

TEST(WorkingCopy, ABlockThatFailsReachesTheCallerAndLeavesNoConnection) {
  SharedRig rig;
  auto store = rig.store();
  try {
    store->withWorking([](OneConnectionDriver&, Connection&, bool) { throw std::out_of_range("block"); });
    ADD_FAILURE();
  } catch (const std::out_of_range& e) {
    EXPECT_STREQ(e.what(), "block");
  }
  // No connection holds the file: an exclusive lock is granted at once.
  auto c = Connection::open(store->workingFile().string());
  // A write transaction left open by the block that threw would make this statement fail.
  EXPECT_NO_THROW(c.exec("BEGIN EXCLUSIVE"));
  c.exec("ROLLBACK");
}

TEST(WorkingCopy, FolderChecksAndWarnings) {
  SharedRig rig;
  auto store = rig.store();
  EXPECT_EQ(store->folderClaim(), FolderClaim::OWNED);
  EXPECT_NO_THROW(store->requireFolder());
  EXPECT_NO_THROW(store->createOneLevel(rig.data.path()));
  EXPECT_NO_THROW(store->createOneLevel(rig.data / ".vesperline"));
  EXPECT_TRUE(std::filesystem::is_directory(rig.data / ".vesperline"));
  try {
    // The parent folder gone does not exist, so this would need two levels; the call must throw
    // and make neither.
    store->createOneLevel(rig.data / "gone" / "deeper");
    ADD_FAILURE();
  } catch (const FolderGone& e) {
    EXPECT_EQ(std::string(e.what()), rig.data.path().string() + " is gone");
  }
  EXPECT_FALSE(std::filesystem::exists(rig.data / "gone"));

  // This schema's claim check reports GONE whatever it is asked, so the refusal can be tested
  // while the folder is in fact there.
  const StoreSchema gone("g", ".db", "", {"overhead_record"}, db::SHARED_SCHEMA, StoreSchema::SHARED_FEATURES(), {},
                         [](const std::filesystem::path&, const std::string&) { return FolderClaim::GONE; }, {}, {});
  SharedStore g(rig.key(), gone, StoreComputer("pc-a", "A"), rig.home.path());
  try {
    g.write(false, std::nullopt, [](SharedStore::Tx&) {});
    ADD_FAILURE();
  } catch (const FolderGone& e) {
    EXPECT_EQ(std::string(e.what()), rig.data.path().string() + " is no longer the data folder of store Ab-1");
  }
  // The claim is checked before the working copy is made, so a refused write leaves no file
  // behind.
  EXPECT_FALSE(std::filesystem::exists(g.workingFile()));
  const StoreSchema unreachable(
      "u", ".db", "", {"overhead_record"}, db::SHARED_SCHEMA, {}, {},
      [](const std::filesystem::path&, const std::string&) { return FolderClaim::UNREACHABLE; }, {}, {});
  SharedStore u(rig.key(), unreachable, StoreComputer("pc-a", "A"), rig.home.path());
  try {
    u.requireFolder();
    ADD_FAILURE();
  } catch (const FolderUnreachable& e) {
    EXPECT_EQ(std::string(e.what()),
              rig.data.path().string() + " cannot be reached to check it is still store Ab-1's");
    EXPECT_EQ(failures::failureText(std::current_exception()),
              "FolderUnreachable: " + rig.data.path().string() + " cannot be reached to check it is still store Ab-1's");
  }

  testing::WarningCapture warnings;
  store->warn("x");
  EXPECT_EQ(warnings.texts(), std::vector<std::string>{"shared store: x"});
}

TEST(WorkingCopy, ReadMetaMapGivesEveryKey) {
  SharedRig rig;
  auto store = rig.store();
  store->isWritable();
  {
    auto c = Connection::open(store->workingFile().string());
    c.exec("INSERT INTO store_meta (key, value) VALUES ('from_the_future', 'v')");
  }
  auto c = SharedStore::openReadOnly(store->workingFile());
  const auto meta = SharedStore::readMetaMap(c);
  // Nine is the eight keys the working copy already held plus the one inserted above; an unknown
  // key is returned, not dropped.
  EXPECT_EQ(meta.size(), 9U);
  EXPECT_EQ(meta.at("from_the_future"), "v");
  EXPECT_EQ(meta.at("store_id"), "Ab-1");
  EXPECT_THROW(c.exec("CREATE TABLE x (a)"), SqliteError);  // read-only
  // An in-memory database starts with no store_meta table, so reading it must fail rather than
  // give an empty map.
  auto empty = Connection::open(":memory:");
  EXPECT_THROW(SharedStore::readMetaMap(empty), SqliteError);
  // Opening read-only must not create the file, so a missing one is an error with or without the
  // second argument.
  EXPECT_THROW(SharedStore::openReadOnly(rig.data / "missing.db"), SqliteError);
  EXPECT_THROW(SharedStore::openReadOnly(rig.data / "missing.db", true), SqliteError);
}

}  // namespace
}  // namespace vesperline::store::shared
