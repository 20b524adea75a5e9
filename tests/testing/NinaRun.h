#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "astronomy/AltAzCalculator.h"
#include "export/NinaSequenceModel.h"
#include "model/OptimizationCriteria.h"
#include "model/Site.h"
#include "support/json/Json.h"
#include "support/text/Iso8601.h"
#include "support/time/Zone.h"

// A plan file read as NINA's sequencer runs it, for tests: before every item the
// conditions of its container and of every container above it are checked; a time
// condition holds while the item's estimated end is not past its clock time, and a
// watchdog interrupts its container once that time has passed; an altitude condition
// holds while the target stands at or above its altitude (or, in current NINA, while it
// rises), and its watchdog looks every 5 s, mid-frame included; a Wait for Time waits on
// the wall clock. Clock times are read as the wall clock shows them: a time of a
// repeated hour is met on its first pass. The rig's items take what `NinaRig` says;
// everything else (filters, guiding, readout modes, cooling) takes no time.
// Header-only: link vl_model.
namespace vesperline::testing {

// How NINA treats a container whose target stands under its altitude condition.
enum class AltitudeRule {
  RISING_RUNS,  // current NINA: the condition holds while the target rises
  ENDS_UNDER,   // an older NINA: it holds only at or above the altitude
};

// Seconds the rig's items take.
struct NinaRig {
  std::int64_t slewSec = 0;        // a Center and Rotate onto another target
  std::int64_t recenterSec = 0;    // one onto the next chunk of a moving target
  std::int64_t afterSlewSec = 0;   // an autofocus the user's trigger runs after a slew
  std::int64_t ditherSec = 0;
};

// The rig as the criteria budget it: a slew, a moving target's re-centring (a quarter of a
// slew), the autofocus after a slew when the criteria ask for one, a dither.
inline NinaRig rigOf(const OptimizationCriteria& criteria) {
  const auto seconds = [](double minutes) { return static_cast<std::int64_t>(minutes * 60.0); };
  const std::int64_t slew = seconds(criteria.slewCenterRotateMinutes);
  return NinaRig{.slewSec = slew,
                 .recenterSec = slew / 4,
                 .afterSlewSec = criteria.autofocusAfterSlew ? seconds(criteria.autofocusMinutes) : 0,
                 .ditherSec = seconds(criteria.ditherMinutes)};
}

struct NinaRunReport {
  std::int32_t plannedFrames = 0;  // what the target containers plan
  std::int32_t takenFrames = 0;    // of those, the ones taken whole
  std::vector<std::string> problems;
};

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
  Runner(const Location& site, const Zone& zone, AltitudeRule rule, const NinaRig& rig)
      : site_(site), zone_(zone), rule_(rule), rig_(rig) {}

  NinaRunReport run(const json::Value& plan, std::int64_t startedAt) {
    clock_ = startedAt;
    const std::string* previous = nullptr;
    for (const json::Value& item : collectionValues(plan, "Items")) {
      const std::string kind = kindOf(item);
      if (kind == "WaitForTime") {
        clock_ = std::max(clock_, readClock(item));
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

  // The instant a clock time stands for on the wall clock: the first with that reading,
  // on the day the plan's UTC key gives.
  std::int64_t readClock(const json::Value& o) const {
    const auto known = clocks_.find(&o);
    if (known != clocks_.end()) return known->second;
    const json::Value* utc = o.find("VesperlineUntilUtc");
    if (!utc) utc = o.find("VesperlineTimeUtc");
    const std::int64_t planned = text::parseInstant(utc->text())->epochSecond;
    const std::int64_t met =
        zone_.epochOf(zone_.localAt(planned).date, static_cast<int>(numberOf(o, "Hours")),
                      static_cast<int>(numberOf(o, "Minutes")) + static_cast<int>(numberOf(o, "MinutesOffset")),
                      static_cast<int>(numberOf(o, "Seconds")));
    clocks_.emplace(&o, met);
    return met;
  }

  double altitudeOf(const json::Value& condition, std::int64_t at) const {
    const json::Value& c = *condition.find("Coordinates");
    const double ra = (numberOf(c, "RAHours") + numberOf(c, "RAMinutes") / 60.0 + numberOf(c, "RASeconds") / 3600.0) * 15.0;
    const double dec = std::abs(numberOf(c, "DecDegrees")) + numberOf(c, "DecMinutes") / 60.0 +
                       numberOf(c, "DecSeconds") / 3600.0;
    return AltAzCalculator::altitudeDeg(ra, c.find("NegativeDec")->boolValue() ? -dec : dec, site_, at);
  }

  bool holds(const json::Value& condition, std::int64_t at, std::int64_t estimated) const {
    const std::string kind = kindOf(condition);
    if (kind == "TimeCondition") return at + estimated <= readClock(condition);
    if (kind == "AltitudeCondition") {
      const double alt = altitudeOf(condition, at);
      if (alt >= numberOf(condition, "AltitudeOffset")) return true;
      return rule_ == AltitudeRule::RISING_RUNS && altitudeOf(condition, at + 1) > alt;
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
    if (kind == "WaitForTime") return std::max<std::int64_t>(0, readClock(item) - clock_);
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
        const std::int64_t at = readClock(*g.condition);
        if (at < cut) {
          cut = std::max(clock_, at);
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

  void runTarget(const json::Value& container, const std::string* previous) {
    target_ = &container;
    name_ = container.find("Name")->text();
    const bool sameTarget = previous && *previous == name_;
    // A moving target's next chunk re-centres it; its time conditions carry the dated key.
    bool dated = false;
    for (const json::Value& c : collectionValues(container, "Conditions")) dated = dated || c.find("VesperlineUntilUtc");
    const bool chunk = sameTarget && dated;
    centring_ = chunk ? rig_.recenterSec : sameTarget ? 0 : rig_.slewSec + rig_.afterSlewSec;
    planned_ = plannedFrames(container);
    taken_ = 0;
    report_.plannedFrames += planned_;
    underFloor("reached");
    runContainer(container, 0);
    const std::int32_t whole = std::min(taken_, planned_);
    report_.takenFrames += whole;
    if (whole < planned_) problem(std::to_string(whole) + " of its " + std::to_string(planned_) + " frames taken");
  }

  // The frames a target container plans: its exposure cycle's, else one pass of its frames.
  static std::int32_t plannedFrames(const json::Value& container) {
    for (const json::Value& item : collectionValues(container, "Items")) {
      if (const json::Value* cycle = item.find("VesperlineExposureCycle")) {
        std::int32_t n = 0;
        for (const json::Value& unit : cycle->find("Units")->items()) n += static_cast<std::int32_t>(numberOf(unit, "Planned"));
        return n;
      }
      if (item.find("Name") && item.find("Name")->isString() && item.find("Name")->text() == "Targets_For_Tonight") {
        return framesOf(item);
      }
    }
    return 0;  // a transit: it shoots until its window ends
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
        stop = failing(estimate(item));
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

  std::size_t runItem(const json::Value& item, std::size_t depth) {
    const std::string kind = kindOf(item);
    if (kind == "WaitForTime") return spend(std::max<std::int64_t>(0, readClock(item) - clock_));
    if (kind == "CenterAndRotate") {
      underFloor("slews");
      return spend(centring_);
    }
    if (kind == "Dither") return spend(rig_.ditherSec);
    if (kind == "TakeExposure") {
      const std::size_t stop = spend(static_cast<std::int64_t>(numberOf(item, "ExposureTime")));
      if (stop == NONE) {
        ++taken_;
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
  std::int64_t clock_ = 0;
  std::vector<Guard> guards_;
  mutable std::map<const json::Value*, std::int64_t> clocks_;  // readClock's answers
  std::vector<std::pair<const json::Value*, int>> loops_;
  const json::Value* target_ = nullptr;
  std::string name_;
  std::int64_t centring_ = 0;
  std::int32_t planned_ = 0;
  std::int32_t taken_ = 0;
  NinaRunReport report_;
};

}  // namespace ninarun

// Runs the plan from `startedAt` (NINA may be started at any time before its first
// container) and reports what went otherwise than planned: a container reached, or
// slewing, while its target stands under its altitude condition; a frame cut by a
// condition; a target container that did not take all its frames.
inline NinaRunReport runAsNina(const json::Value& plan, const Location& site, const Zone& zone, AltitudeRule rule,
                               std::int64_t startedAt, const NinaRig& rig) {
  return ninarun::Runner(site, zone, rule, rig).run(plan, startedAt);
}

}  // namespace vesperline::testing
