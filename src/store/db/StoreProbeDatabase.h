#pragma once

#include <optional>
#include <string>
#include <vector>

#include "store/Sqlite.h"
#include "store/local/db/LocalStoreQueries.h"

// The self-check's scratch database: the two identity tables every SQLite file of the
// system carries, over a plain connection.
namespace vesperline::store::db {

// One prepared statement per operation; the writes are upserts (last write wins).
class StoreMetaQueries {
 public:
  explicit StoreMetaQueries(Connection& connection) : connection_(connection) {}

  std::optional<std::string> metaValue(const std::string& key);
  std::vector<local::Schema_feature> features();
  void putFeature(const std::string& name, const std::string& addedIn);
  void putMeta(const std::string& key, const std::string& value);

 private:
  Connection& connection_;
};

class StoreProbeDatabase {
 public:
  explicit StoreProbeDatabase(Connection& connection) : connection_(connection), queries_(connection) {}

  // Creates store_meta, then schema_feature. No version is recorded.
  void create();
  StoreMetaQueries& queries() { return queries_; }

 private:
  Connection& connection_;
  StoreMetaQueries queries_;
};

}  // namespace vesperline::store::db
