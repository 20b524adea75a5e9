#include "model/CameraControls.h"

#include <set>

namespace vesperline {

namespace {

std::string trimmed(const std::string& s) {
  // Control characters and the space, as a plain trim of configuration text takes them.
  const auto isSpace = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
  std::size_t b = 0;
  std::size_t e = s.size();
  while (b < e && isSpace(s[b])) ++b;
  while (e > b && isSpace(s[e - 1])) --e;
  return s.substr(b, e - b);
}

}  // namespace

const CameraControls CameraControls::ALL{true, true};

CameraControls CameraControls::of(const std::optional<std::vector<std::string>>& lacks) {
  if (!lacks || lacks->empty()) return ALL;
  std::set<std::string> names;
  for (const auto& entry : *lacks) names.insert(trimmed(entry));
  return CameraControls{!names.contains("offset"), !names.contains("readout")};
}

std::shared_ptr<const TransitDarkSet> CameraControls::applyTo(
    const std::shared_ptr<const TransitDarkSet>& darkSet) const {
  if (!darkSet) return nullptr;
  if (hasOffset && hasReadoutMode) return darkSet;
  TransitDarkSet result = *darkSet;
  if (!hasOffset) {
    result.offset.reset();
    result.none.add("offset");
  }
  if (!hasReadoutMode) {
    result.readoutMode.reset();
    result.readoutModeName.reset();
  }
  return std::make_shared<const TransitDarkSet>(std::move(result));
}

}  // namespace vesperline
