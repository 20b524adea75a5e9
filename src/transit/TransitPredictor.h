#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model/ImagingSession.h"
#include "model/Once.h"
#include "model/OptimizationCriteria.h"
#include "model/Reservation.h"
#include "model/Site.h"
#include "model/Target.h"
#include "model/TwilightRange.h"
#include "support/text/Iso8601.h"
#include "transit/PlanetElements.h"

// Which exoplanet transits of one night can be observed from one site: predicted
// ingress, mid and egress with their timing uncertainty, an observing window around
// them, the host star's altitude across it, and the reservation walls a reserved transit
// must pass. Everything here is a pure function of its arguments and runs on the
// caller's thread.
namespace vesperline::transit {

// The two wall switches of a transit: the airmass limit in force for the window, and no
// meridian flip allowed inside it.
struct TransitFilters {
  bool airmass = true;
  bool meridian = true;

  // What a reservation made under these switches records as its maximum airmass: none
  // with the limit on (the walls then apply their own), no effective limit with it off.
  std::optional<double> recordedMaxAirmass() const;
  // "TransitFilters(airmass=true, meridian=false)"; diagnostics only.
  std::string text() const;

  friend bool operator==(const TransitFilters&, const TransitFilters&) = default;
};

// The best observable part of a window that fails the altitude floor or the airmass
// limit: a run of consecutive passing samples.
struct FloorClip {
  std::int64_t startEpochSec = 0;  // first sample of the run
  std::int64_t endEpochSec = 0;    // last sample of the run
  std::optional<std::int64_t> belowFromEpochSec;  // the sample after the run; none when the run ends the window
  std::optional<std::int64_t> aboveFromEpochSec;  // the run's start when earlier samples fail
  double observableFraction = 0.0;                // share of the transit-plus-baseline samples the run covers
  TransitFilters filters{};                       // the switches the clipped window satisfies
  std::optional<std::int64_t> meridianEpochSec;   // crossing inside the clip when a flip is allowed

  // "FloorClip(startEpochSec=…, …)"; diagnostics only.
  std::string text() const;
  friend bool operator==(const FloorClip& a, const FloorClip& b);
};

// A reason against a transit: a machine id ("window-over") and a sentence for the user
// that begins in lower case.
struct TransitReason {
  std::string id;
  std::string sentence;

  friend bool operator==(const TransitReason&, const TransitReason&) = default;
};

// One predicted transit of one planet. Immutable once built; a change is a copy.
struct TransitCandidate {
  SourcedElements planet;
  std::int64_t epoch = 0;  // counted from T0
  std::int64_t ingressEpochSec = 0;
  std::int64_t midEpochSec = 0;
  std::int64_t egressEpochSec = 0;
  std::int64_t windowStartEpochSec = 0;  // whole minutes
  std::int64_t windowEndEpochSec = 0;    // whole minutes
  std::optional<double> uncertaintySec;  // 1 sigma; 0 with a measured drift
  double maxAltitudeDeg = 0.0;
  double observableFraction = 0.0;  // 0..1
  bool feasible = false;            // exactly when there is no reason
  std::optional<std::string> reasonId;
  std::optional<std::string> reason;
  std::int64_t baselineSec = 0;
  TransitFilters filters{};     // the switches the window satisfies
  TransitFilters rigFilters{};  // the switches the prediction ran with
  std::optional<std::int64_t> meridianEpochSec;
  std::optional<FloorClip> floorClip;

  // Derived, not a field: the cache behind `floorCandidate`. A copy starts without it.
  Once<std::shared_ptr<const TransitCandidate>> floorCandidateOnce;

  // The candidate re-timed to its floor clip, or none without a clip. Computed on the
  // first request; every later request gives the same object.
  std::shared_ptr<const TransitCandidate> floorCandidate() const;
  // A copy with `filters` replaced; the floor clip comes along, its floor candidate is
  // computed afresh.
  TransitCandidate withFilters(const TransitFilters& needed) const;
};

// The candidates of one night.
struct TransitNight {
  text::LocalDate nightDate;
  std::optional<TwilightRange> darkRange;  // none when the night has no darkness
  std::vector<TransitCandidate> candidates;  // best first
  std::int32_t tooUncertain = 0;
  std::int32_t failed = 0;
};

namespace TransitPredictor {

inline constexpr double MIN_PERIOD_DAYS = 0.05;
inline constexpr double UNCERTAINTY_K = 2.0;
inline constexpr std::int64_t SETUP_SHOULDER_SEC = 600;
inline constexpr std::int64_t BASELINE_SEC = 1800;
inline constexpr std::int32_t BASELINE_CHOICES_MIN[] = {30, 60};
inline constexpr std::int64_t SAMPLE_STEP_SEC = 60;
inline constexpr double EPOCH_SLACK_DAYS = 0.01;
inline constexpr std::int64_t DARKNESS_STEP_SEC = 300;
// The host target's minimum imaging time: what a config target that states none gets.
inline constexpr std::int32_t HOST_MINIMUM_IMAGING_MINUTES = 60;
// No real transit window lasts longer than about two days; elements that ask for more
// are broken and end that planet's prediction with an error.
inline constexpr std::int64_t MAX_WINDOW_SEC = 7 * text::SECONDS_PER_DAY;
// The altitude samples one planet may take in one night: real elements need a few
// thousand at most (a handful of windows of a few hours at one sample a minute).
inline constexpr std::int64_t MAX_SAMPLES_PER_NIGHT = 50'000;
inline constexpr std::string_view OUTSIDE_DARKNESS_SENTENCE = "it runs outside this night's darkness";

enum class PlanetOutcome { DONE, TOO_UNCERTAIN };

// Sort rank of an ExoClock priority compared in lower case: alert 0, high 1, medium 2,
// low 3, anything else (or none) 4.
std::int32_t priorityRank(const std::optional<std::string>& priority);
// The night's order, stable: observable fraction (largest first), depth (deepest first,
// none last), host V magnitude (brightest first, none last), priority rank, mid-transit,
// planet name.
void sortCandidates(std::vector<TransitCandidate>& candidates);

// The night's transits, sorted best first. A planet whose prediction fails is counted in
// `failed` and named on `err` ("Vesperline: the transits of …"); the others go on.
TransitNight predict(const std::vector<SourcedElements>& elements, const text::LocalDate& nightDate,
                     const Location& location, const OptimizationCriteria& criteria,
                     std::optional<double> minDepthMmag, std::int64_t nowEpochSec, std::int64_t baselineSec,
                     const TransitFilters& rigFilters, std::ostream& err);
TransitNight predictWith(const std::vector<SourcedElements>& elements, const text::LocalDate& nightDate,
                         const Location& location, const OptimizationCriteria& criteria,
                         std::optional<double> minDepthMmag, std::int64_t nowEpochSec, std::int64_t baselineSec,
                         const TransitFilters& rigFilters, std::ostream& err);

// Configured minutes x 60 when they are one of BASELINE_CHOICES_MIN, else BASELINE_SEC.
std::int64_t baselineSecOf(std::optional<std::int32_t> minutes);

// The session a night's samples and wall checks run against: the night's dark range as
// its only night, no targets and no reservations.
ImagingSession nightSession(const text::LocalDate& nightDate, const Location& location,
                            const OptimizationCriteria& criteria, const TwilightRange& darkRange);

// Why elements cannot describe a transit, or none: a duration not above zero, or one
// longer than half the period (a transit crosses at most half of any orbit).
std::optional<std::string> shapeProblem(const PlanetElements& e);
// One planet's candidates appended to `out`. Throws std::out_of_range for elements that
// cannot be predicted (a shapeProblem, an epoch number or instant beyond 64 bits, a window over
// MAX_WINDOW_SEC, more than MAX_SAMPLES_PER_NIGHT samples). A depth that
// usableDepthMmag refuses is left out of its candidates.
PlanetOutcome predictPlanet(const SourcedElements& planet, std::vector<TransitCandidate>& out,
                            const TwilightRange& darkRange, const ImagingSession& session,
                            std::optional<double> minDepthMmag, std::int64_t nowEpochSec, std::int64_t baselineSec,
                            const TransitFilters& rigFilters);
// The epoch whose mid-transit lies nearest the middle of the dark range (BJD_TDB there,
// rounded half up).
std::int64_t nearestEpoch(const PlanetElements& e, const TwilightRange& darkRange);
// 1-sigma timing uncertainty of epoch n in seconds: 0 with a drift, none without any
// uncertainty, else sqrt(t0Unc² + (n periodUnc)²) x 86400.
std::optional<double> uncertaintySec(const PlanetElements& e, std::int64_t n);
// The epochs first..last (inclusive; empty when first > last) whose windows can reach
// the dark range.
std::pair<std::int64_t, std::int64_t> epochsReaching(const PlanetElements& e, const TwilightRange& darkRange,
                                                     std::int64_t nMid, std::int64_t baselineSec);
// One epoch's candidate, or none when its window misses the darkness or no sample of
// the transit-plus-baseline span passes.
std::optional<TransitCandidate> predictOne(const SourcedElements& planet, std::int64_t epoch,
                                           const TwilightRange& darkRange, const ImagingSession& session,
                                           const TargetRef& host, std::optional<double> minDepthMmag,
                                           std::int64_t nowEpochSec, std::int64_t baselineSec,
                                           const TransitFilters& rigFilters);

// The sky target of the planet's host star ("transit-host:" + planet key).
TargetRef hostTarget(const PlanetElements& e);
// The wall check of one reservation put alone into a copy of the session; none when it
// passes.
std::optional<TransitReason> wallReasonOf(const ImagingSession& session, const Reservation& reservation);
// The wall codes about the planned part of the night become outside-darkness.
TransitReason withoutPlannedPartReasons(const std::string& problemId, const std::string& sentence);
// "window-over" when the window ends at or before now.
std::optional<TransitReason> windowOverReason(std::int64_t windowEndEpochSec, std::int64_t nowEpochSec);
// The switches the reservation's window satisfies; a switch the rig has on stays on
// without a check.
TransitFilters neededFilters(const ImagingSession& session, const Reservation& reservation,
                             const TransitFilters& rigFilters);
// The best run of passing samples (by the part of the transit it spans), when it is not
// the whole window and its clipped window passes the walls.
std::optional<FloorClip> floorClipOf(const std::vector<std::int64_t>& instants, const std::vector<char>& passes,
                                     double ingress, double egress, std::int64_t spanStart, std::int64_t spanEnd,
                                     std::int64_t inSpan, const ImagingSession& session, const Reservation& trial);

}  // namespace TransitPredictor

}  // namespace vesperline::transit
