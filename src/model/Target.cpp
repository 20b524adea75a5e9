#include "model/Target.h"

#include <algorithm>
#include <stdexcept>

#include "support/text/UnicodeText.h"

namespace vesperline {


std::string DeepSkyObject::displayName() const {
  if (!text::isBlank(name)) return name;
  return catalog + " " + std::to_string(id);
}

bool operator==(const DeepSkyObject& a, const DeepSkyObject& b) {
  return a.catalog == b.catalog && a.id == b.id && a.name == b.name && sameDouble(a.raDeg, b.raDeg) &&
         sameDouble(a.decDeg, b.decDeg) && a.type == b.type && sameOptionalDouble(a.magnitude, b.magnitude) &&
         sameOptionalDouble(a.sizeArcmin, b.sizeArcmin) && a.simbadMainId == b.simbadMainId &&
         sameOptionalDouble(a.vMag, b.vMag) && sameOptionalDouble(a.bMag, b.bMag);
}

bool operator==(const Target& a, const Target& b) {
  return a.dso == b.dso && a.filters == b.filters && a.displayName == b.displayName &&
         a.minimumImagingTimeMinutes == b.minimumImagingTimeMinutes &&
         sameDouble(a.rotationAngleDeg, b.rotationAngleDeg) && a.mosaicId == b.mosaicId &&
         a.panelLabel == b.panelLabel && a.mosaicName == b.mosaicName && a.targetId == b.targetId;
}

ImagingBlock::ImagingBlock(TargetRef target_, FilterPlan filterPlan_, std::int32_t index_)
    : target(std::move(target_)), filterPlan(std::move(filterPlan_)), index(index_) {
  if (!target) throw std::invalid_argument("an imaging block needs a target");
}

bool operator==(const ImagingBlock& a, const ImagingBlock& b) {
  return (a.target == b.target || *a.target == *b.target) && a.filterPlan == b.filterPlan && a.index == b.index;
}

double completionFraction(const Target& target) {
  std::int64_t planned = 0;
  std::int64_t done = 0;
  for (const auto& p : target.filters) {
    planned += p.plannedSubframes;
    done += std::min(p.acceptedSubframes, p.plannedSubframes);
  }
  if (planned == 0) return 0.0;
  return static_cast<double>(done) / static_cast<double>(planned);
}

std::string mosaicPanelLabel(std::int32_t number) { return "Panel " + std::to_string(number); }

std::string mosaicPanelName(const std::string& mosaicName, std::int32_t number) {
  return mosaicName + " Panel " + std::to_string(number);
}

}  // namespace vesperline

std::size_t std::hash<vesperline::DeepSkyObject>::operator()(const vesperline::DeepSkyObject& d) const noexcept {
  using namespace vesperline;
  std::size_t h = std::hash<std::string>{}(d.catalog);
  h = hashCombine(h, std::hash<std::int32_t>{}(d.id));
  h = hashCombine(h, std::hash<std::string>{}(d.name));
  h = hashCombine(h, hashDouble(d.raDeg));
  h = hashCombine(h, hashDouble(d.decDeg));
  h = hashCombine(h, std::hash<std::string>{}(d.type));
  h = hashCombine(h, hashOptional(d.magnitude));
  h = hashCombine(h, hashOptional(d.sizeArcmin));
  h = hashCombine(h, hashOptional(d.simbadMainId));
  h = hashCombine(h, hashOptional(d.vMag));
  return hashCombine(h, hashOptional(d.bMag));
}

std::size_t std::hash<vesperline::Target>::operator()(const vesperline::Target& t) const noexcept {
  using namespace vesperline;
  std::size_t h = std::hash<DeepSkyObject>{}(t.dso);
  for (const auto& p : t.filters) h = hashCombine(h, std::hash<FilterPlan>{}(p));
  h = hashCombine(h, std::hash<std::string>{}(t.displayName));
  h = hashCombine(h, std::hash<std::int32_t>{}(t.minimumImagingTimeMinutes));
  h = hashCombine(h, hashDouble(t.rotationAngleDeg));
  h = hashCombine(h, hashOptional(t.mosaicId));
  h = hashCombine(h, hashOptional(t.panelLabel));
  h = hashCombine(h, hashOptional(t.mosaicName));
  return hashCombine(h, hashOptional(t.targetId));
}

std::size_t std::hash<vesperline::ImagingBlock>::operator()(const vesperline::ImagingBlock& b) const noexcept {
  using namespace vesperline;
  std::size_t h = std::hash<Target>{}(*b.target);
  h = hashCombine(h, std::hash<FilterPlan>{}(b.filterPlan));
  return hashCombine(h, std::hash<std::int32_t>{}(b.index));
}
