// The elements cache while the local store serves the per-user folder.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "store/Sqlite.h"
#include "store/StoreTesting.h"
#include "support/files/Files.h"
#include "support/settings/Settings.h"
#include "testing/TempDir.h"
#include "transit/TransitElementsStore.h"

namespace vesperline::transit {
namespace {

namespace fs = std::filesystem;

// The numbers are fractions that a double holds exactly, so a section read back can be compared
// with ==. Sections in these tests are told apart by source, instant and planet name.
TransitElementsSection section(const std::string& source, const std::string& at, const std::string& planetName) {
  return TransitElementsSection{
      source, at,
      {PlanetElements{.planetName = planetName, .raDeg = 1.5, .decDeg = -2.5, .t0BjdTdb = 2460000.25, .periodDays = 3.5,
                      .durationHours = 2.0}},
      {}};
}

// Both sections have the same instant, and the edits in later tests are dated before it or exactly
// at it.
const TransitElementsFile WRITTEN{
    .formatVersion = 1,
    .sections = {section("ExoClock", "2025-03-01T20:00:00Z", "mirror exo"),
                 section("NASA Exoplanet Archive", "2025-03-01T20:00:00Z", "mirror nasa")}};

// Points the per-user folder at a temporary one through XDG_CONFIG_HOME, so the default store and
// its database stay out of the real configuration. Members are destroyed after TearDown, so the
// folder still exists while the variable is put back.
class ElementsMirrorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The value is copied into a string because the setenv call below may invalidate the pointer
    // from getenv.
    if (const char* x = std::getenv("XDG_CONFIG_HOME")) previous_ = x;
    ::setenv("XDG_CONFIG_HOME", home_.path().c_str(), 1);
    fs::create_directories(perUser());
  }
  void TearDown() override {
    // A variable that was not set before is removed, not left empty, so later tests in this
    // process find the environment as it was.
    if (previous_) {
      ::setenv("XDG_CONFIG_HOME", previous_->c_str(), 1);
    } else {
      ::unsetenv("XDG_CONFIG_HOME");
    }
  }
  fs::path perUser() const { return home_.path() / "vesperline"; }
  fs::path file() const { return perUser() / "transit-elements.json"; }
  // Unreadable fails the test with its message. Both Unreadable and Missing give an empty
  // document, so the caller's checks can go on without an exception.
  static TransitElementsFile found(const TransitElementsStore& s) {
    const ReadResult r = s.read();
    if (const auto* u = std::get_if<Unreadable>(&r)) ADD_FAILURE() << u->message;
    return std::holds_alternative<Found>(r) ? std::get<Found>(r).file : TransitElementsFile{};
  }
  // Replaces the file by hand, as an editor would.
  void edit(const TransitElementsFile& document) const { files::writeFileDurably(file(), TransitElementsStore::toJson(document)); }

  testing::TempDir home_;
  // Holds no value if the variable was not set before the test.
  std::optional<std::string> previous_;
  // Collects the warnings raised during a test, so a test can require that there were none.
  testing::WarningCapture warnings_;
};

TEST_F(ElementsMirrorTest, AWriteGoesIntoTheStoreAndLeavesTheFileAlone) {
  const TransitElementsStore s = TransitElementsStore::defaultStore();
  EXPECT_EQ(s.path(), file());
  // With neither a file nor a stored record the answer is Missing, which is distinct from a
  // document without sections.
  EXPECT_TRUE(std::holds_alternative<Missing>(s.read()));
  s.write(WRITTEN);
  EXPECT_FALSE(fs::exists(file()));
  EXPECT_TRUE(fs::exists(perUser() / "vesperline.db"));
  EXPECT_EQ(found(s), WRITTEN);

  // An old file stays as it was after a write; once deleted, the stored copy still reads.
  edit(TransitElementsFile{.formatVersion = 1, .sections = {section("ExoClock", "2020-01-01T00:00:00Z", "old")}});
  // The edited file is not read by the store before the next write, and that write must still
  // leave its bytes as they are.
  const std::string before = files::readFile(file());
  s.write(WRITTEN);
  EXPECT_EQ(files::readFile(file()), before);
  fs::remove(file());
  // A deleted file does not count as an edit that clears the record.
  EXPECT_EQ(found(s), WRITTEN);
  EXPECT_EQ(found(TransitElementsStore::forNamedFile(file())), WRITTEN);  // the same file by name: the same record
  EXPECT_TRUE(warnings_.texts().empty());
}

TEST_F(ElementsMirrorTest, HandEditsMergeBySectionInstant) {
  const TransitElementsStore s = TransitElementsStore::defaultStore();
  // Just the ExoClock section is stored, so the archive section in the edit below has no stored
  // rival.
  s.write(TransitElementsFile{.formatVersion = 1, .sections = {WRITTEN.sections[0]}});

  // An earlier ExoClock instant keeps the stored section; a new archive section is taken.
  edit(TransitElementsFile{.formatVersion = 1,
                           .sections = {section("ExoClock", "2025-02-01T00:00:00Z", "file exo"),
                                        section("NASA Exoplanet Archive", "2025-02-01T00:00:00Z", "file nasa")}});
  TransitElementsFile got = found(s);
  // The indexing below would run past the end of a shorter vector, so the test stops here instead.
  ASSERT_EQ(got.sections.size(), 2u);
  EXPECT_EQ(got.sections[0].planets[0].planetName, "mirror exo");
  EXPECT_EQ(got.sections[1].planets[0].planetName, "file nasa");

  // An equal instant takes the file's section.
  edit(TransitElementsFile{.formatVersion = 1, .sections = {section("ExoClock", "2025-03-01T20:00:00Z", "equal exo")}});
  // The file no longer has an archive section, yet "file nasa" is still expected. A merge adds or
  // replaces sections and removes none, and the section taken from the earlier edit must have been
  // kept in the store, since that file has been overwritten.
  got = found(s);
  ASSERT_EQ(got.sections.size(), 2u);
  EXPECT_EQ(got.sections[0].planets[0].planetName, "equal exo");
  EXPECT_EQ(got.sections[1].planets[0].planetName, "file nasa");

  // Another format version takes the file whole.
  const TransitElementsFile v7{.formatVersion = 7, .sections = {section("ExoClock", "2000-01-01T00:00:00Z", "v7")}};
  edit(v7);
  // With versions 7 and 1 the instants are not compared: the section dated 2000 wins, and the
  // stored archive section is gone.
  EXPECT_EQ(found(s), v7);

  // A file that will not parse is not imported: the stored copy is served, with a warning.
  files::writeFileDurably(file(), "{\"formatVersion\":");
  EXPECT_EQ(found(s), v7);
  ASSERT_EQ(warnings_.texts().size(), 1u);
  EXPECT_NE(warnings_.texts()[0].find("will not parse"), std::string::npos) << warnings_.texts()[0];
}

TEST_F(ElementsMirrorTest, EachFileInThePerUserFolderHasItsOwnRecordAndOthersAreNotMirrored) {
  const TransitElementsStore main = TransitElementsStore::defaultStore();
  const TransitElementsStore second = TransitElementsStore::forNamedFile(perUser() / "second.json");
  main.write(WRITTEN);
  const TransitElementsFile other{.formatVersion = 1, .sections = {section("ExoClock", "2025-01-01T00:00:00Z", "2nd")}};
  second.write(other);
  EXPECT_FALSE(fs::exists(perUser() / "second.json"));
  EXPECT_EQ(found(main), WRITTEN);
  EXPECT_EQ(found(second), other);

  const testing::TempDir elsewhere;
  // A path outside the per-user folder is written as a plain file. The query below lists two
  // record names, and e.json is not among them.
  const TransitElementsStore outside = TransitElementsStore::forNamedFile(elsewhere / "e.json");
  outside.write(other);
  EXPECT_EQ(TransitElementsStore::parse(files::readFile(elsewhere / "e.json")), other);
  EXPECT_EQ(testing::queryColumn(perUser() / "vesperline.db", "SELECT DISTINCT mirror_name FROM mirror_cache_entry ORDER BY 1"),
            (std::vector<std::string>{"second.json", "transit-elements.json"}));
}

TEST_F(ElementsMirrorTest, AStoreThatFailsDuringAWriteMeansTheFileIsWritten) {
  const TransitElementsStore s = TransitElementsStore::defaultStore();
  s.write(WRITTEN);  // the store is open and holds a copy
  {
    // The fault lasts until the end of this block, so the reads after it run without it.
    const store::faults::Scoped failing(1, store::faults::Kind::IO_ERROR, true);
    // One section against the two already stored, so the section count shows which document
    // survived.
    s.write(TransitElementsFile{.formatVersion = 1, .sections = {WRITTEN.sections[1]}});
  }
  ASSERT_TRUE(fs::exists(file()));
  EXPECT_EQ(TransitElementsStore::parse(files::readFile(file())).sections.size(), 1u);
  EXPECT_FALSE(warnings_.texts().empty());
  // The store is given up for the process: the file is the document from now on.
  EXPECT_EQ(found(s).sections.size(), 1u);
}

TEST_F(ElementsMirrorTest, TheSettingSwitchesTheMirrorOff) {
  // The value is recognised in capitals too. It is set before the store is made and holds until
  // the test ends.
  const settings::ScopedSetting off("vesperline.localStore.disabled", "TRUE");
  const TransitElementsStore s = TransitElementsStore::defaultStore();
  s.write(WRITTEN);
  EXPECT_EQ(TransitElementsStore::parse(files::readFile(file())), WRITTEN);
  EXPECT_FALSE(fs::exists(perUser() / "vesperline.db"));
}

TEST_F(ElementsMirrorTest, RowsCarryTheSectionsAndTheirInstants) {
  TransitElementsFile doc = WRITTEN;
  // Text that is no instant does not stop the write: its row gets 0 in fetched_utc. The valid one,
  // 2025-03-01T20:00:00Z, becomes 1740859200000, the milliseconds since 1970.
  doc.sections[1].fetchedAtUtc = "not an instant";
  TransitElementsStore::defaultStore().write(doc);
  EXPECT_EQ(testing::queryColumn(perUser() / "vesperline.db",
                                 "SELECT key || '|' || fetched_utc || '|' || namespace FROM mirror_cache_entry ORDER BY ord"),
            (std::vector<std::string>{"ExoClock|1740859200000|transit-elements", "NASA Exoplanet Archive|0|transit-elements"}));
  // What belongs to the whole document and not to one section, here the format version, is stored
  // apart from the section rows.
  EXPECT_EQ(testing::queryText(perUser() / "vesperline.db", "SELECT header_json FROM json_mirror"), R"({"formatVersion":1})");
}

}  // namespace
}  // namespace vesperline::transit
