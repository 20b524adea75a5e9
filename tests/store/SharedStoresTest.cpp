#include "store/SharedStores.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "store/PlanArchive.h"
#include "store/StoreIds.h"
#include "store/shared/SharedTesting.h"
#include "testing/FolderClock.h"
#include "support/files/Files.h"
#include "support/files/ReplaceProtocol.h"
#include "support/hash/Sha256.h"
#include "support/settings/Settings.h"

namespace vesperline::store {
namespace {

bool isEmptyFolder(const std::filesystem::path& p) { return std::filesystem::is_empty(p); }

class Registry : public ::testing::Test {
 protected:
  testing::TempDir home;
  testing::TempDir data;
  testing::WarningCapture warnings;
  int installed = 0;
  std::function<void()> exitTask;
  SharedStores registry{SharedStores::Options{
      .home = [this] { return home.path(); },
      .computer = [] { return StoreComputer("studio-3f0a1b", "Studio", std::string("3f0a1b")); },
      .installExitHook =
          [this](std::function<void()> task) {
            ++installed;
            exitTask = std::move(task);
          },
      .exitTask = {}}};

  std::filesystem::path config(const std::string& name, const std::string& content = R"({"storeId": "Ab-1"})") {
    return data.write(name, content);
  }
};

TEST_F(Registry, SwitchedOffInAnyCaseTouchesNoFile) {
  settings::ScopedSetting off(SharedStores::DISABLED_PROPERTY, "TRUE");
  EXPECT_TRUE(SharedStores::disabled());
  const auto cfg = config("night.json");
  EXPECT_EQ(registry.forConfig(cfg, "config"), nullptr);
  EXPECT_EQ(registry.of(StoreKey(data.path(), "Ab-1", "night", true), "plans"), nullptr);
  EXPECT_TRUE(isEmptyFolder(home.path()));
  EXPECT_FALSE(std::filesystem::exists(data / ".vesperline"));
  EXPECT_TRUE(warnings.texts().empty());
}

TEST_F(Registry, TheExitHookIsInstalledOnceAndOnlyWhenAsked) {
  registry.configure(false);
  EXPECT_EQ(installed, 0);
  {
    settings::ScopedSetting exact(SharedStores::NO_EXIT_PUBLISH_PROPERTY, "true");
    registry.configure(true);
    EXPECT_EQ(installed, 0);
  }
  settings::ScopedSetting other(SharedStores::NO_EXIT_PUBLISH_PROPERTY, "TRUE");
  registry.configure(true);
  registry.configure(true);
  registry.configure(false);
  EXPECT_EQ(installed, 1);
  EXPECT_TRUE(registry.exitHookInstalled());
  ASSERT_TRUE(exitTask);
  exitTask();  // the exit thread runs the (empty) publishing and is joined
}

// The front end runs the exit publishing before the process ends; the hook then adds no
// second try, and with noExitPublish neither runs.
TEST(RegistryExit, TheExitTaskRunsOnceWhetherRunEarlyOrByTheHookAndNeverWithoutIt) {
  struct Case {
    const char* name;
    bool noExitPublish;
    bool early;
    int runs;
  };
  for (const Case& c : {Case{"hook only", false, false, 1}, Case{"early, then the hook", false, true, 1},
                        Case{"noExitPublish", true, true, 0}}) {
    SCOPED_TRACE(c.name);
    int runs = 0;
    std::function<void()> hook;
    SharedStores registry{SharedStores::Options{
        .home = {}, .computer = {}, .installExitHook = [&](std::function<void()> task) { hook = std::move(task); },
        .exitTask = [&] { ++runs; }}};
    std::optional<settings::ScopedSetting> off;
    if (c.noExitPublish) off.emplace(SharedStores::NO_EXIT_PUBLISH_PROPERTY, "true");
    registry.configure(true);
    if (c.early) {
      registry.runExitTaskNow();
      registry.runExitTaskNow();
    }
    if (hook) hook();
    EXPECT_EQ(runs, c.runs);
    EXPECT_EQ(registry.publishDirtyNow().has_value(), !c.noExitPublish);
  }
}

TEST(RegistryExit, TheExitHookRunsOnceOnReturnAndOnExitOnItsOwnThread) {
  for (const std::string& how : {std::string("return"), std::string("exit")}) {
    testing::TempDir dir;
    const auto marker = dir / "ran";
    const std::string command = std::string(EXIT_HOOK_PROBE) + " '" + marker.string() + "' " + how;
    EXPECT_EQ(std::system(command.c_str()), 0) << how;
    // Linux keeps the first 15 bytes of a thread's name.
    EXPECT_EQ(files::readFile(marker), "vesperline-stor\n") << how;
  }
}

TEST_F(Registry, OneStoreObjectPerConfigKindWriterAndHome) {
  const auto cfg = config("night.json");
  const auto a = registry.forConfig(cfg, "config");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(registry.forConfig(cfg, "config"), a);
  const auto plans = registry.forConfig(cfg, "plans");
  ASSERT_NE(plans, nullptr);
  EXPECT_NE(plans, a);
  EXPECT_EQ(plans->kind(), "plans");
  const StoreComputer writer("studio-3f0a1b", "Studio", std::string("3f0a1b"));
  testing::TempDir otherHome;
  EXPECT_NE(registry.of(a->key(), "config", writer, otherHome.path()), a);
  EXPECT_NE(registry.of(a->key(), "config", StoreComputer("laptop-3f0a1b", "Laptop"), home.path()), a);
  // Another stem with the same folder and id: the same object, which keeps the first key.
  const auto same = registry.of(StoreKey(data.path(), "Ab-1", "dawn", true), "config", writer, home.path());
  EXPECT_EQ(same, a);
  EXPECT_EQ(same->key().stem(), "night");
  EXPECT_EQ(SharedStores::instanceId(a->key(), "config", writer, home.path()),
            home.path().string() + "|" + a->key().localKey() + "|config|studio-3f0a1b");
  EXPECT_TRUE(warnings.texts().empty());
}

// Two configs of one folder whose ids fold to one safe name each keep a store of their
// own: working copy, published folder, and the rows and store id in their published file.
// Names that differ in letter case alone name one store on purpose: the id is the folded
// name, so that computers whose file systems ignore case agree on it.
TEST_F(Registry, ConfigsWhoseNamesFoldToOneSafeNameGetStoresOfTheirOwn) {
  struct Case {
    const char* name;
    std::string first, second;  // config file names
    bool oneStore;
  };
  const Case cases[] = {
      {"blank and underscore", "my night.json", "my_night.json", false},
      {"two non-ASCII names", "\xC3\x84\xC3\x96.json", "\xC3\x9C\xC3\x89.json", false},
      {"a cut long name", std::string(85, 'x') + "1.json", std::string(85, 'x') + "2.json", false},
      {"letter case alone", "\xC3\x84 Night.json", "\xC3\xA4 night.json", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir folder;
    const auto a = registry.forConfig(folder.write(c.first, "{}"), "config");
    const auto b = registry.forConfig(folder.write(c.second, "{}"), "config");
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    if (c.oneStore) {
      EXPECT_EQ(a, b);
      continue;
    }
    ASSERT_NE(a->key().storeId(), b->key().storeId());
    EXPECT_NE(a->workingFile(), b->workingFile());
    EXPECT_NE(a->publishedFolder(), b->publishedFolder());
    testing::putRow(*a, "row-a");
    testing::putRow(*b, "row-b");
    for (const auto& [store, row] : {std::pair{a, "row-a"}, std::pair{b, "row-b"}}) {
      ASSERT_EQ(store->publish(), shared::PublishOutcome::PUBLISHED);
      EXPECT_EQ(testing::metaOf(store->publishedFile(), "store_id"), store->key().storeId());
      EXPECT_EQ(testing::sortedIds(store->ownLive("overhead_record")), std::vector<std::string>{row});
    }
  }
  // An id that is already safe keeps the name earlier versions gave it.
  EXPECT_EQ(StoreKey(data.path(), "Ab-1", "night", true).localKey(), "Ab-1-" + StoreKey::folderHash(data.path()));
  EXPECT_EQ(StoreKey(data.path(), "night", "night", false).localKey(), "night-" + StoreKey::folderHash(data.path()));
}

// The temporary copies a killed process left in the working folder and the peers'
// folders go when the store is first used, judged by the replace protocol's rules: this
// computer's once its process is gone or its id was given to another process, another
// computer's (a per-user folder two computers share) and an earlier build's, which name no
// computer, once they are an hour old on the folder's clock. A running writer's copies
// and the store's own files stay. Before, a copy whose process id was given again stayed
// for good, and one computer took another's live copies for gone by its own process table.
// The working folders kept for the store's other places (the config has left them) are
// swept alike, and there the fixed names a killed publish or seeding left (its snapshot,
// a seed) go too once an hour old: no publish or seeding there replaces them again.
TEST_F(Registry, LeftoverCopiesOfGoneWritersAreSweptWhenTheStoreIsFirstUsed) {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ASSERT_EQ(::waitpid(child, nullptr, 0), child);
  // A live writer of this computer other than this process.
  const pid_t live = ::fork();
  if (live == 0) {
    ::pause();
    ::_exit(0);
  }
  struct Ended {
    pid_t pid;
    ~Ended() {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  } ended{live};
  const std::string other = files::hostTag() == "0badcafe" ? "1badcafe" : "0badcafe";
  const files::Writer self = files::ReplaceNames::thisProcess();
  const files::Writer gone{files::hostTag(), child, self.start};
  const files::Writer givenAgain{files::hostTag(), ::getpid(), self.start == "0badcafe" ? "1badcafe" : "0badcafe"};
  const files::Writer running{files::hostTag(), live, files::ReplaceNames::startTagOf(live).value_or("")};
  const files::Writer elsewhere{other, child, self.start};
  ASSERT_FALSE(running.start.empty());
  int made = 0;  // each copy a unique part of its own
  const auto copyOf = [&made](const std::string& prefix, const files::Writer& w) {
    char unique[17];
    std::snprintf(unique, sizeof unique, "%016x", ++made);
    return prefix + unique + "." + files::ReplaceNames::textOf(w) + ".tmp";
  };
  const StoreKey key(data.path(), "Ab-1", "night", true);
  const StoreComputer writer("studio-3f0a1b", "Studio", std::string("3f0a1b"));
  const auto local = home / shared::SharedStore::STORES_FOLDER / key.localKey();
  const auto peers = local / shared::SharedStore::PEERS_FOLDER / "ab-1";
  // Kept for the place the config was in before, and for another store's.
  const auto left = home / shared::SharedStore::STORES_FOLDER / ("Ab-1-" + StoreKey::folderHash(data / "left"));
  const auto leftPeers = left / shared::SharedStore::PEERS_FOLDER / "ab-1";
  const auto another = home / shared::SharedStore::STORES_FOLDER / ("Zz-9-" + StoreKey::folderHash(data / "left"));
  struct Case {
    std::filesystem::path file;
    std::int64_t ageSec;
    bool swept;
  };
  const std::string gonePid = std::to_string(child);
  const Case cases[] = {
      {local / copyOf(".copy-db-", gone), 0, true},
      {local / copyOf(".own-published.config.incoming-", gone), 0, true},
      {peers / copyOf(".pc-2.config.incoming-", gone), 0, true},
      {local / copyOf(".copy-db-", givenAgain), 0, true},
      {peers / copyOf(".pc-2.config.incoming-", givenAgain), 0, true},
      {local / copyOf(".copy-db-", running), 59 * 60, false},
      {local / copyOf(".copy-db-", running), 61 * 60, true},  // past the bound, as anything is
      {peers / copyOf(".pc-2.config.incoming-", running), 0, false},
      {local / copyOf(".copy-db-", self), 2 * 3600, false},  // this process's own are not even opened
      {local / copyOf(".copy-db-", elsewhere), 0, false},    // another computer's, its process not ours to ask
      {local / copyOf(".copy-db-", elsewhere), 59 * 60, false},
      {peers / copyOf(".pc-2.config.incoming-", elsewhere), 61 * 60, true},
      // An earlier build's names: a process id, no computer.
      {local / (".copy-0a1b2c3d4e5f." + gonePid + ".db"), 0, false},
      {local / (".copy-1a1b2c3d4e5f." + gonePid + ".db"), 2 * 3600, true},
      {peers / (".pc-2.config.2a1b2c3d4e5f." + gonePid + ".incoming"), 2 * 3600, true},
      {local / ".copy-3a1b2c3d4e5f.db", 0, false},
      {local / ".copy-9a8b7c6d5e4f.db", 24 * 3600, true},
      // Not copies.
      {local / "own-published.config.db", 2 * 3600, false},
      {peers / "pc-2.config.db", 2 * 3600, false},
      {local / ".config.seed", 2 * 3600, false},
      {local / ".config.publish.tmp", 2 * 3600, false},  // this place's publish and seeding replace them
      {local / ".copy-db-0123456789abcdef.tmp", 2 * 3600, false},
      // In the working folder of a place the config has left.
      {left / copyOf(".copy-db-", gone), 0, true},
      {leftPeers / copyOf(".pc-2.config.incoming-", gone), 0, true},
      {left / copyOf(".copy-db-", running), 0, false},
      {left / ".config.publish.tmp", 2 * 3600, true},
      {left / ".config.publish.tmp-journal", 2 * 3600, true},
      {left / ".plans.publish.tmp", 2 * 3600, true},
      {left / ".config.seed", 2 * 3600, true},
      {left / ".documents.publish.tmp", 59 * 60, false},  // a publish there may still be at work
      {left / ".plans.seed", 0, false},
      {left / "config.db", 2 * 3600, false},
      {left / "own-published.config.db", 2 * 3600, false},
      {left / ".publish.tmp", 2 * 3600, false},
      {another / ".config.publish.tmp", 2 * 3600, false},  // another store's is its own to sweep
  };
  std::filesystem::create_directories(peers);
  std::filesystem::create_directories(leftPeers);
  std::filesystem::create_directories(another);
  for (const Case& c : cases) {
    files::writeFileDurably(c.file, "x");
    testing::stampAgo(c.file, c.ageSec);
  }
  ASSERT_NE(registry.of(key, "config", writer, home.path()), nullptr);
  for (const Case& c : cases) {
    EXPECT_EQ(std::filesystem::exists(c.file), !c.swept) << c.file.filename() << " " << c.ageSec;
  }
}

TEST_F(Registry, AKindThatIsNotBuiltInIsWarnedAndGivesNoStore) {
  EXPECT_EQ(registry.forConfig(config("night.json"), "bogus"), nullptr);
  EXPECT_EQ(warnings.texts(), std::vector<std::string>{"shared store: could not open the bogus store of night.json: "
                                                       "logic_error: no built-in shared-store kind 'bogus'"});
  EXPECT_THROW(registry.of(StoreKey(data.path(), "Ab-1", "night", true), "bogus"), std::logic_error);
}

TEST_F(Registry, ForgetRemovesThatVeryObject) {
  const auto cfg = config("night.json");
  const auto first = registry.forConfig(cfg, "config");
  registry.forget(first);
  const auto second = registry.forConfig(cfg, "config");
  ASSERT_NE(second, nullptr);
  EXPECT_NE(second, first);
  registry.forget(first);  // stale: the entry maps to another object now
  EXPECT_EQ(registry.forConfig(cfg, "config"), second);
}

TEST_F(Registry, ACopiedConfigsStoreIsStartedOnceAndNotWhenPublishedAlready) {
  config("day.json", R"({"storeId": "Ab-1", "storeIdStem": "day"})");
  const auto copy = registry.forConfig(config("night.json", R"({"storeId": "Ab-1", "storeIdStem": "day"})"), "config");
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->key().storeId(), StoreIds::copies::derivedId("Ab-1", "night"));
  ASSERT_TRUE(std::filesystem::exists(copy->workingFile()));
  EXPECT_EQ(testing::queryText(copy->workingFile(), "SELECT value FROM store_meta WHERE key = 'store_id'"),
            copy->key().storeId());

  const auto dusk = registry.of(StoreKey(data.path(), StoreIds::copies::derivedId("Ab-1", "dusk"), "dusk", true),
                                "config");
  ASSERT_NE(dusk, nullptr);
  std::filesystem::create_directories(dusk->publishedFolder());
  data.write(std::filesystem::relative(dusk->publishedFile(), data.path()).string(), "published");
  registry.forConfig(config("dusk.json", R"({"storeId": "Ab-1", "storeIdStem": "day"})"), "config");
  EXPECT_FALSE(std::filesystem::exists(dusk->workingFile()));
  EXPECT_TRUE(warnings.texts().empty());
}

// A copied config's store starts with the kept rows of every good peer of the store it
// was copied from: a peer file that breaks the schema's rules costs only its own rows (with
// a warning), and a start that failed before is tried again.
TEST_F(Registry, ACopiedConfigStartsFromTheGoodPeersAndAFailedStartIsTriedAgain) {
  const StoreKey source(data.path(), "Ab-1", "day", true);
  // A plan row as the archive writes it: its id is the SHA-256 of the plan.
  auto publishPlan = [&](const std::string& slug, const std::string& plan) {
    shared::SharedStore peer(source, "plans", StoreComputer(slug, "PC"), home / ("home-" + slug));
    const std::string packed = PlanArchive::gzip(plan);
    peer.write(false, std::nullopt, [&](shared::SharedStore::Tx& tx) {
      tx.put("plan_export", hash::sha256Hex(plan),
             shared::Row{{"kind", std::string("copied")}, {"exported_utc", std::int64_t{1}},
                         {"file_name", std::string("p.json")}, {"size_bytes", std::int64_t{1}},
                         {"plan_gz", shared::Blob{std::vector<unsigned char>(packed.begin(), packed.end())}}});
    });
    EXPECT_EQ(peer.publish(), shared::PublishOutcome::PUBLISHED);
    return peer.publishedFile();
  };
  publishPlan("pc-good", "good");
  const auto bad = publishPlan("pc-bad", "bad");
  testing::execSql(bad, "ALTER TABLE plan_export DROP COLUMN file_name");
  config("day.json", R"({"storeId": "Ab-1", "storeIdStem": "day"})");
  struct Case {
    const char* name;
    const char* config;
    bool failedBefore;
  };
  for (const Case& c : {Case{"first start", "night.json", false}, Case{"a failed start", "dusk.json", true}}) {
    SCOPED_TRACE(c.name);
    const std::string text = R"({"storeId": "Ab-1", "storeIdStem": "day"})";
    if (c.failedBefore) {
      // What a failed start leaves: an empty working copy marked to be started again.
      const auto stem = std::filesystem::path(c.config).stem().string();
      auto copy = registry.of(StoreKey(data.path(), StoreIds::copies::derivedId("Ab-1", stem), stem, true), "plans");
      ASSERT_TRUE(copy->isWritable());
      testing::execSql(copy->workingFile(), "INSERT INTO store_meta(key, value) VALUES ('seed_pending', '1')");
      registry.forget(copy);
    }
    const auto copy = registry.forConfig(config(c.config, text), "plans");
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(testing::sortedIds(copy->ownLive("plan_export")), std::vector<std::string>{hash::sha256Hex("good")});
    EXPECT_EQ(testing::metaOf(copy->workingFile(), "seed_pending"), c.failedBefore ? "" : "<no row>");
  }
  const auto texts = warnings.texts();
  EXPECT_TRUE(std::any_of(texts.begin(), texts.end(), [](const std::string& w) {
    return w.find("a plan_export row of pc-bad was left out of") != std::string::npos;
  })) << ::testing::PrintToString(texts);
}

// A copied config first planned while the one file of the original's store, a peer's or
// this computer's own, is cut short (as a partial sync leaves it): the copy starts without
// its rows, the run's result says which file was left out and why, and the start stays
// pending; the first run after the file reads whole takes its rows in.
TEST(RegistryCopies, AStartThatLeftOutAFileItCouldNotReadIsTriedAgainOnceItReads) {
  for (const bool own : {false, true}) {
    SCOPED_TRACE(own ? "this computer's own file" : "a peer's file");
    testing::TempDir home;
    testing::TempDir data;
    testing::TempDir peerHome;
    const std::string me = "studio-3f0a1b";
    const std::string writer = own ? me : "pc-peer";
    {
      shared::SharedStore original(StoreKey(data.path(), "Ab-1", "day", true), "plans",
                                   StoreComputer(writer, "PC", std::string("3f0a1b")),
                                   own ? home.path() : peerHome.path());
      const std::string packed = PlanArchive::gzip("plan");
      original.write(false, std::nullopt, [&](shared::SharedStore::Tx& tx) {
        tx.put("plan_export", hash::sha256Hex("plan"),
               shared::Row{{"kind", std::string("copied")}, {"exported_utc", std::int64_t{1}},
                           {"file_name", std::string("p.json")}, {"size_bytes", std::int64_t{4}},
                           {"plan_gz", shared::Blob{std::vector<unsigned char>(packed.begin(), packed.end())}}});
      });
      ASSERT_EQ(original.publish(), shared::PublishOutcome::PUBLISHED);
    }
    // This computer's per-user folder is new: nothing of the original but its published file.
    std::filesystem::remove_all(home.path() / "stores");
    const auto published = data.path() / ".vesperline" / "Ab-1" / (writer + ".plans.db");
    const std::string whole = files::readFile(published);
    files::writeFileDurably(published, whole.substr(0, whole.size() / 2));
    data.write("day.json", R"({"storeId": "Ab-1", "storeIdStem": "day"})");
    const auto night = data.write("night.json", R"({"storeId": "Ab-1", "storeIdStem": "day"})");

    // One run: a registry of its own, as a new process has; its lines for the result.
    const auto run = [&](std::vector<std::string>& lines) {
      SharedStores registry{SharedStores::Options{
          .home = [&] { return home.path(); },
          .computer = [&] { return StoreComputer(me, "Studio", std::string("3f0a1b")); },
          .installExitHook = [](std::function<void()>) {},
          .exitTask = {}}};
      registry.runLines = [&](const std::string& line) { lines.push_back(line); };
      const auto copy = registry.forConfig(night, "plans");
      EXPECT_NE(copy, nullptr);
      return std::make_pair(copy ? testing::sortedIds(copy->ownLive("plan_export")) : std::vector<std::string>{},
                            copy ? testing::metaOf(copy->workingFile(), "seed_pending") : "");
    };
    const std::string leftOut = "Shared store: the store of night (store " +
                                StoreIds::copies::derivedId("Ab-1", "night") +
                                ", copied from store Ab-1) was started without the rows of " + writer +
                                ".plans.db \u2014 unreadable (";
    std::vector<std::string> first;
    const auto [before, pendingBefore] = run(first);
    EXPECT_TRUE(before.empty());
    EXPECT_EQ(pendingBefore, "1");
    ASSERT_EQ(first.size(), 1u) << ::testing::PrintToString(first);
    EXPECT_TRUE(first[0].starts_with(leftOut)) << first[0];
    EXPECT_TRUE(first[0].ends_with("; tried again on the next run.")) << first[0];

    files::writeFileDurably(published, whole);
    std::vector<std::string> second;
    const auto [after, pendingAfter] = run(second);
    EXPECT_EQ(after, std::vector<std::string>{hash::sha256Hex("plan")});
    EXPECT_EQ(pendingAfter, "");
    EXPECT_TRUE(second.empty()) << ::testing::PrintToString(second);
  }
}

// A copied config first planned before a peer's file of the original reached this
// computer: the first run that finds the file takes in the peer's plans written before the
// copy's start, and says so; later runs take nothing more of it. A share that synced late
// brings plans made before the start; a computer that first planned the original after the
// copy was made (its clock read past the start by more than the slack) brings only plans
// of the original, which stay out of the copy, and so do the plans the peers the start
// read archive afterwards. A computer whose clock runs ahead by more than the slack loses
// from the copy what it wrote before the start (it stays in the original). The run names
// only the late files whose plans came in, and says how many were left out and why.
TEST(RegistryCopies, APeerWhoseFileArrivesAfterTheStartBringsOnlyWhatWasWrittenBeforeIt) {
  struct Late {
    std::string slug;
    bool writtenBeforeTheStart;  // else first written after the copy was made
    std::int64_t clockAheadMs = 0;
  };
  struct Case {
    std::string name;
    std::vector<Late> peers;
  };
  const std::int64_t tenMinutes = 10 * 60'000;
  const std::vector<Case> cases = {
      {"a share that synced late", {{"pc-peer", true}}},
      {"a computer new to the original", {{"pc-peer", false}}},
      {"a share that synced late beside a computer new to the original", {{"pc-new", false}, {"pc-peer", true}}},
      {"a share that synced late of a computer whose clock runs ten minutes fast",
       {{"pc-fast", true, tenMinutes}, {"pc-peer", true}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir home;
    testing::TempDir data;
    testing::TempDir knownHome;
    const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    // The copy's start reads this computer's clock; a row stamped past it by more than the
    // slack was written after it.
    const auto knownClock = std::make_shared<testing::ManualClock>(now - 60'000);
    const StoreKey original(data.path(), "Ab-1", "day", true);
    shared::SharedStore known(original, "plans", StoreComputer("pc-known", "PC"), knownHome.path(),
                              {.clock = knownClock});
    const auto archive = [&](shared::SharedStore& by, const std::string& plan) {
      const std::string packed = PlanArchive::gzip(plan);
      by.write(false, std::nullopt, [&](shared::SharedStore::Tx& tx) {
        tx.put("plan_export", hash::sha256Hex(plan),
               shared::Row{{"kind", std::string("copied")}, {"exported_utc", std::int64_t{1}},
                           {"file_name", std::string("p.json")},
                           {"size_bytes", static_cast<std::int64_t>(plan.size())},
                           {"plan_gz", shared::Blob{std::vector<unsigned char>(packed.begin(), packed.end())}}});
      });
      ASSERT_EQ(by.publish(), shared::PublishOutcome::PUBLISHED);
    };
    archive(known, "known's");
    struct Peer {
      Late late;
      std::unique_ptr<testing::TempDir> home = std::make_unique<testing::TempDir>();
      std::shared_ptr<testing::ManualClock> clock;
      std::unique_ptr<shared::SharedStore> store;
      std::filesystem::path away;
    };
    std::vector<Peer> peers;
    for (const Late& late : c.peers) {
      Peer peer{late};
      peer.clock = std::make_shared<testing::ManualClock>(now + late.clockAheadMs);
      peer.store = std::make_unique<shared::SharedStore>(original, "plans", StoreComputer(late.slug, "PC"),
                                                         peer.home->path(), shared::StoreOptions{.clock = peer.clock});
      peer.away = data.path() / (late.slug + ".not-yet-here.db");
      if (late.writtenBeforeTheStart) {
        archive(*peer.store, late.slug + "'s");
        std::filesystem::rename(peer.store->publishedFile(), peer.away);
      }
      peers.push_back(std::move(peer));
    }
    data.write("day.json", R"({"storeId": "Ab-1", "storeIdStem": "day"})");
    const auto night = data.write("night.json", R"({"storeId": "Ab-1", "storeIdStem": "day"})");

    // One run: a registry of its own, as a new process has; its lines for the result.
    const auto run = [&](std::vector<std::string>& lines) {
      SharedStores registry{SharedStores::Options{.home = [&] { return home.path(); },
                                                  .computer = [] { return StoreComputer("studio-3f0a1b", "Studio"); },
                                                  .installExitHook = [](std::function<void()>) {},
                                                  .exitTask = {}}};
      registry.runLines = [&](const std::string& line) { lines.push_back(line); };
      const auto copy = registry.forConfig(night, "plans");
      EXPECT_NE(copy, nullptr);
      return copy ? testing::sortedIds(copy->ownLive("plan_export")) : std::vector<std::string>{};
    };
    std::vector<std::string> first;
    EXPECT_EQ(run(first), std::vector<std::string>{hash::sha256Hex("known's")});
    EXPECT_TRUE(first.empty()) << ::testing::PrintToString(first);

    // Meanwhile the computer the start read archives a plan of the original's.
    knownClock->set(now + SharedStores::LATE_ROWS_CLOCK_SLACK_MS + 60'000);
    archive(known, "known's later");
    std::vector<std::string> rows{hash::sha256Hex("known's")};
    std::size_t leftOut = 1;
    std::string taken;
    for (auto& peer : peers) {
      if (peer.late.writtenBeforeTheStart) {
        std::filesystem::rename(peer.away, peer.store->publishedFile());
      } else {
        peer.clock->set(now + SharedStores::LATE_ROWS_CLOCK_SLACK_MS + 60'000);
        archive(*peer.store, peer.late.slug + "'s");
      }
      if (peer.late.writtenBeforeTheStart && peer.late.clockAheadMs <= SharedStores::LATE_ROWS_CLOCK_SLACK_MS) {
        rows.push_back(hash::sha256Hex(peer.late.slug + "'s"));
        taken += (taken.empty() ? "" : ", ") + peer.late.slug + ".plans.db";
      } else {
        ++leftOut;
      }
    }
    std::vector<std::string> second;
    std::sort(rows.begin(), rows.end());
    EXPECT_EQ(run(second), rows);
    const std::string copy = "Shared store: the store of night (store " + StoreIds::copies::derivedId("Ab-1", "night") +
                             ", copied from store Ab-1)";
    std::vector<std::string> said;
    if (!taken.empty()) said.push_back(copy + " took in the rows of " + taken + ", which arrived after its start.");
    said.push_back(copy + " left out " + std::to_string(leftOut) + (leftOut == 1 ? " row" : " rows") +
                   " of the original stamped after its start by the clock of the computer that wrote " +
                   (leftOut == 1 ? "it." : "them."));
    EXPECT_EQ(second, said);
    archive(*peers.back().store, "after");
    std::vector<std::string> third;
    EXPECT_EQ(run(third), rows);
    EXPECT_TRUE(third.empty()) << ::testing::PrintToString(third);
  }
}

// A working copy under home/stores/<folder>/<file> whose writer slug is `slug`, last
// modified at the given second of 2025.
void workingCopyAt(const std::filesystem::path& home, const std::string& folder, const std::string& file,
                   const std::string& slug, int second) {
  testing::TempDir scratch;
  shared::SharedStore store(StoreKey(scratch.path(), "x", "x", true), "config", StoreComputer("pc-a", "PC"),
                            scratch.path());
  ASSERT_TRUE(store.isWritable());
  testing::setMeta(store.workingFile(), "computer_slug", slug);
  const auto target = home / "stores" / folder / file;
  std::filesystem::create_directories(target.parent_path());
  std::filesystem::copy_file(store.workingFile(), target, std::filesystem::copy_options::overwrite_existing);
  const std::chrono::sys_seconds at = std::chrono::sys_days{std::chrono::year{2025} / 1 / 1} + std::chrono::seconds{second};
  std::filesystem::last_write_time(target, std::chrono::file_clock::from_sys(at));
}

TEST_F(Registry, WorkingCopySlugsReadOnlyWorkingCopyFiles) {
  EXPECT_TRUE(SharedStores::workingCopySlugs(home.path()).empty());
  workingCopyAt(home.path(), "a-1", "config.db", "studio-3f0a1b", 10);
  for (const char* name : {"Config.db", "config.db.bak", "own-published.x.db"}) {
    workingCopyAt(home.path(), "a-1", name, "other-000000", 20);
  }
  workingCopyAt(home.path(), "a-1/sub", "config.db", "other-000000", 20);
  workingCopyAt(home.path(), "b-2", "plans.db", "My PC", 20);
  const auto pairs = SharedStores::workingCopySlugs(home.path());
  ASSERT_EQ(pairs.size(), 1U);
  EXPECT_EQ(pairs[0].first, "studio-3f0a1b");
  EXPECT_EQ(pairs[0].second, 1735689610000);
  EXPECT_TRUE(warnings.texts().empty());
}

TEST_F(Registry, ThisInstallSlugsNewestFirstOnceEachAndCached) {
  workingCopyAt(home.path(), "a-1", "config.db", "studio-3f0a1b", 10);
  workingCopyAt(home.path(), "b-2", "config.db", "laptop-3f0a1b", 20);
  workingCopyAt(home.path(), "c-3", "config.db", "observatory-77aa00", 30);
  workingCopyAt(home.path(), "d-4", "plans.db", "studio-3f0a1b", 5);
  const std::vector<std::string> expected{"laptop-3f0a1b", "studio-3f0a1b"};
  EXPECT_EQ(registry.thisInstallSlugs(home.path(), "3f0a1b"), expected);
  // A changed working copy, with the stores folder's entry count unchanged: cached.
  testing::setMeta(home / "stores" / "a-1" / "config.db", "computer_slug", "garden-3f0a1b");
  EXPECT_EQ(registry.thisInstallSlugs(home.path(), "3f0a1b"), expected);
  workingCopyAt(home.path(), "e-5", "config.db", "roof-3f0a1b", 40);
  // One more store folder: listed afresh; the renamed copy was modified just now.
  EXPECT_EQ(registry.thisInstallSlugs(home.path(), "3f0a1b"),
            (std::vector<std::string>{"garden-3f0a1b", "roof-3f0a1b", "laptop-3f0a1b", "studio-3f0a1b"}));
}

// Dot-named folders are hidden already here: hiding leaves a file, a folder and a missing
// name exactly as they were, and says nothing.
TEST_F(Registry, HidingLeavesFilesFoldersAndMissingNamesAsTheyWere) {
  const auto file = data.write("stores/config.db", "rows");
  const auto folder = file.parent_path();
  const auto missing = data / "missing";
  for (const auto& path : {file, folder, missing}) {
    SCOPED_TRACE(path.string());
    EXPECT_NO_THROW(SharedStores::hide(path));
  }
  EXPECT_EQ(files::readFile(file), "rows");
  EXPECT_TRUE(std::filesystem::is_directory(folder));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator()), 1);
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(missing)));
  EXPECT_TRUE(warnings.texts().empty());
}

}  // namespace
}  // namespace vesperline::store
