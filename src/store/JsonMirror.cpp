/*
 * Supplies what JsonMirror needs to know about a file: its stamp, whether a stored record still
 * matches it, the name it is stored under and its checked text. JsonMirror takes the stamp before
 * reading and again afterwards, so a file that changes in between is not imported.
 */
#include "store/JsonMirror.h"

#include <chrono>
#include <system_error>

#include "support/files/Files.h"
#include "support/json/Json.h"
#include "support/text/Iso8601.h"
#include "support/text/Utf8.h"
#include "support/time/Clock.h"

namespace vesperline::store {

std::string Stamp::text() const {
  return "Stamp(size=" + std::to_string(size) + ", mtimeNs=" + std::to_string(mtimeNs) + ")";
}

namespace mirror {

std::optional<Stamp> stampOf(const std::filesystem::path& file) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(file, ec);
  if (ec) return std::nullopt;
  const auto time = std::filesystem::last_write_time(file, ec);
  if (ec) return std::nullopt;
  // The epoch of file_clock differs between standard libraries; converting to the system clock
  // makes the stored number count from 1970.
  const auto sys = std::chrono::file_clock::to_sys(time);
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(sys.time_since_epoch()).count();
  return Stamp{static_cast<std::int64_t>(size), static_cast<std::int64_t>(ns)};
}

bool trusts(const Stamp& stamp, std::int64_t jsonSize, std::int64_t jsonMtimeNs, std::int64_t syncedUtcMs) {
  if (stamp.size != jsonSize || stamp.mtimeNs != jsonMtimeNs) return false;
  // Compared as a difference of two bounded values, so no overflow for any stored pair.
  const std::int64_t fileMs = text::floorDiv(jsonMtimeNs, 1'000'000);
  // Ruling out a sync older than the file keeps the unsigned difference below from wrapping. For a
  // file time of 10000 ms, a sync at 11999 is not trusted and one at 12000 is; a second change
  // soon after the first could leave size and time the same.
  if (syncedUtcMs < fileMs) return false;
  return static_cast<std::uint64_t>(syncedUtcMs) - static_cast<std::uint64_t>(fileMs) >=
         static_cast<std::uint64_t>(racyWindowMs);
}

std::string mirrorName(const std::optional<LocalStore>& store, const std::filesystem::path& file) {
  const std::filesystem::path absolute = std::filesystem::absolute(file).lexically_normal();
  if (store) {
    const std::filesystem::path folder = std::filesystem::absolute(store->folder()).lexically_normal();
    std::vector<std::filesystem::path> folderParts;
    for (const auto& part : folder) {
      // A path with a trailing separator yields an empty last part, which would spoil the prefix
      // comparison.
      if (!part.empty()) folderParts.push_back(part);
    }
    std::vector<std::filesystem::path> fileParts;
    for (const auto& part : absolute) {
      if (!part.empty()) fileParts.push_back(part);
    }
    // Whole parts are compared, so /data/store2/a is not taken to be inside /data/store. The size
    // test also keeps std::equal within fileParts.
    if (fileParts.size() > folderParts.size() &&
        std::equal(folderParts.begin(), folderParts.end(), fileParts.begin())) {
      std::string name;
      for (std::size_t i = folderParts.size(); i < fileParts.size(); ++i) {
        if (!name.empty()) name += '/';
        name += fileParts[i].string();
      }
      return name;
    }
  }
  std::string name = absolute.string();
  std::replace(name.begin(), name.end(), '\\', '/');
  return name;
}

std::int64_t nowMillis() {
  const auto now = clock().now();
  return now.epochSecond * 1000 + now.nano / 1'000'000;
}

std::optional<std::string> readText(const std::filesystem::path& file, NamedBy namedBy) {
  std::string text;
  try {
    text = namedBy == NamedBy::USER ? files::readInput(file) : files::readFile(file);
  } catch (const files::FileError&) {
    std::error_code ec;
    // Absence is checked only after a failed read; if that check itself fails, the read error is
    // passed on instead of reporting a missing file.
    if (!std::filesystem::exists(file, ec) && !ec) return std::nullopt;
    throw;
  }
  if (vesperline::text::findMalformedUtf8(text) != std::string::npos) {
    throw files::FileError(file.string() + " is not valid UTF-8");
  }
  return text;
}

// The row carries the raw text; the quoted form serves only to compare what was written with what
// reads back. A text has no entries to merge, so an import replaces it whole.
JsonMirror<std::string> text(const std::optional<LocalStore>& store, const std::filesystem::path& file) {
  return JsonMirror<std::string>(
      store, file, MirrorTable::Cache("probe"), [](const std::string& s) { return json::quote(s); },
      [](const std::string& s) { return MirrorDoc{"{}", {CacheRow{"probe", s, nowMillis(), std::nullopt}}}; },
      [](const MirrorDoc& doc) -> std::optional<std::string> {
        if (doc.rows.size() != 1) {
          throw std::invalid_argument("a text mirror holds " + std::to_string(doc.rows.size()) +
                                      " rows instead of one");
        }
        return doc.rows.front().valueJson;
      },
      [](const std::string&, const std::string& imported) { return imported; });
}

}  // namespace mirror

}  // namespace vesperline::store
