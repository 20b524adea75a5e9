#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "model/ExposureCycle.h"
#include "model/FilterPlan.h"
#include "model/Schedule.h"
#include "model/Target.h"
#include "support/json/Json.h"

// What the plan file tells about a lock run that images an interleaved exposure cycle
// (a reserved visit) instead of one filter after another.
namespace vesperline::exporter {

// The cycle one lock run images: the plan behind each unit, the position in the
// cycle's order where the run's first frame falls, and the frames per unit the
// schedule put into the run.
class CycleBody {
 public:
  // `plans` and `planned` hold one entry per unit of `cycle`.
  CycleBody(ExposureCycle cycle, std::vector<FilterPlan> plans, std::int64_t phase, std::vector<std::int32_t> planned);

  const ExposureCycle& cycle() const { return cycle_; }
  const std::vector<FilterPlan>& plans() const { return plans_; }
  std::int64_t phase() const { return phase_; }
  const std::vector<std::int32_t>& planned() const { return planned_; }
  // The cycle's order started at `phase` (floor-modulo its length).
  const std::vector<std::int32_t>& pairs() const { return pairs_; }

 private:
  ExposureCycle cycle_;
  std::vector<FilterPlan> plans_;
  std::int64_t phase_;
  std::vector<std::int32_t> planned_;
  std::vector<std::int32_t> pairs_;
};

// The body of `run` over `cycle`, whose unit i is imaged through the plan object
// `plans[i]`. A slot's plan is matched by identity (the address of its block's plan),
// never by equal values. None when an IMAGING slot's plan is not among `plans`, or
// when the run holds no frame. `phaseAt` is called once, with the run's first imaging
// second, and only when a body is returned.
std::optional<CycleBody> cycleBodyOf(const ExposureCycle& cycle, const std::vector<const FilterPlan*>& plans,
                                     const LockRun& run, const std::function<std::int64_t(std::int64_t)>& phaseAt);

// The object written under "VesperlineExposureCycle": target, digest, start phase,
// order from that phase on, and each unit with its planned frames.
json::Value exposureCycleProperty(const CycleBody& body, const Target& target);

// The first 16 lower-case hex digits of the SHA-256 of the units' lines
// "filter|sub|gain|offset|readout|count" joined by "\n".
std::string cycleDigest(const std::vector<CycleUnit>& units);

// A unit's filter name, followed by " <sub> s" when another unit has the same filter.
std::vector<std::string> unitLabels(const std::vector<CycleUnit>& units);

// The cycle's order written with the unit labels: "L, R, L".
std::string cycleOrderText(const ExposureCycle& cycle);

}  // namespace vesperline::exporter
