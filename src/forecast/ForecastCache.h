#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model/ForecastSlot.h"
#include "store/JsonMirror.h"
#include "store/LocalStore.h"
#include "support/codec/Codec.h"

// The per-user forecast cache: the last forecast fetched per rounded site and source,
// kept in forecast-cache.json and, while the local store works, in that store instead.
namespace vesperline::forecast {

// One cached fetch: the site exactly as asked (not rounded), the slots in the source's
// order, when the fetch completed and the source's cache tag.
struct CachedForecast {
  double latitudeDeg = 0.0;
  double longitudeDeg = 0.0;
  std::vector<ForecastSlot> slots;
  std::int64_t fetchedAtEpochSec = 0;
  std::string cacheTag;

  // Coordinates compare by bit pattern (every NaN alike), slots element by element.
  friend bool operator==(const CachedForecast& a, const CachedForecast& b) { return codec().equal(a, b); }
  // "CachedForecast(latitude=…, longitude=…, slots=[…], fetchedAtEpochSec=…, cacheTag=…)"
  std::string text() const { return codec().text(*this); }
  static const codec::RecordCodec<CachedForecast>& codec();
};

// The cache's document: entries by key, in insertion order.
struct ForecastCacheData {
  std::vector<std::pair<std::string, CachedForecast>> entries;

  friend bool operator==(const ForecastCacheData& a, const ForecastCacheData& b) { return codec().equal(a, b); }
  std::string text() const { return codec().text(*this); }
  static const codec::RecordCodec<ForecastCacheData>& codec();
};

// The cache of one file. Holds no document between calls: every read goes to the mirror
// afresh. Reads take no lock; every put in the process is serialised by one lock.
class ForecastCache {
 public:
  // Replaces the cache file with a text (the seam tests use to make the move fail).
  using Replacer = std::function<void(const std::filesystem::path& file, std::string_view text)>;

  static constexpr const char* FILE_NAME = "forecast-cache.json";

  // The cache of `file`, mirrored into `local` (none: the file alone holds the document).
  ForecastCache(std::filesystem::path file, std::optional<store::LocalStore> local, Replacer replacer = {});

  // The per-user folder's forecast-cache.json, mirrored into the local store kept there.
  static ForecastCache standard();
  static std::filesystem::path defaultPath();

  // R(lat) + "," + R(lon): each coordinate to hundredths, halves up, clamped to the
  // 32-bit range of hundredths, written as the shortest decimal with a point, never an
  // exponent and never "-0.0". Throws std::invalid_argument for a NaN coordinate.
  static std::string legacyKey(double latitude, double longitude);
  static std::string key(double latitude, double longitude, const std::string& cacheTag);
  // R(x) alone (the history writes its coordinates with it).
  static std::string coordinateText(double degrees);
  // The value R(x) stands for, as a double.
  static double rounded(double degrees);

  // The entry under the key, else a legacy entry of the location carrying the same tag.
  // Throws std::invalid_argument for a NaN coordinate.
  std::optional<CachedForecast> get(double latitude, double longitude, const std::string& cacheTag) const;
  // Under the process-wide lock: the document with this entry in place of the one under
  // its key (appended when new) and without the legacy entry of its location and tag,
  // recorded by the mirror (the file is written only when the store cannot take it).
  // Never fails: any failure leaves the cache as it was.
  void put(const CachedForecast& entry) const;
  // The whole document; empty when nothing can be read.
  ForecastCacheData readAll() const;

  // Lenient reading: unquoted keys and strings, quoted booleans, unknown keys skipped.
  static ForecastCacheData parse(std::string_view text);
  static CachedForecast parseEntry(std::string_view text);
  // Pretty JSON with every key, defaults included.
  static std::string writeJson(const ForecastCacheData& document);
  static std::string writeJson(const CachedForecast& entry);
  // Replaces the file's content through a unique forecast-cache*.tmp beside it; the
  // folder is created when missing. Throws files::FileError; the old file then stays.
  void writeAtomically(std::string_view text) const;
  // A new mirror of the file with the cache's settings.
  store::JsonMirror<ForecastCacheData> mirror() const;

  const std::filesystem::path& file() const { return file_; }

 private:
  std::filesystem::path file_;
  std::optional<store::LocalStore> local_;
  Replacer replacer_;
};

}  // namespace vesperline::forecast
