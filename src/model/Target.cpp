/*
 * Derives a target's display texts and its completion, and refuses an imaging block without a
 * target. The hashes read the same fields() tuples as equality does, so a field added there
 * reaches both.
 */
#include "model/Target.h"

#include <algorithm>
#include <stdexcept>

#include "support/text/UnicodeText.h"

namespace vesperline {

std::string DeepSkyObject::displayName() const {
  if (!text::isBlank(name)) return name;
  return catalog + " " + std::to_string(id);
}

ImagingBlock::ImagingBlock(TargetRef target_, FilterPlan filterPlan_, std::int32_t index_)
    : target(std::move(target_)), filterPlan(std::move(filterPlan_)), index(index_) {
  // Tests the member, since the parameter of nearly the same name has already been moved from.
  if (!target) throw std::invalid_argument("an imaging block needs a target");
}

double completionFraction(const Target& target) {
  std::int64_t planned = 0;
  std::int64_t done = 0;
  for (const auto& p : target.filters) {
    planned += p.plannedSubframes;
    // Surplus frames in one filter must not hide a gap in another: 10 of 20 and 30 of 20 give
    // 30/40 = 0.75, not 1.0.
    done += std::min(p.acceptedSubframes, p.plannedSubframes);
  }
  // Also covers a target without filters, where 0/0 would give NaN.
  if (planned == 0) return 0.0;
  return static_cast<double>(done) / static_cast<double>(planned);
}

std::string mosaicPanelLabel(std::int32_t number) { return "Panel " + std::to_string(number); }

std::string mosaicPanelName(const std::string& mosaicName, std::int32_t number) {
  return mosaicName + " Panel " + std::to_string(number);
}

}  // namespace vesperline

std::size_t std::hash<vesperline::DeepSkyObject>::operator()(const vesperline::DeepSkyObject& d) const noexcept {
  return vesperline::hashFields(d.fields());
}

std::size_t std::hash<vesperline::Target>::operator()(const vesperline::Target& t) const noexcept {
  return vesperline::hashFields(t.fields());
}

std::size_t std::hash<vesperline::ImagingBlock>::operator()(const vesperline::ImagingBlock& b) const noexcept {
  return vesperline::hashFields(b.fields());
}
