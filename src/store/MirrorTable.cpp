/*
 * Keeps an ordered list of keyed rows in a table and brings it to a wanted list with few writes.
 * replace() reads the stored rows through selectOrdered, walks the wanted rows once while
 * assigning rising position values, and calls insert, update or remove where the two lists differ.
 */
#include "store/MirrorTable.h"

#include <limits>
#include <map>
#include <set>
#include <stdexcept>

namespace vesperline::store {

std::string CacheRow::text() const {
  return "CacheRow(key=" + key + ", valueJson=" + valueJson + ", fetchedUtc=" + std::to_string(fetchedUtc) +
         ", expiresUtc=" + (expiresUtc ? std::to_string(*expiresUtc) : std::string("null")) + ")";
}

std::string MirrorDoc::text() const {
  std::string list = "[";
  for (std::size_t i = 0; i < rows.size(); ++i) list += (i > 0 ? ", " : "") + rows[i].text();
  return "MirrorDoc(header=" + header + ", rows=" + list + "])";
}

namespace MirrorTable {

std::vector<std::pair<CacheRow, std::int64_t>> Cache::selectOrdered(local::LocalStoreQueries& q,
                                                                    const std::string& mirror) const {
  std::vector<std::pair<CacheRow, std::int64_t>> out;
  for (auto& e : q.cacheEntries(mirror)) {
    out.emplace_back(CacheRow{std::move(e.key), std::move(e.value_json), e.fetched_utc, e.expires_utc}, e.ord);
  }
  return out;
}

void Cache::insert(local::LocalStoreQueries& q, const std::string& mirror, const CacheRow& row,
                   std::int64_t ord) const {
  q.insertCacheEntry(mirror, namespace_, row.key, row.valueJson, row.fetchedUtc, row.expiresUtc, ord);
}

void Cache::update(local::LocalStoreQueries& q, const std::string& mirror, const CacheRow& row,
                   std::int64_t ord) const {
  // The new values come first and the identifying mirror and key last, the reverse of the insert
  // call. The namespace label of an existing row is left as it was.
  q.updateCacheEntry(row.valueJson, row.fetchedUtc, row.expiresUtc, ord, mirror, row.key);
}

void Cache::remove(local::LocalStoreQueries& q, const std::string& mirror, const CacheRow& row) const {
  q.deleteCacheEntry(mirror, row.key);
}

std::vector<CacheRow> Cache::select(local::LocalStoreQueries& q, const std::string& mirror) const {
  std::vector<CacheRow> rows;
  for (auto& [row, ord] : selectOrdered(q, mirror)) rows.push_back(std::move(row));
  return rows;
}

void Cache::replace(local::LocalStoreQueries& q, const std::string& mirror, const std::vector<CacheRow>& rows) const {
  const auto stored = selectOrdered(q, mirror);
  std::map<std::string, std::size_t> storedByKey;
  for (std::size_t i = 0; i < stored.size(); ++i) storedByKey.emplace(keyOf(stored[i].first), i);

  // Marks that no row has been placed yet. Being the smallest value, it lets the first wanted row
  // keep its stored position if that is any larger number.
  constexpr std::int64_t NONE = std::numeric_limits<std::int64_t>::min();
  std::set<std::string> seen;
  std::int64_t prev = NONE;
  for (const CacheRow& row : rows) {
    const std::string& key = keyOf(row);
    if (!seen.insert(key).second) throw std::invalid_argument("two rows share the key " + key);
    const auto found = storedByKey.find(key);
    const bool exists = found != storedByKey.end();
    std::int64_t ord = 0;
    // With a=0, b=1, c=2 stored, the wanted order c, a, b keeps c at 2 and moves a to 3 and b to
    // 4. Dropping a instead leaves b and c untouched, since gaps are allowed.
    if (exists && stored[found->second].second > prev) {
      ord = stored[found->second].second;
    } else if (prev == NONE) {
      ord = 0;
    } else if (prev == std::numeric_limits<std::int64_t>::max()) {
      // Only a damaged file stores the largest position value; never wrap past it.
      throw std::overflow_error("no position value is left after the key " + key);
    } else {
      ord = prev + 1;
    }
    if (!exists) {
      insert(q, mirror, row, ord);
    } else if (!(stored[found->second].first == row && stored[found->second].second == ord)) {
      update(q, mirror, row, ord);
    }
    prev = ord;
  }
  // Runs after the loop because only then does seen hold every wanted key; an empty wanted list
  // therefore deletes all stored rows of the mirror.
  for (const auto& [row, ord] : stored) {
    if (!seen.count(keyOf(row))) remove(q, mirror, row);
  }
}

}  // namespace MirrorTable

}  // namespace vesperline::store
