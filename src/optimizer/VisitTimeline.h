#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "model/ImagingSession.h"
#include "model/Reservation.h"
#include "model/Schedule.h"

namespace vesperline::optimizer {

// What a walled visit does inside its wall: the slew to the host, an optional autofocus,
// then the visit cycle's frames in round-robin order with the meridian flip, autofocus,
// re-centring and dithers that fall due, until the next item no longer fits. Stateless;
// the session loader hands `shared()` to the sessions it builds, which lay each walled
// visit once.
class VisitTimeline final : public VisitLayout {
 public:
  // The block index of a visit's own imaging blocks: they are none of the session's.
  static constexpr std::int32_t EXPORT_ONLY_INDEX = -1;

  // The one instance.
  static const std::shared_ptr<const VisitTimeline>& shared();

  // The visit's lock run inside the wall, slots gap-free from the wall start and none
  // past its end; none when the wall is not a visit's, the visit has no host, cycle or
  // matching plans, or not one frame fits.
  std::optional<LockRun> lay(const ReservationWall& wall, const ImagingSession& session) const override;

  // The host's meridian transit nearest to the time bin (counted from the night start)
  // that holds `epochSec`: ahead of the bin when the host is still east of the meridian.
  static std::int64_t transitEpochOf(const Target& target, std::int64_t epochSec, std::int64_t nightStartEpochSec,
                                     const ImagingSession& session);

 private:
  // Appends one frame, merged into the last slot when that is an imaging slot of the
  // same block ending where the frame starts.
  static void addFrame(std::vector<ScheduleSlot>& slots, const BlockRef& block, const TargetRef& target,
                       std::int64_t startEpochSec, std::int32_t seconds, const ImagingSession& session);
};

}  // namespace vesperline::optimizer
