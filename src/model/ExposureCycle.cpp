/*
 * Checks the units of a repeating exposure pattern and lays them out once, at construction, as a
 * round-robin list of unit indices. Phase queries then reduce a frame number modulo the cycle
 * length and read that list, so units, order and length must stay in step. A cycle's hash, like
 * its equality, looks at the units alone, because order and length follow from them.
 */
#include "model/ExposureCycle.h"

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <string>

#include "base/Doubles.h"

namespace vesperline {

CycleUnit::CycleUnit(FilterType filter, std::int32_t subSeconds, std::int32_t gain, std::int32_t offset,
                     std::optional<std::int32_t> readoutMode, std::int32_t count)
    : filter_(std::move(filter)),
      subSeconds_(subSeconds),
      gain_(gain),
      offset_(offset),
      readoutMode_(readoutMode),
      count_(count) {
  // With at least one sub per unit, every unit gets a slot in the order, and a cycle has length 0
  // only when it has no units.
  if (count < 1) throw std::invalid_argument("a cycle unit holds at least one sub, got " + std::to_string(count));
  if (subSeconds < 1) {
    throw std::invalid_argument("a cycle unit's sub is at least one second, got " + std::to_string(subSeconds));
  }
}

ExposureCycle::ExposureCycle(std::vector<CycleUnit> units) : units_(std::move(units)) {
  // Summed in 64 bits so that an oversized cycle is caught instead of wrapping: two units of
  // 2000000000 subs give 4000000000 and are refused.
  std::int64_t total = 0;
  std::vector<std::int32_t> counts;
  counts.reserve(units_.size());
  for (const auto& u : units_) {
    total += u.count();
    counts.push_back(u.count());
  }
  if (total > std::numeric_limits<std::int32_t>::max()) {
    throw std::invalid_argument("an exposure cycle holds at most 2147483647 subs, got " + std::to_string(total));
  }
  length_ = static_cast<std::int32_t>(total);
  // Expanded only after the limit check, since the list takes one entry per frame.
  order_ = order(counts);
}

std::vector<std::int32_t> ExposureCycle::order(const std::vector<std::int32_t>& counts) {
  std::int32_t passes = 0;
  std::int64_t total = 0;
  for (std::int32_t c : counts) {
    passes = std::max(passes, c);
    // Callers may pass counts that no unit could have. Zero or less adds nothing here and never
    // exceeds r below, so it gets no slot: counts 2, 0, 1 give 0, 2, 0.
    total += std::max(c, 0);
  }
  std::vector<std::int32_t> order;
  order.reserve(static_cast<std::size_t>(total));
  for (std::int32_t r = 0; r < passes; ++r) {
    for (std::size_t i = 0; i < counts.size(); ++i) {
      if (counts[i] > r) order.push_back(static_cast<std::int32_t>(i));
    }
  }
  return order;
}

std::int64_t ExposureCycle::advance(std::int64_t phase, std::int64_t frames) const {
  // Must come first, since a modulo by zero is undefined. With length 6, phase 5 and 3 frames give
  // 2, and phase 0 and -7 frames give 5.
  if (length_ == 0) return 0;
  // The sum of two residues stays far inside 64 bits, where phase + frames might not.
  return floorMod(floorMod(phase, length_) + floorMod(frames, length_), length_);
}

std::int32_t ExposureCycle::unitAt(std::int64_t phase) const {
  if (length_ == 0) throw std::invalid_argument("an empty exposure cycle has no unit at any phase");
  return order_[static_cast<std::size_t>(floorMod(phase, length_))];
}

}  // namespace vesperline

std::size_t std::hash<vesperline::CycleUnit>::operator()(const vesperline::CycleUnit& u) const noexcept {
  using vesperline::hashCombine;
  std::size_t h = std::hash<vesperline::FilterType>{}(u.filter());
  for (std::int32_t v : {u.subSeconds(), u.gain(), u.offset(), u.count()}) h = hashCombine(h, std::hash<std::int32_t>{}(v));
  // An absent mode hashes to a fixed value. A real mode that hashes alike only collides, as
  // equality still tells the two apart.
  return hashCombine(h, u.readoutMode() ? std::hash<std::int32_t>{}(*u.readoutMode()) : 0x77);
}

std::size_t std::hash<vesperline::ExposureCycle>::operator()(const vesperline::ExposureCycle& c) const noexcept {
  std::size_t h = 0xc7c1e;
  for (const auto& u : c.units()) h = vesperline::hashCombine(h, std::hash<vesperline::CycleUnit>{}(u));
  return h;
}
