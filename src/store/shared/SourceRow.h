#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "store/shared/ColumnValue.h"

namespace vesperline::store::shared {

// One row as read from one copy of a store: every known column in known-column order
// (columns the copy lacks are present as absent), and the known columns the copy has.
struct SourceRow {
  Row values;
  std::vector<std::string> has;

  // The `id` value; a row always has one (readRows reads only tables with an id column,
  // and the column is the primary key). A non-text id reads as its text form.
  std::string id() const;
  // The `origin` value when it is text, else the empty text.
  std::string origin() const;
  // The `updated_hlc` value when it is a number (a double cut toward zero, saturating),
  // else 0.
  std::int64_t hlc() const;
  bool hasColumn(const std::string& column) const;
};

}  // namespace vesperline::store::shared
