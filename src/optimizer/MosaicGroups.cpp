/*
 * Assigns group numbers to the session's targets once, at construction, and turns a fractional
 * gene into a valid index. The constructor first numbers the session listings by object, then
 * spreads those numbers over the whole interned table, which later lookups only read.
 */
#include "optimizer/MosaicGroups.h"

#include <algorithm>
#include <map>
#include <stdexcept>
#include <string>

#include "base/Saturate.h"

namespace vesperline::optimizer {

MosaicGroups::MosaicGroups(std::span<const TargetRef> targets, std::int32_t sessionCount,
                           std::span<const std::int32_t> sameObject) {
  groupOf_.assign(targets.size(), -1);
  names_.reserve(targets.size());
  for (const auto& t : targets) names_.push_back(t->displayName);
  // Keyed by object: a session object listed twice takes the group of its last listing.
  std::vector<std::int32_t> byObject(targets.size(), -1);
  std::map<std::string, std::int32_t> byMosaic;
  std::int32_t counter = 0;
  for (std::int32_t i = 0; i < sessionCount; ++i) {
    const Target& t = *targets[static_cast<std::size_t>(i)];
    std::int32_t group;
    if (!t.mosaicId) {
      // A target without a mosaicId that is listed twice uses up two numbers; the first ends up
      // with no target but still counts in groupCount_.
      group = counter++;
    } else if (auto it = byMosaic.find(*t.mosaicId); it != byMosaic.end()) {
      group = it->second;
    } else {
      group = counter++;
      byMosaic.emplace(*t.mosaicId, group);
    }
    byObject[static_cast<std::size_t>(sameObject[static_cast<std::size_t>(i)])] = group;
  }
  // Covers entries after the session too: one holding the same object as a session target gets its
  // group, the others stay -1.
  for (std::size_t i = 0; i < targets.size(); ++i) groupOf_[i] = byObject[static_cast<std::size_t>(sameObject[i])];
  groupCount_ = counter;
}

std::int32_t MosaicGroups::notInSession(std::int32_t target) const {
  const std::string name = target >= 0 && static_cast<std::size_t>(target) < names_.size()
                               ? names_[static_cast<std::size_t>(target)]
                               : "#" + std::to_string(target);
  throw std::logic_error("target '" + name + "' is not one of the session's targets");
}

std::int32_t scaledIndex(double gene, std::int32_t count) {
  if (count <= 0) throw std::invalid_argument("no groups to choose from");
  // The clamp matters at the top end: gene 1.0 with 4 groups gives 4, which becomes 3.
  return std::clamp(truncToInt32(gene * static_cast<double>(count)), 0, count - 1);
}

}  // namespace vesperline::optimizer
