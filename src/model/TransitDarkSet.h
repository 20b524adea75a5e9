#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vesperline {

// A set of names with set equality that keeps the order members were added in.
class NameSet {
 public:
  NameSet() = default;
  NameSet(std::initializer_list<std::string> names) {
    for (const auto& n : names) add(n);
  }

  bool contains(const std::string& name) const { return std::find(names_.begin(), names_.end(), name) != names_.end(); }
  // Appends `name` unless it is already a member.
  void add(const std::string& name) {
    if (!contains(name)) names_.push_back(name);
  }
  const std::vector<std::string>& names() const { return names_; }
  std::size_t size() const { return names_.size(); }
  bool empty() const { return names_.empty(); }

  friend bool operator==(const NameSet& a, const NameSet& b) {
    if (a.size() != b.size()) return false;
    return std::all_of(a.names_.begin(), a.names_.end(), [&](const std::string& n) { return b.contains(n); });
  }

 private:
  std::vector<std::string> names_;
};

// The camera settings of the dark-frame set a transit is shot against. Only the record
// itself lives here; what the transit code derives from it belongs with that code.
struct TransitDarkSet {
  std::optional<std::int32_t> gain;
  std::optional<std::int32_t> offset;
  std::optional<std::int32_t> readoutMode;
  std::optional<std::int32_t> temperatureC;
  std::vector<std::int32_t> exposures;  // seconds, as recorded
  std::optional<std::string> readoutModeName;
  NameSet toType;  // settings the user still has to type in
  NameSet none;    // settings this camera does not have
  std::optional<std::int32_t> binning;

  friend bool operator==(const TransitDarkSet&, const TransitDarkSet&) = default;
};

}  // namespace vesperline
