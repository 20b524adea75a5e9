#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "model/Filter.h"
#include "support/codec/Codec.h"

namespace vesperline {

// The sky reading a filter preference rule looks at.
enum class PreferenceCondition { SEEING, TRANSPARENCY, OUTSIDE_ASTRONOMICAL_DARK, ALWAYS, MOON };

// True for the conditions that need forecast weather (SEEING and TRANSPARENCY).
constexpr bool readsWeather(PreferenceCondition c) {
  return c == PreferenceCondition::SEEING || c == PreferenceCondition::TRANSPARENCY;
}

// How a reading is compared with a rule's threshold (the bound included).
enum class PreferenceComparator { AT_LEAST, AT_MOST };

// How strongly a rule favours its filters.
enum class PreferenceAggressiveness { LOW, MEDIUM, HIGH };

// The boost an active rule gives exposures through each filter it lists (quality objective).
constexpr double qualityBoost(PreferenceAggressiveness a) {
  switch (a) {
    case PreferenceAggressiveness::LOW: return 0.1;
    case PreferenceAggressiveness::MEDIUM: return 0.2;
    case PreferenceAggressiveness::HIGH: return 0.3;
  }
  return 0.0;
}

// The preference strength an active rule gives each filter it lists (filter choice).
constexpr double decoderWeight(PreferenceAggressiveness a) {
  switch (a) {
    case PreferenceAggressiveness::LOW: return 0.5;
    case PreferenceAggressiveness::MEDIUM: return 1.5;
    case PreferenceAggressiveness::HIGH: return 4.0;
  }
  return 0.0;
}

// The sky readings a rule is tested against, at one time bin or one exposure.
struct PreferenceConditions {
  std::optional<std::int32_t> seeing;        // forecast scale 1..8, 8 best
  std::optional<std::int32_t> transparency;  // forecast scale 1..8, 8 best
  bool isAstronomicallyDark = false;
  std::optional<double> moonAltDeg;
  std::optional<double> moonIllumination;  // illuminated fraction 0..1

  friend bool operator==(const PreferenceConditions& a, const PreferenceConditions& b);
};

// Favours `preferredFilters` while `condition` holds.
struct FilterPreferenceRule {
  PreferenceCondition condition = PreferenceCondition::ALWAYS;
  PreferenceComparator comparator = PreferenceComparator::AT_LEAST;
  std::int32_t threshold = 5;  // forecast scale for SEEING/TRANSPARENCY, percent for MOON
  std::vector<FilterType> preferredFilters;
  PreferenceAggressiveness aggressiveness = PreferenceAggressiveness::MEDIUM;

  // Whether the rule holds for these readings.
  bool isActive(const PreferenceConditions& c) const;
  // Whether the rule lists `filter` (once, however often it is listed).
  bool prefers(const FilterType& filter) const;

  static const codec::RecordCodec<FilterPreferenceRule>& codec();
  friend bool operator==(const FilterPreferenceRule& a, const FilterPreferenceRule& b) {
    return codec().equal(a, b);
  }
};

// The filter-choice strength of `filter`: the sum of `decoderWeight` over the rules
// active for `c` that list it.
double preferenceStrength(const std::vector<FilterPreferenceRule>& rules, const PreferenceConditions& c,
                          const FilterType& filter);
// The quality boost of `filter`: the sum of `qualityBoost` over the rules active for `c`
// that list it.
double preferenceBoost(const std::vector<FilterPreferenceRule>& rules, const PreferenceConditions& c,
                       const FilterType& filter);

}  // namespace vesperline

template <>
struct std::hash<vesperline::PreferenceConditions> {
  std::size_t operator()(const vesperline::PreferenceConditions& c) const noexcept;
};

template <>
struct std::hash<vesperline::FilterPreferenceRule> {
  std::size_t operator()(const vesperline::FilterPreferenceRule& r) const noexcept {
    return vesperline::FilterPreferenceRule::codec().hash(r);
  }
};

template <>
struct vesperline::codec::EnumNames<vesperline::PreferenceCondition> {
  static const std::vector<std::pair<vesperline::PreferenceCondition, std::string>>& values();
};
template <>
struct vesperline::codec::EnumNames<vesperline::PreferenceComparator> {
  static const std::vector<std::pair<vesperline::PreferenceComparator, std::string>>& values();
};
template <>
struct vesperline::codec::EnumNames<vesperline::PreferenceAggressiveness> {
  static const std::vector<std::pair<vesperline::PreferenceAggressiveness, std::string>>& values();
};
