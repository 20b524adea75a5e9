#pragma once

#include <optional>

#include "export/MovingExport.h"
#include "model/ImagingSession.h"
#include "model/Reservation.h"
#include "model/ReservationTesting.h"

namespace vesperline::exporter::testing {

// A layout that slews for two minutes from the wall start, then images the cycle unit by
// unit in one pass (an autofocus after the first unit); a visit whose id is "none" gets
// no timeline, and one whose id is "tie" is laid from 22:00, where the star's run starts.
class PassLayout final : public VisitLayout {
 public:
  std::optional<LockRun> lay(const ReservationWall& wall, const ImagingSession&) const override {
    const Reservation& r = wall.reservation;
    if (r.id == "none" || !r.visitCycle || !r.visitPlans()) return std::nullopt;
    const std::int64_t start = r.id == "tie" ? vesperline::testing::night::at(22) : wall.startEpochSec;
    LockRun run{r.host, {ScheduleSlot{.type = SlotType::SLEW, .target = r.host, .startEpochSec = start,
                                      .durationSeconds = 120}},
                0};
    std::int64_t t = start + 120;
    const std::vector<FilterPlan>& plans = *r.visitPlans();
    for (std::size_t u = 0; u < plans.size(); ++u) {
      const auto block = std::make_shared<const ImagingBlock>(r.host, plans[u], 0);
      const std::int32_t count = r.visitCycle->units()[u].count();
      run.slots.push_back(ScheduleSlot{.type = SlotType::IMAGING, .target = r.host, .block = block, .startEpochSec = t,
                                       .durationSeconds = count * plans[u].exposureSeconds, .numSubframes = count});
      if (run.firstImagingEpochSec == 0) run.firstImagingEpochSec = t;
      t += count * plans[u].exposureSeconds;
      if (u == 0) {
        run.slots.push_back(ScheduleSlot{.type = SlotType::AUTOFOCUS, .target = r.host, .startEpochSec = t, .durationSeconds = 60});
        t += 60;
      }
    }
    return run;
  }
};

// Orbitals installed and an importer that builds its containers, nothing more.
inline MovingExport orbitalsImporter(std::string noImporterReason) {
  MovingExport m;
  m.orbitalsInstalled = true;
  m.importerBuildsOrbitals = true;
  m.noImporterReason = std::move(noImporterReason);
  return m;
}

}  // namespace vesperline::exporter::testing
