/*
 * Tells targets placed by reservations or an orbit from those moved by hand: host ids come from
 * the config's reservations, and isTimeBound joins them with a target's own lasting result.
 */
#include "app/rewrite/TimeBound.h"

namespace vesperline::rewrite {

std::set<std::string> TimeBound::hostIdsOf(const SessionConfig& config) {
  std::set<std::string> ids;
  // Without reservations the set is empty, so only lasting targets can then be time-bound.
  if (!config.reservations) return ids;
  for (const ReservationConfig& r : *config.reservations) {
    if ((r.kind == "visit" || r.kind == "transit") && r.targetId) ids.insert(*r.targetId);
  }
  return ids;
}

bool TimeBound::lasting(const TargetConfig& target) {
  return target.motion.has_value() || (target.timeBound && *target.timeBound == "transit");
}

bool TimeBound::isTimeBound(bool lasting, const std::optional<std::string>& targetId,
                            const std::set<std::string>& hostIds) {
  return lasting || (targetId && hostIds.count(*targetId) > 0);
}

std::string TimeBound::categoryRefusal(const std::string& subject) {
  return subject +
         " is a time-bound target, placed by its reservations: Active from its first reserved window until it is "
         "completed, Planned before.";
}

}  // namespace vesperline::rewrite
