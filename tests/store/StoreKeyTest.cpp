/*
 * Pins how a config file on disk becomes the key of its shared store: which id is taken, when the
 * file name's stem stands in for it, and when no key is given at all. The fixture's tests write
 * small files into a temporary folder, ask StoreIds about them and compare both the answer and the
 * warnings raised on the way. The plain tests at the end build StoreKey values directly, without
 * files, to fix name cleaning, case folding, equality and id validity.
 */
#include "store/StoreKey.h"

#include <gtest/gtest.h>

#include <chrono>

#include "store/StoreIds.h"
#include "store/StoreTesting.h"
#include "support/files/Files.h"
#include "support/hash/Sha256.h"
#include "testing/TempDir.h"

namespace vesperline::store {
namespace {

// A test that declares its own WarningCapture diverts the warnings from the fixture's one until
// that scope ends, so each text is counted in one place.
class StoreKeys : public ::testing::Test {
 protected:
  testing::TempDir dir;
  testing::TempDir home;
  testing::WarningCapture warnings;

  std::optional<StoreKey> keyOf(const std::string& name, const std::string& content) {
    return StoreIds::keyFor(dir.write(name, content), home.path());
  }
};

// The stated id keeps its case and comes first among the folders to read; the stem follows, so
// rows filed under "night" are still found.
TEST_F(StoreKeys, AStatedIdKeysTheStoreAndTheStemIsReadToo) {
  const auto key = keyOf("night.json", R"({"storeId": "Ab-1"})");
  ASSERT_TRUE(key);
  EXPECT_EQ(key->storeId(), "Ab-1");
  EXPECT_TRUE(key->minted());
  EXPECT_EQ(key->stem(), "night");
  EXPECT_EQ(key->dataFolder(), dir.path());
  EXPECT_EQ(key->readFolders(), (std::vector<std::string>{"Ab-1", "night"}));
  EXPECT_EQ(key->text(), "StoreKey(" + dir.path().string() + ", Ab-1)");
  EXPECT_TRUE(warnings.texts().empty());
}

TEST_F(StoreKeys, WithoutAnIdTheFoldedStemKeysTheStore) {
  const auto key = keyOf("Night.json", R"({"name": "x"})");
  ASSERT_TRUE(key);
  EXPECT_EQ(key->storeId(), "night");
  EXPECT_FALSE(key->minted());
  EXPECT_EQ(key->readFolders(), (std::vector<std::string>{"night"}));
  EXPECT_EQ(key->text(), "StoreKey(" + dir.path().string() + ", night (stem))");
  // The folder hash keeps two configs named night.json in different folders from sharing one local
  // key.
  EXPECT_EQ(key->localKey(), "night-" + StoreKey::folderHash(dir.path()));
}

TEST_F(StoreKeys, StatedIdsThatAreNoIds) {
  struct Case {
    std::string json;
    std::optional<std::string> id;  // none: the stem key
    bool warned;
  };
  // Length is tried on both sides of the limit: 64 characters pass, 65 do not. A number or boolean
  // is taken by its JSON text, while null and an array count as no id stated, and so raise no
  // warning.
  const Case cases[] = {
      {R"({"storeId": "-ab"})", std::nullopt, true},
      {R"({"storeId": "a_b"})", std::nullopt, true},
      {R"({"storeId": ""})", std::nullopt, true},
      {R"({"storeId": ")" + std::string(65, 'a') + "\"}", std::nullopt, true},
      {R"({"storeId": ")" + std::string(64, 'a') + "\"}", std::string(64, 'a'), false},
      {R"({"storeId": 42})", "42", false},
      {R"({"storeId": true})", "true", false},
      {R"({"storeId": null})", std::nullopt, false},
      {R"({"storeId": ["a"]})", std::nullopt, false},
  };
  int n = 0;
  for (const auto& c : cases) {
    testing::WarningCapture capture;
    // Every case gets a file name of its own, since a key is cached per file and the expected
    // fallback is the stem: the first case falls back to "c0".
    const std::string name = "c" + std::to_string(n++) + ".json";
    const auto key = keyOf(name, c.json);
    ASSERT_TRUE(key) << c.json;
    EXPECT_EQ(key->storeId(), c.id.value_or(StoreIds::stemOf(name))) << c.json;
    EXPECT_EQ(key->minted(), c.id.has_value()) << c.json;
    EXPECT_EQ(capture.texts().size(), c.warned ? 1U : 0U) << c.json;
  }
  testing::WarningCapture capture;
  keyOf("bad.json", R"({"storeId": "a_b"})");
  EXPECT_EQ(capture.texts(), std::vector<std::string>{"shared store: " + (dir / "bad.json").string() +
                                                      " states a store id (a_b) that is not one; its name keys the store"});
}

// statedIn reports what the file says, dropping only a blank stem; the judgement that "a/b" cannot
// name an owner file is left to keyFor.
TEST_F(StoreKeys, TheStatedStem) {
  EXPECT_EQ(StoreIds::statedIn(dir.write("a.json", R"({"storeId":"x1","storeIdStem":" "})")),
            StoreIds::Stated(StoreIds::StatedId{"x1", std::nullopt}));
  EXPECT_EQ(StoreIds::statedIn(dir.write("b.json", R"({"storeId":"x1","storeIdStem":"a/b"})")),
            StoreIds::Stated(StoreIds::StatedId{"x1", "a/b"}));
  // A stem with a slash names no owner file: the stated id is used unchanged.
  const auto key = keyOf("c.json", R"({"storeId":"x1","storeIdStem":"a/b"})");
  ASSERT_TRUE(key);
  EXPECT_EQ(key->storeId(), "x1");
  // An absent file counts as stating nothing, which is a different answer from a file that is
  // there but does not parse.
  EXPECT_EQ(StoreIds::statedIn(dir / "missing.json"), StoreIds::Stated(StoreIds::StatedNone{}));
}

TEST_F(StoreKeys, AFileThatIsNoJsonObjectGetsNoStore) {
  // An array, a comment inside the object, an unquoted member name and bytes that are not UTF-8
  // are all refused.
  for (const std::string content : {"[1, 2]", "{\"storeId\": \"a1\" /* note */}", "{storeId: a1}", "\xFF\xFE"}) {
    testing::WarningCapture capture;
    const auto file = dir.write("odd.json", content);
    EXPECT_EQ(StoreIds::statedIn(file, true), StoreIds::Stated(StoreIds::StatedUnreadable{}));
    EXPECT_FALSE(StoreIds::keyFor(file, home.path())) << content;
    // One warning covers both calls above; reading the same bad file twice does not repeat it.
    ASSERT_EQ(capture.texts().size(), 1U);
  }
  testing::WarningCapture capture;
  EXPECT_FALSE(keyOf("arr.json", "[]"));
  EXPECT_EQ(capture.texts(),
            std::vector<std::string>{"shared store: " + (dir / "arr.json").string() +
                                     " did not parse; its rows are not kept this time"});
}

// copy.json names orig.json as the owner of its id through storeIdStem. While the owner cannot be
// read, there is no telling whether the id is borrowed, so no key is given. Once the owner states
// the same id, the copy gets an id derived from "Ab-2" and its own stem, and copiedFrom leads back
// to the owner's key.
TEST_F(StoreKeys, AnUnreadableOwnerFileGivesNoKeyUntilItReads) {
  const auto owner = dir.write("orig.json", "[]");
  const auto config = dir.write("copy.json", R"({"storeId": "Ab-2", "storeIdStem": "orig"})");
  EXPECT_FALSE(StoreIds::keyFor(config, home.path()));
  // Only the owner changes here, so the earlier refusal must not be remembered against the
  // unchanged copy.json.
  files::writeFileDurably(owner, R"({"storeId": "Ab-2"})");
  const auto key = StoreIds::keyFor(config, home.path());
  ASSERT_TRUE(key);
  EXPECT_EQ(key->storeId(), StoreIds::copies::derivedId("Ab-2", "copy"));
  ASSERT_TRUE(key->copiedFrom());
  EXPECT_EQ(key->copiedFrom()->storeId(), "Ab-2");
}

TEST_F(StoreKeys, AByteOrderMarkIsRemoved) {
  // The escape \xBF ends at the brace because that is no hex digit; a letter from a to f there
  // would be swallowed into it.
  const auto key = keyOf("bom.json", "\xEF\xBB\xBF{\"storeId\": \"Bom-1\"}");
  ASSERT_TRUE(key);
  EXPECT_EQ(key->storeId(), "Bom-1");
}

// The stems of these names are "." and "..", which as folder names mean the current and the parent
// folder. Even a valid stated id does not rescue them.
TEST_F(StoreKeys, DotStemsKeyNoStore) {
  for (const std::string name : {"..json", "...json"}) {
    testing::WarningCapture capture;
    EXPECT_FALSE(keyOf(name, R"({"storeId": "Ab-1"})")) << name;
    EXPECT_EQ(capture.texts(), std::vector<std::string>{"shared store: " + (dir / name).string() +
                                                        " has no name that can key a store; its rows are not kept "
                                                        "this time"});
  }
  EXPECT_FALSE(StoreIds::keyFor("/", home.path()));
}

TEST_F(StoreKeys, ATouchedConfigIsReadAgainAnUnchangedOneIsNot) {
  const auto file = dir.write("night.json", R"({"storeId": "aa-1"})");
  ASSERT_EQ(StoreIds::keyFor(file, home.path())->storeId(), "aa-1");
  // Saved before the rewrite, which would otherwise move the time and hide the caching under test.
  const auto before = std::filesystem::last_write_time(file);
  // Same size, same time: the cached key stands without reading the file.
  files::writeFileDurably(file, R"({"storeId": "bb-1"})");
  std::filesystem::last_write_time(file, before);
  EXPECT_EQ(StoreIds::keyFor(file, home.path())->storeId(), "aa-1");
  // The size is still the same, so the time alone has to trigger the new read; five seconds is a
  // step that even a coarse file clock records.
  std::filesystem::last_write_time(file, before + std::chrono::seconds(5));
  EXPECT_EQ(StoreIds::keyFor(file, home.path())->storeId(), "bb-1");
}

// Each character outside the permitted set becomes one underscore per UTF-16 unit, and the result
// is cut at 80 units. With 79 letters and an emoji the cut falls between the emoji's two units,
// leaving a single underscore.
TEST(StoreKeyNames, SafeFoldAndFolderHash) {
  EXPECT_EQ(StoreKey::safe("Ünï code"), "_n__code");
  EXPECT_EQ(StoreKey::safe(std::string(100, 'x')), std::string(80, 'x'));
  EXPECT_EQ(StoreKey::safe("a.b_c-d"), "a.b_c-d");
  EXPECT_EQ(StoreKey::safe("a\xF0\x9F\x98\x80"), "a__");  // one character, two UTF-16 units
  EXPECT_EQ(StoreKey::safe(std::string(79, 'x') + "\xF0\x9F\x98\x80"), std::string(79, 'x') + "_");
  EXPECT_EQ(StoreKey::fold("ÄB-c"), "äb-c");
  EXPECT_EQ(StoreKey::folderHash("C:\\Data"), StoreKey::folderHash("c:\\data"));
  EXPECT_EQ(StoreKey::folderHash("/d"), hash::sha256Hex("/d").substr(0, 8));
}

// Paths are normalized before they are compared, so "/data/x/" equals "/data/./x". The stem plays
// no part, and equal keys must also hash alike for use in hashed containers.
TEST(StoreKeyNames, EqualityIsFolderAndExactId) {
  const StoreKey a("/data/x/", "ab", "s", true);
  EXPECT_EQ(a.dataFolder(), std::filesystem::path("/data/x"));
  EXPECT_EQ(a, StoreKey("/data/./x", "ab", "other", true));
  EXPECT_EQ(a.hash(), StoreKey("/data/./x", "ab", "other", true).hash());
  EXPECT_FALSE(a == StoreKey("/data/x", "AB", "s", true));
  // Linux compares paths exactly; the working-folder name still ignores case.
  EXPECT_FALSE(StoreKey("/C/Data", "ab", "s", true) == StoreKey("/c/data", "ab", "s", true));
  EXPECT_EQ(StoreKey("/C/Data", "ab", "s", true).localKey(), StoreKey("/c/data", "ab", "s", true).localKey());
  const StoreKey copy("/data/x", "cc", "s", true, std::make_shared<const StoreKey>(a));
  EXPECT_EQ(copy.text(), "StoreKey(/data/x, cc, a copy of ab)");
  EXPECT_EQ(StoreKey("/d", "Same", "same", true).readFolders(), (std::vector<std::string>{"Same", "same"}));
  // The stem is folded before it is listed; "Same" becomes "same", equals the id and is not listed
  // twice.
  EXPECT_EQ(StoreKey("/d", "same", "Same", true).readFolders(), (std::vector<std::string>{"same"}));
}

TEST(StoreIdsText, ValidityAndCleanIds) {
  EXPECT_TRUE(StoreIds::isValid("a"));
  EXPECT_FALSE(StoreIds::isValid(std::nullopt));
  // The digit that opens the third group is the UUID version: 3 and 8 are accepted in either
  // letter case, 4 is not, and the hyphens are required.
  EXPECT_TRUE(StoreIds::startsClean("6fa459ea-ee8a-3ca4-894e-db77e160355e"));
  EXPECT_TRUE(StoreIds::startsClean("6FA459EA-EE8A-8CA4-894E-DB77E160355E"));
  EXPECT_FALSE(StoreIds::startsClean("6fa459ea-ee8a-4ca4-894e-db77e160355e"));
  EXPECT_FALSE(StoreIds::startsClean("6fa459eaee8a3ca4894edb77e160355e"));
}

// night.result.json is passed over because night.json stands beside it, whereas x.y.json counts
// because there is no x.json. Claimed ids are folded, so they compare without regard to case.
TEST_F(StoreKeys, ClaimsSkipSideFilesOfOtherConfigs) {
  const auto night = dir.write("night.json", R"({"storeId": "Ab-1"})");
  dir.write("night.result.json", R"({"storeId": "Side-1"})");
  const auto xy = dir.write("x.y.json", R"({"storeId": "Xy-1"})");
  dir.write("plain.json", R"({"name": "no id"})");
  dir.write("notes.txt", R"({"storeId": "Txt-1"})");
  const auto claims = StoreIds::claimsOf(dir.path());
  EXPECT_EQ(claims, (std::map<std::filesystem::path, std::string>{{night, "ab-1"}, {xy, "xy-1"}}));
  // The file passed in is left out, so a config does not collide with its own claim.
  EXPECT_EQ(StoreIds::claimedIn(dir.path(), night), (std::set<std::string>{"xy-1"}));
  testing::WarningCapture capture;
  EXPECT_TRUE(StoreIds::claimsOf(dir / "missing").empty());
  EXPECT_EQ(capture.texts().size(), 1U);
}

}  // namespace
}  // namespace vesperline::store
