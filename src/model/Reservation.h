#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "model/Schedule.h"
#include "model/Target.h"

namespace vesperline {

// One reserved window of one host target: what the planning session reads of it.
struct Reservation {
  std::string id;
  std::string kind;      // "transit" or "visit"
  std::string targetId;  // the host's target id
  TargetRef host;        // the host target when it resolved
  std::int64_t startEpochSec = 0;
  std::optional<std::string> filterName;
  std::optional<std::string> defaultFilterName;

  // `filterName`, else `defaultFilterName`, else nothing.
  std::optional<std::string> effectiveFilterName() const { return filterName ? filterName : defaultFilterName; }

  friend bool operator==(const Reservation& a, const Reservation& b);
};

// The order reservation lists keep: target id, then start, then id (texts by UTF-16 code
// units). Negative, zero or positive.
int compareReservations(const Reservation& a, const Reservation& b);

// One walled window.
struct ReservationWall {
  Reservation reservation;
  std::int32_t nightIndex = 0;
  std::int64_t startEpochSec = 0;
  std::int64_t endEpochSec = 0;  // after the start
  std::int64_t nightStartEpochSec = 0;

  friend bool operator==(const ReservationWall&, const ReservationWall&) = default;
};

// The walls of one session, in ascending order of start.
struct ReservationWalls {
  std::vector<ReservationWall> walls;
  std::int64_t totalWalledSec = 0;

  friend bool operator==(const ReservationWalls&, const ReservationWalls&) = default;
};

class ImagingSession;

// What a session needs of the reservation planning: the walls of a session and the
// timeline laid into a walled visit. Sessions reach the installed services through
// `reservationServices`. The built-in services know no reservations: they give a session
// without reservations no walls, and sessions that hold reservations are refused at
// construction while they are installed, so nothing is ever planned through a reserved
// window unseen.
class ReservationServices {
 public:
  virtual ~ReservationServices() = default;
  // The session's walls. May read the session's fields and its per-bin positions, never
  // its walls or visit timelines.
  virtual ReservationWalls wallsOf(const ImagingSession& session) const = 0;
  // The lock run of a walled visit's frames, or nothing.
  virtual std::optional<LockRun> layVisit(const ReservationWall& wall, const ImagingSession& session) const = 0;
  // Whether sessions holding reservations can be planned with these services.
  virtual bool supportsReservations() const = 0;
};

// The services sessions use now.
std::shared_ptr<const ReservationServices> reservationServices();
// Installs the services every session uses from now on; null restores the built-in
// ones. Install them before sessions are built and planned.
void installReservationServices(std::shared_ptr<const ReservationServices> services);

}  // namespace vesperline
