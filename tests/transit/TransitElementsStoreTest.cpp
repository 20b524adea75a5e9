/*
 * Exercises the JSON cache of transit elements on real files in temporary folders, then the merge
 * of two such documents in memory. Small builders make sections that differ only in source, fetch
 * instant and planet name, so whole documents can be compared by equality. A typical test builds a
 * store on a path, puts a document there through the store or as raw text, and reads it back as
 * missing, found or unreadable. The fixture redirects an environment variable for the whole
 * process and restores it afterwards, so tests that rely on the per-user path have to use the
 * fixture.
 */
#include "transit/TransitElementsStore.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

#include "support/files/Files.h"
#include "testing/TempDir.h"

namespace vesperline::transit {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

PlanetElements planet(const std::string& name) {
  return PlanetElements{.planetName = name, .raDeg = 97.64, .decDeg = 29.67, .t0BjdTdb = 2457010.512,
                        .periodDays = 1.09142, .durationHours = 3.0};
}

// The instant is stored as plain text, so tests that never compare times can pass "a" or "new".
// The last member is the skip counts, left empty.
TransitElementsSection section(const std::string& source, const std::string& at, const std::string& planetName = "P b") {
  return TransitElementsSection{source, at, {planet(planetName)}, {}};
}

std::vector<std::string> filesIn(const fs::path& folder) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename().string());
  // A directory iterator promises no order, so the names are sorted before they are compared with
  // a fixed list.
  std::sort(out.begin(), out.end());
  return out;
}

// The per-user folder of these tests lives in a temporary folder.
class ElementsStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The value is copied into a string before setenv runs, because the pointer from getenv may
    // not survive the change.
    if (const char* x = std::getenv("XDG_CONFIG_HOME")) previous_ = x;
    ::setenv("XDG_CONFIG_HOME", (home_.path() / "config").c_str(), 1);
  }
  void TearDown() override {
    // A variable that was unset is removed again rather than set to an empty string, which later
    // code in the process could tell apart.
    if (previous_) {
      ::setenv("XDG_CONFIG_HOME", previous_->c_str(), 1);
    } else {
      ::unsetenv("XDG_CONFIG_HOME");
    }
  }
  TempDir home_;
  TempDir dir_;
  std::optional<std::string> previous_;
};

TEST_F(ElementsStoreTest, MissingFoundAndUnreadable) {
  const TransitElementsStore store(dir_ / "elements.json", std::nullopt);
  EXPECT_TRUE(std::holds_alternative<Missing>(store.read()));
  EXPECT_EQ(store.readOrEmpty(), TransitElementsFile{});
  EXPECT_EQ(store.readOrEmpty().formatVersion, 1);

  // An empty object is a readable document: both top-level keys fall back to their defaults, which
  // makes it equal to a default-built file.
  dir_.write("elements.json", "{}");
  const ReadResult empty = store.read();
  ASSERT_TRUE(std::holds_alternative<Found>(empty));
  EXPECT_EQ(std::get<Found>(empty).file, TransitElementsFile{});

  // Each pair holds a text that must not load and a word its message must contain, so the user can
  // find the faulty spot. A required key fails both when absent and when null.
  const std::pair<const char*, const char*> unreadable[] = {
      {R"({"sections":[{"source":"ExoClock","planets":[]}]})", "fetchedAtUtc"},
      {R"({"sections":[{"source":"ExoClock","fetchedAtUtc":null,"planets":[]}]})", "null"},
      {R"({"formatVersion":"1"})", "formatVersion"},
      {R"({formatVersion:1})", "line 1"},  // strict JSON: no bare keys
      {R"({"sections":[{"source":"E","fetchedAtUtc":"x","planets":[{"planetName":"a"}]}]})", "periodDays"},
  };
  for (const auto& [text, mentions] : unreadable) {
    dir_.write("elements.json", text);
    const ReadResult r = store.read();
    ASSERT_TRUE(std::holds_alternative<Unreadable>(r)) << text;
    const std::string& message = std::get<Unreadable>(r).message;
    // With a start position of 0, rfind can match only at the beginning, so this is a prefix test.
    EXPECT_EQ(message.rfind("the transit elements cache " + (dir_ / "elements.json").string() + " could not be read (", 0), 0u)
        << message;
    EXPECT_EQ(message.back(), ')');
    EXPECT_NE(message.find(mentions), std::string::npos) << message;
  }
  dir_.write("elements.json", R"({"sections":[{"source":"ExoClock","planets":[]}]})");
  EXPECT_EQ(std::get<Unreadable>(store.read()).message,
            "the transit elements cache " + (dir_ / "elements.json").string() +
                " could not be read (sections[0]: TransitElementsSection is missing the required key fetchedAtUtc)");
}

TEST_F(ElementsStoreTest, WritesCompactJsonInTableOrderAndKeepsTheVersion) {
  // The folder "sub" does not exist yet, so write has to create it.
  const TransitElementsStore store(dir_ / "sub" / "elements.json", std::nullopt);
  // The input has an unknown key at the top and in the planet, a null depth, and fetchedAtUtc
  // ahead of source. The output below drops the unknown keys and the null, puts source first and
  // adds an empty "skipped" object, while version 7 survives.
  dir_.write("in.json",
             R"({"unknown":1,"formatVersion":7,"sections":[{"fetchedAtUtc":"2025-03-01T20:15:07Z","source":"ExoClock",)"
             R"("planets":[{"planetName":"WASP-12 b","raDeg":97.64,"decDeg":29.67,"t0BjdTdb":2457010.512,"periodDays":1.09142,)"
             R"("durationHours":3.0,"depthMmag":null,"more":{}}]}]})");
  const TransitElementsFile doc = TransitElementsStore::parse(files::readFile(dir_ / "in.json"));
  EXPECT_EQ(doc.formatVersion, 7);
  EXPECT_TRUE(doc.sections[0].skipped.counts.empty());
  store.write(doc);
  EXPECT_EQ(files::readFile(dir_ / "sub" / "elements.json"),
            R"({"formatVersion":7,"sections":[{"source":"ExoClock","fetchedAtUtc":"2025-03-01T20:15:07Z","planets":[)"
            R"({"planetName":"WASP-12 b","raDeg":97.64,"decDeg":29.67,"t0BjdTdb":2457010.512,"periodDays":1.09142,)"
            R"("durationHours":3.0}],"skipped":{}}]})");
  EXPECT_EQ(filesIn(dir_ / "sub"), std::vector<std::string>{"elements.json"});
  EXPECT_EQ(std::get<Found>(store.read()).file, doc);

  TransitElementsFile withSkips = doc;
  withSkips.sections[0].skipped = SkipCounts{{{"no T0", 3}, {"no period", 9}}};
  EXPECT_EQ(TransitElementsStore::parse(TransitElementsStore::toJson(withSkips)), withSkips);
}

TEST_F(ElementsStoreTest, WithSectionReplacesEverySectionOfItsSource) {
  // Two ExoClock sections surround another source. Both go and the new one is appended, so three
  // sections become two, with the untouched source now first.
  TransitElementsFile doc{.formatVersion = 3, .sections = {section("ExoClock", "a"), section("NASA Exoplanet Archive", "b"),
                                                           section("ExoClock", "c")}};
  const TransitElementsFile out = TransitElementsStore::withSection(doc, section("ExoClock", "new"));
  ASSERT_EQ(out.sections.size(), 2u);
  EXPECT_EQ(out.formatVersion, 3);
  EXPECT_EQ(out.sections[0].source, "NASA Exoplanet Archive");
  EXPECT_EQ(out.sections[1].fetchedAtUtc, "new");
  // The input document is unchanged, and the lookup gives the first of its two matching sections.
  // Source names are compared with case.
  EXPECT_EQ(doc.section("ExoClock")->fetchedAtUtc, "a");
  EXPECT_EQ(doc.section("exoclock"), nullptr);
}

TEST_F(ElementsStoreTest, StampDropsTheFraction) {
  // Rounding would give 20:15:08 here; the stamp cuts the fraction off instead.
  EXPECT_EQ(TransitElementsStore::stamp(*text::parseInstant("2025-03-01T20:15:07.999Z")), "2025-03-01T20:15:07Z");
  EXPECT_EQ(TransitElementsStore::stamp(*text::parseInstant("2025-03-01T20:15:07.815Z")), "2025-03-01T20:15:07Z");
}

TEST_F(ElementsStoreTest, UpdateOverATruncatedFileStartsFromAnEmptyDocument) {
  const TransitElementsStore store(dir_ / "elements.json", std::nullopt);
  TransitElementsFile doc{.formatVersion = 1, .sections = {section("ExoClock", "2025-03-01T20:15:07Z")}};
  store.write(doc);
  const std::string whole = files::readFile(dir_ / "elements.json");
  // Half of the text is never complete JSON, which imitates a write that was interrupted.
  dir_.write("elements.json", whole.substr(0, whole.size() / 2));
  EXPECT_TRUE(std::holds_alternative<Unreadable>(store.read()));
  store.update([](TransitElementsFile d) {
    return TransitElementsStore::withSection(d, section("NASA Exoplanet Archive", "2025-03-02T00:00:00Z"));
  });
  // The ExoClock section is gone: update took the unreadable file as an empty document, so only
  // the section added by the change remains.
  const TransitElementsFile after = std::get<Found>(store.read()).file;
  EXPECT_EQ(after, (TransitElementsFile{.formatVersion = 1,
                                        .sections = {section("NASA Exoplanet Archive", "2025-03-02T00:00:00Z")}}));
}

TEST_F(ElementsStoreTest, AFailedWriteLeavesTheOldFileAndNoTemporaryFile) {
  const fs::path file = dir_ / "elements.json";
  dir_.write("elements.json", "{\"old\":true}");
  // The injected callable throws at the step it stands in for. The error has to reach the caller
  // with its text unchanged.
  const TransitElementsStore failingMove(file, std::nullopt, [&](const fs::path&, std::string_view) {
    throw files::FileError("Device or resource busy");
  });
  try {
    failingMove.write(TransitElementsFile{});
    // Without this line a write that swallowed the error would pass, since the catch block would
    // simply not run.
    ADD_FAILURE() << "a failed move was reported as success";
  } catch (const files::FileError& e) {
    EXPECT_STREQ(e.what(), "Device or resource busy");
  }
  EXPECT_EQ(files::readFile(file), "{\"old\":true}");
  EXPECT_EQ(filesIn(dir_.path()), std::vector<std::string>{"elements.json"});

  // A folder that cannot be made (a file stands in its place) fails before any temp.
  dir_.write("blocker", "x");
  const TransitElementsStore blocked(dir_ / "blocker" / "elements.json", std::nullopt);
  EXPECT_THROW(blocked.write(TransitElementsFile{}), files::FileError);
}

TEST_F(ElementsStoreTest, UpdateHoldsTheLockAcrossReadChangeAndWrite) {
  const TransitElementsStore store(dir_ / "e.json", std::nullopt);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // The loop counter is captured by value because it changes while the threads run; the store
    // can be captured by reference because all threads are joined before it goes away.
    threads.emplace_back([&store, t] {
      for (int i = 0; i < 5; ++i) {
        store.update([t, i](TransitElementsFile d) {
          // Sections are appended directly, since withSection would replace earlier ones of the
          // same source and leave 4 instead of 20.
          d.sections.push_back(section("S" + std::to_string(t), std::to_string(i)));
          return d;
        });
      }
    });
  }
  for (auto& th : threads) th.join();
  // 4 threads times 5 updates give 20. If the lock covered only the write, two threads could read
  // the same document and the later write would discard the other's section.
  EXPECT_EQ(store.readOrEmpty().sections.size(), 20u);  // no update lost
}

TEST_F(ElementsStoreTest, DefaultPathAndNamedFiles) {
  // SetUp points XDG_CONFIG_HOME at this "config" folder, so the expected path never touches the
  // real user's settings.
  const fs::path perUser = home_.path() / "config" / "vesperline";
  EXPECT_EQ(TransitElementsStore::defaultPath(), perUser / "transit-elements.json");
  EXPECT_EQ(TransitElementsStore::defaultStore().path(), perUser / "transit-elements.json");
  EXPECT_EQ(TransitElementsStore::forNamedFile("rel/x.json").path(), fs::path("rel/x.json"));  // as given
  const TransitElementsStore elsewhere = TransitElementsStore::forNamedFile(dir_ / "x.json");
  elsewhere.write(TransitElementsFile{});
  EXPECT_EQ(files::readFile(dir_ / "x.json"), R"({"formatVersion":1,"sections":[]})");
}

TEST(MirrorMerge, MatchesSectionsBySourceAndInstant) {
  const TransitElementsFile stored{.formatVersion = 1,
                                   .sections = {section("ExoClock", "2025-03-01T20:00:00Z", "stored exo"),
                                                section("Other", "2025-01-01T00:00:00Z", "other")}};
  // An earlier file instant keeps the stored section; a new source is appended.
  const TransitElementsFile earlier{.formatVersion = 1,
                                    .sections = {section("NASA Exoplanet Archive", "2025-03-02T00:00:00Z", "file nasa"),
                                                 section("ExoClock", "2025-02-28T00:00:00Z", "file exo")}};
  // The NASA section comes first in the file but last in the result: stored sections keep their
  // places and new sources follow them.
  EXPECT_EQ(mergeStoredWithFile(stored, earlier),
            (TransitElementsFile{.formatVersion = 1,
                                 .sections = {stored.sections[0], stored.sections[1], earlier.sections[0]}}));
  // An equal instant, or one that does not read, takes the file's section in place.
  for (const char* at : {"2025-03-01T20:00:00Z", "yesterday"}) {
    const TransitElementsFile file{.formatVersion = 1, .sections = {section("ExoClock", at, "file exo")}};
    const TransitElementsFile out = mergeStoredWithFile(stored, file);
    EXPECT_EQ(out.sections.size(), 2u);
    EXPECT_EQ(out.sections[0], file.sections[0]) << at;
  }
  // Another version takes the file whole.
  const TransitElementsFile other{.formatVersion = 2, .sections = {section("ExoClock", "2000-01-01T00:00:00Z")}};
  // The version differs, so instants are not weighed: the file's section from 2000 wins over the
  // stored one from 2025, and the stored "Other" section is not carried over.
  EXPECT_EQ(mergeStoredWithFile(stored, other), other);
  // Two sections of one source count as one: the later content in the earlier place.
  const TransitElementsFile twice{.formatVersion = 1,
                                  .sections = {section("ExoClock", "2025-03-05T00:00:00Z", "first"),
                                               section("X", "2025-03-05T00:00:00Z"),
                                               section("ExoClock", "2025-03-04T00:00:00Z", "second")}};
  // Order in the file decides here, not the instant: "second" is dated a day before "first" yet
  // replaces it, and it takes place 0, ahead of X.
  const TransitElementsFile out = mergeStoredWithFile(TransitElementsFile{}, twice);
  ASSERT_EQ(out.sections.size(), 2u);
  EXPECT_EQ(out.sections[0], twice.sections[2]);
  // 20:15:07 on that day is 1740860107 s after the Unix epoch; the fraction .250 is kept as 250
  // ms, unlike in stamp.
  EXPECT_EQ(fetchedMillisOf(section("E", "2025-03-01T20:15:07.250Z")), 1740860107250);
  EXPECT_FALSE(fetchedMillisOf(section("E", "not an instant")).has_value());
}

}  // namespace
}  // namespace vesperline::transit
