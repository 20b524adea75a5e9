#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/config/ReservationConfig.h"
#include "app/config/SessionConfig.h"
#include "model/ExposureCycle.h"
#include "model/Reservation.h"
#include "model/Target.h"
#include "model/TargetCategory.h"

// The config's reservation entries turned into the planning session's reservation
// records, and the small rules that step is made of. Loading never fails because of a
// reservation entry and never changes the config: an entry that cannot be read is left
// out with a note, one that can be read but not reserved becomes a record whose verdict
// says why.
namespace vesperline::timebound {

// Receives one note line.
using Note = std::function<void(const std::string&)>;

// Why the config's host target for a target id cannot be planned.
struct HostRefusal {
  std::string reason;                   // without a final full stop
  std::optional<std::string> hostName;  // the host's name in the config

  friend bool operator==(const HostRefusal&, const HostRefusal&) = default;
};

// The one reader of instants stored in reservation entries: trimmed, ISO-8601 with
// seconds, either letter case, "Z" or a numeric offset, up to nine fraction digits
// (dropped toward the earlier second); 24:00:00 is the next midnight and 23:59:60 reads
// as 23:59:59. Anything else, and an absent text, gives none.
std::optional<std::int64_t> parseReservationInstant(const std::optional<std::string>& text);
std::optional<std::int64_t> parseReservationInstant(std::string_view text);

// A visit's interleaved exposure cycle, or none after one note when the list is absent
// or empty or an element cannot be read (the first faulty element is named).
std::optional<ExposureCycle> visitCycleOf(const std::optional<std::vector<VisitExposureConfig>>& exposures,
                                          const Note& note);

// The host target of a reservation: that sky object, no filter plans, 60 minutes'
// minimum, that rotation, no mosaic, that target id.
Target reservationHost(const DeepSkyObject& dso, const std::string& displayName,
                       const std::optional<std::string>& targetId, double rotationAngleDeg);

// When a host target counts as switched off: not enabled while Active.
struct ReservationHostSwitch {
  static bool disables(TargetCategory category, bool enabled);
  // For a target id, `disables` of the first target carrying it; false when none does.
  static std::function<bool(const std::string&)> disabledIn(const std::vector<TargetConfig>& targets);
  // The list with the target at `index` switched back on, or none when `disables` does
  // not hold for it (the caller's list stands unchanged).
  static std::optional<std::vector<TargetConfig>> tickHost(const std::vector<TargetConfig>& targets,
                                                           std::size_t index);
};

// The site facts that tell a reservation made for another site of the config.
class ReservationSite {
 public:
  ReservationSite() = default;
  // `homeSiteId` becomes the id of the home entry the sites and the home id pick.
  static ReservationSite of(const std::optional<std::vector<SiteEntryConfig>>& sites,
                            const std::optional<std::string>& homeSiteId,
                            const std::optional<std::string>& planSiteId);

  // The reason sentence when a reservation stored for `siteId` (the home site when
  // absent) belongs to another site than the plan's; none with fewer than two sites.
  std::optional<std::string> otherSiteReason(const std::optional<std::string>& siteId) const;

  const std::optional<std::string>& homeSiteId() const { return homeSiteId_; }

 private:
  std::optional<std::string> planSiteId_;
  std::vector<SiteEntryConfig> sites_;
  std::optional<std::string> homeSiteId_;
};

// What `buildReservations` needs besides the entries.
struct ReservationLookups {
  // The host target the loader built for a target id, or none.
  std::function<TargetRef(const std::string&)> hostOf = [](const std::string&) { return TargetRef{}; };
  // Why that host cannot be planned; asked only when `hostOf` gives none.
  std::function<std::optional<HostRefusal>(const std::string&)> refusalFor = [](const std::string&) {
    return std::optional<HostRefusal>{};
  };
  // Whether the host of a target id is switched off (ReservationHostSwitch::disabledIn).
  std::function<bool(const std::string&)> isHostDisabled = [](const std::string&) { return false; };
  std::optional<std::string> defaultFilterName;  // the rig's transit default filter
  ReservationSite site;
  Note note = [](const std::string&) {};
};

// The records of the entries that can be read, sorted by the reservation order (ties
// keep their stored order); every note goes to `lookups.note` as it arises.
std::vector<Reservation> buildReservations(const std::optional<std::vector<ReservationConfig>>& entries,
                                           const ReservationLookups& lookups);

}  // namespace vesperline::timebound
