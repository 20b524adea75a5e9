/*
 * Decides which filter preference rules hold under given sky readings and adds up what they give
 * to one filter. Both sums pick rules the same way, by listed filter and active condition, and
 * differ only in the scale applied to the rule's aggressiveness. A reading that is absent leaves
 * its rule inactive instead of failing. The codec and the name tables describe rules for encoding,
 * and rule equality and hashing run through that codec too.
 */
#include "model/FilterPreference.h"

#include <algorithm>

namespace vesperline {

using codec::RecordCodec;

namespace {

// The bound is included; a NaN reading satisfies neither comparator.
bool satisfies(PreferenceComparator comparator, double reading, std::int32_t threshold) {
  // A 32-bit integer converts to double exactly, so a reading equal to the threshold meets both
  // comparators.
  const double bound = threshold;
  return comparator == PreferenceComparator::AT_LEAST ? reading >= bound : reading <= bound;
}

}  // namespace

// The two floating-point readings go through a helper instead of ==, which would make a NaN
// reading unequal to itself.
bool operator==(const PreferenceConditions& a, const PreferenceConditions& b) {
  return a.seeing == b.seeing && a.transparency == b.transparency &&
         a.isAstronomicallyDark == b.isAstronomicallyDark && sameOptionalDouble(a.moonAltDeg, b.moonAltDeg) &&
         sameOptionalDouble(a.moonIllumination, b.moonIllumination);
}

// Comparator and threshold matter only for SEEING, TRANSPARENCY and MOON; the other two conditions
// ignore them.
bool FilterPreferenceRule::isActive(const PreferenceConditions& c) const {
  switch (condition) {
    case PreferenceCondition::SEEING: return c.seeing && satisfies(comparator, *c.seeing, threshold);
    case PreferenceCondition::TRANSPARENCY:
      return c.transparency && satisfies(comparator, *c.transparency, threshold);
    case PreferenceCondition::OUTSIDE_ASTRONOMICAL_DARK: return !c.isAstronomicallyDark;
    case PreferenceCondition::ALWAYS: return true;
    case PreferenceCondition::MOON:
      // Both Moon readings are needed, even though a Moon below the horizon settles the answer by
      // altitude alone.
      if (!c.moonAltDeg || !c.moonIllumination) return false;
      // A Moon below the horizon never hurts, whatever the comparator.
      return *c.moonAltDeg < 0.0 || satisfies(comparator, *c.moonIllumination * 100.0, threshold);
  }
  // Reached only when `condition` holds a value outside the enumerators.
  return false;
}

bool FilterPreferenceRule::prefers(const FilterType& filter) const {
  return std::find(preferredFilters.begin(), preferredFilters.end(), filter) != preferredFilters.end();
}

// Each matching rule adds its full weight, with no cap: an active MEDIUM and an active HIGH rule
// give 1.5 + 4.0 = 5.5. With no matching rule the result is 0.0.
double preferenceStrength(const std::vector<FilterPreferenceRule>& rules, const PreferenceConditions& c,
                          const FilterType& filter) {
  double sum = 0.0;
  for (const auto& r : rules) {
    if (r.prefers(filter) && r.isActive(c)) sum += decoderWeight(r.aggressiveness);
  }
  return sum;
}

// Selects rules as `preferenceStrength` does, so a change to the test belongs in both. The same
// MEDIUM and HIGH pair gives about 0.5 here, again without a cap.
double preferenceBoost(const std::vector<FilterPreferenceRule>& rules, const PreferenceConditions& c,
                       const FilterType& filter) {
  double sum = 0.0;
  for (const auto& r : rules) {
    if (r.prefers(filter) && r.isActive(c)) sum += qualityBoost(r.aggressiveness);
  }
  return sum;
}

// Only `condition` must be present in the input. Because equality and hashing use this codec, a
// field added to the rule takes part in them only once it is registered here.
const RecordCodec<FilterPreferenceRule>& FilterPreferenceRule::codec() {
  static const RecordCodec<FilterPreferenceRule> c = [] {
    RecordCodec<FilterPreferenceRule> r("FilterPreferenceRule");
    r.required("condition", &FilterPreferenceRule::condition)
        .withDefault("comparator", &FilterPreferenceRule::comparator)
        .withDefault("threshold", &FilterPreferenceRule::threshold)
        .withDefault("preferredFilters", &FilterPreferenceRule::preferredFilters)
        .withDefault("aggressiveness", &FilterPreferenceRule::aggressiveness);
    return r;
  }();
  return c;
}

}  // namespace vesperline

std::size_t std::hash<vesperline::PreferenceConditions>::operator()(
    const vesperline::PreferenceConditions& c) const noexcept {
  using vesperline::hashCombine;
  using vesperline::hashDouble;
  // Each missing reading hashes to a fixed value of its own, and the fields are combined in a set
  // order.
  std::size_t h = c.seeing ? std::hash<std::int32_t>{}(*c.seeing) : 0x5eed;
  h = hashCombine(h, c.transparency ? std::hash<std::int32_t>{}(*c.transparency) : 0x7a11);
  h = hashCombine(h, c.isAstronomicallyDark ? 1 : 2);
  h = hashCombine(h, c.moonAltDeg ? hashDouble(*c.moonAltDeg) : 0x300);
  return hashCombine(h, c.moonIllumination ? hashDouble(*c.moonIllumination) : 0x301);
}

using vesperline::PreferenceAggressiveness;
using vesperline::PreferenceComparator;
using vesperline::PreferenceCondition;

const std::vector<std::pair<PreferenceCondition, std::string>>&
vesperline::codec::EnumNames<PreferenceCondition>::values() {
  static const std::vector<std::pair<PreferenceCondition, std::string>> v{
      {PreferenceCondition::SEEING, "SEEING"},
      {PreferenceCondition::TRANSPARENCY, "TRANSPARENCY"},
      {PreferenceCondition::OUTSIDE_ASTRONOMICAL_DARK, "OUTSIDE_ASTRONOMICAL_DARK"},
      {PreferenceCondition::ALWAYS, "ALWAYS"},
      {PreferenceCondition::MOON, "MOON"}};
  return v;
}

const std::vector<std::pair<PreferenceComparator, std::string>>&
vesperline::codec::EnumNames<PreferenceComparator>::values() {
  static const std::vector<std::pair<PreferenceComparator, std::string>> v{
      {PreferenceComparator::AT_LEAST, "AT_LEAST"}, {PreferenceComparator::AT_MOST, "AT_MOST"}};
  return v;
}

const std::vector<std::pair<PreferenceAggressiveness, std::string>>&
vesperline::codec::EnumNames<PreferenceAggressiveness>::values() {
  // These tables pair enumerators with text by hand, so a new enumerator in the header needs a new
  // pair here.
  static const std::vector<std::pair<PreferenceAggressiveness, std::string>> v{
      {PreferenceAggressiveness::LOW, "LOW"},
      {PreferenceAggressiveness::MEDIUM, "MEDIUM"},
      {PreferenceAggressiveness::HIGH, "HIGH"}};
  return v;
}
