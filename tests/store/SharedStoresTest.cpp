#include "store/SharedStores.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

#include "store/StoreIds.h"
#include "store/shared/SharedTesting.h"
#include "support/files/Files.h"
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

TEST_F(Registry, HidingIsHarmless) { SharedStores::hide(data / "missing"); }

}  // namespace
}  // namespace vesperline::store
