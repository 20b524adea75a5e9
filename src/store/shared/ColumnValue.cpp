/*
 * Looks up and replaces values in a row, compares and converts them, and carries them to and from
 * SQLite statements. bindValue picks the bind call from the alternative a value holds, and
 * readValue picks the alternative from the column's storage class. longOf and doubleOf convert
 * between the two number types only; text, blobs and absent values get no answer from them.
 */
#include "store/shared/ColumnValue.h"

#include "base/Doubles.h"
#include "base/Saturate.h"
#include "support/text/NumberText.h"

namespace vesperline::store::shared {

// The pointer leads into the row, so it dangles once the row grows or goes away. The first entry
// wins if a name stands twice.
const ColumnValue* findValue(const Row& row, std::string_view column) {
  for (const auto& [name, value] : row) {
    if (name == column) return &value;
  }
  return nullptr;
}

void setValue(Row& row, const std::string& column, ColumnValue value) {
  for (auto& [name, v] : row) {
    if (name == column) {
      v = std::move(value);
      return;
    }
  }
  row.emplace_back(column, std::move(value));
}

bool sameValue(const ColumnValue& a, const ColumnValue& b) {
  // Past this line both hold the same alternative, so std::get<double>(b) cannot throw.
  if (a.index() != b.index()) return false;
  if (const auto* x = std::get_if<double>(&a)) return sameDouble(*x, std::get<double>(b));
  return a == b;
}

std::optional<std::int64_t> longOf(const ColumnValue& v) {
  if (const auto* i = std::get_if<std::int64_t>(&v)) return *i;
  if (const auto* d = std::get_if<double>(&v)) return truncToInt64(*d);
  return std::nullopt;
}

bool isNonZeroNumber(const ColumnValue& v) {
  if (const auto* i = std::get_if<std::int64_t>(&v)) return *i != 0;
  // NaN compares unequal to 0.0 and so counts as nonzero, while -0.0 counts as zero.
  if (const auto* d = std::get_if<double>(&v)) return !(*d == 0.0);
  return false;
}

std::optional<double> doubleOf(const ColumnValue& v) {
  // Integers beyond 2^53 round: 9007199254740993 becomes 9007199254740992.
  if (const auto* i = std::get_if<std::int64_t>(&v)) return static_cast<double>(*i);
  if (const auto* d = std::get_if<double>(&v)) return *d;
  return std::nullopt;
}

void bindValue(Statement& statement, int index, const ColumnValue& value) {
  if (const auto* i = std::get_if<std::int64_t>(&value)) {
    statement.bind(index, *i);
  } else if (const auto* d = std::get_if<double>(&value)) {
    statement.bindReal(index, *d);
  } else if (const auto* t = std::get_if<std::string>(&value)) {
    statement.bind(index, std::string_view(*t));
  } else if (const auto* b = std::get_if<Blob>(&value)) {
    statement.bindBlob(index, b->bytes);
  } else {
    statement.bindNull(index);
  }
}

ColumnValue readValue(const Statement& statement, int column) {
  // The dereferences below rely on the type asked here.
  switch (statement.type(column)) {
    case Statement::Type::INTEGER:
      return *statement.int64(column);
    case Statement::Type::REAL:
      return *statement.real(column);
    case Statement::Type::TEXT:
      return *statement.text(column);
    case Statement::Type::BLOB:
      return Blob{*statement.bytes(column)};
    case Statement::Type::NULL_VALUE:
      break;
  }
  return std::monostate{};
}

std::string valueText(const ColumnValue& v) {
  if (const auto* i = std::get_if<std::int64_t>(&v)) return std::to_string(*i);
  if (const auto* d = std::get_if<double>(&v)) return text::formatDouble(*d);
  if (const auto* t = std::get_if<std::string>(&v)) return "'" + *t + "'";
  if (const auto* b = std::get_if<Blob>(&v)) {
    static const char* hex = "0123456789abcdef";
    std::string out = "x'";
    for (unsigned char c : b->bytes) {
      // The high half comes first: byte 31 gives "1f".
      out += hex[c >> 4];
      out += hex[c & 15];
    }
    return out + "'";
  }
  return "null";
}

}  // namespace vesperline::store::shared
