/*
 * Defines the local store's tables and applies them in version order. Each block holds the
 * statements of one schema version, from 2 to 5. create runs all the blocks on an empty file and
 * migrate runs those between two versions, so both paths lead to the same tables. The statements
 * have no IF NOT EXISTS, so a block that runs twice on one file fails. Neither function stores the
 * version reached, which leaves that and the surrounding transaction to the caller.
 */
#include "store/local/db/LocalStoreSchema.h"

#include "store/OneConnectionDriver.h"

namespace vesperline::store::local::Schema {

namespace {

constexpr const char* STORE_META =
    "CREATE TABLE store_meta (\n"
    "  key TEXT NOT NULL PRIMARY KEY, -- store_kind, created_by_version\n"
    "  value TEXT NOT NULL\n"
    ")";
constexpr const char* SCHEMA_FEATURE =
    "CREATE TABLE schema_feature (\n"
    "  name TEXT NOT NULL PRIMARY KEY,\n"
    "  added_in TEXT NOT NULL\n"
    ")";
// The version 2 form of the table. import_sha256 and rows_generation are missing on purpose:
// block5 adds them, and listing them here as well would make its ALTER statements fail on
// duplicate columns.
constexpr const char* JSON_MIRROR =
    "CREATE TABLE json_mirror (\n"
    "  name TEXT NOT NULL PRIMARY KEY,\n"
    "  json_size INTEGER NOT NULL,\n"
    "  json_mtime_ns INTEGER NOT NULL,\n"
    "  synced_utc INTEGER NOT NULL,\n"
    "  header_json TEXT NOT NULL\n"
    ")";
// Here the namespace is part of the key, so two namespaces may use the same key;
// mirror_cache_entry does not allow that within one mirror.
constexpr const char* CACHE_ENTRY =
    "CREATE TABLE cache_entry (\n"
    "  namespace TEXT NOT NULL,\n"
    "  key TEXT NOT NULL,\n"
    "  value_json TEXT NOT NULL,\n"
    "  fetched_utc INTEGER NOT NULL,\n"
    "  expires_utc INTEGER,\n"
    "  ord INTEGER NOT NULL,\n"
    "  PRIMARY KEY (namespace, key)\n"
    ")";
constexpr const char* HEADER_CACHE =
    "CREATE TABLE header_cache (\n"
    "  rig_key TEXT NOT NULL,\n"
    "  path_key TEXT NOT NULL,\n"
    "  size INTEGER NOT NULL,\n"
    "  mtime_ms INTEGER NOT NULL,\n"
    "  header_json TEXT NOT NULL,\n"
    "  ord INTEGER NOT NULL,\n"
    "  PRIMARY KEY (rig_key, path_key)\n"
    ")";
constexpr const char* MEASUREMENT =
    "CREATE TABLE measurement (\n"
    "  rig_key TEXT NOT NULL,\n"
    "  measurer TEXT NOT NULL,\n"
    "  entry_key TEXT NOT NULL,\n"
    "  payload_json TEXT NOT NULL,\n"
    "  ord INTEGER NOT NULL,\n"
    "  PRIMARY KEY (rig_key, measurer, entry_key)\n"
    ")";
constexpr const char* BLINK_DRAFT =
    "CREATE TABLE blink_draft (\n"
    "  rig_key TEXT NOT NULL,\n"
    "  scope TEXT NOT NULL,\n"
    "  project_key TEXT NOT NULL,\n"
    "  rel_path TEXT NOT NULL,\n"
    "  verdict TEXT NOT NULL,\n"
    "  date_obs_ms INTEGER,\n"
    "  updated_utc INTEGER NOT NULL,\n"
    "  ord INTEGER NOT NULL,\n"
    "  PRIMARY KEY (rig_key, scope, project_key, rel_path)\n"
    ")";
constexpr const char* REMOTE_JOB =
    "CREATE TABLE remote_job (\n"
    "  job_id TEXT NOT NULL PRIMARY KEY,\n"
    "  payload_json TEXT NOT NULL,\n"
    "  updated_utc INTEGER NOT NULL,\n"
    "  ord INTEGER NOT NULL\n"
    ")";
// The namespace is stored but is not in the primary key, which lets LocalStoreQueries update and
// delete an entry by mirror name and key alone.
constexpr const char* MIRROR_CACHE_ENTRY =
    "CREATE TABLE mirror_cache_entry (\n"
    "  mirror_name TEXT NOT NULL,\n"
    "  namespace TEXT NOT NULL,\n"
    "  key TEXT NOT NULL,\n"
    "  value_json TEXT NOT NULL,\n"
    "  fetched_utc INTEGER NOT NULL,\n"
    "  expires_utc INTEGER,\n"
    "  ord INTEGER NOT NULL,\n"
    "  PRIMARY KEY (mirror_name, key)\n"
    ")";
constexpr const char* SUB_HEADER =
    "CREATE TABLE sub_header (\n"
    "  scope TEXT NOT NULL,\n"
    "  date_obs_ms INTEGER NOT NULL,\n"
    "  project_id TEXT,\n"
    "  target_id TEXT,\n"
    "  mosaic_id TEXT,\n"
    "  object_name TEXT,\n"
    "  date_avg_ms INTEGER,\n"
    "  filter TEXT,\n"
    "  exposure_sec REAL,\n"
    "  bin_x INTEGER,\n"
    "  bin_y INTEGER,\n"
    "  gain INTEGER,\n"
    "  ra_deg REAL,\n"
    "  dec_deg REAL,\n"
    "  site_lat_deg REAL,\n"
    "  site_long_deg REAL,\n"
    "  cent_alt_deg REAL,\n"
    "  airmass REAL,\n"
    "  mpsas REAL,\n"
    "  sky_brightness REAL,\n"
    "  pedestal REAL,\n"
    "  rejected INTEGER NOT NULL,\n"
    "  line_json TEXT NOT NULL,\n"
    "  ord INTEGER NOT NULL,\n"
    "  PRIMARY KEY (scope, date_obs_ms)\n"
    ")";
// Has the same key as sub_header, scope and date_obs_ms, so rows of the two tables can be matched.
// No foreign key ties them, so either row can exist without the other.
constexpr const char* SUB_MEASURED =
    "CREATE TABLE sub_measured (\n"
    "  scope TEXT NOT NULL,\n"
    "  date_obs_ms INTEGER NOT NULL,\n"
    "  project_id TEXT,\n"
    "  target_id TEXT,\n"
    "  mosaic_id TEXT,\n"
    "  object_name TEXT,\n"
    "  measurer TEXT,\n"
    "  source TEXT,\n"
    "  measured_by TEXT,\n"
    "  pi_version TEXT,\n"
    "  noise REAL,\n"
    "  median REAL,\n"
    "  mad REAL,\n"
    "  star_count INTEGER,\n"
    "  snr REAL,\n"
    "  psf_snr REAL,\n"
    "  fwhm REAL,\n"
    "  eccentricity REAL,\n"
    "  line_json TEXT NOT NULL,\n"
    "  ord INTEGER NOT NULL,\n"
    "  PRIMARY KEY (scope, date_obs_ms)\n"
    ")";
constexpr const char* ADD_IMPORT_SHA = "ALTER TABLE json_mirror ADD COLUMN import_sha256 TEXT";
// SQLite accepts a NOT NULL column in ALTER TABLE only with a non-null default. Existing rows then
// read 0, while their import_sha256 reads NULL.
constexpr const char* ADD_ROWS_GENERATION =
    "ALTER TABLE json_mirror ADD COLUMN rows_generation INTEGER NOT NULL DEFAULT 0";

void block2(OneConnectionDriver& d) {
  for (const char* sql : {STORE_META, SCHEMA_FEATURE, JSON_MIRROR, CACHE_ENTRY, HEADER_CACHE, MEASUREMENT,
                          BLINK_DRAFT, REMOTE_JOB}) {
    d.execute(sql);
  }
}

// Adds the per-mirror entry table. With withDeletions set, it also empties the older cache_entry
// and json_mirror, so a file coming from version 2 loses its mirror records and its old cache
// rows; its other tables are untouched.
void block3(OneConnectionDriver& d, bool withDeletions) {
  d.execute(MIRROR_CACHE_ENTRY);
  if (!withDeletions) return;
  d.execute("DELETE FROM cache_entry");
  d.execute("DELETE FROM json_mirror");
}

void block4(OneConnectionDriver& d) {
  d.execute(SUB_HEADER);
  d.execute(SUB_MEASURED);
}

// Needs json_mirror from block2, so it cannot run before it.
void block5(OneConnectionDriver& d) {
  d.execute(ADD_IMPORT_SHA);
  d.execute(ADD_ROWS_GENERATION);
}

}  // namespace

void create(OneConnectionDriver& driver) {
  block2(driver);
  // No deletions are needed here, since block2 has only just created both tables and they are
  // empty.
  block3(driver, false);
  block4(driver);
  block5(driver);
}

// A later schema version needs its own block, called both here and in create, and a higher
// VERSION; otherwise new and upgraded files would differ.
void migrate(OneConnectionDriver& driver, std::int64_t oldVersion, std::int64_t newVersion) {
  if (newVersion <= oldVersion) return;
  // The lower bound is strict because the block for oldVersion has already been applied. From 3 to
  // 5, due(3) fails on 3 < 3, so only block4 and block5 run; from 1 to 3, block2 and block3 run.
  auto due = [&](std::int64_t target) { return oldVersion < target && target <= newVersion; };
  if (due(2)) block2(driver);
  if (due(3)) block3(driver, true);
  if (due(4)) block4(driver);
  if (due(5)) block5(driver);
}

}  // namespace vesperline::store::local::Schema
