/*
 * Turns the names of lacking controls into two flags, then uses them to strip a dark set of
 * settings the camera cannot take. The input set is never altered: the caller gets back the same
 * pointer, a changed copy, or null for null.
 */
#include "model/CameraControls.h"

#include <set>

#include "support/text/UnicodeText.h"

namespace vesperline {

const CameraControls CameraControls::ALL{true, true};

CameraControls CameraControls::of(const std::optional<std::vector<std::string>>& lacks) {
  if (!lacks || lacks->empty()) return ALL;
  std::set<std::string> names;
  for (const auto& entry : *lacks) names.insert(std::string(text::trimSpaceAndControls(entry)));
  return CameraControls{!names.contains("offset"), !names.contains("readout")};
}

std::shared_ptr<const TransitDarkSet> CameraControls::applyTo(
    const std::shared_ptr<const TransitDarkSet>& darkSet) const {
  if (!darkSet) return nullptr;
  if (hasOffset && hasReadoutMode) return darkSet;
  // Works on a copy because the shared set is const and others may hold it.
  TransitDarkSet result = *darkSet;
  if (!hasOffset) {
    result.offset.reset();
    // Only a missing offset control is recorded in `none`; a missing readout mode is just cleared.
    result.none.add("offset");
  }
  if (!hasReadoutMode) {
    result.readoutMode.reset();
    result.readoutModeName.reset();
  }
  return std::make_shared<const TransitDarkSet>(std::move(result));
}

}  // namespace vesperline
