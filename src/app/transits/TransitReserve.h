#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/config/ReservationConfig.h"
#include "app/config/SessionConfig.h"
#include "app/config/TargetConfig.h"
#include "app/rules/timebound/TransitStamp.h"
#include "model/ImagingSession.h"
#include "model/Reservation.h"
#include "model/Target.h"
#include "model/TargetCategory.h"
#include "model/TwilightRange.h"
#include "transit/PlanetElements.h"
#include "transit/TransitPredictor.h"

// The rules by which a predicted transit becomes a reservation of the session config:
// which config target hosts the planet (or the new target that will), whether the window
// holds at that host, what happens to the host and the other panels of its mosaic, and
// the new reservation entry. Pure functions of their arguments.
namespace vesperline::transits {

namespace TransitHost {
// The host star's name: the trimmed `hostName` when it is not blank, else the trimmed
// planet name without its planet letter (b to j, lower case) when the character before
// the letter is a digit or a blank ("WASP-12 b", "Kepler-10c", "55 Cnc e"), else the
// trimmed planet name ("Wolf", "WASP-12 B").
std::string nameOf(const transit::PlanetElements& planet);
}  // namespace TransitHost

// A config target seen as a possible host, one per config target in config order.
struct TransitHostView {
  std::string label;  // the name it is shown and matched by; may be empty
  std::optional<double> raDeg;   // none for a moving target
  std::optional<double> decDeg;  // none for a moving target
  std::optional<std::string> mosaicId;
  bool moving = false;
};

// Where the host was found among the views.
struct TransitHostMatch {
  std::optional<std::int32_t> index;  // none: no host
  double separationDeg = 0.0;         // 0 without a host
  bool namesakeElsewhere = false;     // no host, but a target carries the star's name
};

struct TransitReserve {

  static constexpr TargetCategory NEW_HOST_CATEGORY = TargetCategory::ACTIVE;
  static constexpr double POSITION_MATCH_DEG = 1.0 / 60.0;  // strictly below
  static constexpr double NAME_MATCH_DEG = 1.0;             // strictly below
  static constexpr const char* TRIAL_ID = "candidate";
  static constexpr const char* TRIAL_HOST_ID = "candidate-host";
  static constexpr std::int64_t TRIAL_BASELINE_SEC = 1800;

  // The host: first a fixed target that is no mosaic panel within one arcminute of the
  // star; else the first target named like the star (normalized identifiers), panels
  // included, within one degree; else none, with `namesakeElsewhere` when a target of that
  // name exists but lies elsewhere or moves.
  static TransitHostMatch findHost(const std::vector<TransitHostView>& views, const transit::PlanetElements& planet);

  // The star as a sky object of its own (catalog "USER", type "*").
  static DeepSkyObject newHostDso(const transit::PlanetElements& planet);
  // The star as a new config target: no filter rows, 60 minimum minutes, enabled, Active.
  static TargetConfig newHostConfig(const transit::PlanetElements& planet, const std::optional<std::string>& targetId);

  // The window put alone into a session of the dark window, as a trial reservation at the
  // host under the rig's wall switches.
  static std::pair<ImagingSession, Reservation> trialAt(const text::LocalDate& nightDate, const Location& location,
                                                 const OptimizationCriteria& criteria, const TwilightRange& darkWindow,
                                                 const TargetRef& host, const transit::TransitCandidate& candidate);
  // Why the host does not honour the window; none when it does.
  static std::optional<std::string> hostRefusal(const text::LocalDate& nightDate, const Location& location,
                                         const OptimizationCriteria& criteria, const TwilightRange& darkWindow,
                                         const TargetRef& host, const transit::TransitCandidate& candidate);
  // The candidate with its wall switches on wherever the window passes them at this host
  // (the candidate unchanged when the window fails there).
  static transit::TransitCandidate atHost(const text::LocalDate& nightDate, const Location& location,
                                   const OptimizationCriteria& criteria, const TwilightRange& darkWindow,
                                   const TargetRef& host, const transit::TransitCandidate& candidate);

  // The host's group is the host (the very element `host` of `targets`) and every target
  // sharing its present mosaic id.
  // Whether a member of the group is completed.
  static bool groupCompleted(const std::vector<TargetConfig>& targets, const TargetConfig& host);
  // Whether a member still has frames to take: its own rows, or the rows of its template
  // (a missing template counts as nothing left).
  static bool hasFramesLeft(const std::vector<TargetConfig>& targets, const TargetConfig& host,
                     const std::vector<ExposureTemplateConfig>& templates);
  // The targets with every completed member of the group no longer completed; an equal
  // copy when none is.
  static std::vector<TargetConfig> bringBack(const std::vector<TargetConfig>& targets, const TargetConfig& host);

  static std::string movedTo(const std::string& hostName, TargetCategory category);
  static std::string broughtBack(const std::string& hostName, TargetCategory category);
  static std::string tickedFor(const std::string& hostName);
  static std::string disabledHostRefusal(const std::string& name);

  // The names of the targets (a mosaic once, by its name) whose category went to `to`
  // between `before` and `after` (same length and order), the host and its own mosaic left
  // out.
  static std::vector<std::string> otherHostsMoved(const std::vector<TargetConfig>& before, const std::vector<TargetConfig>& after,
                                           const std::optional<std::string>& hostTargetId, TargetCategory to);
  // "; also moved to <Active|Planned>: <names>", or empty without names.
  static std::string alsoMovedNote(const std::vector<std::string>& names, TargetCategory to);
  // The Active note, then the Planned note.
  static std::string alsoMovedNotes(const std::vector<TargetConfig>& before, const std::vector<TargetConfig>& after,
                             const std::optional<std::string>& hostTargetId);

  // Seconds of timing uncertainty worth recording: 0 for none or a value not above 0,
  // else rounded up (saturating).
  static std::int64_t recordedUncertaintySec(const std::optional<double>& uncertaintySec);

  // The new entry: the filter, else the default filter; the site id; the stamp's keys; a
  // given maximum exposure over the stamped one (at least 0 with a stamp, only when at
  // least 1 without one). A fresh random id when none is given.
  static ReservationConfig reservationConfig(const transit::TransitCandidate& candidate, const std::string& hostTargetId,
                                      const std::optional<std::string>& filter,
                                      std::optional<std::int32_t> exposureSeconds,
                                      const std::optional<std::string>& defaultFilter,
                                      const std::optional<timebound::TransitStamp>& stamp,
                                      const std::optional<std::string>& reservationId = std::nullopt,
                                      const std::optional<std::string>& siteId = std::nullopt,
                                      std::optional<std::int32_t> maxExposureSec = std::nullopt);
};

}  // namespace vesperline::transits
