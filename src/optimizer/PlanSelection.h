#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "model/Schedule.h"

namespace vesperline::optimizer {

// Which entry of a Pareto front a planning run exports.
class PlanSelectionMode {
 public:
  enum Value : std::uint8_t { BALANCED, MAX_QUALITY, MAX_UTILIZATION };

  constexpr PlanSelectionMode(Value v) : value_(v) {}  // NOLINT(google-explicit-constructor)
  constexpr Value value() const { return value_; }

  std::string_view name() const;   // "MAX_QUALITY"
  std::string_view label() const;  // "Max Quality", shown to users
  std::string_view id() const;     // "max-quality", the command-line word

  static const std::array<PlanSelectionMode, 3>& values();

  // Lower-cases the text and keeps only its letters and digits, then returns the first
  // mode, in declaration order, whose name, label or id normalised alike is equal to it.
  // So "MAX_QUALITY", "Max Quality" and "max-quality" all name MAX_QUALITY, and so do
  // "max–quality" (en dash) and "Max Quality" with a no-break space: punctuation and
  // blanks outside ASCII are dropped too. A letter outside ASCII is kept, so text holding
  // one never names a mode. No text, or nothing left after normalising, gives nothing.
  static std::optional<PlanSelectionMode> parse(std::optional<std::string_view> text);

  friend constexpr bool operator==(PlanSelectionMode a, PlanSelectionMode b) { return a.value_ == b.value_; }

 private:
  Value value_;
};

// A point of the utilization-quality plane the user prefers, optionally on a scale of
// its own (the four ends count only together).
struct SelectionPreference {
  double utilization = 0.0;
  double quality = 0.0;
  std::optional<double> utilizationMin;
  std::optional<double> utilizationMax;
  std::optional<double> qualityMin;
  std::optional<double> qualityMax;
};

// The smallest range that counts as a range.
inline constexpr double MIN_SPREAD = 1e-9;

// The entry a mode chooses, pointing into `front`; null for an empty front.
// - MAX_QUALITY: the largest quality, then the largest utilization, then the first.
// - MAX_UTILIZATION: the largest utilization, then the largest quality, then the first.
// - BALANCED: without a preference the knee (balancedEntry); with one, the first entry
//   nearest the preferred point in front-range units, the point carried over from the
//   preference's own scale onto the front's ranges when all four ends are given.
// Doubles compare in their total order (NaN above every number, -0.0 below 0.0).
const ParetoEntry* selectParetoEntry(const std::vector<ParetoEntry>& front,
                                     const std::optional<SelectionPreference>& preference = std::nullopt,
                                     PlanSelectionMode mode = PlanSelectionMode::BALANCED);

// The knee of a non-empty front: both objectives normalised to the front's ranges (a
// range not above MIN_SPREAD normalises every entry to 1.0), then the smallest largest
// shortfall max(1 - u', 1 - q'), then the larger u' + q', then the larger raw
// utilization, then the first.
const ParetoEntry& balancedEntry(const std::vector<ParetoEntry>& front);

}  // namespace vesperline::optimizer
