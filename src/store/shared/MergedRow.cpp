/*
 * Reads typed values out of one copy's row and out of a merged row, both through findValue. A
 * missing column or a value of another type gives a default, not an exception: nothing for a
 * merged row, an empty string or 0 for a source row's origin and clock.
 */
#include "store/shared/MergedRow.h"

#include <algorithm>

#include "store/shared/SourceRow.h"

namespace vesperline::store::shared {

std::string SourceRow::id() const {
  const ColumnValue* v = findValue(values, "id");
  if (v == nullptr) return {};
  if (const auto* t = std::get_if<std::string>(v)) return *t;
  // A copy from outside may hold another type in its primary key column.
  return valueText(*v);
}

std::string SourceRow::origin() const {
  const ColumnValue* v = findValue(values, "origin");
  if (v == nullptr) return {};
  if (const auto* t = std::get_if<std::string>(v)) return *t;
  return {};
}

// A missing or non-numeric clock counts as 0, so mergeRows ranks such a row behind a copy with a
// positive clock.
std::int64_t SourceRow::hlc() const {
  const ColumnValue* v = findValue(values, "updated_hlc");
  return v == nullptr ? 0 : longOf(*v).value_or(0);
}

// Tells a column the source table lacks from a stored NULL; readRows gives both the same value.
bool SourceRow::hasColumn(const std::string& column) const {
  return std::find(has.begin(), has.end(), column) != has.end();
}

std::optional<std::string> MergedRow::string(const std::string& column) const {
  const ColumnValue* v = findValue(values, column);
  if (v == nullptr) return std::nullopt;
  if (const auto* t = std::get_if<std::string>(v)) return *t;
  return std::nullopt;
}

std::optional<std::int64_t> MergedRow::integer(const std::string& column) const {
  const ColumnValue* v = findValue(values, column);
  return v == nullptr ? std::nullopt : longOf(*v);
}

std::optional<double> MergedRow::real(const std::string& column) const {
  const ColumnValue* v = findValue(values, column);
  return v == nullptr ? std::nullopt : doubleOf(*v);
}

}  // namespace vesperline::store::shared
