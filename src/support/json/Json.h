#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The one JSON module of the system: a tree whose objects keep their member order and
// whose numbers keep their literal text, a strict and a lenient reader, and a compact
// and a pretty writer.
namespace vesperline::json {

enum class Type { NULL_VALUE, BOOL, NUMBER, STRING, ARRAY, OBJECT };

// A syntax error. The message gives line and column only, never a fragment of the
// input: the files read this way can hold secrets.
class ParseError : public std::runtime_error {
 public:
  ParseError(int line, int column, const std::string& what);
  int line() const { return line_; }
  int column() const { return column_; }

 private:
  int line_;
  int column_;
};

// Raised when a tree cannot be written, e.g. a non-finite number.
class EncodeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Value;
using Member = std::pair<std::string, Value>;

class Value {
 public:
  Value() = default;  // null

  static Value null() { return Value(); }
  static Value boolean(bool b);
  // A number written as the shortest round-trip text ("12.0", "1.0E-4"); throws
  // EncodeError for NaN and infinities, which JSON cannot hold.
  static Value number(double d);
  static Value integer(std::int64_t i);
  // A number with the given literal text, kept as it stands (the caller vouches that
  // it is a JSON number).
  static Value numberText(std::string literal);
  static Value string(std::string s);
  static Value array(std::vector<Value> items = {});
  static Value object(std::vector<Member> members = {});

  Type type() const { return type_; }
  bool isNull() const { return type_ == Type::NULL_VALUE; }
  bool isBool() const { return type_ == Type::BOOL; }
  bool isNumber() const { return type_ == Type::NUMBER; }
  bool isString() const { return type_ == Type::STRING; }
  bool isArray() const { return type_ == Type::ARRAY; }
  bool isObject() const { return type_ == Type::OBJECT; }

  bool boolValue() const { return bool_; }
  // The literal text of a number, or the characters of a string.
  const std::string& text() const { return text_; }

  const std::vector<Value>& items() const { return items_; }
  std::vector<Value>& items() { return items_; }
  const std::vector<Member>& members() const { return members_; }
  std::vector<Member>& members() { return members_; }

  // The member with this key, or nullptr.
  const Value* find(std::string_view key) const;
  Value* find(std::string_view key);
  // Replaces the member's value where the key exists (keeping its place), else appends.
  void set(std::string key, Value v);
  void push(Value v) { items_.push_back(std::move(v)); }

  // Structural equality; numbers compare by their literal text.
  bool operator==(const Value& other) const;

 private:
  Type type_ = Type::NULL_VALUE;
  bool bool_ = false;
  std::string text_;
  std::vector<Value> items_;
  std::vector<Member> members_;
};

// Values one document may hold by default: far above any file or reply the system
// reads (a large config holds some tens of thousands), and a bound on the memory a
// hostile document can make the reader take (about 100 bytes per value).
inline constexpr std::size_t DEFAULT_MAX_VALUES = 2'000'000;

// A key that one object of a document holds more than once.
struct RepeatedKey {
  std::string path;  // the key's path from the top: keys joined by ".", indexes as "[2]"
  int line = 0;      // where it stands the second time
  int column = 0;
};

struct ReadOptions {
  // Lenient syntax: object keys and string values may stand without quotes. A bare
  // token that is not true, false, null or a JSON number reads as a string.
  bool lenient = false;
  // The most values (each object, array, string, number, literal) the document may
  // hold; past it the parse fails with a ParseError.
  std::size_t maxValues = DEFAULT_MAX_VALUES;
  // When set, receives the repeated key that stands first in the text, or none when no
  // object repeats a key (the reader keeps one member of such a key, losing a value).
  std::optional<RepeatedKey>* repeatedKey = nullptr;
};

// Parses one JSON document. A leading UTF-8 byte-order mark is skipped; malformed UTF-8
// is a syntax error. Within one object a repeated key keeps its first position and takes
// the last value. Time grows linearly with the size of the text. Throws ParseError.
Value parse(std::string_view text, ReadOptions options = {});

// One line, no blanks.
std::string writeCompact(const Value& v);
// Each member and element on a line of its own, four spaces per level, `"key": value`,
// LF line ends and no line break after the last closing bracket; `{}` and `[]` for
// empty containers. A container that lies inside 32 others or more is written on one
// line, as writeCompact writes it, so that indentation cannot make the text of a deep
// value grow with the square of its depth.
std::string writePretty(const Value& v);

// Escapes a string for JSON: only the double quote, the backslash and control
// characters; well-formed UTF-8 is written unchanged. Both writers write every string and
// key this way, so whatever they write is UTF-8: each byte that does not start a
// well-formed sequence (as text::decodeUtf8 judges it: a stray continuation byte, a
// truncated or overlong sequence, an encoded surrogate, beyond U+10FFFF) is written as
// U+FFFD.
std::string quote(std::string_view s);

// The text of a scalar: a string's content, or the literal of a number or boolean; none
// for null, arrays, objects and a missing value (nullptr).
std::optional<std::string> scalarText(const Value* v);

// True when `s` is a JSON number literal (RFC 8259 grammar).
bool isNumberLiteral(std::string_view s);

}  // namespace vesperline::json
