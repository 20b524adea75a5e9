#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vesperline::store {

// One entry of a mirrored document; a changed value or time makes a different row.
struct CacheRow {
  std::string key;        // unique within its document
  std::string valueJson;  // the entry's JSON
  std::int64_t fetchedUtc = 0;  // epoch milliseconds
  std::optional<std::int64_t> expiresUtc;
  friend bool operator==(const CacheRow&, const CacheRow&) = default;
  // "CacheRow(key=a, valueJson=1, fetchedUtc=0, expiresUtc=null)"
  std::string text() const;
};

// A document split for storage: its header (JSON of whatever it holds besides its rows)
// and its rows in the document's order.
struct MirrorDoc {
  std::string header;
  std::vector<CacheRow> rows;
  friend bool operator==(const MirrorDoc&, const MirrorDoc&) = default;
  std::string text() const;
};

}  // namespace vesperline::store
