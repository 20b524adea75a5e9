/*
 * Builds, reads and writes JSON values that keep numbers as text and object members in order.
 * Parser descends recursively through one shared position: value looks at the next character and
 * hands over to object, array, quoted or bareToken, and the first error ends the reading with a
 * line and column. It can be lenient about missing quotes and can report the earliest repeated
 * key. The writers share writeValue, which repairs malformed UTF-8 where the reader refuses it.
 */
#include "support/json/Json.h"

#include <cmath>
#include <string_view>
#include <unordered_map>

#include "support/text/NumberText.h"
#include "support/text/Utf8.h"

namespace vesperline::json {

ParseError::ParseError(int line, int column, const std::string& what)
    : std::runtime_error("line " + std::to_string(line) + ", column " + std::to_string(column) + ": " + what),
      line_(line),
      column_(column) {}

Value Value::boolean(bool b) {
  Value v;
  v.type_ = Type::BOOL;
  v.bool_ = b;
  return v;
}

Value Value::number(double d) {
  // JSON has no literal for infinity or NaN, so they are refused here, before a value exists that
  // could not be written.
  if (!std::isfinite(d)) throw EncodeError("a number is not finite (" + text::formatDouble(d) + ")");
  return numberText(text::formatDouble(d));
}

// Goes straight to decimal text and not through a double, which would lose exactness beyond 2^53.
Value Value::integer(std::int64_t i) { return numberText(std::to_string(i)); }

// Keeps the literal character for character, so 1.50 or a forty-digit integer is written back
// unchanged. Nothing is checked here and writeValue copies the text as it is; callers must pass a
// valid number, as the parser does after isNumberLiteral.
Value Value::numberText(std::string literal) {
  Value v;
  v.type_ = Type::NUMBER;
  v.text_ = std::move(literal);
  return v;
}

// The bytes need not be valid UTF-8; appendQuoted replaces what is malformed when the value is
// written.
Value Value::string(std::string s) {
  Value v;
  v.type_ = Type::STRING;
  v.text_ = std::move(s);
  return v;
}

Value Value::array(std::vector<Value> items) {
  Value v;
  v.type_ = Type::ARRAY;
  v.items_ = std::move(items);
  return v;
}

Value Value::object(std::vector<Member> members) {
  Value v;
  v.type_ = Type::OBJECT;
  v.members_ = std::move(members);
  return v;
}

// Searches from the front, in time proportional to the number of members. The pointer leads into
// the member list, so adding a member can invalidate it.
const Value* Value::find(std::string_view key) const {
  for (const auto& m : members_) {
    if (m.first == key) return &m.second;
  }
  return nullptr;
}

Value* Value::find(std::string_view key) {
  for (auto& m : members_) {
    if (m.first == key) return &m.second;
  }
  return nullptr;
}

// A known key keeps its place and gets the new value; a new key goes to the end. type_ is neither
// checked nor changed, so call this on objects: writeValue goes by the type and would not write
// members held by another kind of value.
void Value::set(std::string key, Value v) {
  if (Value* existing = find(key)) {
    *existing = std::move(v);
    return;
  }
  members_.emplace_back(std::move(key), std::move(v));
}

bool Value::operator==(const Value& other) const {
  if (type_ != other.type_) return false;
  switch (type_) {
    case Type::NULL_VALUE: return true;
    case Type::BOOL: return bool_ == other.bool_;
    case Type::NUMBER:
    // Numbers are compared as text, so 1 and 1.0 differ.
    case Type::STRING: return text_ == other.text_;
    case Type::ARRAY: return items_ == other.items_;
    // The order of the members counts as well: two objects with the same members in different
    // order are not equal.
    case Type::OBJECT: return members_ == other.members_;
  }
  return false;
}

// Accepts a null pointer so that the result of find can be passed in directly. A missing member, a
// JSON null, an array and an object all give nullopt.
std::optional<std::string> scalarText(const Value* v) {
  if (v == nullptr) return std::nullopt;
  switch (v->type()) {
    case Type::STRING:
    case Type::NUMBER:
      return v->text();
    case Type::BOOL:
      return std::string(v->boolValue() ? "true" : "false");
    default:
      return std::nullopt;
  }
}

// Accepts exactly the number grammar of JSON, from first to last character: no leading plus, no
// blanks, and digits on both sides of a point.
bool isNumberLiteral(std::string_view s) {
  std::size_t i = 0;
  const std::size_t n = s.size();
  auto digit = [&](std::size_t k) { return k < n && s[k] >= '0' && s[k] <= '9'; };
  if (i < n && s[i] == '-') ++i;
  if (!digit(i)) return false;
  // A leading zero must stand alone. In "01" the scan stops at the 1, the end is not reached and
  // the answer is false; "0.1" goes on with the point.
  if (s[i] == '0') {
    ++i;
  } else {
    while (digit(i)) ++i;
  }
  if (i < n && s[i] == '.') {
    ++i;
    if (!digit(i)) return false;
    while (digit(i)) ++i;
  }
  if (i < n && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
    if (!digit(i)) return false;
    while (digit(i)) ++i;
  }
  return i == n;
}

namespace {

// value, object and array call each other, so each level of the text costs stack. The bound turns
// a deeply nested document into a ParseError before the stack runs out.
constexpr int MAX_DEPTH = 512;
// Objects with this many members or more look keys up in an index.
constexpr std::size_t INDEX_FROM = 16;

// Reads one document and is then done. `pos_` is the next unread byte; each reading method starts
// on the first byte of its item and leaves `pos_` just after it.
class Parser {
 public:
  Parser(std::string_view text, ReadOptions options) : s_(text), options_(options), repeats_(options.repeatedKey) {
    // The caller's result is emptied at the start, so one left from an earlier document is not
    // mistaken for a repeat in this one.
    if (repeats_ != nullptr) repeats_->reset();
  }

  Value document() {
    if (s_.size() >= 3 && static_cast<unsigned char>(s_[0]) == 0xEF &&
        static_cast<unsigned char>(s_[1]) == 0xBB && static_cast<unsigned char>(s_[2]) == 0xBF) {
      pos_ = 3;
    }
    skipSpace();
    if (pos_ >= s_.size()) fail("the document is empty");
    Value v = value(0);
    skipSpace();
    // Only one value is allowed, so a second one after it is an error and is not ignored.
    if (pos_ < s_.size()) fail("unexpected text after the end of the document");
    return v;
  }

 private:
  [[noreturn]] void fail(const std::string& what) const { failAt(pos_, what); }

  [[noreturn]] void failAt(std::size_t at, const std::string& what) const {
    const auto [line, column] = lineColumnAt(at);
    throw ParseError(line, column, what);
  }

  // Counts from the start of the text each time. That is cheap enough because it runs only for an
  // error or a noted repeat, and it spares the reader any line keeping. A continuation byte adds
  // nothing: after a two-byte character at the start of a line, offset 2 is column 2.
  std::pair<int, int> lineColumnAt(std::size_t at) const {
    int line = 1;
    int column = 1;
    for (std::size_t i = 0; i < at && i < s_.size(); ++i) {
      const auto c = static_cast<unsigned char>(s_[i]);
      if (c == '\n') {
        ++line;
        column = 1;
      } else if ((c & 0xC0) != 0x80) {
        ++column;  // count characters, not bytes
      }
    }
    return {line, column};
  }

  // The path of the value being read, kept only while repeats are watched.
  void enter(const std::string& key) {
    // Each enter needs its leave once the value is read, or later paths would carry stale steps.
    // An exception may skip leave, since it ends the whole reading.
    if (repeats_ != nullptr) path_.push_back(key);
  }
  void enter(std::size_t index) {
    if (repeats_ != nullptr) path_.push_back("[" + std::to_string(index) + "]");
  }
  void leave() {
    if (repeats_ != nullptr) path_.pop_back();
  }
  void noteRepeat(std::size_t keyAt, const std::string& key) {
    // A repeat inside the repeated member's value is met first; the earlier one in the text wins.
    if (repeats_ == nullptr || (repeatAt_ && *repeatAt_ < keyAt)) return;
    std::string path;
    for (const std::string& step : path_) path += (path.empty() || step.front() == '[' ? "" : ".") + step;
    path += (path.empty() ? "" : ".") + key;
    const auto [line, column] = lineColumnAt(keyAt);
    *repeats_ = RepeatedKey{std::move(path), line, column};
    // In {"a":1,"a":{"b":1,"b":2}} the inner b is noted first, because the outer repeat is seen
    // only after its value. The outer key starts earlier in the text, so it then replaces the
    // note.
    repeatAt_ = keyAt;
  }

  void skipSpace() {
    while (pos_ < s_.size()) {
      const char c = s_[pos_];
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
        ++pos_;
      } else {
        break;
      }
    }
  }

  static bool isDelimiter(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == ',' || c == ':' || c == '[' ||
           c == ']' || c == '{' || c == '}' || c == '"';
  }

  // The outermost value has depth 0, so one at depth 512 is still read and one at 513 fails.
  Value value(int depth) {
    if (depth > MAX_DEPTH) fail("nesting is deeper than " + std::to_string(MAX_DEPTH) + " levels");
    // Containers count as well as what they hold, so [1,2] makes three values. Keys do not count,
    // but the value of a repeated key does, even though it replaces another.
    if (++values_ > options_.maxValues) {
      fail("the document holds more than " + std::to_string(options_.maxValues) + " values");
    }
    if (pos_ >= s_.size()) fail("unexpected end of the document");
    const char c = s_[pos_];
    if (c == '{') return object(depth);
    if (c == '[') return array(depth);
    if (c == '"') return Value::string(quoted());
    return bareToken();
  }

  Value bareToken() {
    const std::size_t start = pos_;
    while (pos_ < s_.size() && !isDelimiter(s_[pos_])) {
      if (static_cast<unsigned char>(s_[pos_]) < 0x20) failAt(pos_, "control character outside a string");
      ++pos_;
    }
    // Nothing was consumed because a delimiter stands where a value belongs. This also catches the
    // trailing comma in [1,], in lenient mode too.
    if (pos_ == start) fail("expected a value");
    const std::string_view token = s_.substr(start, pos_ - start);
    if (token == "true") return Value::boolean(true);
    if (token == "false") return Value::boolean(false);
    if (token == "null") return Value::null();
    if (isNumberLiteral(token)) return Value::numberText(std::string(token));
    // Past this point only lenient reading goes on: a token that is no literal, such as abc or 01,
    // becomes a string. It ends at the first blank or punctuation mark, so unquoted text of two
    // words still fails.
    if (!options_.lenient) failAt(start, "invalid literal");
    if (std::size_t bad = text::findMalformedUtf8(token); bad != std::string_view::npos) {
      failAt(start + bad, "malformed UTF-8");
    }
    return Value::string(std::string(token));
  }

  // A lenient key is taken as its plain text: true or 12 before a colon is the key "true" or "12",
  // without the test for literals that bareToken makes.
  std::string key() {
    if (pos_ < s_.size() && s_[pos_] == '"') return quoted();
    if (!options_.lenient) fail("expected a quoted object key");
    const std::size_t start = pos_;
    while (pos_ < s_.size() && !isDelimiter(s_[pos_])) {
      if (static_cast<unsigned char>(s_[pos_]) < 0x20) failAt(pos_, "control character outside a string");
      ++pos_;
    }
    if (pos_ == start) fail("expected an object key");
    const std::string_view token = s_.substr(start, pos_ - start);
    if (std::size_t bad = text::findMalformedUtf8(token); bad != std::string_view::npos) {
      failAt(start + bad, "malformed UTF-8");
    }
    return std::string(token);
  }

  // A repeated key keeps the place of its first appearance and the value of its last, by whichever
  // of the two lookups below it is found.
  Value object(int depth) {
    ++pos_;  // '{'
    Value obj = Value::object();
    std::vector<Member>& members = obj.members();
    // Key to position, so that a repeated key is found without searching the members
    // read before it (which made large objects quadratic). Small objects search.
    std::unordered_map<std::string, std::size_t> index;
    skipSpace();
    if (pos_ < s_.size() && s_[pos_] == '}') {
      ++pos_;
      return obj;
    }
    while (true) {
      skipSpace();
      // Remembered before the key is read, so that a repeat is reported where its key begins and
      // not after its value.
      const std::size_t keyAt = pos_;
      std::string k = key();
      skipSpace();
      if (pos_ >= s_.size() || s_[pos_] != ':') fail("expected ':' after an object key");
      ++pos_;
      skipSpace();
      enter(k);
      Value v = value(depth + 1);
      // Must come before noteRepeat, which adds the key itself to the path of the enclosing
      // containers.
      leave();
      // Happens once, when a pair arrives and 16 members are already there. If that pair is a
      // repeat, the count stays at 16, but the index is no longer empty and is not built again. It
      // stores positions because growth of the list would invalidate pointers.
      if (members.size() == INDEX_FROM && index.empty()) {
        index.reserve(2 * INDEX_FROM);
        for (std::size_t i = 0; i < members.size(); ++i) index.emplace(members[i].first, i);
      }
      if (members.size() < INDEX_FROM) {
        // The search must precede set, after which the key is present in any case. It is skipped
        // when nobody asked for repeats.
        if (repeats_ != nullptr && obj.find(k) != nullptr) noteRepeat(keyAt, k);
        obj.set(std::move(k), std::move(v));
      } else if (auto [it, added] = index.try_emplace(k, members.size()); added) {
        members.emplace_back(std::move(k), std::move(v));
      } else {
        noteRepeat(keyAt, k);
        members[it->second].second = std::move(v);  // first place, last value
      }
      skipSpace();
      if (pos_ >= s_.size()) fail("unexpected end of the document inside an object");
      if (s_[pos_] == ',') {
        ++pos_;
        continue;
      }
      if (s_[pos_] == '}') {
        ++pos_;
        return obj;
      }
      fail("expected ',' or '}'");
    }
  }

  Value array(int depth) {
    ++pos_;  // '['
    Value arr = Value::array();
    skipSpace();
    if (pos_ < s_.size() && s_[pos_] == ']') {
      ++pos_;
      return arr;
    }
    while (true) {
      skipSpace();
      // The number of elements read so far is the zero-based index of the one about to be read.
      enter(arr.items().size());
      arr.push(value(depth + 1));
      leave();
      skipSpace();
      if (pos_ >= s_.size()) fail("unexpected end of the document inside an array");
      if (s_[pos_] == ',') {
        ++pos_;
        continue;
      }
      if (s_[pos_] == ']') {
        ++pos_;
        return arr;
      }
      fail("expected ',' or ']'");
    }
  }

  unsigned hex4() {
    // Checked once for all four digits, so the reads in the loop stay inside the text.
    if (pos_ + 4 > s_.size()) fail("unfinished \\u escape");
    unsigned v = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = s_[pos_++];
      // Each digit shifts the earlier ones up by four bits: 00e9 gives 0xE9.
      v <<= 4;
      if (c >= '0' && c <= '9') {
        v |= static_cast<unsigned>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        v |= static_cast<unsigned>(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        v |= static_cast<unsigned>(c - 'A' + 10);
      } else {
        failAt(pos_ - 1, "bad hex digit in a \\u escape");
      }
    }
    return v;
  }

  // Returns the text with its escapes resolved and its UTF-8 checked. An unterminated string is
  // reported at its opening quote, since the end of the document would say little about which
  // string is meant.
  std::string quoted() {
    const std::size_t open = pos_;
    ++pos_;  // '"'
    std::string out;
    while (true) {
      if (pos_ >= s_.size()) failAt(open, "unterminated string");
      const auto c = static_cast<unsigned char>(s_[pos_]);
      if (c == '"') {
        ++pos_;
        return out;
      }
      if (c < 0x20) fail("control character inside a string");
      if (c == '\\') {
        ++pos_;
        if (pos_ >= s_.size()) failAt(open, "unterminated string");
        const char e = s_[pos_++];
        switch (e) {
          case '"': out += '"'; break;
          case '\\': out += '\\'; break;
          case '/': out += '/'; break;
          case 'b': out += '\b'; break;
          case 'f': out += '\f'; break;
          case 'n': out += '\n'; break;
          case 'r': out += '\r'; break;
          case 't': out += '\t'; break;
          case 'u': {
            unsigned cp = hex4();
            if (cp >= 0xD800 && cp <= 0xDBFF) {
              if (pos_ + 2 > s_.size() || s_[pos_] != '\\' || s_[pos_ + 1] != 'u') {
                fail("lone UTF-16 surrogate in a \\u escape");
              }
              pos_ += 2;
              const unsigned low = hex4();
              if (low < 0xDC00 || low > 0xDFFF) fail("lone UTF-16 surrogate in a \\u escape");
              cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
            } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
              fail("lone UTF-16 surrogate in a \\u escape");
            }
            text::appendUtf8(out, cp);
            break;
          }
          default: failAt(pos_ - 1, "unknown escape in a string");
        }
        continue;
      }
      if (c < 0x80) {
        out += static_cast<char>(c);
        ++pos_;
        continue;
      }
      // A multi-byte UTF-8 sequence: check it and copy it whole.
      std::size_t end = pos_ + 1;
      while (end < s_.size() && (static_cast<unsigned char>(s_[end]) & 0xC0) == 0x80 && end - pos_ < 4) ++end;
      // Holds the lead byte and up to three continuation bytes. Surplus continuation bytes are
      // included, so the check below sees them and refuses the sequence.
      const std::string_view seq = s_.substr(pos_, end - pos_);
      if (text::findMalformedUtf8(seq) != std::string_view::npos) fail("malformed UTF-8");
      out.append(seq);
      pos_ = end;
    }
  }

  std::string_view s_;
  ReadOptions options_;
  std::size_t pos_ = 0;
  std::size_t values_ = 0;
  std::optional<RepeatedKey>* repeats_;
  std::optional<std::size_t> repeatAt_;
  std::vector<std::string> path_;
};

// The pretty writer gives each member and element a line of its own in containers that
// lie inside fewer than this many others; a container nested deeper is written on one
// line, as the compact writer writes it. Every line is indented by four spaces per
// level, so without a bound a value n levels deep costs about 4n blanks per element: a
// config carrying a foreign value 500 arrays deep grew a thousand-fold when it was
// rewritten. With it, an element costs at most 4 * PRETTY_LEVELS blanks, and the files
// this system writes itself (plan files nest about 16 levels, configs and reports
// fewer) keep their layout.
constexpr int PRETTY_LEVELS = 32;

// Appends `s` as a JSON string. Text arrives here from file names and foreign files as
// well as from the system's own records, and a file name need not be UTF-8; every file
// written must be, or the system's own strict reader refuses it. So each byte that does
// not start a well-formed UTF-8 sequence is written as U+FFFD, the way the text module
// judges it. Runs of bytes that need nothing are copied whole, so well-formed text costs
// one check per character and no copy of its own.
void appendQuoted(std::string& out, std::string_view s) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  out += '"';
  std::size_t copied = 0;  // the bytes before this are in `out`
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      const std::size_t at = i;
      // decodeUtf8 moves `i` on in both outcomes; nothing else in this branch does. Well-formed
      // characters stay in the pending run, and a malformed piece is left out by setting `copied`
      // past it.
      if (text::decodeUtf8(s, i) != text::MALFORMED_UTF8) continue;
      out.append(s.substr(copied, at - copied));
      out += text::REPLACEMENT_UTF8;
      copied = i;
      continue;
    }
    if (c >= 0x20 && c != '"' && c != '\\') {
      ++i;
      continue;
    }
    // Writes the run that was waiting before the escape. For a, line feed, b this copies the a;
    // the escape follows, `copied` becomes 2, and the b is copied after the loop.
    out.append(s.substr(copied, i - copied));
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        out += "\\u00";
        out += HEX[c >> 4];
        out += HEX[c & 0xF];
    }
    copied = ++i;
  }
  out.append(s.substr(copied));
  out += '"';
}

// `level` is the number of containers around this value, and an `indent` of 0 means one line.
// Numbers go out as their stored text, and only strings and keys pass through appendQuoted.
void writeValue(std::string& out, const Value& v, int indent, int level) {
  switch (v.type()) {
    case Type::NULL_VALUE: out += "null"; return;
    case Type::BOOL: out += v.boolValue() ? "true" : "false"; return;
    case Type::NUMBER: out += v.text(); return;
    case Type::STRING: appendQuoted(out, v.text()); return;
    case Type::ARRAY:
    case Type::OBJECT: break;
  }
  const bool isObj = v.isObject();
  const std::size_t count = isObj ? v.members().size() : v.items().size();
  out += isObj ? '{' : '[';
  if (count == 0) {
    out += isObj ? '}' : ']';
    return;
  }
  const bool pretty = indent > 0 && level < PRETTY_LEVELS;
  // Passing 0 down keeps everything inside a one-line container on that line as well.
  const int inner = pretty ? indent : 0;
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) out += ',';
    if (pretty) {
      out += '\n';
      // Elements stand one level deeper than their container's brackets. In {"a":[1]} with indent
      // 4, the 1 gets eight blanks, the closing square bracket four and the closing brace none.
      out.append(static_cast<std::size_t>(indent * (level + 1)), ' ');
    }
    if (isObj) {
      appendQuoted(out, v.members()[i].first);
      out += pretty ? ": " : ":";
      writeValue(out, v.members()[i].second, inner, level + 1);
    } else {
      writeValue(out, v.items()[i], inner, level + 1);
    }
  }
  if (pretty) {
    out += '\n';
    out.append(static_cast<std::size_t>(indent * level), ' ');
  }
  out += isObj ? '}' : ']';
}

}  // namespace

// `text` has to stay alive only during the call: the parser merely views it, but the strings, keys
// and numbers in the result are copies.
Value parse(std::string_view text, ReadOptions options) { return Parser(text, options).document(); }

std::string quote(std::string_view s) {
  std::string out;
  // Room for the text and its two quotes, which is enough when nothing needs an escape; otherwise
  // the string grows.
  out.reserve(s.size() + 2);
  appendQuoted(out, s);
  return out;
}

std::string writeCompact(const Value& v) {
  std::string out;
  writeValue(out, v, 0, 0);
  return out;
}

std::string writePretty(const Value& v) {
  std::string out;
  writeValue(out, v, 4, 0);
  return out;
}

}  // namespace vesperline::json
