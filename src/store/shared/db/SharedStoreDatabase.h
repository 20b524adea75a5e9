#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "store/OneConnectionDriver.h"
#include "store/db/StoreDatabase.h"
#include "store/local/db/LocalStoreQueries.h"  // Schema_feature: the same row in every file

// The SQL schema that every shared-store file has (version 3), and the fixed queries on
// its two bookkeeping tables.
namespace vesperline::store::shared::db {

using local::Schema_feature;

namespace Schema {

inline constexpr std::int64_t VERSION = 3;

// Gives an empty file the whole schema (seventeen statements). Opens no transaction.
void create(OneConnectionDriver& driver);
// From below 2 to at least 2: the first fourteen statements; then from below 3 to at
// least 3: the last three. Nothing when newVersion <= oldVersion. Opens no transaction.
void migrate(OneConnectionDriver& driver, std::int64_t oldVersion, std::int64_t newVersion);

}  // namespace Schema

// The schema as a value a store kind holds.
struct SqlSchema {
  std::int64_t version;
  void (*create)(OneConnectionDriver&);
  void (*migrate)(OneConnectionDriver&, std::int64_t, std::int64_t);
};
inline constexpr SqlSchema SHARED_SCHEMA{Schema::VERSION, &Schema::create, &Schema::migrate};

// One prepared statement per call, parameters bound in the order of their "?".
class SharedStoreQueries {
 public:
  explicit SharedStoreQueries(OneConnectionDriver& driver) : driver_(driver) {}

  std::vector<Schema_feature> features();
  std::optional<std::string> metaValue(const std::string& key);
  void insertMeta(const std::string& key, const std::string& value);
  void updateMeta(const std::string& value, const std::string& key);
  void insertFeature(const std::string& name, const std::string& addedIn);

 private:
  OneConnectionDriver& driver_;
};

// The database object over one open driver of a shared-store file.
using SharedStoreDatabase = store::db::StoreDatabase<SharedStoreQueries>;

}  // namespace vesperline::store::shared::db
