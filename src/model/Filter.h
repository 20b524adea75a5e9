#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "support/codec/Codec.h"

namespace vesperline {

// The identity of a filter: its name, compared exactly (case counts, nothing trimmed).
// The text and JSON forms are the bare name.
class FilterType {
 public:
  FilterType() = default;
  explicit FilterType(std::string name) : name_(std::move(name)) {}

  const std::string& name() const { return name_; }
  const std::string& text() const { return name_; }

  friend bool operator==(const FilterType& a, const FilterType& b) { return a.name_ == b.name_; }
  friend auto operator<=>(const FilterType& a, const FilterType& b) { return a.name_ <=> b.name_; }

 private:
  std::string name_;
};

// What a filter is for. OTHER is the role of any name without one of its own.
enum class FilterRole { LUMINANCE, BROADBAND, NARROWBAND, OSC, PHOTOMETRIC, OTHER };

// One filter of the rig. `colorHex` is a display colour ("#RRGGBB"), not checked.
struct FilterDefinition {
  std::string name;
  FilterRole role = FilterRole::OTHER;
  std::optional<std::string> colorHex;

  friend bool operator==(const FilterDefinition&, const FilterDefinition&) = default;
};

// The seven filters every rig starts with.
namespace BuiltinFilters {

// L, R, G, B, Ha, OIII, SII, in that order.
const std::vector<FilterDefinition>& all();
// Built-in name to role, in the order of `all`; exact names only (no aliases, no
// case folding).
const std::vector<std::pair<std::string, FilterRole>>& roleByName();
// The built-in role of `name`, or OTHER when the name is not built in.
FilterRole roleOf(const std::string& name);

}  // namespace BuiltinFilters

// Whether a filter is switched off for planning.
namespace FilterSwitch {

// True exactly when `unavailable` holds `filterName` (exact text, no trimming or folding).
inline bool isOff(const std::string& filterName, const std::set<std::string>& unavailable) {
  return !unavailable.empty() && unavailable.contains(filterName);
}

}  // namespace FilterSwitch

}  // namespace vesperline

template <>
struct std::hash<vesperline::FilterType> {
  std::size_t operator()(const vesperline::FilterType& f) const noexcept { return std::hash<std::string>{}(f.name()); }
};

template <>
struct vesperline::codec::Traits<vesperline::FilterType> {
  static vesperline::FilterType decode(const json::Value& v, const DecodeOptions& o) {
    return vesperline::FilterType(Traits<std::string>::decode(v, o));
  }
  static json::Value encode(const vesperline::FilterType& f, const EncodeOptions&) {
    return json::Value::string(f.name());
  }
  static bool equal(const vesperline::FilterType& a, const vesperline::FilterType& b) { return a == b; }
  static std::size_t hash(const vesperline::FilterType& f) { return std::hash<vesperline::FilterType>{}(f); }
  static std::string text(const vesperline::FilterType& f) { return f.name(); }
  static TypeRef describe() { return scalarType("String"); }
};

template <>
struct vesperline::codec::EnumNames<vesperline::FilterRole> {
  static const std::vector<std::pair<vesperline::FilterRole, std::string>>& values();
};
