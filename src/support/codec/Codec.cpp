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
    case json::Type::Null: return "null";
    case json::Type::Bool: return "a boolean";
    case json::Type::Number: return "a number";
    case json::Type::String: return "a string";
    case json::Type::Array: return "an array";
    case json::Type::Object: return "an object";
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
    // Underflow to zero is a value; overflow to infinity is not.
    if (std::strtod(t.c_str(), nullptr) == 0.0) return 0.0;
    throw DecodeError("", "number is out of range");
  }
  if (res.ec != std::errc() || res.ptr != t.data() + t.size() || !std::isfinite(d)) {
    throw DecodeError("", "number is out of range");
  }
  return d;
}

std::int64_t decodeInteger(const json::Value& v, const DecodeOptions& o, std::int64_t lo, std::int64_t hi) {
  const std::string& t = numberTextOf(v, o, "an integer");
  const bool plain = t.find_first_of(".eE") == std::string::npos;
  if (plain) {
    std::int64_t i = 0;
    auto res = std::from_chars(t.data(), t.data() + t.size(), i);
    if (res.ec != std::errc() || res.ptr != t.data() + t.size() || i < lo || i > hi) {
      throw DecodeError("", "integer is out of range");
    }
    return i;
  }
  // 1e3 or 12.0: accepted when the value is whole and in range.
  const double d = decodeDouble(v, o);
  if (d != std::floor(d)) throw DecodeError("", "expected an integer, found a fraction");
  if (d < static_cast<double>(lo) || d >= -static_cast<double>(lo) || d > static_cast<double>(hi)) {
    throw DecodeError("", "integer is out of range");
  }
  return static_cast<std::int64_t>(d);
}

json::Value encodeDouble(double d) {
  if (!std::isfinite(d)) throw json::EncodeError("a number is not finite (" + text::formatDouble(d) + ")");
  return json::Value::numberText(text::formatDouble(d));
}

TypeRef scalarType(const char* name) {
  auto d = std::make_shared<TypeDescription>();
  d->kind = TypeDescription::Kind::Scalar;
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
