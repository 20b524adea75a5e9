#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "store/CacheRow.h"
#include "store/local/db/LocalStoreQueries.h"

namespace vesperline::store::MirrorTable {

// The keyed rows of mirrored documents in mirror_cache_entry. Every operation runs on
// the caller's thread inside the transaction the caller holds.
class Cache {
 public:
  // The label written into each inserted row ("forecast", "simbad", "transit-elements",
  // "probe"); never read or matched afterwards.
  explicit Cache(std::string nameSpace) : namespace_(std::move(nameSpace)) {}
  const std::string& nameSpace() const { return namespace_; }

  static const std::string& keyOf(const CacheRow& row) { return row.key; }

  // The stored rows with their position values, by ascending ord, then key.
  std::vector<std::pair<CacheRow, std::int64_t>> selectOrdered(local::LocalStoreQueries& q,
                                                               const std::string& mirror) const;
  void insert(local::LocalStoreQueries& q, const std::string& mirror, const CacheRow& row, std::int64_t ord) const;
  void update(local::LocalStoreQueries& q, const std::string& mirror, const CacheRow& row, std::int64_t ord) const;
  void remove(local::LocalStoreQueries& q, const std::string& mirror, const CacheRow& row) const;

  // The stored rows in stored order.
  std::vector<CacheRow> select(local::LocalStoreQueries& q, const std::string& mirror) const;

  // Makes the stored rows equal to `rows` (in their order), writing only rows that are
  // new, changed or moved and deleting only rows that are gone; a stored position value
  // is kept while it still exceeds the one before it. Throws std::invalid_argument
  // "two rows share the key <key>" (after the rows before it were written: the caller's
  // transaction rolls them back).
  void replace(local::LocalStoreQueries& q, const std::string& mirror, const std::vector<CacheRow>& rows) const;

 private:
  std::string namespace_;
};

}  // namespace vesperline::store::MirrorTable
