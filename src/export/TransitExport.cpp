#include "export/TransitExport.h"

#include <algorithm>
#include <stdexcept>

#include "support/text/UnicodeText.h"
#include "support/text/UnicodeCase.h"

namespace vesperline::exporter {

const std::vector<std::string>& PluginCapabilities::known() {
  static const std::vector<std::string> ids = {"transit",
                                               "orbitals",
                                               "exoplanets",
                                               "orbitals-every-target",
                                               "transit-cooling",
                                               "orbitals-offset",
                                               "transit-autofocus-span",
                                               "reserved-visit"};
  return ids;
}

std::vector<std::string> PluginCapabilities::parse(std::string_view value,
                                                   const std::function<void(const std::string&)>& warn) {
  std::vector<std::string> result;
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = value.find(',', start);
    const std::size_t length = comma == std::string_view::npos ? std::string_view::npos : comma - start;
    const std::string_view piece = text::trimSpaceAndControls(value.substr(start, length));
    if (!piece.empty()) {
      const std::string id = text::toLowerCase(piece);
      const auto& ids = known();
      if (std::find(ids.begin(), ids.end(), id) != ids.end()) {
        if (std::find(result.begin(), result.end(), id) == result.end()) result.push_back(id);
      } else {
        std::string knownList;
        for (const std::string& k : ids) knownList += (knownList.empty() ? "" : ", ") + k;
        warn("Unrecognized --plugin-capabilities id '" + std::string(piece) + "' \u2014 ignored. Known: " + knownList +
             ".");
      }
    }
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return result;
}

FilterSlots filterSlotsOf(const std::vector<FilterDefinition>& filters) {
  const bool noWheel = hasNoFilterWheel(filters);
  FilterSlots slots;
  for (std::size_t i = 0; i < filters.size(); ++i) {
    slots.insert_or_assign(text::toLowerCase(filters[i].name), noWheel ? NO_WHEEL_SLOT : static_cast<std::int32_t>(i));
  }
  return slots;
}

}  // namespace vesperline::exporter
