#pragma once

#include <optional>
#include <set>
#include <string>

#include "app/config/SessionConfig.h"

namespace vesperline::rewrite {

// Which targets are time-bound: placed by their reservations (or their orbit) rather
// than moved between Active and Planned by hand. Only the rules the target-editing
// commands need; the reservations at load own the full picture and take this over.
struct TimeBound {
  // The `targetId` of every reservation whose kind is "visit" or "transit" (reservations
  // without one are skipped).
  static std::set<std::string> hostIdsOf(const SessionConfig& config);
  // A moving target, or one whose `timeBound` is "transit".
  static bool lasting(const TargetConfig& target);
  static bool isTimeBound(bool lasting, const std::optional<std::string>& targetId,
                          const std::set<std::string>& hostIds);
  // "<subject> is a time-bound target, placed by its reservations: Active from its first
  // reserved window until it is completed, Planned before."
  static std::string categoryRefusal(const std::string& subject);
};

}  // namespace vesperline::rewrite
