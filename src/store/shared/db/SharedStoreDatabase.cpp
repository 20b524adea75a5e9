/*
 * Builds the tables and indexes of a shared-store file from one ordered list of SQLite statements,
 * and reads and writes its store_meta and schema_feature rows. A new file runs the whole list,
 * while an older one runs just the ranges its version lacks, so both paths share the same SQL
 * text. Neither path inserts a row or records the version reached, so the two bookkeeping tables
 * start empty. The schema must be in place before the queries run, and a store_meta key has to be
 * inserted before an update can change it.
 */
#include "store/shared/db/SharedStoreDatabase.h"

namespace vesperline::store::shared::db {

namespace {

// The numbers beside the entries are 1-based positions that create and migrate pass to run, so
// inserting or reordering entries shifts what each version step executes; new statements belong at
// the end. Order also matters within the list: an index follows its table, and the ALTER
// statements follow json_mirror. An SQL comment runs to the end of its line, so the \n closing
// each commented line is needed: without it the rest of the statement would become part of the
// comment.
constexpr const char* STATEMENTS[] = {
    // 1
    "CREATE TABLE store_meta (\n"
    "  key TEXT NOT NULL PRIMARY KEY, -- store_kind, store_id, computer_id, computer_name, computer_slug, config_stem,\n"
    "  value TEXT NOT NULL -- generation, hlc, created_by_version, published_generation, published_stamp\n"
    ")",
    // 2
    "CREATE TABLE schema_feature (\n"
    "  name TEXT NOT NULL PRIMARY KEY,\n"
    "  added_in TEXT NOT NULL\n"
    ")",
    // 3
    "CREATE TABLE json_mirror (\n"
    "  name TEXT NOT NULL PRIMARY KEY,\n"
    "  json_size INTEGER NOT NULL,\n"
    "  json_mtime_ns INTEGER NOT NULL,\n"
    "  synced_utc INTEGER NOT NULL,\n"
    "  malformed INTEGER NOT NULL DEFAULT 0 -- lines of an append-only file the import could not read (still counted)\n"
    ")",
    // 4
    "CREATE TABLE forecast_fetch (\n"
    "  id TEXT NOT NULL PRIMARY KEY,\n"
    "  origin TEXT NOT NULL,\n"
    "  updated_hlc INTEGER NOT NULL,\n"
    "  deleted INTEGER NOT NULL DEFAULT 0,\n"
    "  source TEXT NOT NULL, -- '7timer' | 'astrospheric' | 'none' | 'stale-cache' (frozen spellings)\n"
    "  stale_cache_tag TEXT,\n"
    "  latitude REAL NOT NULL,\n"
    "  longitude REAL NOT NULL,\n"
    "  site_key TEXT NOT NULL,\n"
    "  fetched_utc INTEGER, -- epoch ms; NULL for 'none'\n"
    "  recorded_utc INTEGER, -- epoch ms\n"
    "  columns_json TEXT NOT NULL, -- which variables the source carried: a variable it lacks is absent, never 0\n"
    "  hash TEXT NOT NULL,\n"
    "  nights_json TEXT NOT NULL\n"
    ")",
    // 5
    "CREATE INDEX forecast_fetch_by_site ON forecast_fetch(site_key, source)",
    // 6
    "CREATE TABLE overhead_sample (\n"
    "  id TEXT NOT NULL PRIMARY KEY,\n"
    "  origin TEXT NOT NULL,\n"
    "  updated_hlc INTEGER NOT NULL,\n"
    "  deleted INTEGER NOT NULL DEFAULT 0,\n"
    "  sample_key TEXT NOT NULL, -- kind|startLocal: the store's own key\n"
    "  kind TEXT NOT NULL,\n"
    "  night_date TEXT NOT NULL,\n"
    "  start_utc TEXT,\n"
    "  seconds REAL,\n"
    "  imaging_system_id TEXT,\n"
    "  process_id TEXT,\n"
    "  log_file TEXT,\n"
    "  slew_cell TEXT,\n"
    "  attempts INTEGER,\n"
    "  runaway TEXT,\n"
    "  plan_export_id TEXT, -- reserved: the plan_export row the sample's night was planned by\n"
    "  payload_json TEXT NOT NULL\n"
    ")",
    // 7
    "CREATE INDEX overhead_sample_by_key ON overhead_sample(sample_key)",
    // 8
    "CREATE TABLE overhead_night (\n"
    "  id TEXT NOT NULL PRIMARY KEY,\n"
    "  origin TEXT NOT NULL,\n"
    "  updated_hlc INTEGER NOT NULL,\n"
    "  deleted INTEGER NOT NULL DEFAULT 0,\n"
    "  night_date TEXT NOT NULL,\n"
    "  imaging_system_id TEXT,\n"
    "  light_frames INTEGER,\n"
    "  payload_json TEXT NOT NULL\n"
    ")",
    // 9
    "CREATE TABLE overhead_log_file (\n"
    "  id TEXT NOT NULL PRIMARY KEY,\n"
    "  origin TEXT NOT NULL,\n"
    "  updated_hlc INTEGER NOT NULL,\n"
    "  deleted INTEGER NOT NULL DEFAULT 0,\n"
    "  log_file TEXT NOT NULL,\n"
    "  size INTEGER,\n"
    "  mtime_ms INTEGER,\n"
    "  payload_json TEXT NOT NULL\n"
    ")",
    // 10
    "CREATE TABLE overhead_record (\n"
    "  id TEXT NOT NULL PRIMARY KEY,\n"
    "  origin TEXT NOT NULL,\n"
    "  updated_hlc INTEGER NOT NULL,\n"
    "  deleted INTEGER NOT NULL DEFAULT 0,\n"
    "  type TEXT NOT NULL,\n"
    "  payload_json TEXT NOT NULL\n"
    ")",
    // 11
    "CREATE TABLE plan_variant (\n"
    "  id TEXT NOT NULL PRIMARY KEY,\n"
    "  origin TEXT NOT NULL,\n"
    "  updated_hlc INTEGER NOT NULL,\n"
    "  deleted INTEGER NOT NULL DEFAULT 0,\n"
    "  ord INTEGER NOT NULL,\n"
    "  site_id TEXT,\n"
    "  name TEXT NOT NULL,\n"
    "  origin_kind TEXT NOT NULL,\n"
    "  created_at_utc TEXT NOT NULL,\n"
    "  edited_since_generated INTEGER NOT NULL DEFAULT 0,\n"
    "  plan_json TEXT NOT NULL\n"
    ")",
    // 12
    "CREATE TABLE plan_selection (\n"
    "  id TEXT NOT NULL PRIMARY KEY,\n"
    "  origin TEXT NOT NULL,\n"
    "  updated_hlc INTEGER NOT NULL,\n"
    "  deleted INTEGER NOT NULL DEFAULT 0,\n"
    "  variant_id TEXT,\n"
    "  scoring_mask_json TEXT, -- NULL = none switched off (the sidecar's own null)\n"
    "  saved_utc INTEGER NOT NULL -- epoch seconds, the sidecar's savedAtEpochSec\n"
    ")",
    // 13
    "CREATE TABLE seasonal_plan (\n"
    "  id TEXT NOT NULL PRIMARY KEY,\n"
    "  origin TEXT NOT NULL,\n"
    "  updated_hlc INTEGER NOT NULL,\n"
    "  deleted INTEGER NOT NULL DEFAULT 0,\n"
    "  site_id TEXT,\n"
    "  saved_utc INTEGER NOT NULL,\n"
    "  start_date TEXT NOT NULL,\n"
    "  nights INTEGER NOT NULL,\n"
    "  horizon_months INTEGER NOT NULL,\n"
    "  effort TEXT NOT NULL,\n"
    "  planned_weight REAL, -- NULL = predates category weighting; never defaulted to 1.0\n"
    "  expected_utilization REAL NOT NULL,\n"
    "  plan_json TEXT NOT NULL\n"
    ")",
    // 14
    "CREATE TABLE plan_export (\n"
    "  id TEXT NOT NULL PRIMARY KEY,\n"
    "  origin TEXT NOT NULL,\n"
    "  updated_hlc INTEGER NOT NULL,\n"
    "  deleted INTEGER NOT NULL DEFAULT 0,\n"
    "  kind TEXT NOT NULL, -- 'targets-for-tonight' | 'vesperline-plan' | 'replan' | 'copied'\n"
    "  night_date TEXT,\n"
    "  exported_utc INTEGER NOT NULL,\n"
    "  file_name TEXT NOT NULL,\n"
    "  planner TEXT,\n"
    "  variant_id TEXT,\n"
    "  size_bytes INTEGER NOT NULL,\n"
    "  plan_gz BLOB NOT NULL\n"
    ")",
    // 15
    "ALTER TABLE json_mirror ADD COLUMN rows_stamp TEXT",
    // 16
    "ALTER TABLE json_mirror ADD COLUMN content_sha256 TEXT",
    // 17
    "CREATE TABLE mirror_row (\n"
    "  mirror_name TEXT NOT NULL,\n"
    "  row_key TEXT NOT NULL,\n"
    "  row_hash TEXT NOT NULL,\n"
    "  PRIMARY KEY (mirror_name, row_key)\n"
    ")",
};

// Executes statements from through to, both included and counted from 1; the caller keeps them
// within the list, as no bounds are checked here. If a statement throws, the loop ends and the
// earlier ones are not undone here, so all-or-nothing behaviour needs a transaction around the
// call.
void run(OneConnectionDriver& driver, int from, int to) {
  for (int i = from; i <= to; ++i) driver.execute(STATEMENTS[i - 1]);
}

}  // namespace

namespace Schema {

// The CREATE statements have no IF NOT EXISTS, so SQLite rejects them on a file that already has
// these tables. The upper bound has to grow with the list, or new files would lack what migrated
// ones get.
void create(OneConnectionDriver& driver) { run(driver, 1, 17); }

// Each step tests the unchanged oldVersion, so one call can cross several versions: 0 to 3 runs
// 1-14 and then 15-17, the same sequence as create, while 2 to 3 runs 15-17 alone.
void migrate(OneConnectionDriver& driver, std::int64_t oldVersion, std::int64_t newVersion) {
  if (oldVersion >= newVersion) return;
  if (oldVersion < 2 && newVersion >= 2) run(driver, 1, 14);
  // Needs json_mirror from statement 3, which the step above has just made or a version 2 file
  // already holds. The two added columns are nullable, so existing json_mirror rows stay valid and
  // read NULL there.
  if (oldVersion < 3 && newVersion >= 3) run(driver, 15, 17);
}

}  // namespace Schema

// Names are the primary key, so the order is total; SQLite's default text comparison is by bytes,
// which puts "B" before "a".
std::vector<Schema_feature> SharedStoreQueries::features() {
  return driver_.executeQuery("SELECT name, added_in FROM schema_feature ORDER BY name", {}, [](Statement& s) {
    std::vector<Schema_feature> out;
    while (s.next()) out.push_back({s.requireText(0), s.requireText(1)});
    return out;
  });
}

// Tells an absent key (nullopt) from a stored one.
std::optional<std::string> SharedStoreQueries::metaValue(const std::string& key) {
  return driver_.executeQuery(
      "SELECT value FROM store_meta WHERE key = ?", [&](Statement& s) { s.bind(1, key); },
      [](Statement& s) -> std::optional<std::string> {
        // The key is the primary key, so there is at most one row and a single step decides the
        // result.
        if (!s.next()) return std::nullopt;
        return s.text(0);
      });
}

// A key already present keeps its old value and no constraint error is raised: inserting "5" and
// then "9" under one key leaves "5". Changing it takes updateMeta.
void SharedStoreQueries::insertMeta(const std::string& key, const std::string& value) {
  driver_.execute("INSERT OR IGNORE INTO store_meta (key, value) VALUES (?, ?)", [&](Statement& s) {
    s.bind(1, key);
    s.bind(2, value);
  });
}

// Takes the value first, following the "?" order and reversing insertMeta; both are strings, so
// swapped arguments would still compile. A key with no row matches nothing, and the call adds no
// row and does not report it.
void SharedStoreQueries::updateMeta(const std::string& value, const std::string& key) {
  driver_.execute("UPDATE store_meta SET value = ? WHERE key = ?", [&](Statement& s) {
    s.bind(1, value);
    s.bind(2, key);
  });
}

// Repeating a name is harmless and keeps the first added_in, so a feature can be registered again
// without changing the version it was recorded with.
void SharedStoreQueries::insertFeature(const std::string& name, const std::string& addedIn) {
  driver_.execute("INSERT OR IGNORE INTO schema_feature (name, added_in) VALUES (?, ?)", [&](Statement& s) {
    s.bind(1, name);
    s.bind(2, addedIn);
  });
}

}  // namespace vesperline::store::shared::db
