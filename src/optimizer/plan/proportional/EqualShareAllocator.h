#pragma once

#include <cstddef>
#include <utility>
#include <vector>

namespace vesperline::optimizer {

// Equal shares by water-filling: a demand below an equal share is met exactly, and the
// time it leaves over is shared equally among the rest.
class EqualShareAllocator {
 public:
  // Allotted seconds for each demand, in the order of the demands. A negative demand
  // counts as 0; usable seconds that are NaN or not positive allot 0 to everyone.
  // `alloc` and `capped` are the caller's buffers, resized here.
  static void allocate(const std::vector<double>& demands, double usableSec, std::vector<double>& alloc,
                       std::vector<char>& capped);

  // The same for (key, demanded seconds) pairs: (key, allotted seconds), in order.
  template <class Key>
  static std::vector<std::pair<Key, double>> allocate(const std::vector<std::pair<Key, double>>& demands,
                                                      double usableSec) {
    std::vector<double> wanted;
    wanted.reserve(demands.size());
    for (const auto& d : demands) wanted.push_back(d.second);
    std::vector<double> alloc;
    std::vector<char> capped;
    allocate(wanted, usableSec, alloc, capped);
    std::vector<std::pair<Key, double>> out;
    out.reserve(demands.size());
    for (std::size_t i = 0; i < demands.size(); ++i) out.emplace_back(demands[i].first, alloc[i]);
    return out;
  }
};

}  // namespace vesperline::optimizer
