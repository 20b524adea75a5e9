#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "store/Sqlite.h"

namespace vesperline::store::shared {

// A byte string (an SQL blob); kept apart from text.
struct Blob {
  std::vector<unsigned char> bytes;
  friend bool operator==(const Blob&, const Blob&) = default;
};

// One column value of a replicated row: absent (SQL NULL), a 64-bit integer, a double,
// a text or a byte string. Integers are always held as 64-bit integers.
using ColumnValue = std::variant<std::monostate, std::int64_t, double, std::string, Blob>;

// A row: column name to value, in column order.
using Row = std::vector<std::pair<std::string, ColumnValue>>;

// The row's value of the column, or nullptr when the row does not name it.
const ColumnValue* findValue(const Row& row, std::string_view column);
// Replaces the column's value in place, or appends it.
void setValue(Row& row, const std::string& column, ColumnValue value);

// True when both are the same value of the same type: byte strings byte by byte, doubles
// by their bits (every NaN alike), absent only with absent. The integer 1 never equals
// the double 1.0.
bool sameValue(const ColumnValue& a, const ColumnValue& b);

// A number as a 64-bit integer: a double is cut toward zero, saturating at the limits,
// NaN giving 0. Nothing for a value that is not a number.
std::optional<std::int64_t> longOf(const ColumnValue& v);
// True for an integer other than 0 or a double other than 0.0 (NaN included).
bool isNonZeroNumber(const ColumnValue& v);
// A number as a double; nothing for a value that is not a number.
std::optional<double> doubleOf(const ColumnValue& v);

// Binds the value with its own type (absent as NULL).
void bindValue(Statement& statement, int index, const ColumnValue& value);
// The column of the current row as a value of its storage class.
ColumnValue readValue(const Statement& statement, int column);

// One line for test messages: "null", "42", "1.5", "'text'", "x'0a0b'".
std::string valueText(const ColumnValue& v);

}  // namespace vesperline::store::shared
