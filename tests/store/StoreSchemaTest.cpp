/*
 * Checks the descriptions of shared-store kinds: lookup by name, table columns, published file
 * names and the refusal of inconsistent parts. The built-in kinds are single shared objects and
 * are therefore compared by address, while other tests construct small kinds to reach cases the
 * built-in ones do not show. Columns are learned from the schema at the first request and then
 * kept, so a table missing from the schema goes unnoticed by the constructor and fails only in
 * columns().
 */
#include "store/StoreSchema.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

namespace vesperline::store {
namespace {

// Returns the message of the exception, or a marker text when nothing is thrown, so that a missing
// failure shows up as an ordinary mismatch of strings.
std::string failureOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "<no failure>";
}

TEST(StoreSchema, ForKindGivesTheBuiltInKindsByExactName) {
  EXPECT_EQ(&StoreSchema::forKind("config"), &StoreSchema::CONFIG());
  EXPECT_EQ(&StoreSchema::forKind("plans"), &StoreSchema::PLANS());
  EXPECT_EQ(&StoreSchema::forKind("documents"), &StoreSchema::DOCUMENTS());
  EXPECT_THROW(StoreSchema::forKind("Config"), std::logic_error);
  EXPECT_EQ(failureOf([] { StoreSchema::forKind(""); }), "no built-in shared-store kind ''");
  EXPECT_EQ(StoreSchema::CONFIG().text(), "StoreSchema(config)");
}

// The four header columns id, origin, updated_hlc and deleted lead each list, followed by the
// table's own. A table outside the kind's list is refused by name, even store_meta, which
// published files do contain.
TEST(StoreSchema, ColumnsComeFromTheSchemaHeaderFirst) {
  EXPECT_EQ(StoreSchema::CONFIG().columns("forecast_fetch"),
            (std::vector<std::string>{"id", "origin", "updated_hlc", "deleted", "source", "stale_cache_tag", "latitude",
                                      "longitude", "site_key", "fetched_utc", "recorded_utc", "columns_json", "hash",
                                      "nights_json"}));
  EXPECT_EQ(StoreSchema::PLANS().columns("plan_export"),
            (std::vector<std::string>{"id", "origin", "updated_hlc", "deleted", "kind", "night_date", "exported_utc",
                                      "file_name", "planner", "variant_id", "size_bytes", "plan_gz"}));
  EXPECT_EQ(StoreSchema::CONFIG().columns("overhead_record"),
            (std::vector<std::string>{"id", "origin", "updated_hlc", "deleted", "type", "payload_json"}));
  EXPECT_EQ(failureOf([] { StoreSchema::CONFIG().columns("plan_export"); }), "plan_export is not a config store table");
  EXPECT_EQ(failureOf([] { StoreSchema::DOCUMENTS().columns("plan_export"); }),
            "plan_export is not a documents store table");
  EXPECT_EQ(failureOf([] { StoreSchema::CONFIG().columns("store_meta"); }), "store_meta is not a config store table");
}

TEST(StoreSchema, ColumnsAreLearnedOnceAcrossThreads) {
  const StoreSchema kind("t", ".t.db", "", {"plan_export"}, shared::db::SHARED_SCHEMA, StoreSchema::SHARED_FEATURES(),
                         {}, {}, {}, {});
  // Sized before the threads start, so each one writes only its own slot and needs no lock.
  std::vector<const std::vector<std::string>*> seen(4);
  std::vector<std::thread> threads;
  // The index is captured by value because the loop moves on while the thread runs.
  for (int i = 0; i < 4; ++i) threads.emplace_back([&, i] { seen[i] = &kind.columns("plan_export"); });
  for (auto& t : threads) t.join();
  // Equal addresses show that all callers share one learned list, which also has to stay in place
  // once handed out.
  for (auto* s : seen) EXPECT_EQ(s, seen[0]);
}

TEST(StoreSchema, AKindWhoseTableTheSchemaLacksFailsAtFirstUse) {
  const StoreSchema kind("odd", ".odd.db", "", {"no_such_table"}, shared::db::SHARED_SCHEMA, {}, {}, {}, {}, {});
  EXPECT_EQ(failureOf([&] { kind.columns("no_such_table"); }), "odd schema has no table no_such_table");
}

TEST(StoreSchema, PublishedNamesAndTheSlugsTheyCarry) {
  EXPECT_EQ(StoreSchema::PLANS().publishedName("ab12"), "ab12.plans.db");
  EXPECT_EQ(StoreSchema::CONFIG().publishedName("ab12"), "ab12.db");
  struct Case {
    const StoreSchema* kind;
    const char* name;
    std::optional<std::string> slug;
  };
  // Every suffix ends in .db, so the config kind could read "ab12.plans.db" as the slug
  // "ab12.plans"; refusing a dot in the slug keeps the kinds apart. Upper case is refused too, and
  // the suffix has to end the name, which rules out "ab12.db.tmp".
  const Case cases[] = {
      {&StoreSchema::CONFIG(), "ab12.db", "ab12"},
      {&StoreSchema::CONFIG(), "AB12.db", std::nullopt},
      {&StoreSchema::CONFIG(), ".db", std::nullopt},
      {&StoreSchema::CONFIG(), "ab.12.db", std::nullopt},
      {&StoreSchema::CONFIG(), "ab12.db.tmp", std::nullopt},
      {&StoreSchema::DOCUMENTS(), "ab12.documents.db", "ab12"},
      {&StoreSchema::CONFIG(), "ab12.documents.db", std::nullopt},
      {&StoreSchema::PLANS(), "ab12.documents.db", std::nullopt},
      {&StoreSchema::PLANS(), "ab12.plans.db", "ab12"},
      {&StoreSchema::CONFIG(), "ab12.plans.db", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(c.kind->slugOf(c.name), c.slug) << c.kind->kind() << " " << c.name;
}

TEST(StoreSchema, ConstructorRefusalsAndOwnership) {
  // The object is dropped at once; only the constructor's checks matter. The kind lists
  // plan_export alone, so forecast_fetch and seasonal_plan are refused as foreign to it.
  auto make = [](std::string suffix, std::vector<std::string> kept, std::vector<std::string> frozen) {
    StoreSchema("k", std::move(suffix), "", {"plan_export"}, shared::db::SHARED_SCHEMA, {}, std::move(kept), {},
                std::move(frozen), {});
  };
  EXPECT_EQ(failureOf([&] { make(".sqlite", {}, {}); }), "a published store file ends in .db, not .sqlite");
  EXPECT_EQ(failureOf([&] { make(".DB", {}, {}); }), "a published store file ends in .db, not .DB");
  EXPECT_EQ(failureOf([&] { make(".db", {"forecast_fetch"}, {}); }), "a kept table must be one of the kind's tables");
  EXPECT_EQ(failureOf([&] { make(".db", {}, {"seasonal_plan"}); }), "a frozen table must be one of the kind's tables");
  for (const auto* kind : {&StoreSchema::CONFIG(), &StoreSchema::PLANS(), &StoreSchema::DOCUMENTS()}) {
    EXPECT_EQ(kind->owns("/data", "ab-1"), shared::FolderClaim::OWNED);
  }
  // An ownership check that throws is reported as UNREACHABLE instead of passing the exception on,
  // so callers can tell "no answer" from a claim. The lambda spells out its return type because a
  // body that only throws would be deduced as void.
  const StoreSchema failing("k", ".db", "", {"plan_export"}, shared::db::SHARED_SCHEMA, {}, {},
                            [](const std::filesystem::path&, const std::string&) -> shared::FolderClaim {
                              throw std::runtime_error("no answer");
                            },
                            {}, {});
  EXPECT_EQ(failing.owns("/data", "x"), shared::FolderClaim::UNREACHABLE);
}

}  // namespace
}  // namespace vesperline::store
