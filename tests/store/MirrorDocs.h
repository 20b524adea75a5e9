/*
 * Supplies a small JSON cache document format and the conversions a JsonMirror needs to keep it in
 * the store. entriesToDoc splits a document into a header and rows, entriesFromDoc joins them
 * again, and mergeEntries combines a stored and an imported document. entriesMirror passes these
 * to a JsonMirror, while setMtimeMs gives a test control over a file's age.
 */
#pragma once

#include <chrono>
#include <filesystem>
#include <string>

#include "store/JsonMirror.h"
#include "support/json/Json.h"

namespace vesperline::testing {

// A cache document for tests: {"note": <text>, "entries": {<key>: {"at": <ms>, ...}}};
// "note" is the header, each entry a row whose fetched time is its "at".
inline store::MirrorDoc entriesToDoc(const json::Value& doc) {
  json::Value header = json::Value::object();
  store::MirrorDoc out;
  for (const auto& [key, value] : doc.members()) {
    // Members other than "entries" stay in the header, so nothing outside the rows is lost.
    if (key != "entries") header.set(key, value);
  }
  out.header = json::writeCompact(header);
  if (const auto* entries = doc.find("entries")) {
    for (const auto& [key, value] : entries->members()) {
      const auto* at = value.find("at");
      // The value keeps its own "at", so the row's time is a copy and the way back needs just the
      // value. An entry without "at" gets time 0, and no row gets an expiry.
      out.rows.push_back({key, json::writeCompact(value), at ? std::stoll(at->text()) : 0, std::nullopt});
    }
  }
  return out;
}

// Rebuilds the document in row order with "entries" set even when there are no rows: {"note":"x"}
// comes back as {"note":"x","entries":{}}.
inline std::optional<json::Value> entriesFromDoc(const store::MirrorDoc& doc) {
  json::Value out = json::parse(doc.header);
  json::Value entries = json::Value::object();
  for (const auto& row : doc.rows) entries.set(row.key, json::parse(row.valueJson));
  out.set("entries", entries);
  return out;
}

inline json::Value mergeEntries(const json::Value& stored, const json::Value& imported) {
  using Entries = std::vector<std::pair<std::string, json::Value>>;
  auto entriesOf = [](const json::Value& v) {
    const auto* e = v.find("entries");
    // A document without "entries" merges as if it had an empty list.
    return e ? Entries(e->members().begin(), e->members().end()) : Entries{};
  };
  const auto merged = store::mirror::newerEntries<json::Value>(
      entriesOf(stored), entriesOf(imported), [](const json::Value& e) -> std::optional<std::int64_t> {
        const auto* at = e.find("at");
        // A missing time is reported as absent here, unlike in entriesToDoc, which stores 0.
        if (!at) return std::nullopt;
        return std::stoll(at->text());
      });
  // Starting from the imported document means its "note" wins; just the entries come from the
  // merge.
  json::Value out = imported;
  std::vector<json::Member> members(merged.begin(), merged.end());
  out.set("entries", json::Value::object(members));
  return out;
}

// Binds the four conversions to one file, with its rows under the "forecast" namespace. The
// optional store is passed on as it is, so a test can also build a mirror without a store.
inline store::JsonMirror<json::Value> entriesMirror(const std::optional<store::LocalStore>& store,
                                                    const std::filesystem::path& file) {
  return store::JsonMirror<json::Value>(
      store, file, store::MirrorTable::Cache("forecast"), [](const json::Value& v) { return json::writeCompact(v); },
      entriesToDoc, entriesFromDoc, mergeEntries);
}

inline json::Value parseDoc(const std::string& text) { return json::parse(text); }

// Sets a file's modification time to an epoch time in milliseconds.
inline void setMtimeMs(const std::filesystem::path& file, std::int64_t epochMs) {
  // The file clock may count from another epoch than the system clock, so the time is converted
  // with from_sys and not merely cast.
  const std::chrono::sys_time<std::chrono::milliseconds> t{std::chrono::milliseconds(epochMs)};
  std::filesystem::last_write_time(
      file, std::chrono::file_clock::from_sys(std::chrono::time_point_cast<std::chrono::file_clock::duration>(t)));
}

}  // namespace vesperline::testing
