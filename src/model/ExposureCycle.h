#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "model/Filter.h"

namespace vesperline {

// One kind of sub-exposure of a cycle and how many of it one cycle holds.
class CycleUnit {
 public:
  // Throws std::invalid_argument when count < 1 (tested first) or subSeconds < 1.
  CycleUnit(FilterType filter, std::int32_t subSeconds, std::int32_t gain, std::int32_t offset,
            std::optional<std::int32_t> readoutMode, std::int32_t count);

  const FilterType& filter() const { return filter_; }
  std::int32_t subSeconds() const { return subSeconds_; }
  std::int32_t gain() const { return gain_; }
  std::int32_t offset() const { return offset_; }
  const std::optional<std::int32_t>& readoutMode() const { return readoutMode_; }
  std::int32_t count() const { return count_; }

  friend bool operator==(const CycleUnit&, const CycleUnit&) = default;

 private:
  FilterType filter_;
  std::int32_t subSeconds_;
  std::int32_t gain_;
  std::int32_t offset_;
  std::optional<std::int32_t> readoutMode_;
  std::int32_t count_;
};

// A repeating, interleaved pattern of sub-exposures. A phase counts frames from the start
// of a cycle; phase p is the frame slot p modulo `length` (negative phases included).
class ExposureCycle {
 public:
  // Throws std::invalid_argument when one cycle would hold more than 2^31 - 1 frames.
  explicit ExposureCycle(std::vector<CycleUnit> units);

  const std::vector<CycleUnit>& units() const { return units_; }
  // For each frame slot of one cycle, the index of the unit shot there (round robin).
  const std::vector<std::int32_t>& order() const { return order_; }
  // Frames in one cycle; 0 for no units.
  std::int32_t length() const { return length_; }

  // Round robin over units with these counts: pass r takes, in unit order, every unit
  // whose count exceeds r. Counts 3, 1, 2 give 0, 1, 2, 0, 2, 0.
  static std::vector<std::int32_t> order(const std::vector<std::int32_t>& counts);

  // `sequence` started at position `phase` floor-modulo its size.
  template <class T>
  static std::vector<T> rotate(const std::vector<T>& sequence, std::int64_t phase) {
    if (sequence.empty()) return sequence;
    const auto k = static_cast<std::ptrdiff_t>(floorMod(phase, static_cast<std::int64_t>(sequence.size())));
    std::vector<T> out;
    out.reserve(sequence.size());
    out.insert(out.end(), sequence.begin() + k, sequence.end());
    out.insert(out.end(), sequence.begin(), sequence.begin() + k);
    return out;
  }

  std::vector<std::int32_t> rotatedOrder(std::int64_t phase) const { return rotate(order_, phase); }
  // (phase + frames) floor-modulo length, without overflow; 0 for an empty cycle.
  std::int64_t advance(std::int64_t phase, std::int64_t frames) const;
  // The unit shot at `phase`. Throws std::invalid_argument for an empty cycle, which has none.
  std::int32_t unitAt(std::int64_t phase) const;

  static std::int64_t floorMod(std::int64_t x, std::int64_t n) {
    const std::int64_t r = x % n;
    return r < 0 ? r + n : r;
  }

  friend bool operator==(const ExposureCycle& a, const ExposureCycle& b) { return a.units_ == b.units_; }

 private:
  std::vector<CycleUnit> units_;
  std::vector<std::int32_t> order_;
  std::int32_t length_ = 0;
};

}  // namespace vesperline

template <>
struct std::hash<vesperline::CycleUnit> {
  std::size_t operator()(const vesperline::CycleUnit& u) const noexcept;
};
template <>
struct std::hash<vesperline::ExposureCycle> {
  std::size_t operator()(const vesperline::ExposureCycle& c) const noexcept;
};
