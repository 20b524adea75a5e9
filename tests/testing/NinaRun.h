#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "astronomy/AltAzCalculator.h"
#include "astronomy/ApparentPlace.h"
#include "astronomy/NightCalculator.h"
#include "export/NinaSequenceModel.h"
#include "model/Horizon.h"
#include "model/OptimizationCriteria.h"
#include "model/Site.h"
#include "support/json/Json.h"
#include "support/text/Iso8601.h"
#include "support/time/Zone.h"

// A plan file read as NINA's sequencer runs it, for tests. NINA knows the computer's
// clock (set to the site's zone) and the file, nothing of the plan's UTC keys:
// - A Wait for Time works its span out once, when it starts: the item's clock time on the
//   day NINA's rollover gives it, less the clock's reading, as wall-clock readings; then it
//   counts that many real seconds. The rollover is the night's sunrise as a time of day:
//   while the clock reads before it, an item time at or after it is yesterday's; while it
//   reads at or after it, an item time before it is tomorrow's. A Wait for Time Span counts
//   its seconds.
// - Before every item the conditions of its container and of every container above it are
//   checked. A time condition (its time placed by the same rollover) holds while the
//   clock's reading plus the item's estimated length is not past its time; its watchdog
//   interrupts the container once the clock shows that time (a time of a repeated hour on
//   its first pass, or on its second when the clock is in that pass). An altitude condition holds while the target stands at or above its
//   altitude by NINA's reckoning (the apparent place of its coordinates, no refraction,
//   rounded to 0.01 degree) or, in current NINA, while it rises; its watchdog looks every
//   5 s, mid-frame included.
// - The user's triggers, as the plan budgets them: a meridian flip before the first frame
//   that would end past the target's crossing of the meridian (by the coordinates as given)
//   since it was centred, and, with periodic autofocus, an autofocus before a frame once its
//   interval has passed since the last one (counted from the night's start, or from
//   `autofocusFrom`), or at the plan's own instants when they are given (`autofocusAt`);
//   an autofocus after each slew when the criteria ask for it.
// The rig's items take what `NinaRig` says; everything else (filters, guiding, readout
// modes, cooling) takes no time. Each target container's frames are counted against what it
// plans (those it takes whole, and those it takes beyond its plan when its loops come round
// again), and each frame taken is judged against the plan's own floor when it is given (by
// the plan's altitude of the coordinates as given: `minAltitudeDeg`, or the horizon at the
// target's azimuth). Header-only: link vl_model.
namespace vesperline::testing {

// How NINA treats a container whose target stands under its altitude condition.
enum class AltitudeRule {
  RISING_RUNS,  // current NINA: the condition holds while the target rises
  ENDS_UNDER,   // an older NINA: it holds only at or above the altitude
};

// Seconds the rig's items and the user's triggers take, and how often the autofocus
// trigger runs (0: it does not).
struct NinaRig {
  std::int64_t slewSec = 0;        // a Center and Rotate onto another target
  std::int64_t recenterSec = 0;    // one onto the next chunk of a moving target
  std::int64_t afterSlewSec = 0;   // an autofocus the user's trigger runs after a slew
  std::int64_t ditherSec = 0;
  std::int64_t flipSec = 0;                 // the user's meridian flip
  std::int64_t autofocusSec = 0;            // one periodic autofocus
  std::int64_t autofocusIntervalSec = 0;    // the periodic autofocus's interval
};

// The rig as the criteria budget it: a slew, a moving target's re-centring (a quarter of a
// slew), the autofocus after a slew when the criteria ask for one, a dither, a flip, and
// the periodic autofocus when it is enabled.
inline NinaRig rigOf(const OptimizationCriteria& criteria) {
  const auto seconds = [](double minutes) { return static_cast<std::int64_t>(minutes * 60.0); };
  const std::int64_t slew = seconds(criteria.slewCenterRotateMinutes);
  const std::int64_t interval = static_cast<std::int64_t>(criteria.autofocusIntervalHours * 3600.0);
  return NinaRig{.slewSec = slew,
                 .recenterSec = slew / 4,
                 .afterSlewSec = criteria.autofocusAfterSlew ? seconds(criteria.autofocusMinutes) : 0,
                 .ditherSec = seconds(criteria.ditherMinutes),
                 .flipSec = seconds(criteria.meridianFlipMinutes),
                 .autofocusSec = seconds(criteria.autofocusMinutes),
                 .autofocusIntervalSec = criteria.autofocusPeriodicEnabled && interval > 0 ? interval : 0};
}

// The night a plan is run on: its date (the evening's), its start (dusk, from which the
// plan counts its periodic autofocus), and when NINA is started (none: 15:00 on the
// night's date, the site's clock). `autofocusFrom`, when given, is the instant NINA's
// autofocus trigger counts from instead of the night's start.
struct NinaNight {
  text::LocalDate date;
  std::int64_t startEpochSec = 0;
  std::optional<std::int64_t> startedAt;
  std::optional<std::int64_t> autofocusFrom;
  // When given, the instants (ascending) at which the plan books its periodic autofocus:
  // the trigger then runs each where the plan budgets it, before the first item NINA
  // reaches at or after it, whatever that item is, in place of its interval.
  std::vector<std::int64_t> autofocusAt;
};

// The plan's floor: the criteria's minimum altitude, or a usable horizon in its place.
struct NinaFloor {
  double minAltitudeDeg = 0.0;
  std::optional<HorizonProfile> horizon;

  static NinaFloor of(const OptimizationCriteria& criteria) { return {criteria.minAltitudeDeg, criteria.horizon}; }
};

// One target container as NINA ran it.
struct NinaTargetRun {
  std::string name;
  std::int64_t reachedEpochSec = 0;  // when NINA reached it
  std::int64_t leftEpochSec = 0;     // when it left it
  std::int32_t plannedFrames = 0;
  std::int32_t takenFrames = 0;      // of the planned, the ones taken whole
  std::int32_t beyondPlan = 0;       // frames taken whole beyond the planned
  std::int32_t underFloor = 0;       // frames taken whose start or end stands under the plan's floor
};

struct NinaRunReport {
  std::int32_t plannedFrames = 0;  // what the target containers plan
  std::int32_t takenFrames = 0;    // of those, the ones taken whole
  std::int32_t beyondPlan = 0;     // frames taken beyond a container's plan
  std::int32_t underFloor = 0;     // frames taken under the plan's floor (with a floor given)
  std::int32_t flips = 0;          // the flip trigger's runs
  std::int32_t autofocusRuns = 0;  // the periodic autofocus trigger's runs
  // The least height, by NINA's altitude, of a frame's start or end over its target
  // container's altitude condition (none without a frame).
  std::optional<double> lowestOverGuardDeg;
  std::vector<NinaTargetRun> targets;  // in the order NINA reached them
  std::vector<std::string> problems;
};

// NINA's altitude of J2000 coordinates at an instant: the apparent place's geometric
// altitude, rounded to 0.01 degree.
inline double ninaAltitudeDeg(double raDeg, double decDeg, const Location& site, std::int64_t epochSec) {
  return std::round(ApparentPlace::altitudeDeg(raDeg, decDeg, site, epochSec) * 100.0) / 100.0;
}

namespace ninarun {

inline std::string kindOf(const json::Value& o) {
  const json::Value* type = o.isObject() ? o.find("$type") : nullptr;
  if (!type) return {};
  const std::string full = type->text().substr(0, type->text().find(','));
  return full.substr(full.rfind('.') + 1);
}

using exporter::collectionValues;

inline double numberOf(const json::Value& o, const char* key) { return std::stod(o.find(key)->text()); }

class Runner {
 public:
  Runner(const Location& site, const Zone& zone, AltitudeRule rule, const NinaNight& night, const NinaRig& rig,
         std::optional<NinaFloor> floor)
      : site_(site), zone_(zone), rule_(rule), rig_(rig), floor_(std::move(floor)) {
    const LocalDateTime sunrise = zone.localAt(NightCalculator::sunriseAfterNight(night.date, site));
    rolloverSec_ = sunrise.hour * 3600 + sunrise.minute * 60 + sunrise.second;
    clock_ = night.startedAt.value_or(zone.epochOf(night.date, 15));
    lastAutofocus_ = night.autofocusFrom.value_or(night.startEpochSec);
    autofocusAt_ = night.autofocusAt;
  }

  NinaRunReport run(const json::Value& plan) {
    const std::string* previous = nullptr;
    for (const json::Value& item : collectionValues(plan, "Items")) {
      plannedAutofocus();
      const std::string kind = kindOf(item);
      if (kind == "WaitForTime" || kind == "WaitForTimeSpan") {
        spend(estimate(item));
      } else if (item.find("Conditions")) {
        runTarget(item, previous);
        previous = &item.find("Name")->text();
      }
    }
    return report_;
  }

 private:
  struct Guard {
    const json::Value* condition;
    std::size_t depth;  // of the container holding it
  };
  static constexpr std::size_t NONE = static_cast<std::size_t>(-1);

  // The clock's reading at an instant, as seconds of a calendar without zones.
  std::int64_t wall(std::int64_t at) const { return at + zone_.offsetSecondsAt(at); }

  // An item's clock time as NINA places it when the clock shows `at`'s reading: on that
  // reading's date, a day later or earlier about the rollover. As a wall reading.
  std::int64_t placedTime(const json::Value& o, std::int64_t at) const {
    const std::int64_t now = wall(at);
    const std::int64_t item = static_cast<std::int64_t>(numberOf(o, "Hours")) * 3600 +
                              (static_cast<std::int64_t>(numberOf(o, "Minutes")) +
                               static_cast<std::int64_t>(numberOf(o, "MinutesOffset"))) * 60 +
                              static_cast<std::int64_t>(numberOf(o, "Seconds"));
    const std::int64_t today = text::epochDayOf(now) * text::SECONDS_PER_DAY;
    const std::int64_t nowOfDay = now - today;
    std::int64_t then = today + item;
    if (nowOfDay >= rolloverSec_ && item < rolloverSec_) then += text::SECONDS_PER_DAY;
    if (nowOfDay < rolloverSec_ && item >= rolloverSec_) then -= text::SECONDS_PER_DAY;
    return then;
  }

  // The first instant from `at` on at which the clock shows a wall reading or a later one:
  // `at` itself when it shows one already; in a repeated hour, the reading's first pass, or
  // its second when the clock is in that pass.
  std::int64_t instantShowing(std::int64_t wallSec, std::int64_t at) const {
    if (wall(at) >= wallSec) return at;
    const std::int64_t sec = text::secondOfDay(wallSec);
    const std::int64_t shown = zone_.epochOf(text::LocalDate::ofEpochDay(text::epochDayOf(wallSec)),
                                             static_cast<int>(sec / 3600), static_cast<int>(sec / 60 % 60),
                                             static_cast<int>(sec % 60));
    return shown >= at ? shown : wallSec - zone_.offsetSecondsAt(at);
  }

  // The RA and Dec of input coordinates, degrees.
  static void positionOf(const json::Value& c, double& ra, double& dec) {
    ra = (numberOf(c, "RAHours") + numberOf(c, "RAMinutes") / 60.0 + numberOf(c, "RASeconds") / 3600.0) * 15.0;
    dec = std::abs(numberOf(c, "DecDegrees")) + numberOf(c, "DecMinutes") / 60.0 + numberOf(c, "DecSeconds") / 3600.0;
    if (c.find("NegativeDec")->boolValue()) dec = -dec;
  }

  double altitudeOf(const json::Value& condition, std::int64_t at) const {
    double ra = 0.0;
    double dec = 0.0;
    positionOf(*condition.find("Coordinates"), ra, dec);
    return ninaAltitudeDeg(ra, dec, site_, at);
  }

  bool rises(const json::Value& condition, std::int64_t at) const {
    double ra = 0.0;
    double dec = 0.0;
    positionOf(*condition.find("Coordinates"), ra, dec);
    return ApparentPlace::altitudeDeg(ra, dec, site_, at + 60) > ApparentPlace::altitudeDeg(ra, dec, site_, at);
  }

  bool holds(const json::Value& condition, std::int64_t at, std::int64_t estimated) const {
    const std::string kind = kindOf(condition);
    if (kind == "TimeCondition") return wall(at) + estimated <= placedTime(condition, at);
    if (kind == "AltitudeCondition") {
      if (altitudeOf(condition, at) >= numberOf(condition, "AltitudeOffset")) return true;
      return rule_ == AltitudeRule::RISING_RUNS && rises(condition, at);
    }
    if (kind == "LoopCondition") return numberOf(condition, "CompletedIterations") + completed(condition) <
                                        numberOf(condition, "Iterations");
    return true;
  }

  int completed(const json::Value& loop) const {
    const auto it = std::find_if(loops_.begin(), loops_.end(), [&](const auto& l) { return l.first == &loop; });
    return it == loops_.end() ? 0 : it->second;
  }

  // The outermost container whose conditions fail before an item, or NONE.
  std::size_t failing(std::int64_t estimated) const {
    for (const Guard& g : guards_) {
      if (!holds(*g.condition, clock_, estimated)) return g.depth;
    }
    return NONE;
  }

  std::int64_t estimate(const json::Value& item) const {
    const std::string kind = kindOf(item);
    if (kind == "TakeExposure") return static_cast<std::int64_t>(numberOf(item, "ExposureTime"));
    if (kind == "Dither") return rig_.ditherSec;
    if (kind == "CenterAndRotate") return centring_;
    if (kind == "WaitForTime") return std::max<std::int64_t>(0, placedTime(item, clock_) - wall(clock_));
    if (kind == "WaitForTimeSpan") return static_cast<std::int64_t>(numberOf(item, "Time"));
    return 0;  // a container: its items are checked as they come
  }

  // Runs an item of `seconds` under the watchdogs: the depth of the container they
  // interrupt, or NONE when it runs to its end.
  std::size_t spend(std::int64_t seconds) {
    const std::int64_t end = clock_ + seconds;
    std::int64_t cut = end;
    std::size_t depth = NONE;
    for (const Guard& g : guards_) {
      const std::string kind = kindOf(*g.condition);
      if (kind == "TimeCondition") {
        const std::int64_t at = instantShowing(placedTime(*g.condition, clock_), clock_);
        if (at < cut) {
          cut = at;
          depth = g.depth;
        }
      } else if (kind == "AltitudeCondition" && !holds(*g.condition, end, 0)) {
        // Over an item's minutes a target's altitude has no minimum but at its ends (a lower
        // culmination aside): only an item that ends under the condition is looked into.
        for (std::int64_t at = clock_ + 5; at < cut; at += 5) {
          if (!holds(*g.condition, at, 0)) {
            cut = at;
            depth = g.depth;
            break;
          }
        }
      }
    }
    clock_ = cut;
    return depth;
  }

  void problem(const std::string& what) { report_.problems.push_back(name_ + ": " + what); }

  const json::Value* altitudeGuard() const {
    for (const json::Value& c : collectionValues(*target_, "Conditions")) {
      if (kindOf(c) == "AltitudeCondition") return &c;
    }
    return nullptr;
  }

  void underFloor(const char* what) {
    const json::Value* guard = altitudeGuard();
    if (guard && altitudeOf(*guard, clock_) < numberOf(*guard, "AltitudeOffset")) {
      problem(std::string(what) + " at " + text::formatInstant(clock_) + " under its altitude condition");
    }
  }

  void overGuard(std::int64_t at) {
    if (const json::Value* guard = altitudeGuard()) {
      const double over = altitudeOf(*guard, at) - numberOf(*guard, "AltitudeOffset");
      report_.lowestOverGuardDeg = std::min(report_.lowestOverGuardDeg.value_or(over), over);
    }
  }

  // Whether the container's target stands under the plan's floor at an instant, by the
  // plan's altitude of its coordinates as given.
  bool underPlanFloor(std::int64_t at) const {
    if (!floor_) return false;
    double ra = 0.0;
    double dec = 0.0;
    positionOf(*target_->find("Target")->find("InputCoordinates"), ra, dec);
    const AltAz altAz = AltAzCalculator::compute(ra, dec, site_, at);
    return altAz.altitudeDeg < altitudeFloorAt(floor_->horizon, floor_->minAltitudeDeg, altAz.azimuthDeg);
  }

  void runTarget(const json::Value& container, const std::string* previous) {
    target_ = &container;
    name_ = container.find("Name")->text();
    const bool sameTarget = previous && *previous == name_;
    // A moving target's next chunk re-centres it; its time conditions carry the dated key.
    bool dated = false;
    for (const json::Value& c : collectionValues(container, "Conditions")) dated = dated || c.find("VesperlineUntilUtc");
    const bool chunk = sameTarget && dated;
    centring_ = chunk ? rig_.recenterSec : sameTarget ? 0 : rig_.slewSec + rig_.afterSlewSec;
    afterSlew_ = !sameTarget && rig_.afterSlewSec > 0;
    double dec = 0.0;
    positionOf(*container.find("Target")->find("InputCoordinates"), targetRaDeg_, dec);
    planned_ = plannedFrames(container);
    taken_ = 0;
    under_ = 0;
    report_.plannedFrames += planned_;
    NinaTargetRun run{.name = name_, .reachedEpochSec = clock_, .plannedFrames = planned_};
    underFloor("reached");
    runContainer(container, 0);
    const std::int32_t whole = std::min(taken_, planned_);
    run.leftEpochSec = clock_;
    run.takenFrames = whole;
    run.beyondPlan = planned_ > 0 ? taken_ - whole : 0;
    run.underFloor = under_;
    report_.takenFrames += whole;
    report_.beyondPlan += run.beyondPlan;
    report_.underFloor += under_;
    if (whole < planned_) problem(std::to_string(whole) + " of its " + std::to_string(planned_) + " frames taken");
    if (under_ > 0) problem(std::to_string(under_) + " frames taken under the plan's floor");
    report_.targets.push_back(std::move(run));
  }

  // The frames a target container plans: its exposure cycle's, else one pass of its frames,
  // over its inner containers (two where it is cut at a change of the clocks).
  static std::int32_t plannedFrames(const json::Value& container) {
    std::int32_t n = 0;
    for (const json::Value& item : collectionValues(container, "Items")) {
      if (const json::Value* cycle = item.find("VesperlineExposureCycle")) {
        for (const json::Value& unit : cycle->find("Units")->items()) n += static_cast<std::int32_t>(numberOf(unit, "Planned"));
      } else if (item.find("Name") && item.find("Name")->isString() &&
                 item.find("Name")->text() == "Targets_For_Tonight") {
        n += framesOf(item);
      }
    }
    return n;  // none for a transit: it shoots until its window ends
  }
  static std::int32_t framesOf(const json::Value& item) {
    if (kindOf(item) == "TakeExposure") return 1;
    std::int32_t pass = 0;
    for (const json::Value& child : collectionValues(item, "Items")) pass += framesOf(child);
    for (const json::Value& c : collectionValues(item, "Conditions")) {
      if (kindOf(c) == "LoopCondition") pass *= static_cast<std::int32_t>(numberOf(c, "Iterations"));
    }
    return pass;
  }

  // Runs the container at `depth`; the depth of the container that ended it from above,
  // or NONE when it ran out.
  std::size_t runContainer(const json::Value& container, std::size_t depth) {
    const std::size_t mark = guards_.size();
    for (const json::Value& c : collectionValues(container, "Conditions")) {
      guards_.push_back(Guard{&c, depth});
      std::erase_if(loops_, [&](const auto& l) { return l.first == &c; });  // its loops start again
    }
    const bool loops = !collectionValues(container, "Conditions").empty();
    std::size_t stop = NONE;
    for (;;) {
      for (const json::Value& item : collectionValues(container, "Items")) {
        stop = plannedAutofocus();
        if (stop == NONE) stop = failing(estimate(item));
        if (stop == NONE) stop = runItem(item, depth);
        if (stop != NONE) break;
      }
      if (stop != NONE || !loops) break;
      for (const json::Value& c : collectionValues(container, "Conditions")) {
        if (kindOf(c) != "LoopCondition") continue;
        auto it = std::find_if(loops_.begin(), loops_.end(), [&](const auto& l) { return l.first == &c; });
        if (it == loops_.end()) it = loops_.insert(loops_.end(), {&c, 0});
        ++it->second;
      }
      const auto& items = collectionValues(container, "Items");
      stop = failing(items.empty() ? 0 : estimate(items.front()));
      if (stop != NONE || items.empty()) break;
    }
    guards_.resize(mark);
    return stop != NONE && stop < depth ? stop : NONE;
  }

  // The user's triggers before a frame of `seconds`: the flip, then the periodic
  // autofocus. Each runs under the watchdogs; the depth they interrupt, or NONE.
  std::size_t triggersBefore(std::int64_t seconds) {
    // The nearest upper culmination: flipped for once, before the first frame that would
    // end past it, when it comes after the target was last centred (a slew puts the mount
    // on the side the target stands then).
    const std::int64_t transit = clock_ - static_cast<std::int64_t>(AltAzCalculator::signedHourAngleDeg(
                                              targetRaDeg_, site_, clock_) / SIDEREAL_DEG_PER_SEC);
    if (centredAt_ < transit && transit <= clock_ + seconds && std::abs(transit - flippedFor_) > 60) {
      ++report_.flips;
      flippedFor_ = transit;
      if (const std::size_t stop = spend(rig_.flipSec); stop != NONE) return stop;
    }
    if (autofocusAt_.empty() && rig_.autofocusIntervalSec > 0 && clock_ - lastAutofocus_ >= rig_.autofocusIntervalSec) {
      ++report_.autofocusRuns;
      const std::size_t stop = spend(rig_.autofocusSec);
      lastAutofocus_ = clock_;
      if (stop != NONE) return stop;
    }
    return NONE;
  }

  // The plan's own autofocus runs due before the next item, when they are given.
  std::size_t plannedAutofocus() {
    std::size_t stop = NONE;
    while (stop == NONE && nextAutofocus_ < autofocusAt_.size() && clock_ >= autofocusAt_[nextAutofocus_]) {
      ++nextAutofocus_;
      ++report_.autofocusRuns;
      stop = spend(rig_.autofocusSec);
    }
    return stop;
  }

  std::size_t runItem(const json::Value& item, std::size_t depth) {
    const std::string kind = kindOf(item);
    if (kind == "WaitForTime" || kind == "WaitForTimeSpan") return spend(estimate(item));
    if (kind == "CenterAndRotate") {
      underFloor("slews");
      const std::size_t stop = spend(centring_);
      centredAt_ = clock_;
      if (afterSlew_) lastAutofocus_ = clock_;
      return stop;
    }
    if (kind == "Dither") return spend(rig_.ditherSec);
    if (kind == "TakeExposure") {
      const std::int64_t seconds = static_cast<std::int64_t>(numberOf(item, "ExposureTime"));
      std::size_t stop = triggersBefore(seconds);
      // NINA checks the conditions again before the frame the triggers held up.
      if (stop == NONE) stop = failing(seconds);
      const std::int64_t start = clock_;
      if (stop == NONE) stop = spend(seconds);
      if (stop == NONE) {
        ++taken_;
        overGuard(start);
        overGuard(clock_);
        if (underPlanFloor(start) || underPlanFloor(clock_)) ++under_;
      } else if (taken_ < planned_ || planned_ == 0) {
        problem("a frame cut at " + text::formatInstant(clock_));
      }
      return stop;
    }
    if (item.find("Items")) return runContainer(item, depth + 1);
    return NONE;
  }

  Location site_;
  Zone zone_;
  AltitudeRule rule_;
  NinaRig rig_;
  std::optional<NinaFloor> floor_;
  std::int64_t rolloverSec_ = 0;  // the rollover as a second of the day
  std::int64_t clock_ = 0;
  std::int64_t lastAutofocus_ = 0;
  std::int64_t flippedFor_ = 0;  // the culmination the last flip was for
  std::int64_t centredAt_ = 0;   // when the target was last centred
  std::vector<std::int64_t> autofocusAt_;
  std::size_t nextAutofocus_ = 0;
  std::vector<Guard> guards_;
  std::vector<std::pair<const json::Value*, int>> loops_;
  const json::Value* target_ = nullptr;
  std::string name_;
  double targetRaDeg_ = 0.0;
  std::int64_t centring_ = 0;
  bool afterSlew_ = false;
  std::int32_t planned_ = 0;
  std::int32_t taken_ = 0;
  std::int32_t under_ = 0;
  NinaRunReport report_;
};

}  // namespace ninarun

// Runs the plan on `night` and reports what went otherwise than planned: a container
// reached, or slewing, while its target stands under its altitude condition; a frame cut
// by a condition, or refused before it starts; a target container that did not take all
// its frames; with `floor`, frames taken under the plan's floor. The frames a container
// takes beyond its plan are counted, not reported: NINA ahead of the plan (an Orbitals
// container that follows its target instead of centring it again) fills its time so.
inline NinaRunReport runAsNina(const json::Value& plan, const Location& site, const Zone& zone, AltitudeRule rule,
                               const NinaNight& night, const NinaRig& rig,
                               std::optional<NinaFloor> floor = std::nullopt) {
  return ninarun::Runner(site, zone, rule, night, rig, std::move(floor)).run(plan);
}

}  // namespace vesperline::testing
