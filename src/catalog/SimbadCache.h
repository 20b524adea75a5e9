#pragma once

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "catalog/SimbadRecord.h"
#include "store/JsonMirror.h"

// The per-user cache of catalogue lookups: cache key -> record, kept in
// simbad_cache.json and mirrored into the per-user local store. While the store is
// usable its rows are the truth and the file is left alone; the file is written only
// when there is no usable store. Entries never expire.
namespace vesperline::catalog {

class SimbadCache {
 public:
  // Cache key -> record, in insertion order; a replaced record keeps its key's place.
  using Entries = std::vector<std::pair<std::string, SimbadRecord>>;
  // Where the cache's one-line reports go: the caller's (a command hands its error stream).
  using Report = std::function<void(const std::string&)>;

  static constexpr const char* FILE_NAME = "simbad_cache.json";
  static constexpr const char* NAMESPACE = "simbad";

  // simbad_cache.json in the per-user folder.
  static std::filesystem::path defaultPath();
  // The cache key of an identifier: trimmed, upper-cased, one blank between a run of
  // capital letters and a digit after it, every run of blanks, tabs and line breaks made
  // one blank. Normalising a key again leaves it unchanged.
  static std::string normalize(std::string_view identifier);
  // Takes the local store of the file's folder (none when the store is switched off),
  // builds the file's mirror and loads. A load that fails is reported as "SIMBAD cache
  // load failed (will rebuild): <reason>" and leaves the cache empty. One entry that
  // cannot be used (see `parse`) never empties it: that entry is left out with the report
  // "SIMBAD cache entry '<key>' left out (<reason>); it is looked up again", and the
  // others load. Without the store a file that is not UTF-8 (written by an older version)
  // loads the same way, each entry holding a malformed byte left out.
  SimbadCache(std::filesystem::path path, Report report);

  // The record under the key's normalised form, or none.
  std::optional<SimbadRecord> get(std::string_view key) const;
  // Stores the record under the key's normalised form and saves the whole cache. Never
  // fails: a failed save is reported as "SIMBAD cache save failed: <reason>" and the
  // record stays in memory.
  void put(std::string_view key, const SimbadRecord& record);

  // The entries as they stand.
  Entries entries() const;
  const std::filesystem::path& path() const { return path_; }

  // Called with the key and the reason of each entry `parse` leaves out.
  using LeftOut = std::function<void(const std::string& key, const std::string& reason)>;

  // The file format: one compact JSON object, key -> record object, in entry order.
  // Strict JSON: text that is not such an object is an error (json::ParseError or
  // codec::DecodeError). A record with a missing or extra key or a wrong value, or whose
  // position is unusable (SimbadRecord::hasUsablePosition), is left out and named to
  // `leftOut`. A number that is not finite cannot be written (EncodeError).
  static Entries parse(const std::string& text, const LeftOut& leftOut = {});
  static std::string encode(const Entries& entries);
  // The stored entries, then the imported ones: an imported record takes the place of
  // the stored one of the same key, and new keys follow in the imported order.
  static Entries merge(const Entries& stored, const Entries& imported);

 private:
  void load();
  void save();
  void reportLeftOut(const std::string& key, const std::string& reason) const;
  // The entries of a file that is not UTF-8, each entry holding a malformed byte left out.
  Entries parseRepaired(const std::string& bytes) const;

  std::filesystem::path path_;
  Report report_;
  store::JsonMirror<Entries> mirror_;
  mutable std::mutex mutex_;
  Entries entries_;
};

}  // namespace vesperline::catalog
