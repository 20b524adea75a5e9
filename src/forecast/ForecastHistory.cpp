/*
 * Turns a loaded forecast into a compact JSON line and keeps it in the config's shared store or,
 * failing that, in this computer's history file; it also reads those lines back as sorted records
 * without repeats. On the way in, recordLoadResult dates the windows, entryFor picks the slots
 * that belong to them, and record loads the existing history, compares hashes and then writes. On
 * the way out, loadFiles splits and decodes the files and withStoreRows merges in the store's
 * records. Both directions depend on the same column names, hash text and site key, so a change to
 * one of these affects how old records match new ones. Failures while building or keeping an entry
 * become a result with a message, while load itself lets exceptions through.
 */
#include "forecast/ForecastHistory.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <set>
#include <stdexcept>

#include "astronomy/NightCalculator.h"
#include "base/Saturate.h"
#include "model/ThisComputer.h"
#include "store/SharedStores.h"
#include "support/failures/Failures.h"
#include "support/hash/Sha256.h"
#include "support/settings/Settings.h"
#include "support/text/Iso8601.h"
#include "support/text/NumberText.h"
#include "support/text/UnicodeCase.h"
#include "support/text/UnicodeText.h"
#include "support/text/Utf8.h"

namespace vesperline::forecast {

namespace {

// These overloads give the text() methods one spelling for an absent value. A present string
// "null" therefore prints the same as an absent one.
std::string orNull(const std::optional<std::int32_t>& v) { return v ? std::to_string(*v) : "null"; }
std::string orNull(const std::optional<text::Instant>& v) { return v ? text::formatInstant(*v) : "null"; }
std::string orNull(const std::optional<std::string>& v) { return v ? *v : "null"; }

template <class T>
std::string listText(const std::vector<T>& xs) {
  std::string out = "[";
  for (std::size_t i = 0; i < xs.size(); ++i) out += (i > 0 ? ", " : "") + xs[i].text();
  return out + "]";
}

// Works on plain bytes without the locale, so the same file names match on every computer. Bytes
// outside A to Z pass unchanged, which leaves UTF-8 sequences intact.
char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equalsAsciiIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (asciiLower(a[i]) != asciiLower(b[i])) return false;
  }
  return true;
}

// Drops only what follows the last dot: "site.v2.json" gives "site.v2", and a name without a dot
// is returned whole. Writing and finding history files both build on this stem.
std::string stemOf(const std::filesystem::path& config) {
  const std::string name = config.filename().string();
  const auto dot = name.rfind('.');
  return dot == std::string::npos ? name : name.substr(0, dot);
}

// ---- reading a parsed line ----

using json::scalarText;

// A decimal integer that fits 64 bits; a fraction, an exponent or a larger value is none.
std::optional<std::int64_t> integerOf(const json::Value* v) {
  const auto text = scalarText(v);
  if (!text || text->empty()) return std::nullopt;
  std::string_view s = *text;
  // std::from_chars takes a minus sign but no plus sign, so a leading plus is removed first. A
  // lone "+" leaves nothing to parse and yields none.
  if (s.front() == '+') s.remove_prefix(1);
  std::int64_t out = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  // Comparing end with the end of the text rejects partly read input: "12.5" parses as 12 but
  // stops at the dot, so it counts as none rather than 12.
  if (ec != std::errc() || end != s.data() + s.size() || s.empty()) return std::nullopt;
  return out;
}

// A finite decimal number.
std::optional<double> doubleOf(const json::Value* v) {
  const auto text = scalarText(v);
  if (!text || text->empty()) return std::nullopt;
  std::string_view s = *text;
  if (s.front() == '+') s.remove_prefix(1);
  double out = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  // std::from_chars also accepts the words for infinity and not-a-number, so a successful parse
  // still needs the finite test.
  if (ec != std::errc() || end != s.data() + s.size() || s.empty() || !std::isfinite(out)) return std::nullopt;
  return out;
}

std::optional<text::Instant> instantOf(const json::Value* v) {
  const auto text = scalarText(v);
  if (!text) return std::nullopt;
  return text::parseInstant(*text);
}

// The low 32 bits of a cell, as the record keeps it.
std::optional<std::int32_t> cellOf(const json::Value& row, std::optional<std::size_t> column) {
  // A row may be shorter than the column list; a cell past its end reads as absent instead of
  // failing the record.
  if (!column || *column >= row.items().size()) return std::nullopt;
  const auto value = integerOf(&row.items()[*column]);
  if (!value) return std::nullopt;
  // The unsigned casts keep the low bits without clamping: 4294967301, which is 2^32 + 5, becomes
  // 5, and -1 stays -1.
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(*value)));
}

std::optional<std::size_t> indexOf(const std::vector<std::string>& columns, std::string_view name) {
  const auto it = std::find(columns.begin(), columns.end(), name);
  if (it == columns.end()) return std::nullopt;
  return static_cast<std::size_t>(it - columns.begin());
}

// Records by record time (absent first; equal times keep their order), repeats dropped.
HistoryRecords sortedWithoutRepeats(std::vector<StoredForecast> records) {
  // Sorting comes before the repeat check, so of several copies the one recorded earliest
  // survives, and a copy without a record time wins over a dated one. With equal times the input
  // order decides, which is why callers must pass their records in a fixed order.
  std::stable_sort(records.begin(), records.end(), [](const StoredForecast& a, const StoredForecast& b) {
    return a.recordedAtUtc < b.recordedAtUtc;  // an absent optional orders first
  });
  HistoryRecords out;
  std::set<ForecastHistory::DedupeKey> seen;
  for (auto& r : records) {
    // The key is built before the record is moved from in the next step; swapping the two would
    // build keys from emptied strings.
    if (!seen.insert(ForecastHistory::dedupeKey(r)).second) continue;
    out.records.push_back(std::move(r));
  }
  return out;
}

// Takes the exception as a pointer so that a catch-all handler can pass std::current_exception()
// whatever was thrown. The text states that the plan is unaffected, which fits callers that return
// it as a result instead of throwing.
std::string failedMessage(const std::filesystem::path& config, const std::exception_ptr& failure) {
  return "The forecast history beside " + config.filename().string() + " could not be kept (" +
         failures::failureKind(failure) + ": " + failures::messageOrNull(failure) + "); this plan is unaffected.";
}

}  // namespace

// ---- records ----

std::string StoredSlot::text() const {
  return "StoredSlot(epochSec=" + std::to_string(epochSec) + ", cloudPct=" + orNull(cloudPct) +
         ", seeing=" + orNull(seeing) + ", transparency=" + orNull(transparency) + ")";
}

std::string StoredNightSlots::text() const {
  return "StoredNightSlots(night=" + night.text() + ", duskUtc=" + orNull(duskUtc) + ", dawnUtc=" + orNull(dawnUtc) +
         ", slots=" + listText(slots) + ")";
}

std::string StoredForecast::siteKey() const { return ForecastHistory::siteKeyOf(latitudeDeg, longitudeDeg); }

bool operator==(const StoredForecast& a, const StoredForecast& b) {
  return a.source == b.source && a.staleCacheTag == b.staleCacheTag && sameDouble(a.latitudeDeg, b.latitudeDeg) &&
         sameDouble(a.longitudeDeg, b.longitudeDeg) && a.fetchedAtUtc == b.fetchedAtUtc &&
         a.recordedAtUtc == b.recordedAtUtc && a.columns == b.columns && a.hash == b.hash && a.nights == b.nights;
}

std::string StoredForecast::text() const {
  std::string cols = "[";
  for (std::size_t i = 0; i < columns.size(); ++i) cols += (i > 0 ? ", " : "") + columns[i];
  return "StoredForecast(source=" + source + ", staleCacheTag=" + orNull(staleCacheTag) +
         ", latitude=" + text::formatDouble(latitudeDeg) + ", longitude=" + text::formatDouble(longitudeDeg) +
         ", fetchedAtUtc=" + orNull(fetchedAtUtc) + ", recordedAtUtc=" + orNull(recordedAtUtc) + ", columns=" + cols +
         "], hash=" + hash + ", nights=" + listText(nights) + ")";
}

std::string PlannedNight::text() const {
  return "PlannedNight(night=" + night.text() + ", duskEpochSec=" + std::to_string(duskEpochSec) +
         ", dawnEpochSec=" + std::to_string(dawnEpochSec) + ")";
}

std::string RegistryHistoryStores::historySlug() const { return ThisComputer::historySlug(); }

std::shared_ptr<store::shared::SharedStore> RegistryHistoryStores::forConfig(const std::filesystem::path& config) const {
  return store::SharedStores::instance().forConfig(config, "config");
}

ForecastHistory::ForecastHistory(std::shared_ptr<const HistoryStores> stores, LineSink storeWriteLines,
                                 std::shared_ptr<const ForecastCache> cache)
    : stores_(std::move(stores)), storeWriteLines_(std::move(storeWriteLines)), cache_(std::move(cache)) {
  // Defaults are filled in here because record and fetchedAtOf dereference stores_ and cache_
  // without testing them.
  if (!stores_) stores_ = std::make_shared<const RegistryHistoryStores>();
  if (!storeWriteLines_) storeWriteLines_ = [](const std::string&) {};
  if (!cache_) cache_ = std::make_shared<const ForecastCache>(ForecastCache::standard());
}

// ---- recording ----

std::optional<ForecastHistory::Result> ForecastHistory::recordLoadResult(
    const std::filesystem::path& config, const std::string& sourceId, const std::optional<std::string>& staleCacheTag,
    const std::string& variablesSourceId, const Location& location, std::optional<std::int64_t> fetchedAt,
    const std::vector<ForecastSlot>& slots, const std::vector<std::pair<std::int64_t, std::int64_t>>& windows,
    std::int64_t recordedAt) const {
  // Tested before any work, so with the history off even a "stub" source yields DISABLED rather
  // than no result.
  if (isDisabled()) return Result{Outcome::DISABLED, std::nullopt};
  std::optional<HistoryEntry> entry;
  // This block covers dating the windows and building the entry, since record guards only its own
  // work. Without it an exception from either step would reach the planning code.
  try {
    entry = entryFor(sourceId, staleCacheTag, location.latitudeDeg, location.longitudeDeg, variablesSourceId, fetchedAt,
                     recordedAt, slots, plannedNights(windows, location));
  } catch (...) {
    return Result{std::nullopt, failedMessage(config, std::current_exception())};
  }
  if (!entry) return std::nullopt;
  return record(config, *entry);
}


// The check for the switch is repeated because this method can be called directly, not just
// through recordLoadResult.
ForecastHistory::Result ForecastHistory::record(const std::filesystem::path& config, const HistoryEntry& entry) const {
  if (isDisabled()) return Result{Outcome::DISABLED, std::nullopt};
  try {
    // Loading happens inside the try block, so a history file that exists but cannot be read stops
    // the write and is reported; nothing is added without first knowing what is already there.
    const HistoryRecords history = load(config);
    const std::string siteKey = siteKeyOf(entry.latitudeDeg, entry.longitudeDeg);
    const std::string hash = hashOf(entry.columns, entry.nights);
    // The fetch time and the dusk and dawn times play no part in this comparison. A refetch that
    // brings the same cells for the same nights, source, tag and site is therefore a DUPLICATE,
    // even if it came hours later. Sites are compared by key because stored coordinates went
    // through coordinateText and may differ from the entry's unrounded doubles.
    for (const auto& r : history.records) {
      if (r.source == entry.sourceId && r.staleCacheTag == entry.staleCacheTag && r.hash == hash &&
          r.siteKey() == siteKey) {
        return Result{Outcome::DUPLICATE, std::nullopt};
      }
    }
    // Encoding waits until the entry is known to be new. A NaN coordinate makes it throw, and the
    // handler below turns that into a failure message before anything is written.
    const std::string line = encode(entry);
    // The store has the first say, and the file is used just when the store did not take the row.
    // Writing to both would leave two copies for load to merge.
    if (storeRow(config, line)) return Result{Outcome::WRITTEN, std::nullopt};
    // The slug in the name gives each computer its own file to append to in a shared folder, while
    // load reads the files of all of them.
    append(pathFor(config, stores_->historySlug()), line);
    return Result{Outcome::WRITTEN, std::nullopt};
  } catch (...) {
    return Result{std::nullopt, failedMessage(config, std::current_exception())};
  }
}

std::optional<HistoryEntry> ForecastHistory::entryFor(const std::string& sourceId,
                                                      const std::optional<std::string>& staleCacheTag,
                                                      double latitude, double longitude,
                                                      const std::string& variablesSourceId,
                                                      std::optional<std::int64_t> fetchedAt, std::int64_t recordedAt,
                                                      const std::vector<ForecastSlot>& slots,
                                                      const std::vector<PlannedNight>& nights) {
  if (sourceId == "stub") return std::nullopt;
  // Columns follow variablesSourceId, whereas sourceId is what the record names as its source. An
  // entry with source "stale-cache" and variables of "7timer" thus keeps cloud, seeing and
  // transparency.
  const std::vector<std::string> variables = variablesOf(variablesSourceId);
  std::vector<std::string> columns{"epoch"};
  columns.insert(columns.end(), variables.begin(), variables.end());
  std::vector<ForecastSlot> sorted = slots;
  // Sorts a copy by time so that neighbouring slots give the step below and rows come out in time
  // order. Row order feeds the hash, so the same slots delivered in another order still match as a
  // duplicate, provided their times differ.
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const ForecastSlot& a, const ForecastSlot& b) { return a.epochSec < b.epochSec; });
  // The step is the smallest positive gap between neighbours. Slots at 0, 10800, 10800 and 32400
  // have gaps 10800, 0 and 21600, so the step is 10800; the zero gap of a repeated time is
  // ignored, and the larger gap of a missing slot does not widen it.
  std::uint64_t step = 0;
  for (std::size_t i = 1; i < sorted.size(); ++i) {
    const std::uint64_t gap = distanceBetween(sorted[i].epochSec, sorted[i - 1].epochSec);
    if (gap > 0 && (step == 0 || gap < step)) step = gap;
  }
  // With no slots, one slot or slots that all share one time there is no gap to measure, so an
  // hour is assumed. A zero step would drop the slot that is already running at dusk.
  if (step == 0) step = text::SECONDS_PER_HOUR;
  HistoryEntry entry{sourceId, staleCacheTag, latitude, longitude, fetchedAt, recordedAt, columns, {}};
  for (const PlannedNight& n : nights) {
    NightSlots night{n.night, {}, n.duskEpochSec, n.dawnEpochSec};
    // A slot is taken to cover the time from its epoch up to one step later and is kept if that
    // span reaches into the night. With step 10800, dusk 12000 and dawn 21600, the slot at 0 ends
    // before dusk and is dropped, the one at 10800 is 1200 before dusk and stays, and the one at
    // 21600 is dropped because dawn itself is excluded.
    for (const ForecastSlot& s : sorted) {
      // s + step > dusk, and s < dawn, without forming the sum.
      const bool afterDusk = s.epochSec >= n.duskEpochSec || distanceBetween(n.duskEpochSec, s.epochSec) < step;
      if (!afterDusk || s.epochSec >= n.dawnEpochSec) continue;
      std::vector<std::optional<std::int64_t>> row{s.epochSec};
      // Cells are added in the order of variables, which is also the order of the columns after
      // "epoch". Readers locate a cell by its column's position, so the two must stay in step.
      for (const std::string& v : variables) {
        if (v == "cloud") {
          row.emplace_back(s.cloudCoverPct);
        } else if (v == "seeing") {
          // An absent value is kept as an empty cell, not left out, so the cells after it keep
          // their positions.
          row.push_back(s.seeingAbsent ? std::nullopt : std::optional<std::int64_t>(s.seeing));
        } else {
          row.emplace_back(s.transparency);
        }
      }
      night.rows.push_back(std::move(row));
    }
    // A night that no slot reaches is still added, with no rows. Its date then takes part in the
    // hash and shows that the plan had no forecast for it.
    entry.nights.push_back(std::move(night));
  }
  return entry;
}

std::vector<PlannedNight> ForecastHistory::plannedNights(
    const std::vector<std::pair<std::int64_t, std::int64_t>>& windows, const Location& location) {
  std::vector<PlannedNight> out;
  // The night's date is taken at the middle of the window, not at an end. For 100 to 103 the half
  // is 1 and the middle 101; for a reversed window, 103 to 100, it is 102. The sums are done
  // unsigned because a signed overflow would be undefined.
  for (const auto& [first, last] : windows) {
    // first + (last - first) / 2, truncating toward zero, without overflowing.
    const std::uint64_t half = distanceBetween(last, first) / 2;
    const std::int64_t middle = last >= first ? static_cast<std::int64_t>(static_cast<std::uint64_t>(first) + half)
                                              : static_cast<std::int64_t>(static_cast<std::uint64_t>(first) - half);
    out.push_back(PlannedNight{NightCalculator::observingNightDate(middle, location), first, last});
  }
  return out;
}

// An unlisted source is assumed to supply cloud cover alone, while "none" yields no variables and
// so rows holding just the epoch. Names returned here must be ones entryFor handles: its last
// branch stores transparency for whatever is neither "cloud" nor "seeing".
std::vector<std::string> ForecastHistory::variablesOf(const std::string& sourceId) {
  if (sourceId == "7timer" || sourceId == "astrospheric") return {"cloud", "seeing", "transparency"};
  if (sourceId == "none") return {};
  return {"cloud"};
}

bool ForecastHistory::isDisabled() {
  const auto value = settings::get(DISABLED_SETTING);
  // Other values, such as "1" or "yes", leave the history on, as does a missing setting.
  return value && text::toLowerCase(text::trimSpaceAndControls(*value)) == "true";
}

std::int64_t ForecastHistory::fetchedAtOf(const Location& location, const std::string& cacheTag,
                                          const std::vector<ForecastSlot>& slots, std::int64_t fallback) const {
  return fetchedAtOfEntry(cache_->get(location.latitudeDeg, location.longitudeDeg, cacheTag), slots, fallback);
}

std::int64_t ForecastHistory::fetchedAtOfEntry(const std::optional<CachedForecast>& entry,
                                               const std::vector<ForecastSlot>& slots, std::int64_t fallback) {
  // Equal slots are the evidence that the forecast in hand is the cached one. If they differ, the
  // entry's time belongs to another fetch and would misdate this forecast, so the fallback is
  // used.
  if (entry && entry->slots == slots) return entry->fetchedAtEpochSec;
  return fallback;
}

// ---- the history files ----

std::filesystem::path ForecastHistory::pathFor(const std::filesystem::path& config, const std::string& slug) {
  // For a config "plan.json" and a slug that comes out as "desk", the name is
  // "plan.forecast-history.desk.jsonl" in the config's folder. The slug part must stay within the
  // characters isHistoryFileOf accepts, or load would not find the file again.
  return files::absoluteNormal(config).parent_path() / (stemOf(config) + ".forecast-history." + ThisComputer::slugOf(slug) + ".jsonl");
}

std::filesystem::path ForecastHistory::legacyPathFor(const std::filesystem::path& config) {
  // The name without a computer slug; record does not append to it, but historyFilesOf still lists
  // it so that its records are read.
  return files::absoluteNormal(config).parent_path() / (stemOf(config) + ".forecast-history.jsonl");
}

bool ForecastHistory::isHistoryFileOf(const std::filesystem::path& configFile, const std::string& fileName) {
  const std::string stem = stemOf(configFile);
  // The plain name needs its own test because its prefix and suffix would share the dot before
  // "jsonl", which makes it too short for the general pattern below.
  if (equalsAsciiIgnoreCase(fileName, stem + ".forecast-history.jsonl")) return true;
  const std::string prefix = stem + ".forecast-history.";
  const std::string suffix = ".jsonl";
  // This length test must precede the substr calls: it keeps the unsigned subtractions from
  // wrapping and the prefix and suffix from overlapping.
  if (fileName.size() < prefix.size() + suffix.size()) return false;
  if (!equalsAsciiIgnoreCase(std::string_view(fileName).substr(0, prefix.size()), prefix)) return false;
  if (!equalsAsciiIgnoreCase(std::string_view(fileName).substr(fileName.size() - suffix.size()), suffix)) return false;
  const std::string_view middle =
      std::string_view(fileName).substr(prefix.size(), fileName.size() - prefix.size() - suffix.size());
  if (middle.empty()) return false;
  // The prefix and suffix ignore ASCII case, but the part between them does not: for the stem
  // "plan", "PLAN.forecast-history.desk-1.jsonl" matches and "plan.forecast-history.Desk.jsonl"
  // does not. Dots are refused too, so a copy with an extra extension in the middle is not picked
  // up.
  return std::all_of(middle.begin(), middle.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
}

std::vector<std::filesystem::path> ForecastHistory::historyFilesOf(const std::filesystem::path& config) {
  const std::filesystem::path folder = files::absoluteNormal(config).parent_path();
  std::error_code ec;
  // A missing folder means no history yet, so the result is empty rather than an error.
  if (folder.empty() || !std::filesystem::is_directory(folder, ec)) return {};
  const std::string legacy = legacyPathFor(config).filename().string();
  std::vector<std::filesystem::path> legacyFiles;
  std::vector<std::filesystem::path> others;
  for (const auto& e : std::filesystem::directory_iterator(folder, ec)) {
    // With an error code, an entry whose type cannot be determined counts as not regular and is
    // skipped instead of ending the listing.
    std::error_code typeError;
    if (!e.is_regular_file(typeError)) continue;
    const std::string name = e.path().filename().string();
    if (!isHistoryFileOf(config, name)) continue;
    (equalsAsciiIgnoreCase(name, legacy) ? legacyFiles : others).push_back(e.path());
  }
  // Where file names are case-sensitive, several spellings of the legacy name can exist side by
  // side, so these are sorted as well. Directory order is unspecified, and a fixed order makes the
  // choice between records with equal times repeatable.
  std::sort(legacyFiles.begin(), legacyFiles.end());
  std::sort(others.begin(), others.end(),
            [](const auto& a, const auto& b) { return a.filename().string() < b.filename().string(); });
  legacyFiles.insert(legacyFiles.end(), others.begin(), others.end());
  return legacyFiles;
}

json::Value ForecastHistory::lineValue(const HistoryEntry& entry) {
  json::Value line = json::Value::object();
  line.set("type", json::Value::string("forecast"));
  line.set("source", json::Value::string(entry.sourceId));
  // Absent optional values are left out of the object rather than written as null; decode treats a
  // missing member as absent.
  if (entry.staleCacheTag) line.set("staleCacheTag", json::Value::string(*entry.staleCacheTag));
  line.set("latitude", json::Value::numberText(ForecastCache::coordinateText(entry.latitudeDeg)));
  line.set("longitude", json::Value::numberText(ForecastCache::coordinateText(entry.longitudeDeg)));
  if (entry.fetchedAtEpochSec) line.set("fetchedAtUtc", json::Value::string(text::formatInstant(*entry.fetchedAtEpochSec)));
  line.set("recordedAtUtc", json::Value::string(text::formatInstant(entry.recordedAtEpochSec)));
  json::Value columns = json::Value::array();
  for (const auto& c : entry.columns) columns.push(json::Value::string(c));
  line.set("columns", std::move(columns));
  // The hash is stored with the record, so a later duplicate check compares it directly without
  // rebuilding the hash text from decoded cells.
  line.set("hash", json::Value::string(hashOf(entry.columns, entry.nights)));
  json::Value nights = json::Value::array();
  for (const auto& n : entry.nights) {
    json::Value rows = json::Value::array();
    for (const auto& r : n.rows) {
      json::Value row = json::Value::array();
      for (const auto& cell : r) row.push(cell ? json::Value::integer(*cell) : json::Value::null());
      rows.push(std::move(row));
    }
    nights.push(json::Value::object({{"night", json::Value::string(n.night.text())},
                                     {"duskUtc", json::Value::string(text::formatInstant(n.duskEpochSec))},
                                     {"dawnUtc", json::Value::string(text::formatInstant(n.dawnEpochSec))},
                                     {"slots", std::move(rows)}}));
  }
  line.set("nights", std::move(nights));
  return line;
}

// loadFiles splits at CR and LF, so a record has to stay on one physical line; the compact form is
// used for that reason.
std::string ForecastHistory::encode(const HistoryEntry& entry) { return json::writeCompact(lineValue(entry)); }

// The hashed text joins columns and cells with commas, starts a night with a bar and a row with a
// semicolon. Columns epoch and cloud with a night D and rows 100, 20 and 200, absent give
// "epoch,cloud|D;100,20;200,null". Changing this format would stop new entries from matching
// hashes already stored, and old forecasts would be recorded again.
std::string ForecastHistory::hashOf(const std::vector<std::string>& columns, const std::vector<NightSlots>& nights) {
  std::string text;
  for (std::size_t i = 0; i < columns.size(); ++i) text += (i > 0 ? "," : "") + columns[i];
  for (const auto& n : nights) {
    text += "|" + n.night.text();
    for (const auto& row : n.rows) {
      text += ";";
      for (std::size_t i = 0; i < row.size(); ++i) {
        if (i > 0) text += ",";
        text += row[i] ? std::to_string(*row[i]) : "null";
      }
    }
  }
  return hash::sha256Hex(text).substr(0, 16);
}

std::string ForecastHistory::siteKeyOf(double latitude, double longitude) {
  return ForecastCache::legacyKey(latitude, longitude);
}

ForecastHistory::DedupeKey ForecastHistory::dedupeKey(const StoredForecast& r) {
  // Unlike the check in record, this key includes the fetch time. Two stored records with equal
  // content but different fetch times, perhaps from two computers, both survive loading.
  return DedupeKey{r.siteKey(), r.source, r.staleCacheTag, r.hash, r.fetchedAtUtc};
}

// Columns, nights, source and both coordinates are required, and a night without a readable date
// rejects the whole record. Damage inside a night is treated more mildly: an unreadable row is
// skipped and an unreadable cell becomes absent.
std::optional<StoredForecast> ForecastHistory::decode(const json::Value& line) {
  if (!line.isObject()) return std::nullopt;
  StoredForecast out;
  const json::Value* columns = line.find("columns");
  if (columns == nullptr || !columns->isArray()) return std::nullopt;
  for (const auto& c : columns->items()) {
    if (auto t = scalarText(&c)) out.columns.push_back(*t);
  }
  const json::Value* nights = line.find("nights");
  if (nights == nullptr || !nights->isArray()) return std::nullopt;
  // Positions are looked up by name, so a record may list its columns in another order or lack
  // some; a missing column leaves that value absent in each slot.
  const auto epochAt = indexOf(out.columns, "epoch");
  const auto cloudAt = indexOf(out.columns, "cloud");
  const auto seeingAt = indexOf(out.columns, "seeing");
  const auto transparencyAt = indexOf(out.columns, "transparency");
  for (const auto& n : nights->items()) {
    if (!n.isObject()) return std::nullopt;
    const auto nightText = scalarText(n.find("night"));
    const auto date = nightText ? text::parseLocalDate(*nightText) : std::nullopt;
    if (!date) return std::nullopt;
    StoredNightSlots night{*date, instantOf(n.find("duskUtc")), instantOf(n.find("dawnUtc")), {}};
    const json::Value* slots = n.find("slots");
    if (slots != nullptr && slots->isArray()) {
      for (const auto& row : slots->items()) {
        // A row without a time cannot be placed in the night, so it is dropped even if its other
        // cells are readable.
        if (!row.isArray() || !epochAt || *epochAt >= row.items().size()) continue;
        const auto epoch = integerOf(&row.items()[*epochAt]);
        if (!epoch) continue;
        night.slots.push_back(StoredSlot{*epoch, cellOf(row, cloudAt), cellOf(row, seeingAt), cellOf(row, transparencyAt)});
      }
    }
    out.nights.push_back(std::move(night));
  }
  const auto source = scalarText(line.find("source"));
  if (!source) return std::nullopt;
  out.source = *source;
  out.staleCacheTag = scalarText(line.find("staleCacheTag"));
  const auto latitude = doubleOf(line.find("latitude"));
  const auto longitude = doubleOf(line.find("longitude"));
  if (!latitude || !longitude) return std::nullopt;
  out.latitudeDeg = *latitude;
  out.longitudeDeg = *longitude;
  out.fetchedAtUtc = instantOf(line.find("fetchedAtUtc"));
  out.recordedAtUtc = instantOf(line.find("recordedAtUtc"));
  // An empty hash cannot equal one made by hashOf, so a record without a hash does not make a new
  // entry count as a duplicate.
  out.hash = scalarText(line.find("hash")).value_or("");
  return out;
}

void ForecastHistory::append(const std::filesystem::path& file, const std::string& line) {
  // Other computers write into this folder too: a link planted under our name, or
  // anything but a regular file, is refused rather than followed.
  files::appendLine(file, line);
}

HistoryRecords ForecastHistory::loadFiles(const std::vector<std::filesystem::path>& paths) {
  std::vector<StoredForecast> records;
  for (const auto& path : paths) {
    // Read as every local input is: a FIFO or a device planted under a history file's
    // name in a shared folder neither hangs the run nor is read without end.
    std::string content;
    try {
      content = files::readFile(path);
    } catch (const files::FileError& e) {
      // A file can disappear between the listing and the read. Checking for the name separates
      // that harmless case from a file that is present but unreadable, which must stop the load.
      if (!files::namePresent(path)) continue;  // vanished
      throw files::FileError(path.string() + ": " + e.what());
    }
    const auto take = [&](std::string_view piece) {
      std::string_view s = text::trimSpaceAndControls(piece);
      // The byte order mark is looked for on each line, not just the first, and is removed before
      // parsing because JSON text does not begin with one.
      if (s.substr(0, 3) == "\xEF\xBB\xBF") s.remove_prefix(3);
      if (s.empty()) return;
      // Malformed UTF-8 fails the whole load, in contrast to a line that is merely not JSON, which
      // is passed over below. One half-written line thus costs only itself.
      if (text::findMalformedUtf8(s) != std::string_view::npos) {
        throw files::FileError(path.string() + " is not UTF-8 text");
      }
      json::Value value;
      try {
        value = json::parse(s);
      } catch (const json::ParseError&) {
        return;
      }
      // Objects of another type are ignored, so they can share the file without being mistaken for
      // forecasts.
      if (!value.isObject() || scalarText(value.find("type")) != std::optional<std::string>("forecast")) return;
      if (auto r = decode(value)) records.push_back(std::move(*r));
    };
    // Lines end at LF, CR or CR LF (an empty piece between CR and LF is skipped).
    std::string_view rest = content;
    // For "a\r\nb" the pieces are "a", an empty one between CR and LF, and then "b" as the rest.
    for (auto end = rest.find_first_of("\r\n"); end != std::string_view::npos; end = rest.find_first_of("\r\n")) {
      take(rest.substr(0, end));
      rest.remove_prefix(end + 1);
    }
    // The last line may lack a line break, so what remains after the loop is taken as well.
    take(rest);
  }
  // Sorting once over the records of all the files also removes repeats between different
  // computers' files.
  return sortedWithoutRepeats(std::move(records));
}

HistoryRecords ForecastHistory::withStoreRows(HistoryRecords fileRecords, const std::vector<StoredForecast>& storeRecords) {
  // Returning early relies on the file records being sorted and free of repeats already, as
  // loadFiles leaves them.
  if (storeRecords.empty()) return fileRecords;
  std::vector<StoredForecast> all = std::move(fileRecords.records);
  // Store records go after the file records, so when both hold the same forecast with the same
  // record time, the stable sort keeps the file's copy.
  all.insert(all.end(), storeRecords.begin(), storeRecords.end());
  return sortedWithoutRepeats(std::move(all));
}

HistoryRecords ForecastHistory::load(const std::filesystem::path& config) const {
  // Reads the files and the store on each call and keeps no copy, so record compares against what
  // is there at that moment.
  return withStoreRows(loadFiles(historyFilesOf(config)), storeRecords(config));
}

}  // namespace vesperline::forecast
