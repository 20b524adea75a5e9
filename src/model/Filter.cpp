/*
 * Holds the built-in filters and looks up roles by name, and supplies the codec with the spelling
 * of each role. The name-to-role table is derived from the filter definitions, so a filter added
 * there is found by the lookup without a second edit. Each table is built on first use and then
 * shared by reference.
 */
#include "model/Filter.h"

namespace vesperline {

const std::vector<FilterDefinition>& BuiltinFilters::all() {
  static const std::vector<FilterDefinition> filters{
      {"L", FilterRole::LUMINANCE, "#BBBBBB"},    {"R", FilterRole::BROADBAND, "#FF5555"},
      {"G", FilterRole::BROADBAND, "#55BB55"},    {"B", FilterRole::BROADBAND, "#5599FF"},
      {"Ha", FilterRole::NARROWBAND, "#FF8800"},  {"OIII", FilterRole::NARROWBAND, "#00CCCC"},
      {"SII", FilterRole::NARROWBAND, "#AA55CC"},
  };
  return filters;
}

const std::vector<std::pair<std::string, FilterRole>>& BuiltinFilters::roleByName() {
  // A function-local static: built once by the first reader, concurrent first readers
  // wait for it.
  static const std::vector<std::pair<std::string, FilterRole>> table = [] {
    std::vector<std::pair<std::string, FilterRole>> t;
    t.reserve(all().size());
    for (const auto& d : all()) t.emplace_back(d.name, d.role);
    return t;
  }();
  return table;
}

// Scans the short table for an exact match: "Ha" gives NARROWBAND, but "ha" gives OTHER. OSC and
// PHOTOMETRIC never come out, because no built-in filter has them.
FilterRole BuiltinFilters::roleOf(const std::string& name) {
  for (const auto& [n, role] : roleByName()) {
    if (n == name) return role;
  }
  return FilterRole::OTHER;
}

}  // namespace vesperline

const std::vector<std::pair<vesperline::FilterRole, std::string>>&
vesperline::codec::EnumNames<vesperline::FilterRole>::values() {
  // The compiler does not notice a role left out here, so a new enumerator needs its own entry.
  static const std::vector<std::pair<FilterRole, std::string>> v{
      {FilterRole::LUMINANCE, "LUMINANCE"}, {FilterRole::BROADBAND, "BROADBAND"},
      {FilterRole::NARROWBAND, "NARROWBAND"}, {FilterRole::OSC, "OSC"},
      {FilterRole::PHOTOMETRIC, "PHOTOMETRIC"}, {FilterRole::OTHER, "OTHER"}};
  return v;
}
