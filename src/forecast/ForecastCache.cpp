#include "forecast/ForecastCache.h"

#include <cmath>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <system_error>

#include "base/Saturate.h"
#include "support/files/Files.h"
#include "support/json/Json.h"
#include "support/text/NumberText.h"

namespace vesperline::forecast {

const codec::RecordCodec<CachedForecast>& CachedForecast::codec() {
  using C = CachedForecast;
  static const codec::RecordCodec<C> c = [] {
    codec::RecordCodec<C> r("CachedForecast");
    r.required("latitude", &C::latitudeDeg)
        .required("longitude", &C::longitudeDeg)
        .required("slots", &C::slots)
        .required("fetchedAtEpochSec", &C::fetchedAtEpochSec)
        .required("cacheTag", &C::cacheTag);
    return r;
  }();
  return c;
}

const codec::RecordCodec<ForecastCacheData>& ForecastCacheData::codec() {
  using D = ForecastCacheData;
  static const codec::RecordCodec<D> c = [] {
    codec::RecordCodec<D> r("ForecastCacheData");
    r.withDefault("entries", &D::entries, codec::Rule::ALWAYS);
    return r;
  }();
  return c;
}

namespace {

// One lock for every put of the process: the read, change and record of the document
// run under it, so two puts never lose each other's entry. Reads do not take it.
std::mutex& putLock() {
  static std::mutex m;
  return m;
}

constexpr codec::DecodeOptions LENIENT{.quotedBooleans = true, .bareStrings = true};

// The coordinate in hundredths: halves go up, NaN cannot be keyed, and a value beyond
// the 32-bit range of hundredths is held at its end (a hand-edited cache may hold one).
std::int32_t hundredthsOf(double degrees) {
  if (std::isnan(degrees)) throw std::invalid_argument("a coordinate that is not a number cannot be keyed");
  const double product = degrees * 100.0;
  double whole = std::floor(product);
  // Exact for every double whose fraction matters; infinities fall through to the clamp.
  if (product - whole >= 0.5) whole += 1.0;
  return truncSaturating<std::int32_t>(whole);
}

// The shortest decimal that reads back as `v`, with at least one digit after the point
// and never an exponent.
std::string plainDecimal(double v) {
  if (v == 0.0) return "0.0";
  const text::ShortestDecimal d = text::shortestDecimal(v);
  const int n = static_cast<int>(d.digits.size());
  std::string out = d.negative ? "-" : "";
  if (d.exponent <= 0) {
    out += "0." + std::string(static_cast<std::size_t>(-d.exponent), '0') + d.digits;
  } else if (d.exponent >= n) {
    out += d.digits + std::string(static_cast<std::size_t>(d.exponent - n), '0') + ".0";
  } else {
    out += d.digits.substr(0, static_cast<std::size_t>(d.exponent)) + "." +
           d.digits.substr(static_cast<std::size_t>(d.exponent));
  }
  return out;
}

// Seconds to milliseconds, held at the ends of the 64-bit range.
std::int64_t millisOf(std::int64_t seconds) {
  constexpr std::int64_t MAX = std::numeric_limits<std::int64_t>::max() / 1000;
  constexpr std::int64_t MIN = std::numeric_limits<std::int64_t>::min() / 1000;
  if (seconds > MAX) return std::numeric_limits<std::int64_t>::max();
  if (seconds < MIN) return std::numeric_limits<std::int64_t>::min();
  return seconds * 1000;
}

store::MirrorDoc toMirrorDoc(const ForecastCacheData& document) {
  store::MirrorDoc out{"{}", {}};
  for (const auto& [key, entry] : document.entries) {
    out.rows.push_back(
        store::CacheRow{key, ForecastCache::writeJson(entry), millisOf(entry.fetchedAtEpochSec), std::nullopt});
  }
  return out;
}

std::optional<ForecastCacheData> fromMirrorDoc(const store::MirrorDoc& doc) {
  ForecastCacheData out;
  for (const auto& row : doc.rows) out.entries.emplace_back(row.key, ForecastCache::parseEntry(row.valueJson));
  return out;
}

// A file changed behind the store's back: per key the later fetch wins, a tie goes to
// the file; stored keys keep their order, the file's new keys follow.
ForecastCacheData mergeStoredWithFile(const ForecastCacheData& stored, const ForecastCacheData& file) {
  return ForecastCacheData{store::mirror::newerEntries<CachedForecast>(
      stored.entries, file.entries,
      [](const CachedForecast& e) -> std::optional<std::int64_t> { return e.fetchedAtEpochSec; })};
}

}  // namespace

ForecastCache::ForecastCache(std::filesystem::path file, std::optional<store::LocalStore> local, Replacer replacer)
    : file_(files::absoluteNormal(file)), local_(std::move(local)), replacer_(std::move(replacer)) {
  if (!replacer_) {
    replacer_ = [](const std::filesystem::path& f, std::string_view text) { files::replaceFile(f, text); };
  }
}

std::filesystem::path ForecastCache::defaultPath() {
  return files::absoluteNormal(store::LocalStore::homeFolder() / FILE_NAME);
}

ForecastCache ForecastCache::standard() {
  const std::filesystem::path path = defaultPath();
  return ForecastCache(path, store::LocalStore::at(path.parent_path()));
}

double ForecastCache::rounded(double degrees) { return static_cast<double>(hundredthsOf(degrees)) / 100.0; }

std::string ForecastCache::coordinateText(double degrees) { return plainDecimal(rounded(degrees)); }

std::string ForecastCache::legacyKey(double latitude, double longitude) {
  return coordinateText(latitude) + "," + coordinateText(longitude);
}

std::string ForecastCache::key(double latitude, double longitude, const std::string& cacheTag) {
  return legacyKey(latitude, longitude) + "|" + cacheTag;
}

std::optional<CachedForecast> ForecastCache::get(double latitude, double longitude,
                                                 const std::string& cacheTag) const {
  const std::string wanted = key(latitude, longitude, cacheTag);
  const std::string legacy = legacyKey(latitude, longitude);
  const ForecastCacheData document = readAll();
  for (const auto& [k, entry] : document.entries) {
    if (k == wanted) return entry;
  }
  for (const auto& [k, entry] : document.entries) {
    if (k == legacy) return entry.cacheTag == cacheTag ? std::optional(entry) : std::nullopt;
  }
  return std::nullopt;
}

void ForecastCache::put(const CachedForecast& entry) const {
  std::lock_guard lock(putLock());
  try {
    const std::string newKey = key(entry.latitudeDeg, entry.longitudeDeg, entry.cacheTag);
    const std::string legacy = legacyKey(entry.latitudeDeg, entry.longitudeDeg);
    ForecastCacheData document;
    bool placed = false;
    for (auto& [k, e] : readAll().entries) {
      if (k == legacy && e.cacheTag == entry.cacheTag) continue;
      if (k == newKey) {
        document.entries.emplace_back(k, entry);
        placed = true;
      } else {
        document.entries.emplace_back(std::move(k), std::move(e));
      }
    }
    if (!placed) document.entries.emplace_back(newKey, entry);
    mirror().write(document, [&] { writeAtomically(writeJson(document)); });
  } catch (...) {
    // A cache that cannot be written costs the next run a fetch, never this one.
  }
}

ForecastCacheData ForecastCache::readAll() const {
  try {
    auto document = mirror().read([](const std::string& text) { return parse(text); });
    if (document) return std::move(*document);
  } catch (...) {
  }
  return {};
}

ForecastCacheData ForecastCache::parse(std::string_view text) {
  return codec::decode<ForecastCacheData>(json::parse(text, {.lenient = true}), LENIENT);
}

CachedForecast ForecastCache::parseEntry(std::string_view text) {
  return codec::decode<CachedForecast>(json::parse(text, {.lenient = true}), LENIENT);
}

std::string ForecastCache::writeJson(const ForecastCacheData& document) {
  return json::writePretty(codec::encode(document, {.writeDefaults = true}));
}

std::string ForecastCache::writeJson(const CachedForecast& entry) {
  return json::writePretty(codec::encode(entry, {.writeDefaults = true}));
}

void ForecastCache::writeAtomically(std::string_view text) const {
  std::error_code ec;
  std::filesystem::create_directories(file_.parent_path(), ec);
  if (ec) throw files::FileError(ec.message());
  replacer_(file_, text);
}

store::JsonMirror<ForecastCacheData> ForecastCache::mirror() const {
  return store::JsonMirror<ForecastCacheData>(
      local_, file_, store::MirrorTable::Cache("forecast"),
      [](const ForecastCacheData& d) { return writeJson(d); }, &toMirrorDoc, &fromMirrorDoc, &mergeStoredWithFile);
}

}  // namespace vesperline::forecast
