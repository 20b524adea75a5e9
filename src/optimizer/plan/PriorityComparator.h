#pragma once

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "model/Target.h"

namespace vesperline::optimizer {

// The session's order of targets for the rule-based planners: a target ranks at the
// first position of its mosaic id in the order list when it is a mosaic panel, else of
// its display name; a target listed under neither ranks after every listed one. Equal
// ranks compare equal, so stable sorts keep ties in their incoming order.
class PriorityComparator {
 public:
  static constexpr std::int32_t UNLISTED = std::numeric_limits<std::int32_t>::max();

  explicit PriorityComparator(const std::vector<std::string>& order);

  std::int32_t rankOf(const Target& target) const;
  bool operator()(const Target& a, const Target& b) const { return rankOf(a) < rankOf(b); }
  bool operator()(const TargetRef& a, const TargetRef& b) const { return rankOf(*a) < rankOf(*b); }

 private:
  std::unordered_map<std::string, std::int32_t> rank_;
};

// The comparator of an order list (an empty list ranks every target alike). Shared, so
// that contexts holding it compare it by identity.
std::shared_ptr<const PriorityComparator> priorityComparator(const std::vector<std::string>& order);

}  // namespace vesperline::optimizer
