#pragma once

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "model/ImagingSession.h"
#include "model/Reservation.h"

// Hand-made sessions that hold reservation walls. Each wall stands for a transit
// reservation over its span, which the session's own checks must wall exactly so: the
// walls a runner meets are the ones planning makes.
namespace vesperline::testing {

// The reservations that stand for `walls`, in the session's order.
inline std::vector<Reservation> wallReservations(const std::vector<ReservationWall>& walls) {
  std::vector<Reservation> out;
  for (const ReservationWall& w : walls) {
    out.push_back(w.reservation.with([&](Reservation& r) { r.endEpochSec = w.endEpochSec; }));
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const Reservation& a, const Reservation& b) { return compareReservations(a, b) < 0; });
  return out;
}

// Throws unless the prepared session `s` walls each of `walls` exactly so.
inline void requireWalled(const ImagingSession& s, const std::vector<ReservationWall>& walls) {
  for (const ReservationWall& w : walls) {
    const auto& made = s.reservationWalls().walls;
    const bool walled = std::any_of(made.begin(), made.end(), [&](const ReservationWall& m) {
      return m.startEpochSec == w.startEpochSec && m.endEpochSec == w.endEpochSec && m.nightIndex == w.nightIndex &&
             m.nightStartEpochSec == w.nightStartEpochSec;
    });
    if (!walled) {
      std::string lines;
      for (const auto& line : s.reservationWalls().lines()) lines += "\n" + line;
      throw std::logic_error("the session does not wall " + ReservationWalls::windowText(w.startEpochSec, w.endEpochSec) +
                             " in night " + std::to_string(w.nightIndex) + ":" + lines);
    }
  }
}

}  // namespace vesperline::testing
