#pragma once

#include <concepts>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/Doubles.h"
#include "support/json/Json.h"

// The record codec framework: every file record declares its fields once, in a table
// (key, member, default, write rule, null rule), and decoding, encoding, equality, hash,
// text form and the type description all come from that table.
namespace vesperline::codec {

// A value that does not fit its record. The message names the key path
// ("targets[2].filters[0].exposureSeconds: expected a number") and never quotes
// the input.
class DecodeError : public std::runtime_error {
 public:
  DecodeError(std::string path, std::string problem);
  const std::string& path() const { return path_; }
  const std::string& problem() const { return problem_; }
  // The same error seen from one level further out.
  DecodeError within(const std::string& outerKey) const;
  DecodeError atIndex(std::size_t index) const;

 private:
  std::string path_;
  std::string problem_;
};

// A value that cannot be written (a non-finite number).
class EncodeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct DecodeOptions {
  bool quotedBooleans = false;  // "true" / "false" in quotes read as booleans
  bool quotedNumbers = false;   // a number in quotes reads as that number
  bool bareStrings = false;     // a number or boolean token reads as its text where a string belongs
};

struct EncodeOptions {
  // Write keys that hold their default (absent optional values as null).
  bool writeDefaults = false;
};

// How a key is written.
enum class Rule {
  ALWAYS,          // a required key: always written
  WRITE_DEFAULTS,  // written when the writer writes defaults or the value differs from its default
  PRESENT_ONLY,    // written only when it holds a value (differs from its default), never as null
};

// Shape of a type, for tools that walk a JSON tree beside its record (the config round trip).
struct TypeDescription {
  enum class Kind { SCALAR, ENUM, RECORD, LIST, MAP };
  Kind kind = Kind::SCALAR;
  std::string name;      // "String", "Double", the record's name, ...
  bool nullable = false;  // the value may be absent
  std::vector<std::pair<std::string, std::shared_ptr<const TypeDescription>>> fields;  // Record
  std::shared_ptr<const TypeDescription> element;                                       // List, Map
};
using TypeRef = std::shared_ptr<const TypeDescription>;

// Customisation point: one specialisation per value type (scalars, enumerations,
// wrapped values). Records get theirs from their field table.
template <class T>
struct Traits;

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <class T>
concept HasRecordCodec = requires { T::codec(); };

// Enumerations list their names once: specialise EnumNames<E> with
// `static const std::vector<std::pair<E, std::string>>& values()`.
template <class E>
struct EnumNames;

template <class E>
concept NamedEnum = std::is_enum_v<E> && requires { EnumNames<E>::values(); };

// ---- scalars -------------------------------------------------------------------

std::string typeName(json::Type t);
[[noreturn]] void wrongType(const char* expected, const json::Value& v);

double decodeDouble(const json::Value& v, const DecodeOptions& o);
// A number whose decimal text is exactly whole ("12", "12.0", "1.2e1") within lo..hi
// (lo <= 0 <= hi); a fraction or a value out of range is a DecodeError.
std::int64_t decodeInteger(const json::Value& v, const DecodeOptions& o, std::int64_t lo, std::int64_t hi);
json::Value encodeDouble(double d);
TypeRef scalarType(const char* name);

template <>
struct Traits<double> {
  static double decode(const json::Value& v, const DecodeOptions& o) { return decodeDouble(v, o); }
  static json::Value encode(double d, const EncodeOptions&) { return encodeDouble(d); }
  static bool equal(double a, double b) { return sameDouble(a, b); }
  static std::size_t hash(double d) { return hashDouble(d); }
  static std::string text(double d);
  static TypeRef describe() { return scalarType("Double"); }
};

template <>
struct Traits<std::int32_t> {
  static std::int32_t decode(const json::Value& v, const DecodeOptions& o) {
    return static_cast<std::int32_t>(decodeInteger(v, o, INT32_MIN, INT32_MAX));
  }
  static json::Value encode(std::int32_t i, const EncodeOptions&) { return json::Value::integer(i); }
  static bool equal(std::int32_t a, std::int32_t b) { return a == b; }
  static std::size_t hash(std::int32_t i) { return std::hash<std::int32_t>{}(i); }
  static std::string text(std::int32_t i) { return std::to_string(i); }
  static TypeRef describe() { return scalarType("Int"); }
};

template <>
struct Traits<std::int64_t> {
  static std::int64_t decode(const json::Value& v, const DecodeOptions& o) {
    return decodeInteger(v, o, INT64_MIN, INT64_MAX);
  }
  static json::Value encode(std::int64_t i, const EncodeOptions&) { return json::Value::integer(i); }
  static bool equal(std::int64_t a, std::int64_t b) { return a == b; }
  static std::size_t hash(std::int64_t i) { return std::hash<std::int64_t>{}(i); }
  static std::string text(std::int64_t i) { return std::to_string(i); }
  static TypeRef describe() { return scalarType("Long"); }
};

template <>
struct Traits<bool> {
  static bool decode(const json::Value& v, const DecodeOptions& o);
  static json::Value encode(bool b, const EncodeOptions&) { return json::Value::boolean(b); }
  static bool equal(bool a, bool b) { return a == b; }
  static std::size_t hash(bool b) { return b ? 1231 : 1237; }
  static std::string text(bool b) { return b ? "true" : "false"; }
  static TypeRef describe() { return scalarType("Boolean"); }
};

template <>
struct Traits<std::string> {
  static std::string decode(const json::Value& v, const DecodeOptions& o);
  static json::Value encode(const std::string& s, const EncodeOptions&) { return json::Value::string(s); }
  static bool equal(const std::string& a, const std::string& b) { return a == b; }
  static std::size_t hash(const std::string& s) { return std::hash<std::string>{}(s); }
  static std::string text(const std::string& s) { return s; }
  static TypeRef describe() { return scalarType("String"); }
};

// Pass-through of an uninterpreted JSON value (opaque build information, unknown data).
template <>
struct Traits<json::Value> {
  static json::Value decode(const json::Value& v, const DecodeOptions&) { return v; }
  static json::Value encode(const json::Value& v, const EncodeOptions&) { return v; }
  static bool equal(const json::Value& a, const json::Value& b) { return a == b; }
  static std::size_t hash(const json::Value& v) { return std::hash<std::string>{}(json::writeCompact(v)); }
  static std::string text(const json::Value& v) { return json::writeCompact(v); }
  static TypeRef describe() { return scalarType("Json"); }
};

template <NamedEnum E>
struct Traits<E> {
  static E decode(const json::Value& v, const DecodeOptions&) {
    if (!v.isString()) wrongType("a name", v);
    for (const auto& [value, name] : EnumNames<E>::values()) {
      if (name == v.text()) return value;
    }
    throw DecodeError("", "not one of the allowed names");
  }
  static json::Value encode(E e, const EncodeOptions&) { return json::Value::string(text(e)); }
  static bool equal(E a, E b) { return a == b; }
  static std::size_t hash(E e) { return std::hash<std::underlying_type_t<E>>{}(static_cast<std::underlying_type_t<E>>(e)); }
  static std::string text(E e) {
    for (const auto& [value, name] : EnumNames<E>::values()) {
      if (value == e) return name;
    }
    return "?";
  }
  static TypeRef describe() {
    auto d = std::make_shared<TypeDescription>();
    d->kind = TypeDescription::Kind::ENUM;
    d->name = "Enum";
    return d;
  }
};

template <class T>
struct Traits<std::optional<T>> {
  static std::optional<T> decode(const json::Value& v, const DecodeOptions& o) {
    if (v.isNull()) return std::nullopt;
    return Traits<T>::decode(v, o);
  }
  static json::Value encode(const std::optional<T>& x, const EncodeOptions& o) {
    return x ? Traits<T>::encode(*x, o) : json::Value::null();
  }
  static bool equal(const std::optional<T>& a, const std::optional<T>& b) {
    if (a.has_value() != b.has_value()) return false;
    return !a || Traits<T>::equal(*a, *b);
  }
  static std::size_t hash(const std::optional<T>& x) { return x ? Traits<T>::hash(*x) : 0x51ed27; }
  static std::string text(const std::optional<T>& x) { return x ? Traits<T>::text(*x) : "null"; }
  static TypeRef describe() {
    auto d = std::make_shared<TypeDescription>(*Traits<T>::describe());
    d->nullable = true;
    return d;
  }
};

// Lists: JSON arrays whose elements are never null (unless the element type is optional).
template <class T>
struct Traits<std::vector<T>> {
  static std::vector<T> decode(const json::Value& v, const DecodeOptions& o) {
    if (!v.isArray()) wrongType("an array", v);
    std::vector<T> out;
    out.reserve(v.items().size());
    for (std::size_t i = 0; i < v.items().size(); ++i) {
      const json::Value& item = v.items()[i];
      try {
        if (item.isNull() && !isOptional) throw DecodeError("", "null is not allowed in this list");
        out.push_back(Traits<T>::decode(item, o));
      } catch (const DecodeError& e) {
        throw e.atIndex(i);
      }
    }
    return out;
  }
  static json::Value encode(const std::vector<T>& xs, const EncodeOptions& o) {
    json::Value arr = json::Value::array();
    arr.items().reserve(xs.size());
    for (const auto& x : xs) arr.push(Traits<T>::encode(x, o));
    return arr;
  }
  static bool equal(const std::vector<T>& a, const std::vector<T>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (!Traits<T>::equal(a[i], b[i])) return false;
    }
    return true;
  }
  static std::size_t hash(const std::vector<T>& xs) {
    std::size_t h = 0x2f1b;
    for (const auto& x : xs) h = hashCombine(h, Traits<T>::hash(x));
    return h;
  }
  static std::string text(const std::vector<T>& xs) {
    std::string out = "[";
    for (std::size_t i = 0; i < xs.size(); ++i) {
      if (i > 0) out += ", ";
      out += Traits<T>::text(xs[i]);
    }
    return out + "]";
  }
  static TypeRef describe() {
    auto d = std::make_shared<TypeDescription>();
    d->kind = TypeDescription::Kind::LIST;
    d->name = "List";
    d->element = Traits<T>::describe();
    return d;
  }

 private:
  static constexpr bool isOptional = IsOptional<T>::value;
};

// What both kinds of string-keyed map share: equality, hash, text and description over
// their (key, value) members in order.
template <class M, class T, std::size_t SEED>
struct KeyedTraits {
  static bool equal(const M& a, const M& b) {
    if (a.size() != b.size()) return false;
    for (auto ia = a.begin(), ib = b.begin(); ia != a.end(); ++ia, ++ib) {
      if (ia->first != ib->first || !Traits<T>::equal(ia->second, ib->second)) return false;
    }
    return true;
  }
  static std::size_t hash(const M& m) {
    std::size_t h = SEED;
    for (const auto& [k, x] : m) h = hashCombine(hashCombine(h, std::hash<std::string>{}(k)), Traits<T>::hash(x));
    return h;
  }
  static std::string text(const M& m) {
    std::string out = "{";
    bool first = true;
    for (const auto& [k, x] : m) {
      if (!first) out += ", ";
      first = false;
      out += k + "=" + Traits<T>::text(x);
    }
    return out + "}";
  }
  static TypeRef describe() {
    auto d = std::make_shared<TypeDescription>();
    d->kind = TypeDescription::Kind::MAP;
    d->name = "Map";
    d->element = Traits<T>::describe();
    return d;
  }
};

// Maps with string keys: JSON objects, members in key order.
template <class T>
struct Traits<std::map<std::string, T>> : KeyedTraits<std::map<std::string, T>, T, 0x3c6e> {
  static std::map<std::string, T> decode(const json::Value& v, const DecodeOptions& o) {
    if (!v.isObject()) wrongType("an object", v);
    std::map<std::string, T> out;
    for (const auto& [k, item] : v.members()) {
      try {
        out[k] = Traits<T>::decode(item, o);
      } catch (const DecodeError& e) {
        throw e.within(k);
      }
    }
    return out;
  }
  static json::Value encode(const std::map<std::string, T>& m, const EncodeOptions& o) {
    json::Value obj = json::Value::object();
    for (const auto& [k, x] : m) obj.members().emplace_back(k, Traits<T>::encode(x, o));
    return obj;
  }
};

// Maps with string keys that keep their members' order: JSON objects, members in list
// order. A key repeated in the JSON keeps its first place and its last value.
template <class T>
struct Traits<std::vector<std::pair<std::string, T>>>
    : KeyedTraits<std::vector<std::pair<std::string, T>>, T, 0x4d7a> {
  using Entries = std::vector<std::pair<std::string, T>>;
  static Entries decode(const json::Value& v, const DecodeOptions& o) {
    if (!v.isObject()) wrongType("an object", v);
    Entries out;
    out.reserve(v.members().size());
    for (const auto& [k, item] : v.members()) {
      try {
        if (item.isNull()) throw DecodeError("", "null is not allowed here");
        out.emplace_back(k, Traits<T>::decode(item, o));
      } catch (const DecodeError& e) {
        throw e.within(k);
      }
    }
    return out;
  }
  static json::Value encode(const Entries& m, const EncodeOptions& o) {
    json::Value obj = json::Value::object();
    for (const auto& [k, x] : m) obj.set(k, Traits<T>::encode(x, o));
    return obj;
  }
};

// ---- records --------------------------------------------------------------------

template <class T>
class RecordCodec {
 public:
  explicit RecordCodec(std::string name) : name_(std::move(name)) {}

  // A required key: decoding fails when it is missing; always written.
  template <class M>
  RecordCodec& required(std::string key, M T::*member) {
    Field f = makeField<M>(std::move(key), member, Rule::ALWAYS);
    f.required = true;
    f.nullable = false;
    fields_.push_back(std::move(f));
    return *this;
  }

  // An optional key whose missing value is the member's initial value in a
  // default-constructed record, so each default is stated once, where the record
  // declares the member. A JSON null fails decoding.
  template <class M>
  RecordCodec& withDefault(std::string key, M T::*member, Rule rule = Rule::WRITE_DEFAULTS) {
    static_assert(std::is_default_constructible_v<T>, "the default comes from a default-constructed record");
    return withDefault(std::move(key), member, T{}.*member, rule);
  }

  // An optional key whose missing value is `defaultValue`. A JSON null fails decoding.
  template <class M>
  RecordCodec& withDefault(std::string key, M T::*member, M defaultValue, Rule rule = Rule::WRITE_DEFAULTS) {
    Field f = makeField<M>(std::move(key), member, rule);
    f.nullable = false;
    f.setDefault = [member, defaultValue](T& t) { t.*member = defaultValue; };
    f.isDefault = [member, defaultValue](const T& t) { return Traits<M>::equal(t.*member, defaultValue); };
    fields_.push_back(std::move(f));
    return *this;
  }

  // An optional key without a default: missing and null both mean absent.
  template <class M>
  RecordCodec& optional(std::string key, std::optional<M> T::*member, Rule rule = Rule::WRITE_DEFAULTS) {
    Field f = makeField<std::optional<M>>(std::move(key), member, rule);
    f.nullable = true;
    f.setDefault = [member](T& t) { t.*member = std::nullopt; };
    f.isDefault = [member](const T& t) { return !(t.*member).has_value(); };
    fields_.push_back(std::move(f));
    return *this;
  }

  // The last field declared refuses an explicit JSON null although it may be absent.
  RecordCodec& nullFails() {
    fields_.back().nullable = false;
    return *this;
  }

  // The last field declared accepts an explicit JSON null (as absent) although it is
  // required: the key must be present, its value may be null.
  RecordCodec& nullAllowed() {
    fields_.back().nullable = true;
    return *this;
  }

  // The last field declared passes its JSON value through `transform` before it is
  // decoded (a filter that drops retired entries, say). A missing key is not passed;
  // encoding is unaffected.
  RecordCodec& decodeThrough(std::function<json::Value(const json::Value&)> transform) {
    fields_.back().transform = std::move(transform);
    return *this;
  }

  // The last field declared is masked in the text form (a secret).
  RecordCodec& masked() {
    fields_.back().masked = true;
    return *this;
  }

  // A check run on the decoded record; it throws DecodeError or std::invalid_argument.
  RecordCodec& check(std::function<void(const T&)> c) {
    check_ = std::move(c);
    return *this;
  }

  const std::string& name() const { return name_; }

  T decode(const json::Value& v, const DecodeOptions& o) const {
    if (!v.isObject()) wrongType("an object", v);
    std::vector<std::string> missing;
    for (const Field& f : fields_) {
      const json::Value* m = v.find(f.key);
      if (f.required && m == nullptr) missing.push_back(f.key);
    }
    if (!missing.empty()) {
      std::string list;
      for (std::size_t i = 0; i < missing.size(); ++i) list += (i ? ", " : "") + missing[i];
      throw DecodeError("", name_ + (missing.size() == 1 ? " is missing the required key " : " is missing the required keys ") + list);
    }
    T t{};
    for (const Field& f : fields_) {
      const json::Value* m = v.find(f.key);
      if (m == nullptr) {
        if (f.setDefault) f.setDefault(t);
        continue;
      }
      try {
        json::Value transformed;
        if (f.transform) {
          transformed = f.transform(*m);
          m = &transformed;
        }
        if (m->isNull() && !f.nullable) throw DecodeError("", "null is not allowed here");
        f.decode(t, *m, o);
      } catch (const DecodeError& e) {
        throw e.within(f.key);
      }
    }
    if (check_) {
      try {
        check_(t);
      } catch (const std::invalid_argument& e) {
        throw DecodeError("", e.what());
      }
    }
    return t;
  }

  json::Value encode(const T& t, const EncodeOptions& o) const {
    json::Value obj = json::Value::object();
    obj.members().reserve(fields_.size());
    for (const Field& f : fields_) {
      bool write = true;
      if (f.rule == Rule::WRITE_DEFAULTS) write = o.writeDefaults || !f.isDefault(t);
      if (f.rule == Rule::PRESENT_ONLY) write = !f.isDefault(t);
      if (!write) continue;
      try {
        obj.members().emplace_back(f.key, f.encode(t, o));
      } catch (const json::EncodeError& e) {
        throw EncodeError(name_ + "." + f.key + ": " + e.what());
      }
    }
    return obj;
  }

  bool equal(const T& a, const T& b) const {
    for (const Field& f : fields_) {
      if (!f.equal(a, b)) return false;
    }
    return true;
  }

  std::size_t hash(const T& t) const {
    std::size_t h = std::hash<std::string>{}(name_);
    for (const Field& f : fields_) h = hashCombine(h, f.hash(t));
    return h;
  }

  std::string text(const T& t) const {
    std::string out = name_ + "(";
    for (std::size_t i = 0; i < fields_.size(); ++i) {
      const Field& f = fields_[i];
      if (i > 0) out += ", ";
      out += f.key + "=";
      out += (f.masked && !f.isDefault(t)) ? std::string("****") : f.text(t);
    }
    return out + ")";
  }

  TypeRef describe() const {
    auto d = std::make_shared<TypeDescription>();
    d->kind = TypeDescription::Kind::RECORD;
    d->name = name_;
    for (const Field& f : fields_) d->fields.emplace_back(f.key, f.describe());
    return d;
  }

  std::vector<std::string> keys() const {
    std::vector<std::string> out;
    for (const Field& f : fields_) out.push_back(f.key);
    return out;
  }

 private:
  struct Field {
    std::string key;
    Rule rule = Rule::WRITE_DEFAULTS;
    bool required = false;
    bool nullable = false;
    bool masked = false;
    std::function<json::Value(const json::Value&)> transform;
    std::function<void(T&, const json::Value&, const DecodeOptions&)> decode;
    std::function<void(T&)> setDefault;
    std::function<bool(const T&)> isDefault;
    std::function<json::Value(const T&, const EncodeOptions&)> encode;
    std::function<bool(const T&, const T&)> equal;
    std::function<std::size_t(const T&)> hash;
    std::function<std::string(const T&)> text;
    std::function<TypeRef()> describe;
  };

  template <class M>
  static Field makeField(std::string key, M T::*member, Rule rule) {
    Field f;
    f.key = std::move(key);
    f.rule = rule;
    f.decode = [member](T& t, const json::Value& v, const DecodeOptions& o) { t.*member = Traits<M>::decode(v, o); };
    f.isDefault = [](const T&) { return false; };
    f.encode = [member](const T& t, const EncodeOptions& o) { return Traits<M>::encode(t.*member, o); };
    f.equal = [member](const T& a, const T& b) { return Traits<M>::equal(a.*member, b.*member); };
    f.hash = [member](const T& t) { return Traits<M>::hash(t.*member); };
    f.text = [member](const T& t) { return Traits<M>::text(t.*member); };
    f.describe = [] { return Traits<M>::describe(); };
    return f;
  }

  std::string name_;
  std::vector<Field> fields_;
  std::function<void(const T&)> check_;
};

template <HasRecordCodec T>
struct Traits<T> {
  static T decode(const json::Value& v, const DecodeOptions& o) { return T::codec().decode(v, o); }
  static json::Value encode(const T& t, const EncodeOptions& o) { return T::codec().encode(t, o); }
  static bool equal(const T& a, const T& b) { return T::codec().equal(a, b); }
  static std::size_t hash(const T& t) { return T::codec().hash(t); }
  static std::string text(const T& t) { return T::codec().text(t); }
  static TypeRef describe() { return T::codec().describe(); }
};

// ---- entry points -------------------------------------------------------------------

template <class T>
T decode(const json::Value& v, const DecodeOptions& o = {}) {
  return Traits<T>::decode(v, o);
}

template <class T>
json::Value encode(const T& t, const EncodeOptions& o = {}) {
  return Traits<T>::encode(t, o);
}

template <class T>
bool equal(const T& a, const T& b) {
  return Traits<T>::equal(a, b);
}

template <class T>
std::size_t hashOf(const T& t) {
  return Traits<T>::hash(t);
}

template <class T>
std::string textOf(const T& t) {
  return Traits<T>::text(t);
}

}  // namespace vesperline::codec
