#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "store/shared/ColumnValue.h"

namespace vesperline::store::shared {

// One row after merging every copy: the winning version's origin and clock, the
// smallest clock any copy holds for the id, whether the winner is a tombstone, every
// known column's value and the known columns the winner's copy lacks.
struct MergedRow {
  std::string id;
  std::string origin;
  std::int64_t hlc = 0;
  std::int64_t firstHlc = 0;
  bool deleted = false;
  Row values;
  std::vector<std::string> newestLacks;

  // The column's value when it is text.
  std::optional<std::string> string(const std::string& column) const;
  // The column's value when it is a number; a double is cut toward zero and saturates
  // (NaN gives 0), since a peer's file may hold any double there.
  std::optional<std::int64_t> integer(const std::string& column) const;
  // The column's value as a double when it is a number.
  std::optional<double> real(const std::string& column) const;
};

}  // namespace vesperline::store::shared
