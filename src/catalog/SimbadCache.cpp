/*
 * Keeps looked-up records in memory under normalised keys and passes them through a mirror that
 * works on a store when one is live and on a JSON file otherwise. The constructor loads once; file
 * text and store rows both go through usableEntries, which sets a bad entry aside instead of
 * failing the whole load. Lookups and insertions share one mutex, and an insertion saves
 * everything before it releases the lock. Load and save turn their exceptions into report lines,
 * so a broken cache costs repeated lookups, not a failed run.
 */
#include "catalog/SimbadCache.h"

#include <exception>
#include <variant>

#include "catalog/SimbadTap.h"
#include "store/LocalStore.h"
#include "support/failures/Failures.h"
#include "support/files/Files.h"
#include "support/text/UnicodeCase.h"
#include "support/text/UnicodeText.h"
#include "support/text/Utf8.h"

namespace vesperline::catalog {

namespace {

bool isCapital(char c) { return c >= 'A' && c <= 'Z'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Each entry becomes one row in entry order, its value the same compact record JSON that encode
// writes under that key.
store::MirrorDoc toDoc(const SimbadCache::Entries& entries) {
  store::MirrorDoc doc{"{}", {}};
  doc.rows.reserve(entries.size());
  for (const auto& [key, record] : entries) {
    doc.rows.push_back(store::CacheRow{key, json::writeCompact(record.toJson()), 0, std::nullopt});
  }
  return doc;
}

// The record of one entry, or the reason it cannot be used.
std::variant<SimbadRecord, std::string> usableRecord(const std::function<json::Value()>& value) {
  SimbadRecord record;
  // The value is produced inside the try, so a row whose own JSON does not parse costs that row
  // alone. Other exception types pass through and end the whole load.
  try {
    record = SimbadRecord::fromJson(value());
  } catch (const json::ParseError& e) {
    return std::string(e.what());
  } catch (const codec::DecodeError& e) {
    return std::string(e.what());
  }
  if (!record.hasUsablePosition()) return std::string("its position is outside the sky");
  return record;
}

// The entries of a document; each entry that cannot be used goes to `leftOut`.
template <class Members>
SimbadCache::Entries usableEntries(const Members& members, const SimbadCache::LeftOut& leftOut) {
  SimbadCache::Entries entries;
  entries.reserve(members.size());
  for (const auto& [key, value] : members) {
    auto usable = usableRecord(value);
    if (auto* record = std::get_if<SimbadRecord>(&usable)) {
      entries.emplace_back(key, std::move(*record));
    } else if (leftOut) {
      leftOut(key, std::get<std::string>(usable));
    }
  }
  return entries;
}

// Checks the key and both text fields of the record; the remaining fields are numbers and cannot
// carry a replacement character.
bool holdsReplacement(const std::string& key, const SimbadRecord& record) {
  return key.find(text::REPLACEMENT_UTF8) != std::string::npos ||
         record.mainId.find(text::REPLACEMENT_UTF8) != std::string::npos ||
         record.otype.find(text::REPLACEMENT_UTF8) != std::string::npos;
}

}  // namespace

std::filesystem::path SimbadCache::defaultPath() { return store::LocalStore::homeFolder() / FILE_NAME; }

std::string SimbadCache::normalize(std::string_view identifier) {
  const std::string upper = text::toUpperCase(text::trimBlank(identifier));
  // A blank between a run of capitals and the digit right after it.
  std::string spaced;
  spaced.reserve(upper.size() + 4);
  // Copies runs of capitals whole, so the character after a run decides on the blank: "m31"
  // becomes "M 31", while in "TOI-1000" the hyphen follows the run and nothing is inserted. A
  // blank already there also ends the run, which is why a second pass changes nothing.
  for (std::size_t i = 0; i < upper.size();) {
    if (!isCapital(upper[i])) {
      spaced += upper[i++];
      continue;
    }
    std::size_t end = i;
    while (end < upper.size() && isCapital(upper[end])) ++end;
    spaced.append(upper, i, end - i);
    if (end < upper.size() && isDigit(upper[end])) spaced += ' ';
    i = end;
  }
  // Every run of white space becomes one blank.
  std::string out;
  out.reserve(spaced.size());
  // The inner loop stops on the last blank of a run and the for step moves past it, so "NGC \t
  // 224" gives "NGC 224".
  for (std::size_t i = 0; i < spaced.size(); ++i) {
    if (!text::isAsciiSpace(spaced[i])) {
      out += spaced[i];
      continue;
    }
    while (i + 1 < spaced.size() && text::isAsciiSpace(spaced[i + 1])) ++i;
    out += ' ';
  }
  return out;
}

// The initialisers read the members path_ and report_, since the parameters have been moved from;
// both members must stay declared before mirror_. The row decoder keeps this, which stays valid
// because the mutex member makes the object neither copyable nor movable. Loading waits for the
// body, when entries_ and mutex_ exist too.
SimbadCache::SimbadCache(std::filesystem::path path, Report report)
    : path_(std::move(path)),
      report_(std::move(report)),
      mirror_(store::LocalStore::at(std::filesystem::absolute(path_).parent_path()), path_,
              store::MirrorTable::Cache(NAMESPACE), &SimbadCache::encode, &toDoc,
              [this](const store::MirrorDoc& doc) -> std::optional<Entries> {
                std::vector<std::pair<std::string, std::function<json::Value()>>> rows;
                rows.reserve(doc.rows.size());
                for (const store::CacheRow& row : doc.rows) {
                  // Parsing is put off until usableRecord calls the function. The captured row
                  // belongs to doc, which outlives the call.
                  rows.emplace_back(row.key, [&row] { return json::parse(row.valueJson); });
                }
                return usableEntries(rows, [this](const std::string& key, const std::string& reason) {
                  reportLeftOut(key, reason);
                });
              },
              &SimbadCache::merge) {
  load();
}

void SimbadCache::reportLeftOut(const std::string& key, const std::string& reason) const {
  report_("SIMBAD cache entry '" + text::printableExcerpt(key, 80) + "' left out (" + reason +
          "); it is looked up again");
}

SimbadCache::Entries SimbadCache::parseRepaired(const std::string& bytes) const {
  Entries kept;
  // The repair comes first so that the text can be parsed at all; entries that show its traces are
  // dropped afterwards. A repaired text that is still not a JSON object throws, and load handles
  // that.
  for (auto& [key, record] : parse(text::repairedUtf8(bytes), [this](const std::string& k, const std::string& reason) {
         reportLeftOut(k, reason);
       })) {
    if (holdsReplacement(key, record)) {
      reportLeftOut(key, "not valid UTF-8");
    } else {
      kept.emplace_back(std::move(key), std::move(record));
    }
  }
  return kept;
}

void SimbadCache::load() {
  const LeftOut leftOut = [this](const std::string& key, const std::string& reason) { reportLeftOut(key, reason); };
  try {
    // The mirror gets the strict parser for file text. Entries it leaves out are reported one by
    // one and do not count as a failed load.
    auto document = mirror_.read([&](const std::string& text) { return parse(text, leftOut); });
    if (document) {
      entries_ = std::move(*document);
    } else if (!mirror_.live()) {
      // Without a store the file is the cache, so a missing file is reported like any
      // other that cannot be read.
      files::readFile(path_);
    }
    return;
  } catch (...) {
    entries_.clear();
    const std::exception_ptr failure = std::current_exception();
    // Without a store the next save replaces the file: a file holding bytes that are not
    // UTF-8 gives up only the entries that hold them.
    if (!mirror_.live() && files::present(path_)) {
      try {
        const std::string bytes = files::readFile(path_);
        // Only malformed bytes lead to the repair. A valid UTF-8 file with broken JSON goes
        // straight to the report below, and so does a repair that fails, with the first failure as
        // the reason.
        if (text::findMalformedUtf8(bytes) != std::string::npos) {
          entries_ = parseRepaired(bytes);
          return;
        }
      } catch (const json::ParseError&) {
      } catch (const codec::DecodeError&) {
      } catch (const files::FileError&) {
      }
    }
    report_("SIMBAD cache load failed (will rebuild): " + failures::messageOrNull(failure));
  }
}

// Called by put with mutex_ held, so it must not lock again: std::mutex is not recursive. The
// mirror and the file writer both work from the same copy.
void SimbadCache::save() {
  try {
    const Entries copy = entries_;
    mirror_.write(copy, [&] {
      // A bare file name has an empty parent path; making it absolute first gives a real folder to
      // create.
      const std::filesystem::path folder = std::filesystem::absolute(path_).parent_path();
      std::filesystem::create_directories(folder);
      // Replaced whole through a temporary file: a crash or a full disk mid-write must not
      // leave a truncated cache that the next run throws away.
      files::replaceFile(path_, encode(copy));
    });
  } catch (...) {
    report_("SIMBAD cache save failed: " + failures::messageOrNull(std::current_exception()));
  }
}

std::optional<SimbadRecord> SimbadCache::get(std::string_view key) const {
  const std::string k = normalize(key);
  std::lock_guard<std::mutex> lock(mutex_);
  // A linear search in insertion order. The record is returned as a copy, so the caller can use it
  // after the lock is gone.
  for (const auto& [stored, record] : entries_) {
    if (stored == k) return record;
  }
  return std::nullopt;
}

void SimbadCache::put(std::string_view key, const SimbadRecord& record) {
  const std::string k = normalize(key);
  std::lock_guard<std::mutex> lock(mutex_);
  bool replaced = false;
  for (auto& [stored, existing] : entries_) {
    if (stored == k) {
      existing = record;
      replaced = true;
      break;
    }
  }
  // A new key goes to the end, a known one was overwritten in place. The save runs under the lock,
  // so two insertions cannot write their states in the wrong order.
  if (!replaced) entries_.emplace_back(k, record);
  save();
}

SimbadCache::Entries SimbadCache::entries() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return entries_;
}

SimbadCache::Entries SimbadCache::parse(const std::string& text, const LeftOut& leftOut) {
  const json::Value root = json::parse(text);
  if (!root.isObject()) throw codec::DecodeError("", "the SIMBAD cache is not a JSON object");
  std::vector<std::pair<std::string, std::function<json::Value()>>> members;
  members.reserve(root.members().size());
  for (const json::Member& member : root.members()) {
    // The function refers to a member of root, so root must live until usableEntries has returned.
    members.emplace_back(member.first, [&member] { return member.second; });
  }
  return usableEntries(members, leftOut);
}

std::string SimbadCache::encode(const Entries& entries) {
  json::Value root = json::Value::object();
  root.members().reserve(entries.size());
  // A number that cannot be written makes toJson throw; during a save this ends as a report line
  // and the old file stays as it was.
  for (const auto& [key, record] : entries) root.members().emplace_back(key, record.toJson());
  return json::writeCompact(root);
}

SimbadCache::Entries SimbadCache::merge(const Entries& stored, const Entries& imported) {
  // Records carry no time of their own, so the function answers none for both sides.
  return store::mirror::newerEntries<SimbadRecord>(stored, imported,
                                                   [](const SimbadRecord&) { return std::optional<std::int64_t>(); });
}

}  // namespace vesperline::catalog
