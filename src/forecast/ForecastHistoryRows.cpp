/*
 * Mirrors the forecast history into the shared store that a config may have, and reads it back. On
 * the way in, a history line is parsed and decoded, given an id derived from its content, and put
 * as a row unless that id is already there. On the way out, each row is rebuilt into the JSON of a
 * history line and passed through the same decode, so both forms obey one set of rules. The column
 * names written and those read back must therefore change together. Failures here end in a false
 * or empty result plus a report, not in an exception.
 */
#include <limits>
#include <stdexcept>

#include "forecast/ForecastHistory.h"
#include "store/LocalStore.h"
#include "store/PlanArchive.h"
#include "support/failures/Failures.h"
#include "support/hash/Sha256.h"

// The forecast history's side in the config's shared store: one row of forecast_fetch
// per recorded forecast, holding exactly what the history line holds.
namespace vesperline::forecast {

namespace {

using store::shared::ColumnValue;
using store::shared::MergedRow;
using store::shared::Row;

constexpr const char* ROW_WHAT = "the forecast history row";

// An instant as epoch milliseconds, held at the ends of the 64-bit range.
std::int64_t millisOf(const text::Instant& instant) {
  // One second is shaved off each end so that adding the milliseconds of the nanosecond part
  // cannot overflow after the multiplication by 1000.
  constexpr std::int64_t MAX = std::numeric_limits<std::int64_t>::max() / 1000 - 1;
  constexpr std::int64_t MIN = std::numeric_limits<std::int64_t>::min() / 1000 + 1;
  if (instant.epochSecond > MAX) return std::numeric_limits<std::int64_t>::max();
  if (instant.epochSecond < MIN) return std::numeric_limits<std::int64_t>::min();
  // Digits below a millisecond are dropped. Second -1 with 500,000,000 nanoseconds gives -1000 +
  // 500 = -500.
  return instant.epochSecond * 1000 + instant.nano / 1'000'000;
}

// Epoch milliseconds as an ISO-8601 instant: a fraction only when they are not whole seconds.
std::string instantOfMillis(std::int64_t millis) {
  // Floor division and a remainder lifted into 0..999 keep instants before 1970 right: -500 gives
  // second -1 and rest 500, the reverse of millisOf. Plain division would give second 0 with a
  // negative fraction.
  const std::int64_t seconds = text::floorDiv(millis, 1000);
  std::int64_t rest = millis % 1000;
  if (rest < 0) rest += 1000;
  const auto nanos = static_cast<std::int32_t>(rest * 1'000'000);
  return text::formatInstant(seconds, nanos);
}

ColumnValue textOrNull(const std::optional<std::string>& v) { return v ? ColumnValue(*v) : ColumnValue(); }
ColumnValue millisOrNull(const std::optional<text::Instant>& v) { return v ? ColumnValue(millisOf(*v)) : ColumnValue(); }

}  // namespace

// The id depends only on what was forecast, for where, from which source and when it was fetched.
// The recording time is left out, so recording the same fetch again yields the same id. An absent
// tag or fetch time leaves its place between the bars empty. Changing the text layout would give
// forecasts already stored a second id, and with it a second row.
std::string ForecastHistory::rowIdOf(const std::string& siteKey, const std::string& source,
                                     const std::optional<std::string>& staleCacheTag, const std::string& hash,
                                     std::optional<std::int64_t> fetchedAtEpochSec) {
  const std::string text = "forecast|" + siteKey + "|" + source + "|" + staleCacheTag.value_or("") + "|" + hash + "|" +
                           (fetchedAtEpochSec ? std::to_string(*fetchedAtEpochSec) : std::string());
  // 32 hex digits keep the first 128 bits of the digest.
  return hash::sha256Hex(text).substr(0, 32);
}

// Columns and nights are copied from the parsed line rather than rebuilt from the record, so the
// row keeps the JSON the line holds. The throw for a line without them ends up in storeRow's
// general handler.
store::shared::Row ForecastHistory::rowValuesOf(const StoredForecast& record, const json::Value& line) {
  const json::Value* columns = line.find("columns");
  const json::Value* nights = line.find("nights");
  if (columns == nullptr || nights == nullptr) throw std::invalid_argument("the line has no columns or nights");
  return Row{{"source", record.source},
             {"stale_cache_tag", textOrNull(record.staleCacheTag)},
             {"latitude", record.latitudeDeg},
             {"longitude", record.longitudeDeg},
             {"site_key", record.siteKey()},
             {"fetched_utc", millisOrNull(record.fetchedAtUtc)},
             {"recorded_utc", millisOrNull(record.recordedAtUtc)},
             {"columns_json", json::writeCompact(*columns)},
             {"hash", record.hash},
             {"nights_json", json::writeCompact(*nights)}};
}

// True means the store holds the row afterwards, whether this call put it or an earlier one did. A
// line that does not decode gives false without a message.
bool ForecastHistory::storeRow(const std::filesystem::path& config, const std::string& line) const {
  const auto shared = stores_ ? stores_->forConfig(config) : nullptr;
  if (!shared) {
    storeWriteLines_(store::storeWriteLine(ROW_WHAT, "this config has no shared store"));
    return false;
  }
  try {
    const json::Value parsed = json::parse(line);
    const auto record = decode(parsed);
    if (!record) return false;
    const std::string id =
        rowIdOf(record->siteKey(), record->source, record->staleCacheTag, record->hash,
                record->fetchedAtUtc ? std::optional(record->fetchedAtUtc->epochSecond) : std::nullopt);
    Row values = rowValuesOf(*record, parsed);
    shared->write(false, std::nullopt, [&](store::shared::SharedStore::Tx& tx) {
      // The check and the put share one transaction. A row already there is left alone, so the
      // first recording time stays.
      if (!tx.hasOwn(TABLE, id)) tx.put(TABLE, id, std::move(values));
    });
    return true;
  } catch (const store::ReadOnlyStore&) {
    storeWriteLines_(store::storeWriteLine(ROW_WHAT, "the shared store is read-only"));
    return false;
  } catch (...) {
    const auto failure = std::current_exception();
    // The short failure kind goes to the store write lines, while the full failure text goes only
    // to the warning, together with the config's file name.
    storeWriteLines_(store::storeWriteLine(ROW_WHAT, "the write failed: " + failures::failureKind(failure)));
    store::LocalStore::warn("shared store: could not keep a forecast history row of " + config.filename().string() +
                            ": " + failures::failureText(failure));
    return false;
  }
}

// Gives an empty list without a store, and also when reading fails, after a warning. The list is
// built inside the try, so a failure halfway does not hand back part of the history.
std::vector<StoredForecast> ForecastHistory::storeRecords(const std::filesystem::path& config) const {
  const auto shared = stores_ ? stores_->forConfig(config) : nullptr;
  if (!shared) return {};
  try {
    std::vector<StoredForecast> out;
    for (const MergedRow& row : shared->ownLive(TABLE)) {
      // A row that yields no record is skipped and the others are still returned.
      if (auto r = recordOf(row)) out.push_back(std::move(*r));
    }
    return out;
  } catch (...) {
    store::LocalStore::warn("shared store: could not read the forecast history of " + config.filename().string() +
                            " from its store: " + failures::failureText(std::current_exception()));
    return {};
  }
}

// Source, both coordinates, columns, hash and nights are required, and a row lacking one gives no
// line. The stale cache tag and the two times are optional, and their keys are simply left out.
std::optional<json::Value> ForecastHistory::lineOf(const MergedRow& row) {
  try {
    json::Value line = json::Value::object();
    line.set("type", json::Value::string("forecast"));
    const auto source = row.string("source");
    if (!source) return std::nullopt;
    line.set("source", json::Value::string(*source));
    if (auto tag = row.string("stale_cache_tag")) line.set("staleCacheTag", json::Value::string(*tag));
    const auto latitude = row.real("latitude");
    const auto longitude = row.real("longitude");
    if (!latitude || !longitude) return std::nullopt;
    line.set("latitude", json::Value::number(*latitude));
    line.set("longitude", json::Value::number(*longitude));
    if (auto f = row.integer("fetched_utc")) line.set("fetchedAtUtc", json::Value::string(instantOfMillis(*f)));
    if (auto r = row.integer("recorded_utc")) line.set("recordedAtUtc", json::Value::string(instantOfMillis(*r)));
    const auto columns = row.string("columns_json");
    if (!columns) return std::nullopt;
    line.set("columns", json::parse(*columns));
    const auto hash = row.string("hash");
    if (!hash) return std::nullopt;
    line.set("hash", json::Value::string(*hash));
    const auto nights = row.string("nights_json");
    if (!nights) return std::nullopt;
    line.set("nights", json::parse(*nights));
    return line;
  } catch (const std::bad_alloc&) {
    // Running out of memory says nothing about the row, so it is passed on instead of being taken
    // for an unreadable one. This handler has to stand before the general one.
    throw;
  } catch (...) {
    return std::nullopt;  // a row that does not parse back stands for no line
  }
}

std::optional<StoredForecast> ForecastHistory::recordOf(const MergedRow& row) {
  const auto line = lineOf(row);
  if (!line) return std::nullopt;
  return decode(*line);
}

}  // namespace vesperline::forecast
