/*
 * Turns the reserved windows of a night into NINA transit containers, or into a reason why a
 * window is left out. The plugin's capabilities must be overlaid on the rig's settings first,
 * because the decision reads the resulting flags. Each window that is not a visit is then matched
 * to its reservation wall and judged, with the reservation's recorded settings laid over the
 * rig's. A window that passes becomes one filled-in record, and the container, the stand-alone
 * sequence and the note are built from that record instead of deciding again. Time sums are held
 * at the 64-bit limits, so extreme stored values cannot wrap.
 */
#include <algorithm>
#include <cmath>
#include <limits>

#include "astronomy/Constants.h"
#include "base/Saturate.h"
#include "export/NinaSequenceExporter.h"
#include "export/NinaWaits.h"
#include "export/TransitExport.h"
#include "model/TransitDefaultFilter.h"
#include "support/text/Iso8601.h"
#include "support/text/UnicodeCase.h"

namespace vesperline::exporter {
namespace {

using json::Value;

constexpr std::int64_t MAX = std::numeric_limits<std::int64_t>::max();

// a + b held at the ends of the 64-bit range.
std::int64_t saturatingSum(std::int64_t a, std::int64_t b) {
  constexpr std::int64_t MIN = std::numeric_limits<std::int64_t>::min();
  // The bound is moved to the other side so that the test itself cannot overflow: with a = MAX - 5
  // and b = 10, a is above MAX - 10 and the result is MAX.
  if (b > 0 && a > MAX - b) return MAX;
  if (b < 0 && a < MIN - b) return MIN;
  return a + b;
}

// Gives the set as the camera reads it, or nothing when there is no set or the camera controls
// return none. The rig's set and a recorded set both pass through here, so a setting the camera
// lacks does not make them look different.
std::optional<TransitDarkSet> readThrough(const CameraControls& camera, const std::optional<TransitDarkSet>& set) {
  if (!set) return std::nullopt;
  const auto read = camera.applyTo(std::make_shared<const TransitDarkSet>(*set));
  return read ? std::optional<TransitDarkSet>(*read) : std::nullopt;
}

// Used twice: as the length of the setup at the window's start, and as time taken off the slack
// before ingress when a margin has to be derived.
constexpr std::int64_t SETUP_SEC = 600;
constexpr std::int64_t COOLING_BUDGET_SEC = 240;

// The Julian epoch of a UTC instant, as a decimal year.
double julianEpochYear(std::int64_t epochSec) {
  // Days from J2000 over the Julian year of 365.25 days. Epoch second 0 is 10957.5 days before
  // J2000, which is 30 years, so it gives 1970.0.
  return 2000.0 + (static_cast<double>(epochSec) / text::SECONDS_PER_DAY + UNIX_EPOCH_JD - J2000_JD) / 365.25;
}

}  // namespace

// ---- Settings ---------------------------------------------------------------------------

std::vector<std::int32_t> TransitExport::ladder() const { return darkSet ? darkSet->ladder() : std::vector<std::int32_t>{}; }

std::optional<TransitDarkSet> TransitExport::darkSetRead() const { return readThrough(camera, darkSet); }

// A missing and a refused fraction both fall back to the default: 1.2 gives 0.7, while 1.0 is
// kept.
double TransitExport::ceiling() const { return ceilingRefused() || !peakCeilingFraction ? PEAK_CEILING_DEFAULT : *peakCeilingFraction; }

// A missing fraction is not refused, so the note complains only about a value somebody set. NaN
// and infinities are refused along with values outside the range.
bool TransitExport::ceilingRefused() const {
  if (!peakCeilingFraction) return false;
  const double c = *peakCeilingFraction;
  return !(std::isfinite(c) && c > 0.0 && c <= 1.0);
}

// Zero and negative limits become "no limit" here, so callers can test the optional alone.
std::optional<std::int32_t> TransitExport::maxExposure() const {
  return maxExposureSec && *maxExposureSec >= 1 ? maxExposureSec : std::nullopt;
}

// An unset capability still counts as able, because an empty optional differs from false; only a
// stated false rules ExoPlanets out. The note words the unset case more cautiously.
bool TransitExport::exoPlanetsChosen() const {
  return exposureFinder == std::string(TransitExposureFinders::EXOPLANETS) && importerBuildsExoPlanets != false;
}

// A missing finder is not unknown. The ids are compared exactly, so "ExoPlanets" with capitals is
// unknown.
bool TransitExport::exposureFinderUnknown() const {
  return exposureFinder && *exposureFinder != TransitExposureFinders::PICK &&
         *exposureFinder != TransitExposureFinders::EXOPLANETS;
}

// This and the two setters below return a changed copy, so the rig's settings stay as loaded and
// the calls can be chained.
TransitExport TransitExport::withImporterBuildsExoPlanets(bool builds) const {
  TransitExport copy = *this;
  copy.importerBuildsExoPlanets = builds;
  return copy;
}

TransitExport TransitExport::withImporterCools(bool cools) const {
  TransitExport copy = *this;
  copy.importerCools = cools;
  return copy;
}

TransitExport TransitExport::withImporterHoldsAutofocusSpan(bool holds) const {
  TransitExport copy = *this;
  copy.importerHoldsAutofocusSpan = holds;
  return copy;
}

// A recorded value replaces the rig's even when it is out of range, and validation follows
// afterwards. A recorded ceiling of 1.5 over a rig's 0.6 is therefore refused and ends as the
// default 0.7, not 0.6, and a recorded exposure limit of 0 lifts the rig's limit. The dark set is
// replaced as a whole, never merged field by field.
TransitExport TransitExport::forReservation(const Reservation& r) const {
  TransitExport copy = *this;
  if (r.darkSet) copy.darkSet = r.darkSet;
  if (r.peakCeilingFraction) copy.peakCeilingFraction = r.peakCeilingFraction;
  if (r.exposureFinder) copy.exposureFinder = r.exposureFinder;
  if (r.maxExposureSec) copy.maxExposureSec = r.maxExposureSec;
  if (r.binning) copy.binning = r.binning;
  return copy;
}

// Call this on the rig's own settings, not on the result of forReservation: that copy already
// holds the recorded set and would find no difference.
bool TransitExport::recordedDarkSetDiffers(const std::optional<TransitDarkSet>& recorded) const {
  const std::optional<TransitDarkSet> theirs = readThrough(camera, recorded);
  if (!theirs) return false;
  const std::optional<TransitDarkSet> ours = darkSetRead();
  // A recorded set differs from a rig that has none.
  if (!ours) return true;
  // A missing gain or offset equals -1, the value the export writes for both. Readout mode and
  // temperature are compared as optionals, so missing differs from any value.
  return theirs->gain.value_or(-1) != ours->gain.value_or(-1) ||
         theirs->offset.value_or(-1) != ours->offset.value_or(-1) || theirs->readoutMode != ours->readoutMode ||
         theirs->temperatureC != ours->temperatureC || theirs->binningOrOne() != ours->binningOrOne() ||
         theirs->ladder() != ours->ladder();
}

// Without a dark set there is nothing to compare, and the decision reports that case on its own.
// Darks at binning 2 on a rig with no binning set compare 2 with 1 and give a reason. The flag
// changes the wording, not the outcome.
std::optional<std::string> TransitExport::binningMismatch(bool recordedNote) const {
  if (!darkSet) return std::nullopt;
  const std::int32_t shot = darkSet->binningOrOne();
  const std::int32_t set = resolvedBinning();
  if (shot == set) return std::nullopt;
  return TransitDegrade::binningMismatch(shot, set, recordedNote);
}

bool operator==(const TransitExport& a, const TransitExport& b) {
  // All ten fields take part. A field added to the struct must be added here too, or settings that
  // differ in it compare equal.
  return a.darkSet == b.darkSet && sameOptionalDouble(a.peakCeilingFraction, b.peakCeilingFraction) &&
         a.exposureFinder == b.exposureFinder && a.importerBuildsExoPlanets == b.importerBuildsExoPlanets &&
         a.comparisons == b.comparisons && a.importerCools == b.importerCools && a.maxExposureSec == b.maxExposureSec &&
         a.importerHoldsAutofocusSpan == b.importerHoldsAutofocusSpan && a.binning == b.binning &&
         a.camera == b.camera;
}

namespace TransitDegrade {

// The recorded form sends the user to the reservation, the other to the System page, because the
// dark set to change is kept in a different place.
std::string binningMismatch(std::int32_t shot, std::int32_t set, bool recorded) {
  if (recorded) {
    return "its recorded dark set's darks are " + TransitBinning::label(shot) + " but it is shot at " +
           TransitBinning::label(set) + ": Edit it and press Use the rig's current dark set";
  }
  return "the dark set's darks are " + TransitBinning::label(shot) + " but this rig shoots transits at " +
         TransitBinning::label(set) + ": choose " + TransitBinning::label(set) + " darks on the System page";
}

// The reason is placed straight after "dark set", so it has to read as the rest of that sentence.
std::string darkSetIncomplete(const std::string& reason, bool recorded) {
  if (recorded) return "its recorded dark set " + reason + ": Edit it and press Use the rig's current dark set";
  return "the dark set " + reason + ": complete it on the System page";
}

// Used as a clause in the note of an exported transit, not as a ground for leaving it out.
std::string unknownFinder(const std::string& finderId) {
  return "Pick transit exposure, not the unknown finder \"" + finderId + "\"";
}

}  // namespace TransitDegrade

// Moves the host star along its proper motion to the given year; the comparison stars keep their
// stored positions. If a position, a motion value or the year is missing or not finite, the result
// is an unchanged copy.
TransitComparisonStars TransitComparisonStars::atEpoch(double epochYear) const {
  if (!hostMotion || !std::isfinite(hostMotion->pmRaMasYr) || !std::isfinite(hostMotion->pmDecMasYr) ||
      !std::isfinite(hostMotion->epochYear) || !hostRaDeg || !hostDecDeg || !std::isfinite(epochYear)) {
    return *this;
  }
  const SkyPosition moved = ProperMotion::propagate(*hostRaDeg, *hostDecDeg, *hostMotion, epochYear);
  // The result carries no motion, so a second call returns it as it is instead of moving the host
  // twice.
  return TransitComparisonStars{moved.raDeg, moved.decDeg, hostVMag, stars, std::nullopt};
}

// A stored star needs both coordinates to be used; with only one of them, both are taken from the
// catalogue so that the two sources are never mixed.
TransitComparisonStars hostStarOf(const std::optional<TransitComparisonStars>& stored, const Target& host) {
  if (stored && stored->hostRaDeg && stored->hostDecDeg) return *stored;
  TransitComparisonStars out;
  // A catalogue position that is not finite leaves both coordinates empty.
  if (std::isfinite(host.dso.raDeg) && std::isfinite(host.dso.decDeg)) {
    out.hostRaDeg = host.dso.raDeg;
    out.hostDecDeg = host.dso.decDeg;
  }
  // The stored proper motion is left behind because it belongs to the stored position. A later
  // atEpoch therefore keeps the catalogue position.
  if (stored) {
    out.hostVMag = stored->hostVMag;
    out.stars = stored->stars;
  }
  return out;
}

// ---- The exported window ----------------------------------------------------------------

std::int64_t TransitWindowExported::setupEndsEpochSec() const {
  // A window from 0 to 7200 sets up until 600, one from 0 to 400 until 400.
  return std::min(saturatingSum(window.first, SETUP_SEC), window.last);
}

// The margin and every sum below are held at the ends of the 64-bit range: the stored
// uncertainty may itself be saturated, and a wrapped sum would protect the wrong span.
std::optional<TwilightRange> TransitWindowExported::protectedSpan() const {
  const Reservation& r = reservation;
  // Callers take an empty span to mean that the transit's times are unknown.
  if (!r.predictedIngressEpochSec || !r.predictedEgressEpochSec) return std::nullopt;
  const std::int64_t ingress = *r.predictedIngressEpochSec;
  const std::int64_t egress = *r.predictedEgressEpochSec;
  if (egress <= ingress) return std::nullopt;
  std::int64_t margin = 0;
  if (r.ephemerisUncertaintySec) {
    // With a stored uncertainty the margin is twice that value on both sides: 300 s gives 600 s.
    margin = saturatingSum(*r.ephemerisUncertaintySec, *r.ephemerisUncertaintySec);
  } else {
    // Without an uncertainty the margin comes from the slack in the reservation: what is left
    // before ingress after the baseline and setup, and what is left after egress and its baseline.
    // With start 0, ingress 6000, egress 13200, end 18000 and a baseline of 3600, a is 1800 and b
    // is 1200.
    const std::int64_t a = saturatingDifference(
        saturatingDifference(saturatingDifference(ingress, r.baselineSec), r.startEpochSec), SETUP_SEC);
    const std::int64_t b = saturatingDifference(saturatingDifference(r.endEpochSec, r.baselineSec), egress);
    // The larger slack serves both sides, and negative slack counts as 0. In the example above the
    // margin is 1800.
    margin = std::max(a < 1 ? 0 : a, b < 1 ? 0 : b);
  }
  // The span is clipped to the reservation and not to the exported window, so it can begin before
  // a window that is already under way. The example gives 4200 to 15000.
  return TwilightRange{std::max(r.startEpochSec, saturatingDifference(ingress, margin)),
                       std::min(r.endEpochSec, saturatingSum(egress, margin))};
}

// Autofocus is held from one lead before the protected span, but not from before the reserved
// start. A span starting at 4200 with a lead of 600 holds from 3600. The result is empty exactly
// when there is no span.
std::optional<std::int64_t> TransitWindowExported::autofocusHeldFromEpochSec() const {
  const std::optional<TwilightRange> span = protectedSpan();
  if (!span) return std::nullopt;
  const std::int64_t lead = autofocusLeadSec.value_or(TransitExport::AUTOFOCUS_LEAD_DEFAULT_SEC);
  return std::max(reservedStartEpochSec(), saturatingDifference(span->first, lead));
}

// True when the hold already covers the window's first second. With a hold due at 3600, a window
// starting at 3600 has no time and one starting at 3500 has. This compares with the exported
// window's start, which can be later than the reserved start.
bool TransitWindowExported::noTimeForStartAutofocus() const {
  const std::optional<TwilightRange> span = protectedSpan();
  if (!span) return false;
  const std::int64_t lead = autofocusLeadSec.value_or(TransitExport::AUTOFOCUS_LEAD_DEFAULT_SEC);
  return saturatingDifference(span->first, lead) <= window.first;
}

TransitWindow TransitWindow::of(TransitWindowExported exported) {
  TransitWindow w;
  w.exported = true;
  // The summary fields are read before the record is moved into the shared detail below; after
  // that move it must not be read. Copies of the window share the one immutable detail.
  w.window = exported.window;
  w.readoutMode = exported.readoutMode;
  w.hostLabel = exported.hostLabel();
  w.reservedStartEpochSec = exported.reservedStartEpochSec();
  w.detail = std::make_shared<const TransitWindowExported>(std::move(exported));
  return w;
}

// Leaves the exported flag false and the detail null, so check the flag before reading the detail.
TransitWindow TransitWindow::degraded(const TwilightRange& window, std::string hostLabel, std::string reason,
                                      std::int64_t reservedStartEpochSec) {
  TransitWindow w;
  w.window = window;
  w.hostLabel = std::move(hostLabel);
  w.reason = std::move(reason);
  w.reservedStartEpochSec = reservedStartEpochSec;
  return w;
}

// ---- The decision -----------------------------------------------------------------------

TransitWindow transitDecision(const TwilightRange& window, const std::string& label, const Reservation* reservation,
                              const ImagingSession& session, const std::optional<TransitExport>& rig,
                              const std::vector<FilterDefinition>& filters) {
  // A window cut at its front keeps the reservation's earlier start. Without a reservation the
  // window's own start is all there is.
  const std::int64_t reservedStart = reservation ? std::min(window.first, reservation->startEpochSec) : window.first;
  const auto degrade = [&](std::string reason) { return TransitWindow::degraded(window, label, std::move(reason), reservedStart); };
  // The rig's settings are empty here when none were configured or when the plugin did not declare
  // "transit".
  if (!rig) {
    return degrade("the rig's NINA plugin did not say it runs transits (an older plugin, or not set on the Imaging "
                   "System page)");
  }
  if (!reservation) return degrade("its reservation is not among this plan's walls");
  const Reservation& r = *reservation;
  if (r.kind != ReservationKinds::TRANSIT || !r.host) return degrade("it is not a transit reservation");
  const Target& host = *r.host;
  // A host without an id cannot be looked up among the session's motions and passes as fixed.
  if (host.targetId) {
    const auto& motions = session.motions();
    if (std::any_of(motions.begin(), motions.end(), [&](const MotionEntry& m) { return m.targetId == *host.targetId; })) {
      return degrade("its host is a comet or asteroid, and only a fixed host is exported as a transit");
    }
  }
  // From here the overlaid settings decide. The rig's own are still needed to compare dark sets
  // and to find the stored comparison stars.
  const TransitExport exp = rig->forReservation(r);
  std::string filterName;
  if (r.filterName) {
    filterName = *r.filterName;
  } else {
    const std::optional<std::string> resolved = TransitDefaultFilter::resolve(filters).filter;
    if (!resolved) return degrade("no filter: add a photometric R, or a Luminance-role clear filter, to this rig");
    filterName = *resolved;
  }
  const FilterSlots slots = filterSlotsOf(filters);
  // The slot map is keyed by lower-cased name, so the lookup has to fold case as well. The name
  // itself is exported as it was written.
  const auto slot = slots.find(text::toLowerCase(filterName));
  if (slot == slots.end()) return degrade(VisitDegrade::filterNotInRegistry(filterName));
  const std::optional<TransitDarkSet> dark = exp.darkSetRead();
  if (!dark) return degrade("no dark set: choose one on the System page");
  const bool ownDarkSet = r.darkSet.has_value();
  // The ladder's first exposure and the temperature are taken further down without a test, so this
  // check has to stay ahead of them.
  if (const std::optional<std::string> reason = dark->incompleteReason()) {
    return degrade(TransitDegrade::darkSetIncomplete(*reason, ownDarkSet));
  }
  // Chooses only the wording of a mismatch. Switching to the rig's current dark set is advised
  // when that set exists and fits the rig's own binning; otherwise the advice would lead to
  // another mismatch.
  const bool recordedNote = ownDarkSet && rig->darkSet && !rig->binningMismatch();
  if (std::optional<std::string> mismatch = exp.binningMismatch(recordedNote)) return degrade(std::move(*mismatch));
  // Only a stated false degrades the window; an unset flag passes.
  if (exp.importerCools == false) {
    return degrade("the rig's NINA plugin did not say it can cool the camera to the dark set's temperature (an "
                   "older plugin)");
  }

  TransitWindowExported e{.window = window, .reservation = r, .host = r.host};
  e.filterName = filterName;
  e.defaultFilter = !r.filterName;
  e.filterSlot = slot->second;
  e.ladder = dark->ladder();
  // A recorded exposure below 1 counts as not asked for, so it gives neither a seed nor a
  // "dropped" clause in the note.
  const std::optional<std::int32_t> asked =
      r.exposureSeconds && *r.exposureSeconds >= 1 ? r.exposureSeconds : std::nullopt;
  const bool inLadder = asked && std::find(e.ladder.begin(), e.ladder.end(), *asked) != e.ladder.end();
  // The seed must be one of the dark set's exposures. With a ladder of 10, 20, 30, asking for 20
  // seeds 20 and starts the loop there; asking for 25 drops the seed and starts at 10, the first
  // entry.
  e.seedExposureSeconds = inLadder ? asked : std::nullopt;
  e.seedDropped = asked && !inLadder;
  e.loopExposureSeconds = e.seedExposureSeconds ? *e.seedExposureSeconds : e.ladder.front();
  // -1 stands for a gain or offset that is not set, and the note leaves both out when negative.
  e.gain = dark->gain.value_or(-1);
  e.offset = dark->offset.value_or(-1);
  e.readoutMode = dark->readoutMode;
  e.coolToC = *dark->temperatureC;
  e.peakCeilingFraction = exp.ceiling();
  e.ceilingRefused = exp.ceilingRefused();
  e.exoPlanets = exp.exoPlanetsChosen();
  e.exoPlanetsCapabilityStated = exp.importerBuildsExoPlanets.has_value();
  // Either reason leaves the transit exported, with the finder option unset on the pick
  // instruction.
  if (exp.exposureFinder == std::string(TransitExposureFinders::EXOPLANETS) && exp.importerBuildsExoPlanets == false) {
    e.exoPlanetsWithheld = "Pick transit exposure, not ExoPlanets (an older plugin)";
  } else if (exp.exposureFinderUnknown()) {
    e.exoPlanetsWithheld = TransitDegrade::unknownFinder(*exp.exposureFinder);
  }
  const auto stored = rig->comparisons.find(r.id);
  // The host is moved to the date of the window's start, so a fast-moving star is given where it
  // stands that night.
  e.comparisons = hostStarOf(stored == rig->comparisons.end() ? std::nullopt
                                                              : std::optional<TransitComparisonStars>(stored->second),
                             host)
                      .atEpoch(julianEpochYear(window.first));
  // Asked of the rig's settings, since the overlaid ones already contain the recorded set.
  e.darkSetRecorded = rig->recordedDarkSetDiffers(r.darkSet);
  e.maxExposureSeconds = exp.maxExposure();
  e.autofocusSpan = exp.importerHoldsAutofocusSpan;
  const double minutes = session.criteria().autofocusMinutes;
  // Minutes are rounded up to whole seconds and then raised to the floor: 12.25 gives 735 s, while
  // 5 gives 300 and so 600. A negative or non-finite value counts as 0 and also ends at 600.
  const double seconds = std::isfinite(minutes) && minutes >= 0.0 ? std::ceil(60.0 * minutes) : 0.0;
  e.autofocusLeadSec = std::max(TransitExport::AUTOFOCUS_LEAD_FLOOR_SEC, truncToInt64(seconds));
  e.binning = exp.resolvedBinning();
  return TransitWindow::of(std::move(e));
}

std::vector<TransitWindow> transitWindows(const Schedule& schedule, const ImagingSession& session,
                                          const TwilightRange& night, const std::optional<TransitExport>& rig,
                                          const std::vector<FilterDefinition>& filters) {
  const std::vector<TwilightRange> windows = reservedWindows(schedule, night);
  std::vector<TransitWindow> out;
  if (windows.empty()) return out;
  const std::vector<ReservationWall>& walls = session.reservationWalls().walls;
  for (const TwilightRange& window : windows) {
    // Visits have an export of their own and would otherwise appear twice.
    if (visitAt(walls, window)) continue;
    // A window's last second is the wall's exclusive end: the bounds compare as they are.
    const auto wall = std::find_if(walls.begin(), walls.end(), [&](const ReservationWall& w) {
      return w.startEpochSec == window.first && w.endEpochSec == window.last;
    });
    // A null reservation is passed on deliberately: the decision turns it into a degraded window,
    // so the night still reports it.
    const Reservation* reservation = wall == walls.end() ? nullptr : &wall->reservation;
    std::string label = "a reservation";
    if (reservation) {
      label = reservation->hostLabel();
    } else {
      // Without a wall the name comes from the first reserved slot that ends with the window and
      // starts within it. The search stops there even if that slot has no target, and the general
      // label then stays.
      for (const ScheduleSlot& s : schedule.slots) {
        if (s.type == SlotType::RESERVED && s.endEpochSec() == window.last && s.startEpochSec >= window.first) {
          if (s.target) label = s.target->displayName;
          break;
        }
      }
    }
    out.push_back(transitDecision(window, label, reservation, session, rig, filters));
  }
  return out;
}

// ---- The container ----------------------------------------------------------------------

json::Value buildTransitContainer(IdAllocator& ids, const TransitWindowExported& w, const ImagingSession& session,
                                  const std::string& parentId, const Zone& zone, const NinaReach& reach,
                                  ReadoutModeEmitter* readoutEmitter, std::optional<std::int64_t> nightEndEpochSec) {
  const Target& host = *w.host;
  // The container's id is drawn before its children are built, because they name it as their
  // parent.
  const std::string c = ids.next();
  std::vector<Value> items = waitUntil(ids, c, w.reservedStartEpochSec(), reach, zone);
  items.push_back(coolCamera(ids, c, w.coolToC, "transit-cool"));
  items.push_back(centerAndRotate(ids, c, host.dso.raDeg, host.dso.decDeg, host.rotationAngleDeg, false));
  // Without an emitter no readout mode items are written, whatever the window holds.
  if (readoutEmitter) {
    for (Value& v : readoutEmitter->itemsBefore(ids, c, w.readoutMode)) items.push_back(std::move(v));
  }
  items.push_back(switchFilter(ids, c, w.filterName, w.filterSlot));
  // Focusing comes after the filter change, so it is done through the transit's filter, and before
  // the defocus, which is a step relative to the focus found. Swapping the last two would focus
  // the defocus away.
  if (w.autofocusSpan) items.push_back(runAutofocus(ids, c));
  const std::optional<std::int32_t> defocus = w.defocusSteps();
  const bool defocused = defocus && *defocus != 0;
  if (defocused) items.push_back(moveFocuserRelative(ids, c, *defocus, "transit-defocus"));
  items.push_back(startGuiding(ids, c));

  // The pick instruction and the exposure loop share this inner container, with the pick placed
  // first so that it runs before the loop.
  const std::string t = ids.next();
  Value pick = pickTransitExposure(
      ids, {.parentId = t,
            .reservationId = w.reservation.id,
            .hostTargetId = host.targetId,
            .filterName = w.filterName,
            .listedExposures = w.ladder,
            .seedExposureSeconds = w.seedExposureSeconds,
            .peakCeilingFraction = w.peakCeilingFraction,
            .gain = w.gain,
            .offset = w.offset,
            .setupEndsUtc = text::formatInstant(w.setupEndsEpochSec()),
            .darkSetTemperatureC = w.coolToC,
            .coolingBudgetSeconds = COOLING_BUDGET_SEC,
            .exposureFinder =
                w.exoPlanets ? std::optional<std::string>(TransitExposureFinders::EXOPLANETS) : std::nullopt,
            .comparison = w.comparisons,
            .maxExposureSeconds = w.maxExposureSeconds,
            .binning = w.binning});
  const std::string l = ids.next();
  // The loop ends at the exported window's end, not at the protected span's.
  Value until = loopUntilTime(ids, l, w.window.last, zone, false);
  std::vector<Value> loopItems;
  loopItems.push_back(switchFilter(ids, l, w.filterName, w.filterSlot));
  loopItems.push_back(takeExposure(ids, l, w.loopExposureSeconds, w.gain, w.offset, w.binning));
  std::vector<Value> loopConditions;
  loopConditions.push_back(std::move(until));
  // Building a collection draws ids from the shared allocator, so it is done in separate
  // statements. C++ leaves the evaluation order of function arguments open, and nested calls could
  // number the items differently.
  Value loopConditionCollection = conditionsCollection(ids, std::move(loopConditions));
  Value loopItemCollection = itemsCollection(ids, std::move(loopItems));
  Value loop = sequentialContainer(ids, l, "Transit exposures until " + ReservationWalls::hhmm(w.window.last) + " UTC",
                                   std::move(loopConditionCollection), std::move(loopItemCollection), t);
  std::vector<Value> innerItems;
  innerItems.push_back(std::move(pick));
  innerItems.push_back(std::move(loop));
  Value innerConditions = conditionsCollection(ids, {});
  Value innerItemCollection = itemsCollection(ids, std::move(innerItems));
  items.push_back(sequentialContainer(ids, t, std::string("Transit"), std::move(innerConditions),
                                      std::move(innerItemCollection), c));

  // Undoes the defocus by the same number of steps, +120 and then -120, so what follows starts
  // from the focuser position held before it.
  if (defocused) items.push_back(moveFocuserRelative(ids, c, -*defocus, "transit-restore"));
  items.push_back(coolCamera(ids, c, w.coolToC, "transit-restore-setpoint"));

  std::vector<Value> conditions;
  conditions.push_back(altitudeCondition(ids, c, host.dso.raDeg, host.dso.decDeg, guardFloorDeg(session)));
  // One pass: the container must not start again once its items are done.
  conditions.push_back(loopCondition(ids, c, 1));

  ExtraKeys extra;
  extra.emplace_back("VesperlineReservationId", Value::string(w.reservation.id));
  extra.emplace_back("VesperlineReservationKind", Value::string(w.reservation.kind));
  extra.emplace_back("VesperlineWindowStartUtc", Value::string(text::formatInstant(w.reservedStartEpochSec())));
  extra.emplace_back("VesperlineWindowEndUtc", Value::string(text::formatInstant(w.window.last)));
  // The ingress, egress and lead keys go out only when the plugin holds autofocus over the span
  // and the span is known.
  if (const std::optional<TwilightRange> span = w.protectedSpan(); span && w.autofocusSpan) {
    extra.emplace_back("VesperlineIngressEarliestUtc", Value::string(text::formatInstant(span->first)));
    extra.emplace_back("VesperlineEgressLatestUtc", Value::string(text::formatInstant(span->last)));
    if (w.autofocusLeadSec) extra.emplace_back("VesperlineAutofocusLeadSec", Value::integer(*w.autofocusLeadSec));
  }
  // Absent for a stand-alone transit, which has no night's end to pass.
  if (nightEndEpochSec) {
    extra.emplace_back("VesperlineNightEndUtc", Value::string(text::formatInstant(*nightEndEpochSec)));
  }
  Value conditionCollection = conditionsCollection(ids, std::move(conditions));
  Value itemCollection = itemsCollection(ids, std::move(items));
  return deepSkyObjectContainer(ids, {.selfId = c,
                                      .targetName = host.displayName,
                                      .raDeg = host.dso.raDeg,
                                      .decDeg = host.dso.decDeg,
                                      .positionAngleDeg = host.rotationAngleDeg,
                                      .conditions = std::move(conditionCollection),
                                      .items = std::move(itemCollection),
                                      .parentId = parentId,
                                      .extra = extra,
                                      .targetId = host.targetId});
}

json::Value buildTransitSequence(const TransitWindowExported& window, const ImagingSession& session) {
  IdAllocator ids(2);
  std::optional<ReadoutModeEmitter> emitter;
  // The emitter exists only when a mode has to be set; otherwise a null pointer is passed and the
  // camera's mode is left alone.
  if (window.readoutMode) emitter.emplace();
  std::vector<Value> items;
  const Zone zone = zoneId(session.location());
  // NINA may be started at any time of the transit's day after its sunrise: the root holds
  // it until the reserved start, as the night's sequence holds its first container, and
  // the container is reached no earlier.
  const std::int64_t start = window.reservedStartEpochSec();
  const std::int64_t rollover = ninaRolloverEpochSec(start, session.location());
  items = waitUntil(ids, ROOT_ID, start, NinaReach{rollover, rollover}, zone);
  items.push_back(buildTransitContainer(ids, window, session, ROOT_ID, zone,
                                        NinaReach{firstPassEpochSec(start, zone), start},
                                        emitter ? &*emitter : nullptr, std::nullopt));
  // Returns the camera to the profile's default mode if the transit left it in another. The
  // emitter knows its last mode only once the container is built, so this has to follow it.
  if (emitter && emitter->lastEmitted() && *emitter->lastEmitted() != READOUT_MODE_PROFILE_DEFAULT) {
    items.push_back(setReadoutMode(ids, ROOT_ID, READOUT_MODE_PROFILE_DEFAULT));
  }
  Value conditions = conditionsCollection(ids, {});
  Value itemCollection = itemsCollection(ids, std::move(items));
  return sequentialContainer(ids, ROOT_ID, std::string("Vesperline Transit"), std::move(conditions),
                             std::move(itemCollection), std::nullopt);
}

// ---- The note ---------------------------------------------------------------------------

std::string exportedTransitNote(const TransitWindowExported& w) {
  // Settings are joined with commas and clauses with semicolons, for example "R, gain 100, cooled
  // to -10 °C; defocused 120 steps; autofocus paused throughout".
  std::vector<std::string> settings;
  settings.push_back(w.filterName + (w.defaultFilter ? " (default filter)" : ""));
  if (w.binning >= 2) settings.push_back(TransitBinning::label(w.binning));
  if (w.gain >= 0) settings.push_back("gain " + std::to_string(w.gain));
  if (w.offset >= 0) settings.push_back("offset " + std::to_string(w.offset));
  if (w.readoutMode) settings.push_back("readout mode " + std::to_string(*w.readoutMode));
  settings.push_back("cooled to " + std::to_string(w.coolToC) + " \u00b0C");

  std::vector<std::string> clauses;
  const Reservation& r = w.reservation;
  // Tells the reader that the exported window starts later than the reservation did.
  if (r.startEpochSec < w.window.first) clauses.emplace_back("window already open");
  const bool defocused = r.defocusSteps && *r.defocusSteps != 0;
  if (defocused) clauses.push_back("defocused " + std::to_string(*r.defocusSteps) + " steps");
  const std::optional<TwilightRange> span = w.protectedSpan();
  // The first matching case describes autofocus. Defocus comes first because it pauses autofocus
  // for the whole window, whatever the plugin can hold; a plugin without span support comes next,
  // then a transit without usable times.
  if (defocused) {
    clauses.emplace_back("autofocus paused throughout");
  } else if (!w.autofocusSpan) {
    clauses.emplace_back("your sequence's triggers still fire in the window");
  } else if (!span) {
    clauses.emplace_back("autofocus paused throughout (no ingress or egress stored)");
  } else {
    if (w.noTimeForStartAutofocus()) clauses.emplace_back("no start autofocus (no time before ingress)");
    // The held-from time can be read without a test because a span is present in this branch.
    clauses.push_back("autofocus paused " + ReservationWalls::hhmm(*w.autofocusHeldFromEpochSec()) + "\u2013" +
                      ReservationWalls::hhmm(span->last) + " UTC");
  }
  if (w.seedDropped) {
    clauses.push_back("its " + std::to_string(r.exposureSeconds.value_or(0)) +
                      " s is not in the dark set, so it starts at " + std::to_string(w.loopExposureSeconds) + " s");
  }
  // Said only when no exposure fits the limit: a ladder of 60 and 120 with a limit of 30 gets the
  // clause, one of 20 and 60 does not.
  if (w.maxExposureSeconds &&
      std::all_of(w.ladder.begin(), w.ladder.end(), [&](std::int32_t e) { return e > *w.maxExposureSeconds; })) {
    clauses.push_back("every dark-set exposure is over the " + std::to_string(*w.maxExposureSeconds) +
                      " s limit, so it is skipped");
  }
  if (w.ceilingRefused) clauses.emplace_back("invalid peak ceiling, so 70 % is used");
  if (w.exoPlanets) {
    clauses.emplace_back(w.exoPlanetsCapabilityStated ? "ExoPlanets picks the exposure where it can"
                                                      : "ExoPlanets picks the exposure if the plugin supports it");
  }
  // For a window built by transitDecision this never joins the ExoPlanets clause above, since a
  // withheld finder is not a chosen one.
  if (w.exoPlanetsWithheld) clauses.push_back(*w.exoPlanetsWithheld);
  if (w.darkSetRecorded) clauses.emplace_back("uses its recorded dark set");

  std::string note = w.hostLabel() + " reserved " + ReservationWalls::hhmm(w.reservedStartEpochSec()) + "\u2013" +
                     ReservationWalls::hhmm(w.window.last) + " UTC: exported as a transit \u2014 ";
  for (std::size_t i = 0; i < settings.size(); ++i) note += (i ? ", " : "") + settings[i];
  for (const std::string& clause : clauses) note += "; " + clause;
  return note;
}

// ---- Capabilities -----------------------------------------------------------------------

CapabilityOverlay overlayPluginCapabilities(const std::vector<std::string>& capabilityIds,
                                            const std::optional<TransitExport>& transit, const MovingExport& moving) {
  // The match is exact, so the ids must already be trimmed and lower-cased, as
  // PluginCapabilities::parse returns them.
  const auto has = [&](const char* id) {
    return std::find(capabilityIds.begin(), capabilityIds.end(), id) != capabilityIds.end();
  };
  CapabilityOverlay out;
  // Without the "transit" id the settings are dropped whole, and each transit window is then
  // degraded with the plugin as the reason. With it, the three flags are set to true or false and
  // none stays unset, so a plugin that does not list "transit-cooling" has its transits degraded
  // too.
  if (transit && has("transit")) {
    out.transit = transit->withImporterBuildsExoPlanets(has("exoplanets"))
                      .withImporterCools(has("transit-cooling"))
                      .withImporterHoldsAutofocusSpan(has("transit-autofocus-span"));
  }
  // The moving-target flags do not depend on "transit" and are all overwritten, so values loaded
  // earlier do not survive.
  out.moving = moving.with([&](MovingExport& m) {
    m.importerBuildsOrbitals = has("orbitals");
    m.orbitalsEveryTarget = has("orbitals-every-target");
    m.importerOffsetsOrbitals = has("orbitals-offset");
    m.importerBuildsReservedVisit = has("reserved-visit");
  });
  return out;
}

}  // namespace vesperline::exporter
