/*
 * Turns an order list into a name-to-rank map and looks targets up in it.
 */
#include "optimizer/plan/PriorityComparator.h"

namespace vesperline::optimizer {

PriorityComparator::PriorityComparator(const std::vector<std::string>& order) {
  // try_emplace keeps the first position of a repeated name: A, B, A ranks A 0 and B 1.
  for (std::size_t i = 0; i < order.size(); ++i) rank_.try_emplace(order[i], static_cast<std::int32_t>(i));
}

std::int32_t PriorityComparator::rankOf(const Target& target) const {
  // A panel is looked up by mosaic id alone, even if its display name is listed.
  const std::string& key = target.mosaicId ? *target.mosaicId : target.displayName;
  const auto it = rank_.find(key);
  return it == rank_.end() ? UNLISTED : it->second;
}

std::shared_ptr<const PriorityComparator> priorityComparator(const std::vector<std::string>& order) {
  return std::make_shared<const PriorityComparator>(order);
}

}  // namespace vesperline::optimizer
