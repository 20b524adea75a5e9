#pragma once

#include <algorithm>
#include <cstddef>
#include <functional>
#include <initializer_list>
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

// The rules of a transit binning value n (meaning n x n); missing or below 1 means 1 x 1.
namespace TransitBinning {

// "n×n" (U+00D7 between the two numbers, no blanks).
std::string label(std::int32_t n);
// The binning to shoot at: the value when at least 1, else 1.
inline std::int32_t resolve(std::optional<std::int32_t> binning) { return binning && *binning >= 1 ? *binning : 1; }
// The value to store or report: n when at least 2, else none (1 x 1 is never written).
inline std::optional<std::int32_t> stored(std::int32_t n) {
  return n >= 2 ? std::optional<std::int32_t>(n) : std::nullopt;
}

}  // namespace TransitBinning

// The camera settings of the dark-frame set a transit is shot against: darks recorded
// once at one gain, offset, readout mode, temperature and binning, for a few exposure
// lengths. A plain value; the builders fill it, nothing here normalises it.
struct TransitDarkSet {
  std::optional<std::int32_t> gain;
  std::optional<std::int32_t> offset;
  std::optional<std::int32_t> readoutMode;
  std::optional<std::int32_t> temperatureC;
  std::vector<std::int32_t> exposures;  // seconds, as recorded (any order, repeats, values below 1)
  std::optional<std::string> readoutModeName;
  NameSet toType;  // settings the user still has to type in ("gain", "offset")
  NameSet none;    // settings this camera does not have
  std::optional<std::int32_t> binning;  // n for n x n

  // The exposure lengths a transit may pick from: the recorded ones of at least one
  // second, without repeats, ascending.
  std::vector<std::int32_t> ladder() const;
  // None when darks can be shot against this set; otherwise what is missing, a phrase
  // without subject or final full stop ("has no temperature and needs its gain typed").
  std::optional<std::string> incompleteReason() const;
  // The readout mode's name when it was chosen by name but its number is missing.
  std::optional<std::string> readoutNumberMissingFor() const {
    return readoutMode ? std::nullopt : readoutModeName;
  }
  // `binning` when at least 1, else 1.
  std::int32_t binningOrOne() const { return TransitBinning::resolve(binning); }

  friend bool operator==(const TransitDarkSet&, const TransitDarkSet&) = default;
};

}  // namespace vesperline

template <>
struct std::hash<vesperline::TransitDarkSet> {
  std::size_t operator()(const vesperline::TransitDarkSet& d) const noexcept;
};
