#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "forecast/ForecastCache.h"
#include "forecast/ForecastHistoryResult.h"
#include "model/ForecastSlot.h"
#include "model/Site.h"
#include "store/shared/MergedRow.h"
#include "store/shared/SharedStore.h"
#include "support/files/Files.h"
#include "support/json/Json.h"
#include "support/text/Iso8601.h"

// The forecast history: every forecast a plan was made with, kept once per config, as a
// row of the config's shared store or else as a line of this computer's history file
// beside the config, so everyone sharing the config sees what weather each plan assumed.
namespace vesperline::forecast {

// One night of an entry: its rows (one cell per column, absent where the source had no
// value) and the night's window.
struct NightSlots {
  text::LocalDate night;
  std::vector<std::vector<std::optional<std::int64_t>>> rows;
  std::int64_t duskEpochSec = 0;
  std::int64_t dawnEpochSec = 0;
  friend bool operator==(const NightSlots&, const NightSlots&) = default;
};

// One forecast to be recorded.
struct HistoryEntry {
  std::string sourceId;  // "7timer", "astrospheric", "none", "stale-cache"
  std::optional<std::string> staleCacheTag;
  double latitudeDeg = 0.0;  // unrounded; rounded when written
  double longitudeDeg = 0.0;
  std::optional<std::int64_t> fetchedAtEpochSec;
  std::int64_t recordedAtEpochSec = 0;
  std::vector<std::string> columns;  // "epoch" first
  std::vector<NightSlots> nights;
};

// A history record read back from a file line or a store row.
struct StoredSlot {
  std::int64_t epochSec = 0;
  std::optional<std::int32_t> cloudPct;
  std::optional<std::int32_t> seeing;
  std::optional<std::int32_t> transparency;
  friend bool operator==(const StoredSlot&, const StoredSlot&) = default;
  std::string text() const;
};
struct StoredNightSlots {
  text::LocalDate night;
  std::optional<text::Instant> duskUtc;
  std::optional<text::Instant> dawnUtc;
  std::vector<StoredSlot> slots;
  friend bool operator==(const StoredNightSlots&, const StoredNightSlots&) = default;
  std::string text() const;
};
struct StoredForecast {
  std::string source;
  std::optional<std::string> staleCacheTag;
  double latitudeDeg = 0.0;
  double longitudeDeg = 0.0;
  std::optional<text::Instant> fetchedAtUtc;
  std::optional<text::Instant> recordedAtUtc;
  std::vector<std::string> columns;
  std::string hash;  // empty when the record has none
  std::vector<StoredNightSlots> nights;

  std::string siteKey() const;
  friend bool operator==(const StoredForecast& a, const StoredForecast& b);
  std::string text() const;
};

// The records of a config's history, sorted by record time and without repeats.
struct HistoryRecords {
  std::vector<StoredForecast> records;
};

// One planned night: its date and window.
struct PlannedNight {
  text::LocalDate night;
  std::int64_t duskEpochSec = 0;
  std::int64_t dawnEpochSec = 0;
  friend bool operator==(const PlannedNight&, const PlannedNight&) = default;
  std::string text() const;
};

// What the history needs of the store registry: this computer's history slug, and the
// config's shared store of the "config" kind (none when shared stores are switched off
// or the store cannot be opened).
class HistoryStores {
 public:
  virtual ~HistoryStores() = default;
  virtual std::string historySlug() const = 0;
  virtual std::shared_ptr<store::shared::SharedStore> forConfig(const std::filesystem::path& config) const = 0;
};

// The process's own: ThisComputer.historySlug and the registry's store of the config.
class RegistryHistoryStores final : public HistoryStores {
 public:
  std::string historySlug() const override;
  std::shared_ptr<store::shared::SharedStore> forConfig(const std::filesystem::path& config) const override;
};

class ForecastHistory {
 public:
  using Outcome = HistoryOutcome;
  using Result = HistoryResult;
  // Receives the run-diagnostic line of a shared-store row that was not kept (the same
  // sink the plan archive takes).
  using LineSink = std::function<void(const std::string& line)>;
  using DedupeKey = std::tuple<std::string, std::string, std::optional<std::string>, std::string,
                               std::optional<text::Instant>>;

  static constexpr const char* DISABLED_SETTING = "vesperline.forecast.history.disabled";
  static constexpr const char* TABLE = "forecast_fetch";

  // Empty arguments take the process's own: the registry, no sink, the per-user cache.
  ForecastHistory(std::shared_ptr<const HistoryStores> stores, LineSink storeWriteLines,
                  std::shared_ptr<const ForecastCache> cache);

  // ---- recording ----

  // Records the loaded forecast; none only when the history is on and the source is
  // "stub". Never fails: a failure is a result with a message. `recordedAt` is the
  // computer's clock as the caller read it.
  std::optional<Result> recordLoadResult(const std::filesystem::path& config, const std::string& sourceId,
                                         const std::optional<std::string>& staleCacheTag,
                                         const std::string& variablesSourceId, const Location& location,
                                         std::optional<std::int64_t> fetchedAt, const std::vector<ForecastSlot>& slots,
                                         const std::vector<std::pair<std::int64_t, std::int64_t>>& windows,
                                         std::int64_t recordedAt) const;
  // Records one entry unless it is already in the config's history.
  Result record(const std::filesystem::path& config, const HistoryEntry& entry) const;
  static std::optional<HistoryEntry> entryFor(const std::string& sourceId,
                                              const std::optional<std::string>& staleCacheTag, double latitude,
                                              double longitude, const std::string& variablesSourceId,
                                              std::optional<std::int64_t> fetchedAt, std::int64_t recordedAt,
                                              const std::vector<ForecastSlot>& slots,
                                              const std::vector<PlannedNight>& nights);
  static std::vector<PlannedNight> plannedNights(const std::vector<std::pair<std::int64_t, std::int64_t>>& windows,
                                                 const Location& location);
  static std::vector<std::string> variablesOf(const std::string& sourceId);
  // The setting trimmed and lower-cased is "true".
  static bool isDisabled();
  // The cached entry's fetch time when it holds exactly these slots, else `fallback`.
  std::int64_t fetchedAtOf(const Location& location, const std::string& cacheTag,
                           const std::vector<ForecastSlot>& slots, std::int64_t fallback) const;
  // The entry's fetch time when it holds exactly these slots, else `fallback`.
  static std::int64_t fetchedAtOfEntry(const std::optional<CachedForecast>& entry,
                                       const std::vector<ForecastSlot>& slots, std::int64_t fallback);

  // ---- the history files ----

  static std::filesystem::path pathFor(const std::filesystem::path& config, const std::string& slug);
  static std::filesystem::path legacyPathFor(const std::filesystem::path& config);
  static bool isHistoryFileOf(const std::filesystem::path& configFile, const std::string& fileName);
  // The legacy file first, then the others by name.
  static std::vector<std::filesystem::path> historyFilesOf(const std::filesystem::path& config);
  // The line without its line feed. Throws std::invalid_argument for a NaN coordinate.
  static std::string encode(const HistoryEntry& entry);
  static json::Value lineValue(const HistoryEntry& entry);
  // The first 8 bytes of the SHA-256 of the columns, night dates and cells, in hex.
  static std::string hashOf(const std::vector<std::string>& columns, const std::vector<NightSlots>& nights);
  static std::string siteKeyOf(double latitude, double longitude);
  static DedupeKey dedupeKey(const StoredForecast& record);
  // The record a parsed line holds; none when a required part is missing or malformed.
  static std::optional<StoredForecast> decode(const json::Value& line);
  // Appends the line and a line feed in one write, closing a torn last line first. Opens
  // no link and writes only a regular file. Throws files::FileError (NoSuchFileError for
  // a missing folder).
  static void append(const std::filesystem::path& file, const std::string& line);
  // The records of the files, sorted by record time (absent first, stable), repeats
  // dropped. A file that vanished is skipped; one that cannot be read throws.
  static HistoryRecords loadFiles(const std::vector<std::filesystem::path>& files);

  // ---- the shared store ----

  // True when the config's shared store took the row (or already held it).
  bool storeRow(const std::filesystem::path& config, const std::string& line) const;
  std::vector<StoredForecast> storeRecords(const std::filesystem::path& config) const;
  // The columns of a forecast_fetch row, from `source` to `nights_json`, of a decoded
  // line and the line itself.
  static store::shared::Row rowValuesOf(const StoredForecast& record, const json::Value& line);
  static std::optional<json::Value> lineOf(const store::shared::MergedRow& row);
  static std::optional<StoredForecast> recordOf(const store::shared::MergedRow& row);
  static HistoryRecords withStoreRows(HistoryRecords fileRecords, const std::vector<StoredForecast>& storeRecords);
  HistoryRecords load(const std::filesystem::path& config) const;
  static std::string rowIdOf(const std::string& siteKey, const std::string& source,
                             const std::optional<std::string>& staleCacheTag, const std::string& hash,
                             std::optional<std::int64_t> fetchedAtEpochSec);

 private:
  std::shared_ptr<const HistoryStores> stores_;
  LineSink storeWriteLines_;
  std::shared_ptr<const ForecastCache> cache_;
};

}  // namespace vesperline::forecast
