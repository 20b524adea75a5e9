/*
 * Creates, fills and reads the two small tables store_meta and schema_feature over a connection
 * owned by the caller. create must run before the queries, because their statements cannot be
 * prepared against missing tables.
 */
#include "store/db/StoreProbeDatabase.h"

namespace vesperline::store::db {

std::optional<std::string> StoreMetaQueries::metaValue(const std::string& key) {
  Statement s = connection_.prepare("SELECT value FROM store_meta WHERE key = ?");
  // Parameters are numbered from 1, while result columns are read from 0.
  s.bind(1, key);
  if (!s.next()) return std::nullopt;
  return s.requireText(0);
}

std::vector<local::Schema_feature> StoreMetaQueries::features() {
  Statement s = connection_.prepare("SELECT name, added_in FROM schema_feature ORDER BY name");
  std::vector<local::Schema_feature> rows;
  while (s.next()) rows.push_back({s.requireText(0), s.requireText(1)});
  return rows;
}

// OR REPLACE removes an existing row with the same name first, so a repeated mark takes the new
// addedIn.
void StoreMetaQueries::putFeature(const std::string& name, const std::string& addedIn) {
  Statement s = connection_.prepare("INSERT OR REPLACE INTO schema_feature (name, added_in) VALUES (?, ?)");
  s.bind(1, name);
  s.bind(2, addedIn);
  s.run();
}

void StoreMetaQueries::putMeta(const std::string& key, const std::string& value) {
  Statement s = connection_.prepare("INSERT OR REPLACE INTO store_meta (key, value) VALUES (?, ?)");
  s.bind(1, key);
  s.bind(2, value);
  s.run();
}

// The tables must not exist yet: a plain CREATE TABLE fails on a second run.
void StoreProbeDatabase::create() {
  connection_.exec(
      "CREATE TABLE store_meta (\n"
      "  key TEXT NOT NULL PRIMARY KEY,\n"
      "  value TEXT NOT NULL\n"
      ")");
  connection_.exec(
      "CREATE TABLE schema_feature (\n"
      "  name TEXT NOT NULL PRIMARY KEY,\n"
      "  added_in TEXT NOT NULL\n"
      ")");
}

}  // namespace vesperline::store::db
