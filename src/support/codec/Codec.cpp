#include "support/codec/Codec.h"

#include <charconv>
#include <cmath>

#include "support/text/NumberText.h"

namespace vesperline::codec {

DecodeError::DecodeError(std::string path, std::string problem)
    : std::runtime_error(path.empty() ? problem : path + ": " + problem),
      path_(std::move(path)),
      problem_(std::move(problem)) {}

namespace {

// "outer" + "inner" joined with a dot, or directly before an index ("[2]").
std::string joinPath(std::string outer, const std::string& inner) {
  if (inner.empty()) return outer;
  if (inner.front() != '[') outer.push_back('.');
  outer.append(inner);
  return outer;
}

}  // namespace

DecodeError DecodeError::within(const std::string& outerKey) const { return DecodeError(joinPath(outerKey, path_), problem_); }

DecodeError DecodeError::atIndex(std::size_t index) const {
  std::string p = "[";
  p.append(std::to_string(index));
  p.push_back(']');
  return DecodeError(joinPath(std::move(p), path_), problem_);
}

std::string typeName(json::Type t) {
  switch (t) {
    case json::Type::NULL_VALUE: return "null";
    case json::Type::BOOL: return "a boolean";
    case json::Type::NUMBER: return "a number";
    case json::Type::STRING: return "a string";
    case json::Type::ARRAY: return "an array";
    case json::Type::OBJECT: return "an object";
  }
  return "a value";
}

void wrongType(const char* expected, const json::Value& v) {
  throw DecodeError("", std::string("expected ") + expected + ", found " + typeName(v.type()));
}

namespace {

// The text of a number, or of a quoted number where the options allow it.
const std::string& numberTextOf(const json::Value& v, const DecodeOptions& o, const char* expected) {
  if (v.isNumber()) return v.text();
  if (v.isString() && o.quotedNumbers && json::isNumberLiteral(v.text())) return v.text();
  wrongType(expected, v);
}

}  // namespace

double decodeDouble(const json::Value& v, const DecodeOptions& o) {
  const std::string& t = numberTextOf(v, o, "a number");
  double d = 0;
  auto res = std::from_chars(t.data(), t.data() + t.size(), d);
  if (res.ec == std::errc::result_out_of_range) {
    // Underflow to zero is a value (with its sign); overflow to infinity is not.
    const double tiny = std::strtod(t.c_str(), nullptr);
    if (tiny == 0.0) return tiny;
    throw DecodeError("", "number is out of range");
  }
  if (res.ec != std::errc() || res.ptr != t.data() + t.size() || !std::isfinite(d)) {
    throw DecodeError("", "number is out of range");
  }
  return d;
}

std::int64_t decodeInteger(const json::Value& v, const DecodeOptions& o, std::int64_t lo, std::int64_t hi) {
  const std::string& t = numberTextOf(v, o, "an integer");
  // Decided on the decimal text (a JSON number): digits d1..dn with a decimal scale, so
  // that 12.0 and 1.2e1 are whole and 1.0000000000000001 is not, though its double is.
  std::size_t i = 0;
  const bool negative = i < t.size() && t[i] == '-';
  if (negative) ++i;
  std::string digits;
  std::int64_t scale = 0;
  for (; i < t.size() && t[i] >= '0' && t[i] <= '9'; ++i) digits += t[i];
  if (i < t.size() && t[i] == '.') {
    for (++i; i < t.size() && t[i] >= '0' && t[i] <= '9'; ++i) {
      digits += t[i];
      --scale;
    }
  }
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    const bool negativeExponent = i < t.size() && t[i] == '-';
    if (i < t.size() && (t[i] == '-' || t[i] == '+')) ++i;
    constexpr std::int64_t CAP = std::int64_t{1} << 50;  // far past any whole int64, still no overflow
    std::int64_t exponent = 0;
    for (; i < t.size() && t[i] >= '0' && t[i] <= '9'; ++i) exponent = std::min(CAP, exponent * 10 + (t[i] - '0'));
    scale += negativeExponent ? -exponent : exponent;
  }
  const std::size_t first = digits.find_first_not_of('0');
  if (first == std::string::npos) return 0;  // every zero, -0 and 0e-999 included
  digits.erase(0, first);
  while (digits.back() == '0') {
    digits.pop_back();
    ++scale;
  }
  if (scale < 0) throw DecodeError("", "expected an integer, found a fraction");
  if (static_cast<std::int64_t>(digits.size()) + scale > 19) throw DecodeError("", "integer is out of range");
  // At most 19 digits: below 10^19, within an unsigned 64-bit value.
  std::uint64_t magnitude = 0;
  for (char c : digits) magnitude = magnitude * 10 + static_cast<std::uint64_t>(c - '0');
  for (std::int64_t k = 0; k < scale; ++k) magnitude *= 10;
  const std::uint64_t limit = negative ? static_cast<std::uint64_t>(-(lo + 1)) + 1 : static_cast<std::uint64_t>(hi);
  if (magnitude > limit) throw DecodeError("", "integer is out of range");
  // Two's complement wrap of the magnitude gives the negative value, INT64_MIN included.
  return negative ? static_cast<std::int64_t>(0 - magnitude) : static_cast<std::int64_t>(magnitude);
}

json::Value encodeDouble(double d) {
  if (!std::isfinite(d)) throw json::EncodeError("a number is not finite (" + text::formatDouble(d) + ")");
  return json::Value::numberText(text::formatDouble(d));
}

TypeRef scalarType(const char* name) {
  auto d = std::make_shared<TypeDescription>();
  d->kind = TypeDescription::Kind::SCALAR;
  d->name = name;
  return d;
}

std::string Traits<double>::text(double d) { return text::formatDouble(d); }

bool Traits<bool>::decode(const json::Value& v, const DecodeOptions& o) {
  if (v.isBool()) return v.boolValue();
  if (v.isString() && o.quotedBooleans) {
    if (v.text() == "true") return true;
    if (v.text() == "false") return false;
  }
  wrongType("a boolean", v);
}

std::string Traits<std::string>::decode(const json::Value& v, const DecodeOptions& o) {
  if (v.isString()) return v.text();
  if (o.bareStrings && (v.isNumber() || v.isBool())) return v.isNumber() ? v.text() : (v.boolValue() ? "true" : "false");
  wrongType("a string", v);
}

}  // namespace vesperline::codec
