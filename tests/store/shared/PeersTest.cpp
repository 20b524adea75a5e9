#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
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
struct TwoComputers {
  SharedRig rig;
  testing::TempDir homeB;
  std::unique_ptr<SharedStore> a = rig.store("pc-a");
  std::unique_ptr<SharedStore> b = std::make_unique<SharedStore>(
      rig.key(), "config", StoreComputer("pc-b", "PC pc-b"), homeB.path(), StoreOptions{.clock = rig.clock});

  void put(SharedStore& store, const std::string& id, const std::string& payload = "{}") {
    rig.clock->set(rig.clock->now().epochSecond * 1000 + 1000);
    store.write(false, std::nullopt, [&](SharedStore::Tx& tx) { tx.put("overhead_record", id, record("t", payload)); });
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
  // a's published file with one meta value changed (or removed, for none).
  std::string publishedWithMeta(const std::string& key, const std::optional<std::string>& value) {
    const auto scratch = homeB.path() / "scratch.db";
    std::filesystem::copy_file(a->publishedFile(), scratch, std::filesystem::copy_options::overwrite_existing);
    {
      auto c = Connection::open(scratch.string());
      {
        auto s =
            c.prepare(value ? "UPDATE store_meta SET value = ? WHERE key = ?" : "DELETE FROM store_meta WHERE key = ?");
        if (value) {
          s.bind(1, *value);
          s.bind(2, key);
        } else {
          s.bind(1, key);
        }
        s.run();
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

TEST(Peers, ARefusedFileKeepsTheLastGoodCopyAndAGoodRepublishRecovers) {
  struct Case {
    std::string name;
    std::function<std::string(TwoComputers&)> content;
    std::string problem;  // exact, or a prefix ending in "("
  };
  const std::vector<Case> cases = {
      {"empty", [](TwoComputers&) { return std::string(); }, "unreadable ("},
      {"header only", [](TwoComputers& t) { return files::readFile(t.a->publishedFile()).substr(0, 100); },
       "unreadable ("},
      {"mid-page", [](TwoComputers& t) { return files::readFile(t.a->publishedFile()).substr(0, 6000); },
       "unreadable ("},
      {"not SQLite", [](TwoComputers&) { return std::string(8192, 'x'); }, "unreadable ("},
      {"flipped header",
       [](TwoComputers& t) {
         auto s = files::readFile(t.a->publishedFile());
         for (std::size_t i = 0; i < 16; ++i) s[i] = static_cast<char>(~s[i]);
         return s;
       },
       "unreadable ("},
      {"other kind", [](TwoComputers& t) { return t.publishedWithMeta("store_kind", "plans"); },
       "unreadable (store kind plans)"},
      {"other store", [](TwoComputers& t) { return t.publishedWithMeta("store_id", "Zz-9"); },
       "unreadable (store id Zz-9)"},
      {"other computer", [](TwoComputers& t) { return t.publishedWithMeta("computer_slug", "pc-z"); },
       "unreadable (computer pc-z)"},
      {"no computer", [](TwoComputers& t) { return t.publishedWithMeta("computer_slug", std::nullopt); },
       "unreadable (computer null)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TwoComputers t;
    t.put(*t.a, "kept");
    ASSERT_EQ(t.a->publish(), PublishOutcome::PUBLISHED);
    ASSERT_EQ(TwoComputers::ids(t.b->live("overhead_record")), std::vector<std::string>{"kept"});
    t.replacePublished(c.content(t));
    EXPECT_EQ(TwoComputers::ids(t.b->live("overhead_record")), std::vector<std::string>{"kept"});
    auto peers = t.b->peerList();
    ASSERT_EQ(peers.size(), 1u);
    ASSERT_TRUE(peers[0].problem);
    if (c.problem.ends_with("(")) {
      EXPECT_TRUE(peers[0].problem->starts_with(c.problem)) << *peers[0].problem;
    } else {
      EXPECT_EQ(*peers[0].problem, c.problem);
    }
    EXPECT_EQ(peers[0].generation, std::optional<std::int64_t>(1));
    t.put(*t.a, "later");
    ASSERT_EQ(t.a->publish(), PublishOutcome::PUBLISHED);
    EXPECT_EQ(TwoComputers::ids(t.b->live("overhead_record")), (std::vector<std::string>{"kept", "later"}));
    EXPECT_EQ(t.b->peerList()[0].problem, std::nullopt);
  }
}

TEST(Peers, AnOlderGenerationIsRefusedWithItsNotice) {
  TwoComputers t;
  testing::TempDir home;
  SharedStores registry{SharedStores::Options{.home = [&] { return t.homeB.path(); },
                                              .computer = [] { return StoreComputer("pc-b", "PC pc-b"); },
                                              .installExitHook = [](std::function<void()>) {},
                                              .exitTask = {}}};
  testing::WarningCapture warnings;
  auto b = registry.of(t.rig.key(), "config");
  t.put(*t.a, "one");
  ASSERT_EQ(t.a->publish(), PublishOutcome::PUBLISHED);
  const std::string first = files::readFile(t.a->publishedFile());
  t.put(*t.a, "two");
  ASSERT_EQ(t.a->publish(), PublishOutcome::PUBLISHED);
  ASSERT_EQ(TwoComputers::ids(b->live("overhead_record")), (std::vector<std::string>{"one", "two"}));
  t.replacePublished(first);  // generation 1 after 2
  EXPECT_EQ(TwoComputers::ids(b->live("overhead_record")), (std::vector<std::string>{"one", "two"}));
  const auto peers = b->peerList();
  EXPECT_EQ(peers[0].problem, std::optional<std::string>("older"));
  EXPECT_EQ(peers[0].generation, std::optional<std::int64_t>(2));
  EXPECT_EQ(registry.noticeLine(*b, "ab-1/pc-a"),
            std::optional<std::string>("PC pc-a's copy was older than the last good copy; using the last good copy."));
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
  std::filesystem::create_symlink(folder / "pc-2.db", folder / "pc-4.db");
  std::vector<std::string> keys;
  for (const auto& p : t.a->peerList()) keys.push_back(p.folder + "/" + p.slug);
  EXPECT_EQ(keys, (std::vector<std::string>{"ab-1/pc-10", "ab-1/pc-2"}));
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

}  // namespace
}  // namespace vesperline::store::shared
