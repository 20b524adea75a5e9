/*
 * Collects host target ids into an ordered set, so two reservations at one target yield a single
 * id and no reservations yield none.
 */
#include "app/reservations/TransitReserve.h"

#include "model/Reservation.h"

namespace vesperline::reservations {

std::set<std::string> TransitReserve::hostIdsOf(const std::optional<std::vector<ReservationConfig>>& reservations) {
  std::set<std::string> ids;
  if (!reservations) return ids;
  for (const ReservationConfig& r : *reservations) {
    if (ReservationKinds::isKnown(r.kind) && r.targetId) ids.insert(*r.targetId);
  }
  return ids;
}

}  // namespace vesperline::reservations
