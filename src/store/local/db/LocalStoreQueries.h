#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vesperline::store {
class OneConnectionDriver;
}

// The fixed SQL operations over the local store's tables: one prepared statement per
// call, parameters bound by position, inside whatever transaction the caller holds.
namespace vesperline::store::local {

// One row of a mirrored document, as stored.
struct CacheEntries {
  std::string key;
  std::string value_json;
  std::int64_t fetched_utc = 0;
  std::optional<std::int64_t> expires_utc;
  std::int64_t ord = 0;
  friend bool operator==(const CacheEntries&, const CacheEntries&) = default;
  // "CacheEntries(key=a, value_json=..., fetched_utc=1, expires_utc=null, ord=0)"
  std::string text() const;
};

// One mirror's record in json_mirror.
struct MirrorRecord {
  std::int64_t json_size = 0;
  std::int64_t json_mtime_ns = 0;
  std::int64_t synced_utc = 0;
  std::string header_json;
  std::optional<std::string> import_sha256;
  std::int64_t rows_generation = 0;
  friend bool operator==(const MirrorRecord&, const MirrorRecord&) = default;
  std::string text() const;
};

// One feature mark (the same shape in every SQLite file of the system).
struct Schema_feature {
  std::string name;
  std::string added_in;
  friend bool operator==(const Schema_feature&, const Schema_feature&) = default;
  std::string text() const;
};

class LocalStoreQueries {
 public:
  explicit LocalStoreQueries(OneConnectionDriver& driver) : driver_(driver) {}

  std::vector<CacheEntries> cacheEntries(const std::string& mirrorName);
  std::optional<MirrorRecord> mirrorRecord(const std::string& name);
  std::vector<Schema_feature> features();

  void insertCacheEntry(const std::string& mirrorName, const std::string& nameSpace, const std::string& key,
                        const std::string& valueJson, std::int64_t fetchedUtc,
                        const std::optional<std::int64_t>& expiresUtc, std::int64_t ord);
  void updateCacheEntry(const std::string& valueJson, std::int64_t fetchedUtc,
                        const std::optional<std::int64_t>& expiresUtc, std::int64_t ord,
                        const std::string& mirrorName, const std::string& key);
  void deleteCacheEntry(const std::string& mirrorName, const std::string& key);
  void insertMirrorRecord(const std::string& name, std::int64_t jsonSize, std::int64_t jsonMtimeNs,
                          std::int64_t syncedUtc, const std::string& headerJson,
                          const std::optional<std::string>& importSha256);
  void recordImport(std::int64_t jsonSize, std::int64_t jsonMtimeNs, std::int64_t syncedUtc,
                    const std::string& headerJson, const std::optional<std::string>& importSha256,
                    const std::string& name);
  void updateMirrorHeader(const std::string& headerJson, const std::string& name);
  void bumpRowsGeneration(const std::string& name);
  void insertFeature(const std::string& name, const std::string& addedIn);
  void insertMeta(const std::string& key, const std::string& value);

 private:
  OneConnectionDriver& driver_;
};

}  // namespace vesperline::store::local
