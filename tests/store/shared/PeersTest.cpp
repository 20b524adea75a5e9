#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>

#include "store/SharedStores.h"
#include "store/shared/SharedTesting.h"
#include "support/files/Files.h"

namespace vesperline::store::shared {
namespace {

using testing::queryText;
using testing::record;
using testing::SharedRig;

// Two computers with homes of their own, sharing one data folder and store key.
// b is the registry's store, so its notices about a can be read back.
struct TwoComputers {
  SharedRig rig;
  testing::TempDir homeB;
  SharedStores registry{SharedStores::Options{.home = [this] { return homeB.path(); },
                                              .computer = [] { return StoreComputer("pc-b", "PC pc-b"); },
                                              .installExitHook = [](std::function<void()>) {},
                                              .exitTask = {}}};
  std::unique_ptr<SharedStore> a = rig.store("pc-a");
  std::shared_ptr<SharedStore> b = registry.of(rig.key(), "config");

  void put(SharedStore& store, const std::string& id, const std::string& payload = "{}") {
    rig.clock->set(rig.clock->now().epochSecond * 1000 + 1000);
    testing::putRow(store, id, payload);
  }
  static std::vector<std::string> ids(const std::vector<MergedRow>& rows) {
    std::vector<std::string> out;
    for (const auto& r : rows) out.push_back(r.id);
    return out;
  }
  // Puts content over a's published file with a later time, as a new publish would.
  void replacePublished(const std::string& content) {
    const auto file = a->publishedFile();
    const auto before = std::filesystem::last_write_time(file);
    files::writeFileDurably(file, content);
    std::filesystem::last_write_time(file, before + std::chrono::seconds(2));
  }
  // a publishes one row and b takes its copy.
  void shareOne(const std::string& id) {
    put(*a, id);
    ASSERT_EQ(a->publish(), PublishOutcome::PUBLISHED);
    ASSERT_EQ(ids(b->live("overhead_record")), std::vector<std::string>{id});
  }
  // a's published file with SQL run on a copy of it.
  std::string publishedWith(const std::string& sql) {
    const auto scratch = homeB.path() / "scratch.db";
    std::filesystem::copy_file(a->publishedFile(), scratch, std::filesystem::copy_options::overwrite_existing);
    {
      auto c = Connection::open(scratch.string());
      for (std::size_t from = 0; from < sql.size();) {
        const auto end = std::min(sql.find("; ", from), sql.size());
        c.exec(sql.substr(from, end - from));
        from = end + 2;
      }
      c.close();
    }
    return files::readFile(scratch);
  }
};

TEST(Peers, AComputerReadsTheOthersPublishedRowsAndListsIt) {
  TwoComputers t;
  t.put(*t.a, "from-a");
  t.put(*t.b, "from-b");
  ASSERT_EQ(t.a->publish(), PublishOutcome::PUBLISHED);
  ASSERT_EQ(t.b->publish(), PublishOutcome::PUBLISHED);
  const auto seenByA = t.a->merged("overhead_record");
  const auto seenByB = t.b->merged("overhead_record");
  EXPECT_EQ(TwoComputers::ids(seenByA), (std::vector<std::string>{"from-a", "from-b"}));
  EXPECT_EQ(TwoComputers::ids(seenByB), TwoComputers::ids(seenByA));
  const auto peers = t.b->peerList();
  ASSERT_EQ(peers.size(), 1u);
  EXPECT_EQ(peers[0].folder, "ab-1");
  EXPECT_EQ(peers[0].slug, "pc-a");
  EXPECT_EQ(peers[0].name, "PC pc-a");
  EXPECT_EQ(peers[0].generation, std::optional<std::int64_t>(1));
  EXPECT_EQ(peers[0].problem, std::nullopt);
  EXPECT_TRUE(peers[0].lastPublished);
  // b's good copy of a's file, with the stamp it was taken at.
  const auto good = t.b->peersFolder() / "ab-1" / "pc-a.config.db";
  EXPECT_EQ(SharedStore::readStamp(SharedStore::stampFileOf(good)), mirror::stampOf(t.a->publishedFile()));
}

// a's published file replaced by a damaged or foreign one: b refuses it with the exact
// problem, notice and list entry, keeps reading the last good copy, and a good republish
// recovers.
TEST(Peers, ARefusedFileKeepsTheLastGoodCopyAndAGoodRepublishRecovers) {
  struct Case {
    std::string name;
    std::function<std::string(TwoComputers&)> content;
    std::string problem;
    bool prefix = false;  // SQLite's own report goes on past this
  };
  const std::string NO_META =
      "unreadable (SqliteError: cannot prepare a statement: no such table: store_meta (code 1))";
  const std::string CUT_SHORT = "unreadable (StoreFileSizeError: ";
  const std::string NOT_A_DATABASE =
      "unreadable (SqliteError: cannot prepare a statement: file is not a database (code 26))";
  const auto published = [](TwoComputers& t) { return files::readFile(t.a->publishedFile()); };
  const std::vector<Case> cases = {
      {"empty", [](TwoComputers&) { return std::string(); }, NO_META},
      // Cut short by more than a page: refused before it is copied.
      {"header only", [&](TwoComputers& t) { return published(t).substr(0, 100); }, CUT_SHORT, true},
      {"mid-page", [&](TwoComputers& t) { return published(t).substr(0, 6000); }, CUT_SHORT, true},
      {"not SQLite", [](TwoComputers&) { return std::string(8192, 'x'); }, NOT_A_DATABASE},
      {"flipped header",
       [&](TwoComputers& t) {
         auto s = published(t);
         for (std::size_t i = 0; i < 16; ++i) s[i] = static_cast<char>(~s[i]);
         return s;
       },
       NOT_A_DATABASE},
      {"flipped page",
       [&](TwoComputers& t) {
         auto s = published(t);
         for (std::size_t i = 4096 + 8; i < 4096 + 200; ++i) s[i] = static_cast<char>(~s[i]);
         return s;
       },
       "unreadable (quick_check: *** in database main ***\nOn tree page 2 cell ", true},
      {"other kind", [](TwoComputers& t) { return t.publishedWith("UPDATE store_meta SET value = 'plans' WHERE key = 'store_kind'"); },
       "unreadable (store kind plans)"},
      {"other store", [](TwoComputers& t) { return t.publishedWith("UPDATE store_meta SET value = 'Zz-9' WHERE key = 'store_id'"); },
       "unreadable (store id Zz-9)"},
      {"no store id", [](TwoComputers& t) { return t.publishedWith("DELETE FROM store_meta WHERE key = 'store_id'"); },
       "unreadable (store id null)"},
      {"other computer", [](TwoComputers& t) { return t.publishedWith("UPDATE store_meta SET value = 'pc-z' WHERE key = 'computer_slug'"); },
       "unreadable (computer pc-z)"},
      {"no computer", [](TwoComputers& t) { return t.publishedWith("DELETE FROM store_meta WHERE key = 'computer_slug'"); },
       "unreadable (computer null)"},
      {"no meta table", [](TwoComputers& t) { return t.publishedWith("DROP TABLE store_meta"); }, NO_META},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TwoComputers t;
    t.shareOne("kept");
    t.replacePublished(c.content(t));
    EXPECT_EQ(TwoComputers::ids(t.b->live("overhead_record")), std::vector<std::string>{"kept"});
    const auto peers = t.b->peerList();
    ASSERT_EQ(peers.size(), 1u);
    ASSERT_TRUE(peers[0].problem);
    if (c.prefix) {
      EXPECT_TRUE(peers[0].problem->starts_with(c.problem)) << *peers[0].problem;
    } else {
      EXPECT_EQ(peers[0].text(), (StorePeer{"ab-1", "pc-a", "PC pc-a", 1, peers[0].lastPublished, c.problem}.text()));
    }
    EXPECT_EQ(peers[0].generation, std::optional<std::int64_t>(1));
    EXPECT_EQ(peers[0].lastPublished->epochSecond,
              mirror::stampOf(t.a->publishedFile())->mtimeNs / 1'000'000'000);
    EXPECT_EQ(t.registry.noticeLine(*t.b, "ab-1/pc-a"),
              std::optional<std::string>("PC pc-a's copy was unreadable; using the last good copy."));
    t.put(*t.a, "later");
    ASSERT_EQ(t.a->publish(), PublishOutcome::PUBLISHED);
    EXPECT_EQ(TwoComputers::ids(t.b->live("overhead_record")), (std::vector<std::string>{"kept", "later"}));
    EXPECT_EQ(t.b->peerList()[0].problem, std::nullopt);
    EXPECT_EQ(t.registry.noticeLine(*t.b, "ab-1/pc-a"), std::nullopt);
  }
}

// Files another build may publish pass the checks and are read for what this build knows.
TEST(Peers, CopiesOfOtherSchemasAreTakenAndReadForTheKnownTables) {
  struct Case {
    std::string name;
    std::string sql;
    std::vector<std::string> ids;
    std::vector<std::string> lacks;
  };
  const std::vector<Case> cases = {
      {"a column missing", "ALTER TABLE overhead_record DROP COLUMN type", {"kept"}, {"type"}},
      {"an extra column", "ALTER TABLE overhead_record ADD COLUMN surprise TEXT", {"kept"}, {}},
      {"version 7 with an unknown feature",
       "INSERT INTO schema_feature (name, added_in) VALUES ('time-travel', '9.0'); PRAGMA user_version = 7",
       {"kept"},
       {}},
      // Its rows would run the file's own query: never read.
      {"a view named like the table",
       "DROP TABLE overhead_record; CREATE VIEW overhead_record AS SELECT 'ghost' AS id, 'pc-a' AS origin, "
       "9000000000000000000 AS updated_hlc, 0 AS deleted, 't' AS type, '{}' AS payload_json",
       {},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TwoComputers t;
    t.shareOne("kept");
    t.replacePublished(t.publishedWith(c.sql));
    const auto rows = t.b->live("overhead_record");
    EXPECT_EQ(TwoComputers::ids(rows), c.ids);
    if (!rows.empty()) {
      EXPECT_EQ(rows[0].newestLacks, c.lacks);
    }
    const auto peers = t.b->peerList();
    ASSERT_EQ(peers.size(), 1u);
    EXPECT_EQ(peers[0].problem, std::nullopt);
    EXPECT_EQ(t.registry.noticeLine(*t.b, "ab-1/pc-a"), std::nullopt);
  }
}

TEST(Peers, AnOlderGenerationIsRefusedWithItsNotice) {
  TwoComputers t;
  auto putAtGeneration = [&](const std::string& id, std::int64_t generation) {
    t.a->write(false, generation - 1, [&](SharedStore::Tx& tx) { tx.put("overhead_record", id, record("t", "{}")); });
  };
  putAtGeneration("one", 7);
  ASSERT_EQ(t.a->publish(), PublishOutcome::PUBLISHED);
  const std::string seventh = files::readFile(t.a->publishedFile());
  putAtGeneration("two", 9);
  ASSERT_EQ(t.a->publish(), PublishOutcome::PUBLISHED);
  ASSERT_EQ(TwoComputers::ids(t.b->live("overhead_record")), (std::vector<std::string>{"one", "two"}));
  t.replacePublished(seventh);  // generation 7 after 9
  EXPECT_EQ(TwoComputers::ids(t.b->live("overhead_record")), (std::vector<std::string>{"one", "two"}));
  const auto peers = t.b->peerList();
  EXPECT_EQ(peers[0].problem, std::optional<std::string>("older"));
  EXPECT_EQ(peers[0].generation, std::optional<std::int64_t>(9));
  EXPECT_EQ(t.registry.noticeLine(*t.b, "ab-1/pc-a"),
            std::optional<std::string>("PC pc-a's copy was older than the last good copy; using the last good copy."));
  // Not copied again until it changes.
  int copies = 0;
  t.b->copyPeerFile = testing::countingCopy(copies);
  t.b->peerList();
  EXPECT_EQ(copies, 0);
}

TEST(Peers, BusyCopiesAreRetriedAndAMoveFailingFourTimesIsAccepted) {
  TwoComputers t;
  t.put(*t.a, "r1");
  ASSERT_EQ(t.a->publish(), PublishOutcome::PUBLISHED);
  int copies = 0;
  t.b->copyPeerFile = [&](const std::filesystem::path&, const std::filesystem::path& to) {
    ++copies;
    throw std::filesystem::filesystem_error("locked", to, std::make_error_code(std::errc::permission_denied));
  };
  t.b->peerList();
  const auto peers = t.b->peerList();
  EXPECT_EQ(copies, 2);  // a busy state keeps no stamp, so the next refresh tries again
  EXPECT_EQ(peers[0].problem, std::optional<std::string>("busy"));
  EXPECT_EQ(peers[0].name, "pc-a");
  EXPECT_EQ(peers[0].generation, std::nullopt);

  t.b->copyPeerFile = nullptr;
  int moves = 0;
  t.b->movePeerCopy = [&](const std::filesystem::path& from, const std::filesystem::path& to) {
    if (++moves < 5) throw std::filesystem::filesystem_error("in use", to, std::make_error_code(std::errc::device_or_resource_busy));
    std::filesystem::rename(from, to);
  };
  EXPECT_EQ(TwoComputers::ids(t.b->live("overhead_record")), std::vector<std::string>{"r1"});
  EXPECT_EQ(moves, 5);
  EXPECT_EQ(t.b->peerList()[0].problem, std::nullopt);
  // A fresh process finds the good copy and its stamp on disk and copies nothing.
  auto again = std::make_unique<SharedStore>(t.rig.key(), "config", StoreComputer("pc-b", "PC pc-b"), t.homeB.path(),
                                             StoreOptions{.clock = t.rig.clock});
  int fresh = 0;
  again->copyPeerFile = [&](const std::filesystem::path&, const std::filesystem::path&) { ++fresh; };
  EXPECT_EQ(TwoComputers::ids(again->live("overhead_record")), std::vector<std::string>{"r1"});
  EXPECT_EQ(fresh, 0);
}

TEST(Peers, ListedInPlainTextOrderAndOnlyByValidNames) {
  TwoComputers t;
  for (const std::string slug : {"pc-2", "pc-10"}) {
    auto other = std::make_unique<SharedStore>(t.rig.key(), "config", StoreComputer(slug, slug),
                                               t.homeB.path() / slug, StoreOptions{.clock = t.rig.clock});
    t.put(*other, slug);
    ASSERT_EQ(other->publish(), PublishOutcome::PUBLISHED);
  }
  const auto folder = t.a->publishedFolder();
  files::writeFileDurably(folder / "PC-2.db", "x");
  files::writeFileDurably(folder / "pc-3.plans.db", "x");
  // A link at a valid name is a peer, one whose file is not read through the link.
  std::filesystem::create_symlink(folder / "pc-2.db", folder / "pc-4.db");
  std::vector<std::string> keys;
  for (const auto& p : t.a->peerList()) keys.push_back(p.folder + "/" + p.slug + " " + p.problem.value_or("-"));
  EXPECT_EQ(keys, (std::vector<std::string>{"ab-1/pc-10 -", "ab-1/pc-2 -",
                                            "ab-1/pc-4 unreadable (a symbolic link stands at its name)"}));
}

TEST(Peers, AReaderKilledBetweenCopyAndMoveLeavesTheGoodCopyWhole) {
  TwoComputers t;
  t.put(*t.a, "one");
  ASSERT_EQ(t.a->publish(), PublishOutcome::PUBLISHED);
  ASSERT_EQ(TwoComputers::ids(t.b->live("overhead_record")), std::vector<std::string>{"one"});
  t.put(*t.a, "two");
  ASSERT_EQ(t.a->publish(), PublishOutcome::PUBLISHED);
  const pid_t child = ::fork();
  if (child == 0) {
    t.b->peerStepHook = [](const std::string&) { ::raise(SIGKILL); };
    t.b->peerList();
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status));
  const auto good = t.b->peersFolder() / "ab-1" / "pc-a.config.db";
  EXPECT_EQ(queryText(good, "PRAGMA quick_check"), "ok");
  EXPECT_EQ(TwoComputers::ids(t.b->live("overhead_record")), (std::vector<std::string>{"one", "two"}));
}

TEST(Peers, APeerWhoseOnlyFileIsUnreadableIsLeftOutUntilItReads) {
  TwoComputers t;
  t.put(*t.a, "r1");
  ASSERT_EQ(t.a->publish(), PublishOutcome::PUBLISHED);
  files::writeFileDurably(t.a->publishedFile(), std::string(8192, 'x'));
  EXPECT_TRUE(t.b->live("overhead_record").empty());
  const auto peers = t.b->peerList();
  ASSERT_EQ(peers.size(), 1u);
  EXPECT_EQ(peers[0].text(),
            "StorePeer(folder=ab-1, slug=pc-a, name=pc-a, generation=null, lastPublished=" +
                text::formatInstant(*peers[0].lastPublished) +
                ", problem=unreadable (SqliteError: cannot prepare a statement: file is not a database (code 26)))");
  EXPECT_EQ(t.registry.noticeLine(*t.b, "ab-1/pc-a"),
            std::optional<std::string>("pc-a's copy was unreadable; it is left out until it reads."));
}

// What is no file at a peer's published name (a named pipe, a folder, a link, here to a
// whole copy of its file) is a peer whose file cannot be read: never opened, named in the
// peer list and a notice, left out of reads and of a copied config's start, and looked at
// again at every refresh until the peer publishes a file there.
TEST(Peers, WhatIsNoFileAtAPeersNameIsAPeerThatCannotBeReadUntilItPublishes) {
  struct Case {
    std::string what;
    std::function<void(const std::filesystem::path&)> make;
  };
  const std::vector<Case> cases = {
      {"a named pipe", [](const std::filesystem::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); }},
      {"a folder", [](const std::filesystem::path& p) { std::filesystem::create_directory(p); }},
      {"a symbolic link",
       [](const std::filesystem::path& p) {
         std::filesystem::copy_file(p, p.parent_path().parent_path() / "whole.db");
         std::filesystem::remove(p);
         std::filesystem::create_symlink("../whole.db", p);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TwoComputers t;
    t.put(*t.a, "r1");
    ASSERT_EQ(t.a->publish(), PublishOutcome::PUBLISHED);
    const auto published = t.a->publishedFile();
    if (c.what != "a symbolic link") std::filesystem::remove(published);
    c.make(published);
    for (int look = 0; look < 2; ++look) {
      EXPECT_TRUE(t.b->live("overhead_record").empty());
      const auto peers = t.b->peerList();
      ASSERT_EQ(peers.size(), 1u);
      EXPECT_EQ(peers[0].problem, "unreadable (" + c.what + " stands at its name)");
      EXPECT_EQ(t.b->leftOutPeers(), (std::vector<std::pair<std::string, std::string>>{
                                         {"ab-1/pc-a", "unreadable (" + c.what + " stands at its name)"}}));
      EXPECT_EQ(t.registry.noticeLine(*t.b, "ab-1/pc-a"),
                std::optional<std::string>("pc-a's copy was unreadable; it is left out until it reads."));
    }
    // What a publish cannot replace, a folder, is moved away first.
    if (c.what == "a folder") std::filesystem::remove(published);
    t.put(*t.a, "r2");
    ASSERT_EQ(t.a->publish(), PublishOutcome::PUBLISHED);
    EXPECT_EQ(TwoComputers::ids(t.b->live("overhead_record")), (std::vector<std::string>{"r1", "r2"}));
    EXPECT_TRUE(t.b->leftOutPeers().empty());
    EXPECT_EQ(t.registry.noticeLine(*t.b, "ab-1/pc-a"), std::nullopt);
  }
}

// A peer that only ever failed to copy is dropped once a complete listing of the data
// folder misses it; an unreachable data folder proves nothing and drops nobody.
TEST(Peers, APeerWithoutAGoodCopyLeavesOnlyWhenTheFolderIsSurelyWithoutIt) {
  TwoComputers t;
  t.put(*t.a, "r1");
  ASSERT_EQ(t.a->publish(), PublishOutcome::PUBLISHED);
  t.b->copyPeerFile = [](const std::filesystem::path&, const std::filesystem::path& to) {
    throw std::filesystem::filesystem_error("locked", to, std::make_error_code(std::errc::permission_denied));
  };
  ASSERT_EQ(t.b->peerList().size(), 1u);
  EXPECT_EQ(t.registry.noticeLine(*t.b, "ab-1/pc-a"),
            std::optional<std::string>("pc-a's copy is busy; it is left out until it can be copied."));

  const auto data = t.rig.data.path();
  const auto away = data.parent_path() / (data.filename().string() + "-away");
  std::filesystem::rename(data, away);
  EXPECT_EQ(t.b->peerList().size(), 1u);
  std::filesystem::rename(away, data);

  std::filesystem::rename(data / ".vesperline", data / "hidden-away");
  EXPECT_TRUE(t.b->peerList().empty());
  EXPECT_EQ(t.registry.noticeLine(*t.b, "ab-1/pc-a"), std::nullopt);
  std::filesystem::rename(data / "hidden-away", data / ".vesperline");
}

TEST(Peers, APeerThatStoppedPublishingKeepsItsLastGoodCopyAndValues) {
  TwoComputers t;
  t.put(*t.a, "r1");
  ASSERT_EQ(t.a->publish(), PublishOutcome::PUBLISHED);
  const auto before = t.b->peerList();
  std::filesystem::remove(t.a->publishedFile());
  EXPECT_EQ(TwoComputers::ids(t.b->live("overhead_record")), std::vector<std::string>{"r1"});
  const auto after = t.b->peerList();
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(after[0], before[0]);
  EXPECT_EQ(after[0].hash(), before[0].hash());
  EXPECT_EQ(std::hash<StorePeer>{}(after[0]), before[0].hash());
}

TEST(Peers, ACopyWithoutNameGenerationOrClockIsNamedByItsSlugAtZero) {
  TwoComputers t;
  t.put(*t.a, "r1");
  ASSERT_EQ(t.a->publish(), PublishOutcome::PUBLISHED);
  const std::string bare = t.publishedWith(
      "UPDATE store_meta SET value = '   ' WHERE key = 'computer_name'; "
      "DELETE FROM store_meta WHERE key IN ('generation', 'hlc')");
  files::writeFileDurably(t.a->publishedFile(), bare);
  const auto copies = t.b->peersNow();
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(copies[0].name, "pc-a");
  EXPECT_EQ(copies[0].generation, 0);
  EXPECT_EQ(copies[0].hlc, 0);
  EXPECT_EQ(t.b->peerList()[0].text(),
            "StorePeer(folder=ab-1, slug=pc-a, name=pc-a, generation=0, lastPublished=" +
                text::formatInstant(*t.b->peerList()[0].lastPublished) + ", problem=null)");
  EXPECT_EQ((StorePeer{"ab-1", "pc-2", "pc-2", std::nullopt, std::nullopt, std::nullopt}.text()),
            "StorePeer(folder=ab-1, slug=pc-2, name=pc-2, generation=null, lastPublished=null, problem=null)");

  // An unreadable file is looked at once; the next refresh waits for it to change.
  int copied = 0;
  t.b->copyPeerFile = testing::countingCopy(copied);
  t.replacePublished("not a store");
  t.b->peerList();
  t.b->peerList();
  EXPECT_EQ(copied, 1);
  EXPECT_EQ(t.b->peerList()[0].name, "pc-a");
}

// The store also reads the folder named by its config's stem: a computer publishing in
// both is two peers, and this computer's own file there is read like a peer's.
TEST(Peers, EachReadFolderIsAPeerFolderOfItsOwn) {
  TwoComputers t;
  t.put(*t.a, "in-id");
  ASSERT_EQ(t.a->publish(), PublishOutcome::PUBLISHED);
  for (const std::string slug : {"pc-a", "pc-b"}) {
    testing::TempDir home;
    SharedStore stem(t.rig.key("night"), "config", StoreComputer(slug, "PC " + slug), home.path(),
                     StoreOptions{.clock = t.rig.clock});
    t.put(stem, "in-stem-" + slug);
    ASSERT_EQ(stem.publish(), PublishOutcome::PUBLISHED);
  }
  std::vector<std::string> keys;
  for (const auto& p : t.b->peerList()) keys.push_back(p.folder + "/" + p.slug + (p.problem ? " " + *p.problem : ""));
  EXPECT_EQ(keys, (std::vector<std::string>{"ab-1/pc-a", "night/pc-a", "night/pc-b"}));
  EXPECT_EQ(TwoComputers::ids(t.b->live("overhead_record")),
            (std::vector<std::string>{"in-id", "in-stem-pc-a", "in-stem-pc-b"}));
}

// What a store keeps on disk in its per-user folder: the blocks its files take, a sparse
// file's holes not counted.
std::uintmax_t diskBytes(const std::filesystem::path& folder) {
  std::uintmax_t total = 0;
  std::error_code ec;
  for (std::filesystem::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      total += static_cast<std::uintmax_t>(st.st_blocks) * 512;
    }
  }
  return total;
}

// The size a store file's SQLite header states: page count x page size.
std::uintmax_t statedBytes(const std::filesystem::path& file) {
  return std::stoull(queryText(file, "PRAGMA page_count")) * std::stoull(queryText(file, "PRAGMA page_size"));
}

// A peer's file is copied only as far as its SQLite header states (page count x page
// size, all SQLite ever reads): a tail within a page, sparse or junk, is left behind, and
// a file whose length is off by more than a page (a sparse tail that costs the shared
// folder nothing, junk appended, a file cut short) is refused unread. What the reader
// keeps stays within a small factor of the peer's real store.
TEST(Peers, APeerFileIsCopiedOnlyAsFarAsItsHeaderStates) {
  struct Case {
    std::string name;
    std::function<std::uintmax_t(std::uintmax_t)> tail;  // bytes past the stated size, given it
    bool sparse;                                         // a hole, or junk bytes
    std::string problem;                                 // none when the copy is taken
  };
  const auto bytes = [](std::uintmax_t n) { return [n](std::uintmax_t) { return n; }; };
  const std::uintmax_t MIB = std::uintmax_t{1} << 20;
  const std::uintmax_t BOUND = SharedStore::MAX_STORE_FILE_BYTES;
  const std::string REFUSED = "unreadable (StoreFileSizeError: ";
  const std::vector<Case> cases = {
      {"a sparse tail of a page less a byte", bytes(4095), true, ""},
      {"junk within a page", bytes(1000), false, ""},
      {"junk past a page", bytes(8192), false, REFUSED},
      {"a sparse tail of 1 MiB", bytes(MIB), true, REFUSED},
      {"a sparse tail of 64 MiB", bytes(64 * MIB), true, REFUSED},
      {"a sparse tail to just under the bound", [&](std::uintmax_t stated) { return BOUND - stated - 1; }, true,
       REFUSED},
      {"a sparse tail past the bound", bytes(BOUND), true, "unreadable (FileTooLargeError: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TwoComputers t;
    t.put(*t.a, "r1");
    ASSERT_EQ(t.a->publish(), PublishOutcome::PUBLISHED);
    const auto published = t.a->publishedFile();
    const std::uintmax_t stated = statedBytes(published);
    ASSERT_EQ(std::filesystem::file_size(published), stated);
    const std::uintmax_t tail = c.tail(stated);
    if (c.sparse) {
      std::filesystem::resize_file(published, stated + tail);
    } else {
      files::writeFileDurably(published, files::readFile(published) + std::string(tail, 'x'));
    }
    ASSERT_EQ(std::filesystem::file_size(published), stated + tail);
    ASSERT_EQ(queryText(published, "PRAGMA integrity_check"), "ok");  // SQLite reads no tail
    const auto rows = TwoComputers::ids(t.b->live("overhead_record"));
    const auto peers = t.b->peerList();
    ASSERT_EQ(peers.size(), 1u);
    const auto good = t.b->peersFolder() / "ab-1" / "pc-a.config.db";
    if (c.problem.empty()) {
      EXPECT_EQ(rows, std::vector<std::string>{"r1"});
      EXPECT_EQ(peers[0].problem, std::nullopt);
      EXPECT_EQ(std::filesystem::file_size(good), stated);
      EXPECT_EQ(queryText(good, "PRAGMA integrity_check"), "ok");
    } else {
      EXPECT_TRUE(rows.empty());
      ASSERT_TRUE(peers[0].problem);
      EXPECT_TRUE(peers[0].problem->starts_with(c.problem + published.string())) << *peers[0].problem;
      EXPECT_FALSE(std::filesystem::exists(good));
    }
    EXPECT_LE(diskBytes(t.homeB.path()), 2 * stated + 64 * 1024);
  }
}

// Many peers at once, each with a real store or a padded one: the reader keeps a copy
// of each real store and nothing of the padding; and all it keeps of one store's peers
// is bounded, a peer that would pass the bound being left out with its notice and a line
// for the run's result.
TEST(Peers, ManyPeersAtOnceKeepWithinTheirStoresAndTheBound) {
  SharedRig rig;
  testing::TempDir homeB;
  std::vector<std::string> lines;
  std::uintmax_t cap = 0;
  const auto readerOver = [&](const std::filesystem::path& home) {
    auto registry = std::make_unique<SharedStores>(SharedStores::Options{
        .home = [home] { return home; },
        .computer = [] { return StoreComputer("pc-b", "PC pc-b"); },
        .installExitHook = [](std::function<void()>) {},
        .exitTask = {},
        .storeOptions = StoreOptions{.clock = rig.clock, .peerCopiesCapBytes = cap}});
    registry->runLines = [&](const std::string& line) { lines.push_back(line); };
    return registry;
  };
  const int PEERS = 12;
  std::uintmax_t realStores = 0;
  std::vector<std::string> padded;
  for (int i = 0; i < PEERS; ++i) {
    const std::string slug = "pc-" + std::to_string(i + 10);
    testing::TempDir home;
    SharedStore peer(rig.key(), "config", StoreComputer(slug, "PC " + slug), home.path(),
                     StoreOptions{.clock = rig.clock});
    testing::putRow(peer, "row-" + slug);
    ASSERT_EQ(peer.publish(), PublishOutcome::PUBLISHED);
    const std::uintmax_t stated = statedBytes(peer.publishedFile());
    realStores += stated;
    // Every third peer pads its file with a sparse tail of a different size.
    if (i % 3 == 2) {
      std::filesystem::resize_file(peer.publishedFile(), stated + (std::uintmax_t{1} << (20 + i)));
      padded.push_back(slug);
    }
  }
  cap = SharedStore::MAX_STORE_FILE_BYTES;
  {
    auto registry = readerOver(homeB.path());
    const auto reader = registry->of(rig.key(), "config");
    EXPECT_EQ(reader->live("overhead_record").size(), static_cast<std::size_t>(PEERS) - padded.size());
    for (const auto& p : reader->peerList()) {
      const bool isPadded = std::find(padded.begin(), padded.end(), p.slug) != padded.end();
      EXPECT_EQ(p.problem.has_value(), isPadded) << p.text();
    }
    EXPECT_LE(diskBytes(homeB.path()), 2 * realStores);
    EXPECT_TRUE(lines.empty()) << ::testing::PrintToString(lines);
  }

  // With room for five copies, the sixth real store and those after it are left out.
  testing::TempDir homeC;
  const std::uintmax_t one = statedBytes(rig.data.path() / ".vesperline" / "Ab-1" / "pc-10.db");
  cap = 5 * one + one / 2;
  auto registry = readerOver(homeC.path());
  const auto reader = registry->of(rig.key(), "config");
  EXPECT_EQ(reader->live("overhead_record").size(), 5u);
  std::size_t tooLarge = 0;
  for (const auto& p : reader->peerList()) {
    if (!p.problem || !p.problem->starts_with(SharedStore::TOO_LARGE)) continue;
    ++tooLarge;
    EXPECT_EQ(registry->noticeLine(*reader, "ab-1/" + p.slug),
              std::optional<std::string>(p.slug + "'s copy is too large to keep beside the others; it is left out."));
  }
  EXPECT_EQ(tooLarge, static_cast<std::size_t>(PEERS) - padded.size() - 5);
  EXPECT_EQ(lines.size(), tooLarge);
  for (const auto& line : lines) {
    EXPECT_TRUE(line.starts_with("Shared store: pc-") && line.find(".db (store Ab-1) left out \u2014 too large (") !=
                                                             std::string::npos)
        << line;
  }
  EXPECT_LE(diskBytes(homeC.path() / "stores"), cap + 64 * 1024);
}

}  // namespace
}  // namespace vesperline::store::shared
