#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "store/shared/ColumnValue.h"

// The row header that every replicated table begins with, the table lists of the
// built-in kinds, and what a tombstone keeps of a row.
namespace vesperline::store::shared::SharedSchema {

inline constexpr const char* ID = "id";
inline constexpr const char* ORIGIN = "origin";
inline constexpr const char* HLC = "updated_hlc";
inline constexpr const char* DELETED = "deleted";

// The four header columns, in order.
const std::vector<std::string>& HEADER();
bool isHeader(std::string_view column);

const std::vector<std::string>& CONFIG_TABLES();
const std::vector<std::string>& PLANS_TABLES();
const std::vector<std::string>& DOCUMENTS_TABLES();

// For each table that carries a payload: the payload columns and the empty value a
// tombstone holds there instead (which keeps their NOT NULL constraints satisfied).
struct TombstoneEmpty {
  std::string table;
  std::string column;
  ColumnValue empty;
};
const std::vector<TombstoneEmpty>& TOMBSTONE_EMPTIES();

// The column name as an SQL identifier: in double quotes, inner double quotes doubled.
std::string q(std::string_view column);

// The row as a tombstone may store it: when the table has payload columns and the row's
// `deleted` is a number other than 0, each payload column the row holds gets its empty
// value; otherwise the row unchanged.
Row withoutPayload(const std::string& table, Row row);

}  // namespace vesperline::store::shared::SharedSchema
