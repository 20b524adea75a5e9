/*
 * Checks how a config file gets its store key when files have been copied, renamed or stripped of
 * their id. A config whose stated stem names another file that still holds the same id gets a
 * derived id; a config without an id can take back one from this computer's working copies, unless
 * another config claims it. Marker folders in the data folder then redirect replaced ids to their
 * successors. The tests build such folders by hand and compare the ids, claims and warnings that
 * result.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "store/StoreIds.h"
#include "store/StoreTesting.h"
#include "store/shared/SharedStore.h"
#include "testing/TempDir.h"

namespace vesperline::store {
namespace {

using StoreIds::copies::OwnId;

class CopiedConfigs : public ::testing::Test {
 protected:
  testing::TempDir dir;
  testing::TempDir home;
  testing::WarningCapture warnings;

  std::optional<StoreKey> keyOf(const std::string& name) { return StoreIds::keyFor(dir / name, home.path()); }
};

TEST_F(CopiedConfigs, TheCopyIdIsAVersion3UuidOfTheIdAndTheFoldedStem) {
  // Worked out apart from this code: MD5 of "vesperline-store-copy|Ab-1|night".
  EXPECT_EQ(StoreIds::copies::derivedId("Ab-1", "night"), "2bd55efa-cbae-3b33-b01e-f518585d9da2");
  // The stem is folded to lower case before hashing, so a change of letter case alone keeps the
  // id.
  EXPECT_EQ(StoreIds::copies::derivedId("Ab-1", "Night"), "2bd55efa-cbae-3b33-b01e-f518585d9da2");
  EXPECT_TRUE(StoreIds::startsClean(StoreIds::copies::derivedId("x", "y")));
}

TEST_F(CopiedConfigs, ACopyUnderAnotherNameGetsItsOwnIdAndTheKeyItCameFrom) {
  const std::string owner = R"({"storeId": "Ab-1", "storeIdStem": "day"})";
  dir.write("day.json", owner);
  for (const char* name : {"night.json", "Night.json"}) {
    // A fresh folder for each name, since night.json and Night.json would be one file where the
    // file system ignores case.
    testing::TempDir other;
    // The owner has to be there before the key is asked for: its presence with the same id is what
    // makes the other file a copy.
    other.write("day.json", owner);
    const auto key = StoreIds::keyFor(other.write(name, owner), home.path());
    ASSERT_TRUE(key) << name;
    EXPECT_EQ(key->storeId(), "2bd55efa-cbae-3b33-b01e-f518585d9da2") << name;
    EXPECT_TRUE(key->minted());
    ASSERT_TRUE(key->copiedFrom());
    EXPECT_EQ(key->copiedFrom()->storeId(), "Ab-1");
    EXPECT_EQ(key->copiedFrom()->stem(), "day");
    EXPECT_EQ(key->copiedFrom()->dataFolder(), other.path());
    EXPECT_EQ(key->text(), "StoreKey(" + other.path().string() + ", 2bd55efa-cbae-3b33-b01e-f518585d9da2, a copy of Ab-1)");
    // The owner's own stem matches its file name, so it keeps the stated id and has no source.
    const auto ownerKey = StoreIds::keyFor(other / "day.json", home.path());
    ASSERT_TRUE(ownerKey);
    EXPECT_EQ(ownerKey->storeId(), "Ab-1");
    EXPECT_FALSE(ownerKey->copiedFrom());
  }
  // A stem naming the copy itself in other letter case is no copy.
  const auto self = StoreIds::keyFor(dir.write("Day2.json", R"({"storeId": "Ab-1", "storeIdStem": "day2"})"),
                                     home.path());
  // day.json in this folder states the same id, yet this file keeps it, because its stem names
  // itself.
  ASSERT_TRUE(self);
  EXPECT_EQ(self->storeId(), "Ab-1");
  EXPECT_TRUE(warnings.texts().empty());
}

TEST_F(CopiedConfigs, WithoutItsOwnerTheCopyKeepsTheStatedId) {
  const std::string copy = R"({"storeId": "Ab-1", "storeIdStem": "day"})";
  struct Case {
    const char* what;
    std::function<void(const testing::TempDir&)> owner;
  };
  // The owner is looked up by the stated stem, so a file with the right id under another name,
  // dawn.json, does not count. A day.json with another id or with none does not count either, and
  // the copy then keeps Ab-1.
  const Case cases[] = {
      {"removed", [](const testing::TempDir&) {}},
      {"renamed", [&](const testing::TempDir& d) { d.write("dawn.json", copy); }},
      {"another id", [](const testing::TempDir& d) { d.write("day.json", R"({"storeId": "Zz-9"})"); }},
      {"no id", [](const testing::TempDir& d) { d.write("day.json", R"({"name": "day"})"); }},
  };
  for (const auto& c : cases) {
    testing::TempDir d;
    c.owner(d);
    const auto key = StoreIds::keyFor(d.write("night.json", copy), home.path());
    ASSERT_TRUE(key) << c.what;
    EXPECT_EQ(key->storeId(), "Ab-1") << c.what;
    EXPECT_FALSE(key->copiedFrom()) << c.what;
  }
}

TEST_F(CopiedConfigs, AnUnreadableOwnerGivesNoKeyButTheCopyStillClaimsTheId) {
  dir.write("day.json", "{not json");
  const auto night = dir.write("night.json", R"({"storeId": "Ab-1", "storeIdStem": "day"})");
  // With the owner unreadable it cannot be told whether night.json is a copy, so no key is given
  // rather than one that may be wrong.
  EXPECT_FALSE(StoreIds::keyFor(night, home.path()));
  const auto claims = StoreIds::claimsOf(dir.path());
  ASSERT_EQ(claims.count(night), 1U);
  // Claims map each config's path to its id in lower case, so they can be compared without regard
  // to letter case.
  EXPECT_EQ(claims.at(night), "ab-1");
}

// Working copies of this computer for stores of one data folder, as earlier runs left them.
class Recovery : public ::testing::Test {
 protected:
  testing::TempDir data;
  testing::TempDir home;
  testing::WarningCapture warnings;

  // A working copy of the store (id, stem), last modified at the hour given (UTC, 2025-01-01).
  std::filesystem::path workingCopy(const std::string& id, const std::string& stem, int hour) {
    // Opening the store is what creates the working file. Its time is set only afterwards, as
    // creating the file would overwrite it.
    shared::SharedStore store(StoreKey(data.path(), id, stem, true), "config", StoreComputer("pc-a", "PC"),
                              home.path());
    EXPECT_TRUE(store.isWritable());
    const std::chrono::sys_seconds at = std::chrono::sys_days{std::chrono::year{2025} / 1 / 1} + std::chrono::hours{hour};
    // The file clock may count from another epoch than the system clock, so the time is converted
    // and not copied over.
    std::filesystem::last_write_time(store.workingFile(), std::chrono::file_clock::from_sys(at));
    return store.workingFile();
  }
  // The same hour as workingCopy sets, in milliseconds since 1970: hour 10 is 1735725600000.
  static std::int64_t msAt(int hour) {
    const auto at = std::chrono::sys_days{std::chrono::year{2025} / 1 / 1} + std::chrono::hours{hour};
    return std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count();
  }
};

TEST_F(Recovery, TheNewestOwnIdThatNoOtherConfigClaims) {
  workingCopy("A1", "night", 10);
  workingCopy("B2", "night", 11);
  // Never candidates, though newer: a retired copy, a stem key, another config's copy and
  // an invalid id.
  const auto retired = workingCopy("C3", "night", 12);
  // A marker folder beside the working file is enough to retire that copy.
  std::filesystem::create_directory(retired.parent_path() / StoreIds::RETIRED_MARKER);
  // This id equals the stem apart from letter case, so it is a stem key and not an id of its own.
  workingCopy("Night", "night", 12);
  workingCopy("D4", "day", 12);
  workingCopy("e_5", "night", 12);

  // Asked with "Night" although the copies were made for "night": stems are matched without regard
  // to letter case.
  auto own = StoreIds::copies::ownIdsFor(data.path(), "Night", home.path());
  // Sorted by id so that the comparison does not depend on the order in which the copies are
  // found.
  std::sort(own.begin(), own.end(), [](const OwnId& a, const OwnId& b) { return a.id < b.id; });
  EXPECT_EQ(own, (std::vector<OwnId>{{"A1", msAt(10)}, {"B2", msAt(11)}}));

  using Claims = std::optional<std::set<std::string>>;
  // Without claims the newest wins: B2 from hour 11 over A1 from hour 10. A claim on b2 leaves A1,
  // and claims on both leave nothing.
  EXPECT_EQ(StoreIds::copies::recoverAmong(data.path(), own, std::nullopt), "B2");
  EXPECT_EQ(StoreIds::copies::recoverAmong(data.path(), own, Claims{{"b2"}}), "A1");
  EXPECT_EQ(StoreIds::copies::recoverAmong(data.path(), own, Claims{{"a1", "b2"}}), std::nullopt);

  // The config states no id, so its key comes from the working copies: B2 is the newest one
  // unclaimed.
  const auto key = StoreIds::keyFor(data.write("night.json", "{}"), home.path());
  ASSERT_TRUE(key);
  EXPECT_EQ(key->storeId(), "B2");
  EXPECT_TRUE(key->minted());

  data.write("other.json", R"({"storeId": "b2"})");
  data.write("both.json", R"({"storeId": "A1"})");
  // The claims are lower-cased here as well, though both.json states "A1".
  EXPECT_EQ(StoreIds::copies::claimsForRecover(data.path(), data / "night.json"), Claims({{"a1", "b2"}}));
  const auto claimed = StoreIds::keyFor(data.write("Night.json", "{ }"), home.path());
  ASSERT_TRUE(claimed);
  // With both old ids claimed by other configs, the key falls back to the lower-cased stem and
  // counts as not minted.
  EXPECT_EQ(claimed->storeId(), "night");
  EXPECT_FALSE(claimed->minted());
  EXPECT_TRUE(warnings.texts().empty());
}

TEST_F(Recovery, SupersessionEntriesRedirectToCleanIds) {
  const std::string x = StoreIds::copies::derivedId("x", "x");  // version 3
  const std::string y = "0a000000-0000-8000-8000-000000000000";     // version 8
  const auto markers = data / ".vesperline" / "Old-1";
  std::filesystem::create_directories(markers);
  for (const std::string& name : std::vector<std::string>{"superseded-by-" + x, "superseded-by-" + y,
                                  "superseded-by-0b000000-0000-4000-8000-000000000000", "superseded-by-hello",
                                  std::string("superseded-by-Old-1"), std::string("unrelated")}) {
    std::filesystem::create_directory(markers / name);
  }
  // Two entries hold clean ids, x and y. The smaller string is taken, so the answer does not
  // depend on the order in which the folder is listed.
  EXPECT_EQ(StoreIds::copies::supersederOf(data.path(), "Old-1"), std::min(x, y));
  EXPECT_EQ(StoreIds::copies::supersederOf(data.path(), "none-here"), std::nullopt);

  const std::string a = StoreIds::copies::derivedId("a", "a");
  const std::string b = StoreIds::copies::derivedId("b", "b");
  const std::string c = StoreIds::copies::derivedId("c", "c");
  // A redirect is nothing but a folder name: the replaced id's folder holds an entry naming its
  // successor.
  const auto entry = [&](const std::string& from, const std::string& to) {
    std::filesystem::create_directories(data / ".vesperline" / from / ("superseded-by-" + to));
  };
  entry(a, a);  // names itself: ignored
  EXPECT_EQ(StoreIds::copies::replacementOf(data.path(), a), a);
  entry(a, b);
  entry(b, c);
  // The chain is followed to its end, from a over b to c; the entry in which a names itself is
  // still there and does not stop it.
  EXPECT_EQ(StoreIds::copies::replacementOf(data.path(), a), c);
  testing::TempDir loop;
  std::filesystem::create_directories(loop / ".vesperline" / a / ("superseded-by-" + b));
  std::filesystem::create_directories(loop / ".vesperline" / b / ("superseded-by-" + a));
  // a leads to b and b back to a: the walk ends at b instead of returning to an id it has already
  // passed, so a loop cannot hang it.
  EXPECT_EQ(StoreIds::copies::replacementOf(loop.path(), a), b);
  // Recovery follows the chain.
  EXPECT_EQ(StoreIds::copies::recoverAmong(data.path(), {{a, 1}}, std::nullopt), c);
}

}  // namespace
}  // namespace vesperline::store
