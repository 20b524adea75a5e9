#pragma once

#include <algorithm>
#include <vector>

namespace vesperline::optimizer {

// Sorts keys by `before` keeping equal keys in their incoming order, as a stable sort
// does, but without the temporary buffer std::stable_sort allocates: each key's `slot`
// (its incoming position) breaks the ties. The policies sort a bin's candidates this way
// many times per simulation.
template <class Key, class Before>
void sortKeepingTies(std::vector<Key>& keys, Before before) {
  for (std::size_t i = 0; i < keys.size(); ++i) keys[i].slot = static_cast<std::int32_t>(i);
  std::sort(keys.begin(), keys.end(), [&before](const Key& a, const Key& b) {
    if (before(a, b)) return true;
    if (before(b, a)) return false;
    return a.slot < b.slot;
  });
}

// The key a stable sort by `before` would put first: the earliest of the best. The keys
// must not be empty.
template <class Key, class Before>
const Key& firstInOrder(const std::vector<Key>& keys, Before before) {
  const Key* best = &keys.front();
  for (const Key& k : keys) {
    if (before(k, *best)) best = &k;
  }
  return *best;
}

}  // namespace vesperline::optimizer
