#include "catalog/SimbadCache.h"

#include <exception>
#include <iostream>

#include "catalog/SimbadTap.h"
#include "support/failures/Failures.h"
#include "support/text/UnicodeText.h"
#include "store/LocalStore.h"
#include "support/files/Files.h"
#include "support/text/UnicodeCase.h"

namespace vesperline::catalog {

namespace {

bool isCapital(char c) { return c >= 'A' && c <= 'Z'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

store::MirrorDoc toDoc(const SimbadCache::Entries& entries) {
  store::MirrorDoc doc{"{}", {}};
  doc.rows.reserve(entries.size());
  for (const auto& [key, record] : entries) {
    doc.rows.push_back(store::CacheRow{key, json::writeCompact(record.toJson()), 0, std::nullopt});
  }
  return doc;
}

std::optional<SimbadCache::Entries> fromDoc(const store::MirrorDoc& doc) {
  SimbadCache::Entries entries;
  entries.reserve(doc.rows.size());
  for (const store::CacheRow& row : doc.rows) entries.emplace_back(row.key, SimbadRecord::fromJson(json::parse(row.valueJson)));
  return entries;
}

}  // namespace

std::filesystem::path SimbadCache::defaultPath() { return store::LocalStore::homeFolder() / FILE_NAME; }

std::string SimbadCache::normalize(std::string_view identifier) {
  const std::string upper = text::toUpperCase(text::trimBlank(identifier));
  // A blank between a run of capitals and the digit right after it.
  std::string spaced;
  spaced.reserve(upper.size() + 4);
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

SimbadCache::Report SimbadCache::standardError() {
  return [](const std::string& line) { std::cerr << line << '\n'; };
}

SimbadCache::SimbadCache(std::filesystem::path path, Report report)
    : path_(std::move(path)),
      report_(std::move(report)),
      mirror_(store::LocalStore::at(std::filesystem::absolute(path_).parent_path()), path_,
              store::MirrorTable::Cache(NAMESPACE), &SimbadCache::encode, &toDoc, &fromDoc, &SimbadCache::merge) {
  load();
}

void SimbadCache::load() {
  try {
    auto document = mirror_.read(&SimbadCache::parse);
    if (document) {
      entries_ = std::move(*document);
    } else if (!mirror_.live()) {
      // Without a store the file is the cache, so a missing file is reported like any
      // other that cannot be read.
      files::readFile(path_);
    }
  } catch (...) {
    entries_.clear();
    report_("SIMBAD cache load failed (will rebuild): " + failures::messageOrNull(std::current_exception()));
  }
}

void SimbadCache::save() {
  try {
    const Entries copy = entries_;
    mirror_.write(copy, [&] {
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
  if (!replaced) entries_.emplace_back(k, record);
  save();
}

SimbadCache::Entries SimbadCache::entries() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return entries_;
}

SimbadCache::Entries SimbadCache::parse(const std::string& text) {
  const json::Value root = json::parse(text);
  if (!root.isObject()) throw codec::DecodeError("", "the SIMBAD cache is not a JSON object");
  Entries entries;
  entries.reserve(root.members().size());
  for (const auto& [key, value] : root.members()) {
    try {
      entries.emplace_back(key, SimbadRecord::fromJson(value));
    } catch (const codec::DecodeError& e) {
      throw e.within(key);
    }
  }
  return entries;
}

std::string SimbadCache::encode(const Entries& entries) {
  json::Value root = json::Value::object();
  root.members().reserve(entries.size());
  for (const auto& [key, record] : entries) root.members().emplace_back(key, record.toJson());
  return json::writeCompact(root);
}

SimbadCache::Entries SimbadCache::merge(const Entries& stored, const Entries& imported) {
  return store::mirror::newerEntries<SimbadRecord>(stored, imported,
                                                   [](const SimbadRecord&) { return std::optional<std::int64_t>(); });
}

}  // namespace vesperline::catalog
