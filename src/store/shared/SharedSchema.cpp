/*
 * Holds the table and column names of replicated rows and takes the payload out of tombstones.
 * withoutPayload looks at the row's deleted column and swaps each payload column listed in
 * TOMBSTONE_EMPTIES for its empty value. SharedStore's upsert passes each row through it before
 * writing.
 */
#include "store/shared/SharedSchema.h"

namespace vesperline::store::shared::SharedSchema {

const std::vector<std::string>& HEADER() {
  // Allocated once and never freed, so the list stays usable while other statics are destroyed at
  // exit.
  static const auto& v = *new std::vector<std::string>{ID, ORIGIN, HLC, DELETED};
  return v;
}

bool isHeader(std::string_view column) {
  for (const auto& h : HEADER()) {
    if (h == column) return true;
  }
  return false;
}

const std::vector<std::string>& CONFIG_TABLES() {
  static const auto& v = *new std::vector<std::string>{"forecast_fetch", "overhead_sample", "overhead_night",
                                             "overhead_log_file", "overhead_record"};
  return v;
}

const std::vector<std::string>& PLANS_TABLES() {
  static const auto& v = *new std::vector<std::string>{"plan_variant", "plan_selection", "seasonal_plan", "plan_export"};
  return v;
}

const std::vector<std::string>& DOCUMENTS_TABLES() {
  static const auto& v = *new std::vector<std::string>{"plan_variant", "plan_selection", "seasonal_plan"};
  return v;
}

// plan_selection has no entry, so its tombstones keep their columns as they are. plan_gz holds
// bytes and needs a Blob rather than text.
const std::vector<TombstoneEmpty>& TOMBSTONE_EMPTIES() {
  static const auto& v = *new std::vector<TombstoneEmpty>{
      {"forecast_fetch", "nights_json", std::string()},  {"overhead_sample", "payload_json", std::string()},
      {"overhead_night", "payload_json", std::string()}, {"overhead_log_file", "payload_json", std::string()},
      {"overhead_record", "payload_json", std::string()}, {"plan_variant", "plan_json", std::string()},
      {"seasonal_plan", "plan_json", std::string()},     {"plan_export", "plan_gz", Blob{}},
  };
  return v;
}

std::string q(std::string_view column) { return quoteSql(column, '"'); }

Row withoutPayload(const std::string& table, Row row) {
  const ColumnValue* deleted = findValue(row, DELETED);
  const bool tombstone = deleted != nullptr && isNonZeroNumber(*deleted);
  if (!tombstone) return row;
  for (const auto& e : TOMBSTONE_EMPTIES()) {
    // The loop goes on after a match, so a table may list several payload columns.
    if (e.table != table) continue;
    for (auto& [name, value] : row) {
      if (name == e.column) value = e.empty;
    }
  }
  return row;
}

}  // namespace vesperline::store::shared::SharedSchema
