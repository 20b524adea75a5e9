/*
 * Runs the fixed statements for JSON mirrors, their cache rows, feature marks and metadata through
 * one driver. Reads hand the driver one function to bind parameters and one to turn the result
 * into values; writes hand it only the binder. A mirror is one json_mirror row plus the
 * mirror_cache_entry rows that carry its name, with no foreign key between them. No call here
 * changes both tables, and writing entries does not raise rows_generation, so a caller that needs
 * these to agree must make the separate calls inside one transaction.
 */
#include "store/local/db/LocalStoreQueries.h"

#include "store/OneConnectionDriver.h"

namespace vesperline::store::local {

namespace {

// An absent value prints as null, so a stored string "null" looks the same as no value at all.
std::string optionalText(const std::optional<std::int64_t>& v) { return v ? std::to_string(*v) : "null"; }
std::string optionalText(const std::optional<std::string>& v) { return v ? *v : "null"; }

}  // namespace

std::string CacheEntries::text() const {
  return "CacheEntries(key=" + key + ", value_json=" + value_json + ", fetched_utc=" + std::to_string(fetched_utc) +
         ", expires_utc=" + optionalText(expires_utc) + ", ord=" + std::to_string(ord) + ")";
}

// The record does not hold the mirror's name, so this text does not tell which mirror it belongs
// to.
std::string MirrorRecord::text() const {
  return "MirrorRecord(json_size=" + std::to_string(json_size) + ", json_mtime_ns=" + std::to_string(json_mtime_ns) +
         ", synced_utc=" + std::to_string(synced_utc) + ", header_json=" + header_json +
         ", import_sha256=" + optionalText(import_sha256) + ", rows_generation=" + std::to_string(rows_generation) +
         ")";
}

std::string Schema_feature::text() const { return "Schema_feature(name=" + name + ", added_in=" + added_in + ")"; }

// Rows come back by ord, with key breaking ties. A key is unique within a mirror, so the order is
// fully determined even when ord repeats. A mirror without rows gives an empty list.
std::vector<CacheEntries> LocalStoreQueries::cacheEntries(const std::string& mirrorName) {
  return driver_.executeQuery(
      "SELECT key, value_json, fetched_utc, expires_utc, ord FROM mirror_cache_entry WHERE mirror_name = ? "
      "ORDER BY ord, key",
      [&](Statement& s) { s.bind(1, mirrorName); },
      [](Statement& c) {
        std::vector<CacheEntries> rows;
        while (c.next()) {
          // The values fill CacheEntries by position, so the SELECT list and the struct's fields
          // must keep the same order. expires_utc is the one nullable column, hence int64 instead
          // of requireInt64.
          rows.push_back({c.requireText(0), c.requireText(1), c.requireInt64(2), c.int64(3), c.requireInt64(4)});
        }
        return rows;
      });
}

std::optional<MirrorRecord> LocalStoreQueries::mirrorRecord(const std::string& name) {
  return driver_.executeQuery(
      "SELECT json_size, json_mtime_ns, synced_utc, header_json, import_sha256, rows_generation FROM json_mirror "
      "WHERE name = ?",
      [&](Statement& s) { s.bind(1, name); },
      [](Statement& c) -> std::optional<MirrorRecord> {
        // name is the primary key, so there is at most one row and no loop is needed.
        if (!c.next()) return std::nullopt;
        // import_sha256 may be NULL, so it is read with text and stays optional; the other columns
        // are declared NOT NULL.
        return MirrorRecord{c.requireInt64(0), c.requireInt64(1), c.requireInt64(2),
                            c.requireText(3),  c.text(4),         c.requireInt64(5)};
      });
}

std::vector<Schema_feature> LocalStoreQueries::features() {
  return driver_.executeQuery("SELECT name, added_in FROM schema_feature ORDER BY name", {}, [](Statement& c) {
    std::vector<Schema_feature> rows;
    while (c.next()) rows.push_back({c.requireText(0), c.requireText(1)});
    return rows;
  });
}

// A plain INSERT, so an existing entry makes it fail. The primary key is mirror name and key
// without the namespace: key "a" under namespace "x" and again under "y" collide within one
// mirror.
void LocalStoreQueries::insertCacheEntry(const std::string& mirrorName, const std::string& nameSpace,
                                         const std::string& key, const std::string& valueJson,
                                         std::int64_t fetchedUtc, const std::optional<std::int64_t>& expiresUtc,
                                         std::int64_t ord) {
  driver_.execute(
      "INSERT INTO mirror_cache_entry (mirror_name, namespace, key, value_json, fetched_utc, expires_utc, ord) "
      "VALUES (?, ?, ?, ?, ?, ?, ?)",
      [&](Statement& s) {
        s.bind(1, mirrorName);
        s.bind(2, nameSpace);
        s.bind(3, key);
        s.bind(4, valueJson);
        s.bind(5, fetchedUtc);
        s.bind(6, expiresUtc);
        s.bind(7, ord);
      });
}

// Arguments follow the placeholders, new values first and the row's identity last, unlike
// insertCacheEntry. Several neighbours share a type, so a swapped pair would still compile. The
// namespace is left as it was, and if no row matches, nothing changes.
void LocalStoreQueries::updateCacheEntry(const std::string& valueJson, std::int64_t fetchedUtc,
                                         const std::optional<std::int64_t>& expiresUtc, std::int64_t ord,
                                         const std::string& mirrorName, const std::string& key) {
  driver_.execute(
      "UPDATE mirror_cache_entry SET value_json = ?, fetched_utc = ?, expires_utc = ?, ord = ? "
      "WHERE mirror_name = ? AND key = ?",
      [&](Statement& s) {
        s.bind(1, valueJson);
        s.bind(2, fetchedUtc);
        s.bind(3, expiresUtc);
        s.bind(4, ord);
        s.bind(5, mirrorName);
        s.bind(6, key);
      });
}

void LocalStoreQueries::deleteCacheEntry(const std::string& mirrorName, const std::string& key) {
  driver_.execute("DELETE FROM mirror_cache_entry WHERE mirror_name = ? AND key = ?", [&](Statement& s) {
    s.bind(1, mirrorName);
    s.bind(2, key);
  });
}

// rows_generation is left out, so a new mirror starts at the column default of 0. A name that
// already has a record makes the insert fail; recordImport is the call for that case.
void LocalStoreQueries::insertMirrorRecord(const std::string& name, std::int64_t jsonSize, std::int64_t jsonMtimeNs,
                                           std::int64_t syncedUtc, const std::string& headerJson,
                                           const std::optional<std::string>& importSha256) {
  driver_.execute(
      "INSERT INTO json_mirror (name, json_size, json_mtime_ns, synced_utc, header_json, import_sha256) "
      "VALUES (?, ?, ?, ?, ?, ?)",
      [&](Statement& s) {
        s.bind(1, name);
        s.bind(2, jsonSize);
        s.bind(3, jsonMtimeNs);
        s.bind(4, syncedUtc);
        s.bind(5, headerJson);
        s.bind(6, importSha256);
      });
}

// Replaces the five import columns together, so the stored size, time and hash describe the same
// import. rows_generation keeps its value, and a name without a record is not created.
void LocalStoreQueries::recordImport(std::int64_t jsonSize, std::int64_t jsonMtimeNs, std::int64_t syncedUtc,
                                     const std::string& headerJson, const std::optional<std::string>& importSha256,
                                     const std::string& name) {
  driver_.execute(
      "UPDATE json_mirror SET json_size = ?, json_mtime_ns = ?, synced_utc = ?, header_json = ?, import_sha256 = ? "
      "WHERE name = ?",
      [&](Statement& s) {
        s.bind(1, jsonSize);
        s.bind(2, jsonMtimeNs);
        s.bind(3, syncedUtc);
        s.bind(4, headerJson);
        s.bind(5, importSha256);
        s.bind(6, name);
      });
}

// Only the header changes; the recorded size, times and hash stay those of the last
// insertMirrorRecord or recordImport.
void LocalStoreQueries::updateMirrorHeader(const std::string& headerJson, const std::string& name) {
  driver_.execute("UPDATE json_mirror SET header_json = ? WHERE name = ?", [&](Statement& s) {
    s.bind(1, headerJson);
    s.bind(2, name);
  });
}

// The addition happens inside SQL, so no value is read out and written back: a new record goes
// from 0 to 1, then 2. A name without a record changes nothing.
void LocalStoreQueries::bumpRowsGeneration(const std::string& name) {
  driver_.execute("UPDATE json_mirror SET rows_generation = rows_generation + 1 WHERE name = ?",
                  [&](Statement& s) { s.bind(1, name); });
}

// OR IGNORE keeps the first mark: inserting ("a", "1.0") and then ("a", "2.0") leaves "1.0".
// Repeating the call is therefore harmless, but it cannot change a value.
void LocalStoreQueries::insertFeature(const std::string& name, const std::string& addedIn) {
  driver_.execute("INSERT OR IGNORE INTO schema_feature (name, added_in) VALUES (?, ?)", [&](Statement& s) {
    s.bind(1, name);
    s.bind(2, addedIn);
  });
}

// Like insertFeature, an existing key keeps its first value.
void LocalStoreQueries::insertMeta(const std::string& key, const std::string& value) {
  driver_.execute("INSERT OR IGNORE INTO store_meta (key, value) VALUES (?, ?)", [&](Statement& s) {
    s.bind(1, key);
    s.bind(2, value);
  });
}

}  // namespace vesperline::store::local
