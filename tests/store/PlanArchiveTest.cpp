/*
 * Checks how an exported plan becomes a row of a config's "plans" store and how each refusal is
 * reported. Most tests build an export, pass it to PlanArchive::record with a registry rooted in
 * temporary folders, then compare three outcomes: the returned id, the lines told to the run, and
 * the captured warnings. Successful runs are confirmed by querying the store's working file
 * directly. The last test needs no store: it checks in memory that a row's id agrees with its
 * packed plan.
 */
#include "store/PlanArchive.h"

#include <gtest/gtest.h>

#include "store/SharedStores.h"
#include "store/shared/SharedTesting.h"
#include "support/hash/Sha256.h"
#include "support/settings/Settings.h"

namespace vesperline::store {
namespace {

// Members are built in declaration order and destroyed in reverse, so both folders must stay above
// the registry and the config: the config is written into data while the fixture is constructed,
// and the registry is gone before its folders are.
class Archive : public ::testing::Test {
 protected:
  testing::TempDir home;
  testing::TempDir data;
  testing::WarningCapture warnings;
  std::vector<std::string> lines;
  // The exit hook discards its task, so no publishing outlives a test and its temporary folders.
  SharedStores registry{SharedStores::Options{.home = [this] { return home.path(); },
                                              .computer = [] { return StoreComputer("studio-3f0a1b", "Studio"); },
                                              .installExitHook = [](std::function<void()>) {},
                                              .exitTask = {}}};
  std::filesystem::path config = data.write("night.json", R"({"storeId": "Ab-1"})");

  // The bytes are either a string, even an empty one, or the Unreadable marker that readBack
  // gives. Callers therefore wrap literals in std::string to choose the first.
  PlanArchive::Export plan(PlanArchive::PlanBytes bytes, const std::string& name = "out.json") const {
    return PlanArchive::Export{.configFile = config,
                               .kind = PlanArchive::KIND_VESPERLINE_PLAN,
                               .nightDate = text::LocalDate{2025, 3, 14},
                               .fileName = name,
                               .bytes = std::move(bytes),
                               .planner = std::string("ga"),
                               .variantId = std::nullopt,
                               .exportedEpochMs = 1700000000123};
  }
  std::optional<std::string> record(const PlanArchive::Export& p) {
    return PlanArchive::record(registry, p, [this](const std::string& l) { lines.push_back(l); });
  }
  // Must not be called while stores are disabled, since forConfig then returns null and is
  // dereferenced here. Asking for the path does not create the file.
  std::filesystem::path plansDb() { return registry.forConfig(config, "plans")->workingFile(); }
  std::vector<std::string> column(const std::string& sql) { return testing::queryColumn(plansDb(), sql); }
};

TEST_F(Archive, APlanIsKeptCompressedUnderTheHashOfItsBytesOnce) {
  const auto id = record(plan(std::string("{}")));
  ASSERT_TRUE(id);
  EXPECT_EQ(*id, hash::sha256Hex("{}"));
  // In SQL, joining anything with NULL yields NULL, so one missing column would blank the whole
  // line. The variant is therefore tested with IS NULL, which gives the final 1; the 2 is the
  // length of "{}".
  EXPECT_EQ(column("SELECT id || '|' || kind || '|' || night_date || '|' || exported_utc || '|' || file_name || '|' ||"
                   " planner || '|' || size_bytes || '|' || origin || '|' || deleted || '|' || (variant_id IS NULL)"
                   " FROM plan_export"),
            std::vector<std::string>{*id + "|vesperline-plan|2025-03-14|1700000000123|out.json|ga|2|studio-3f0a1b|0|1"});
  auto c = Connection::open(plansDb().string());
  auto s = c.prepare("SELECT plan_gz FROM plan_export");
  ASSERT_TRUE(s.next());
  const auto blob = std::get<shared::Blob>(shared::readValue(s, 0));
  EXPECT_EQ(PlanArchive::gunzip(std::string(blob.bytes.begin(), blob.bytes.end()), 2),
            std::optional<std::string>("{}"));

  // The same content under another name and kind: no second row, the same id.
  auto again = plan(std::string("{}"), "other.json");
  // The first export wins: record still returns the id, but the stored name and kind stay as they
  // were.
  again.kind = PlanArchive::KIND_REPLAN;
  EXPECT_EQ(record(again), id);
  EXPECT_EQ(column("SELECT file_name || '|' || kind FROM plan_export"),
            std::vector<std::string>{"out.json|vesperline-plan"});
  EXPECT_TRUE(lines.empty());
  EXPECT_TRUE(warnings.texts().empty());
}

TEST_F(Archive, EmptyBytesAreArchivedAndAbsentValuesAreNull) {
  auto p = plan(std::string());
  p.nightDate.reset();
  p.planner.reset();
  const auto id = record(p);
  ASSERT_TRUE(id);
  EXPECT_EQ(*id, hash::sha256Hex(""));
  EXPECT_EQ(column("SELECT size_bytes || '|' || (night_date IS NULL) || (planner IS NULL) || (variant_id IS NULL)"
                   " FROM plan_export"),
            std::vector<std::string>{"0|111"});
  // A limit of 0 still admits a stream that unpacks to nothing.
  EXPECT_EQ(PlanArchive::gunzip(PlanArchive::gzip(""), 0), std::optional<std::string>(""));
  // Equal plans give equal streams.
  EXPECT_EQ(PlanArchive::gzip("plan"), PlanArchive::gzip("plan"));
}

TEST_F(Archive, APlanThatCouldNotBeReadBackIsNotArchivedAsEmpty) {
  const auto bytes = PlanArchive::readBack(data / "missing.json");
  ASSERT_TRUE(std::holds_alternative<PlanArchive::Unreadable>(bytes));
  EXPECT_EQ(record(plan(bytes)), std::nullopt);
  EXPECT_EQ(lines, std::vector<std::string>{"Shared store: the plan archive copy of out.json not kept \u2014 the write "
                                            "failed: FileError (see vesperline-err.log)."});
  // The refusal comes before any working copy is made, so an unreadable export leaves no empty
  // database behind.
  EXPECT_FALSE(std::filesystem::exists(plansDb()));  // nothing written
  EXPECT_EQ(std::get<std::string>(PlanArchive::readBack(data.write("p.json", "ab"))), "ab");
}

TEST_F(Archive, WithoutAStoreTheRunIsToldWhy) {
  // Stays in force until the end of the test, so the registry hands record no store.
  settings::ScopedSetting off(SharedStores::DISABLED_PROPERTY, "true");
  EXPECT_EQ(record(plan(std::string("{}"))), std::nullopt);
  EXPECT_EQ(lines, std::vector<std::string>{"Shared store: the plan archive copy of out.json not kept \u2014 this "
                                            "config has no shared store (see vesperline-err.log)."});
  EXPECT_TRUE(warnings.texts().empty());
}

TEST_F(Archive, AReadOnlyStoreIsNotWarnedAbout) {
  const auto store = registry.forConfig(config, "plans");
  // This first use creates the working file with its tables; forConfig alone does not, and the
  // insert below needs them.
  ASSERT_TRUE(store->isWritable());
  {
    // The inner block closes this connection before record uses the same file.
    auto c = Connection::open(store->workingFile().string());
    // A feature name this build does not know turns the store read-only, although it was writable
    // a moment ago.
    c.prepare("INSERT INTO schema_feature (name, added_in) VALUES ('from-the-future', '99')").run();
  }
  EXPECT_EQ(record(plan(std::string("{}"))), std::nullopt);
  EXPECT_EQ(lines, std::vector<std::string>{"Shared store: the plan archive copy of out.json not kept \u2014 the "
                                            "shared store is read-only (see vesperline-err.log)."});
  EXPECT_TRUE(warnings.texts().empty());
}

TEST_F(Archive, AFailingWriteIsToldAndWarnedOnce) {
  // The per-user folder's "stores" is a file, so no working copy can be made.
  home.write("stores", "not a folder");
  EXPECT_EQ(record(plan(std::string("{}"))), std::nullopt);
  ASSERT_EQ(lines.size(), 1U);
  // Only the start is compared, because the rest is the text of the underlying error.
  EXPECT_TRUE(lines[0].starts_with("Shared store: the plan archive copy of out.json not kept \u2014 the write failed: "))
      << lines[0];
  ASSERT_EQ(warnings.texts().size(), 1U);
  EXPECT_TRUE(warnings.texts()[0].starts_with("shared store: could not archive out.json for night.json: "))
      << warnings.texts()[0];
}

// A plan row taken in from a file must be what its id says; a flipped bit in the id or in
// the packed plan, or a stream that unpacks past any plan's size, makes a row nobody wrote.
TEST(PlanRowId, ARowMatchesItsIdOnlyWhenItsPlanHashesToIt) {
  const std::string plan = R"({"plan":1})";
  const std::string id = hash::sha256Hex(plan);
  // Only the deletion mark and the packed plan are filled in, as the id check needs no other
  // column.
  auto row = [](std::string packed, std::int64_t deleted) {
    return shared::Row{{"deleted", deleted},
                       {"plan_gz", shared::Blob{std::vector<unsigned char>(packed.begin(), packed.end())}}};
  };
  std::string flipped = PlanArchive::gzip(plan);
  // XOR with 0x10 changes exactly one bit. The middle of the stream lies past the gzip header,
  // where a changed time field would leave the plan intact.
  flipped[flipped.size() / 2] = static_cast<char>(flipped[flipped.size() / 2] ^ 0x10);
  // One byte over the limit. Its case below uses the true hash of these bytes, so only the size
  // can make it fail.
  const std::string bomb = PlanArchive::gzip(std::string(PlanArchive::MAX_PLAN_BYTES + 1, 'x'));
  struct Case {
    const char* name;
    std::string id;
    shared::Row values;
    bool matches;
  };
  // The flipped id swaps its first digit for 0, or for 1 if it already was 0, so it differs
  // whatever the hash. A tombstone carries no plan to hash and matches any id.
  const Case cases[] = {
      {"as archived", id, row(PlanArchive::gzip(plan), 0), true},
      {"a bit flipped in the id", std::string("0") + id.substr(1) == id ? "1" + id.substr(1) : "0" + id.substr(1),
       row(PlanArchive::gzip(plan), 0), false},
      {"a bit flipped in the packed plan", id, row(flipped, 0), false},
      {"no packed plan", id, shared::Row{{"deleted", std::int64_t{0}}}, false},
      {"not a gzip stream", id, row("plain", 0), false},
      {"past any plan's size", hash::sha256Hex(std::string(PlanArchive::MAX_PLAN_BYTES + 1, 'x')), row(bomb, 0), false},
      {"a tombstone", "anything", row("", 1), true},
  };
  for (const Case& c : cases) EXPECT_EQ(PlanArchive::rowMatchesItsId(c.id, c.values), c.matches) << c.name;
  // The second argument is an upper bound, not the exact size: this plan has 10 bytes and unpacks
  // under a limit of 100.
  EXPECT_EQ(PlanArchive::gunzip(PlanArchive::gzip(plan), 100), std::optional<std::string>(plan));
}

}  // namespace
}  // namespace vesperline::store
