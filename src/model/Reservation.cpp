#include "model/Reservation.h"

#include <mutex>
#include <stdexcept>

#include "model/ImagingSession.h"
#include "model/UnicodeText.h"

namespace vesperline {

namespace {

bool sameHost(const TargetRef& a, const TargetRef& b) { return a == b || (a && b && *a == *b); }

// The services in place until reservation planning is installed.
class NoReservations final : public ReservationServices {
 public:
  ReservationWalls wallsOf(const ImagingSession& session) const override {
    if (!session.reservations().empty()) {
      throw std::logic_error("reservations are not supported yet: cannot wall off the " +
                             std::to_string(session.reservations().size()) + " reserved window(s) of this session");
    }
    return {};
  }
  std::optional<LockRun> layVisit(const ReservationWall&, const ImagingSession&) const override {
    throw std::logic_error("reservations are not supported yet: cannot lay out a reserved visit");
  }
  bool supportsReservations() const override { return false; }
};

std::mutex& servicesMutex() {
  static std::mutex m;
  return m;
}

std::shared_ptr<const ReservationServices>& installed() {
  static std::shared_ptr<const ReservationServices> services = std::make_shared<const NoReservations>();
  return services;
}

}  // namespace

bool operator==(const Reservation& a, const Reservation& b) {
  return a.id == b.id && a.kind == b.kind && a.targetId == b.targetId && sameHost(a.host, b.host) &&
         a.startEpochSec == b.startEpochSec && a.filterName == b.filterName &&
         a.defaultFilterName == b.defaultFilterName;
}

int compareReservations(const Reservation& a, const Reservation& b) {
  if (int c = unicode::compareUtf16(a.targetId, b.targetId); c != 0) return c;
  if (a.startEpochSec != b.startEpochSec) return a.startEpochSec < b.startEpochSec ? -1 : 1;
  return unicode::compareUtf16(a.id, b.id);
}

std::shared_ptr<const ReservationServices> reservationServices() {
  std::lock_guard lock(servicesMutex());
  return installed();
}

void installReservationServices(std::shared_ptr<const ReservationServices> services) {
  std::lock_guard lock(servicesMutex());
  installed() = services ? std::move(services) : std::make_shared<const NoReservations>();
}

}  // namespace vesperline
