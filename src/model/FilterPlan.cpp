/*
 * Builds filter plans and derives frame counts, seconds and completion from them, with a guard for
 * figures below one in each derivation. Construction and copying share one constructor, which is
 * why a copy loses whatever was loaded into the working fields. The hash covers the same nine
 * fields as equality, so filling in a working field changes neither.
 */
#include "model/FilterPlan.h"

#include <algorithm>

namespace vesperline {

// The role is looked up through the member `filter`, not the parameter, which has been moved from
// by then. This relies on `filter` being declared before `filterRole`.
FilterPlan::FilterPlan(FilterType filter_, std::int32_t desiredIntegrationSeconds_, std::int32_t exposureSeconds_,
                       std::int32_t gain_, std::int32_t offset_, std::int32_t ditherFrequency_,
                       std::int32_t plannedSubframes_, std::int32_t acceptedSubframes_,
                       std::optional<std::int32_t> readoutMode_)
    : filter(std::move(filter_)),
      desiredIntegrationSeconds(desiredIntegrationSeconds_),
      exposureSeconds(exposureSeconds_),
      gain(gain_),
      offset(offset_),
      ditherFrequency(ditherFrequency_),
      plannedSubframes(plannedSubframes_),
      acceptedSubframes(acceptedSubframes_),
      readoutMode(readoutMode_),
      filterRole(BuiltinFilters::roleOf(filter.name())) {}

// `readoutMode` is an optional inside an optional: an empty outer one keeps the current mode,
// while an outer one holding an empty inner one clears it. Assigning std::nullopt directly empties
// the outer one and so keeps the mode.
FilterPlan FilterPlan::copy(const Changes& c) const {
  return FilterPlan(c.filter.value_or(filter), c.desiredIntegrationSeconds.value_or(desiredIntegrationSeconds),
                    c.exposureSeconds.value_or(exposureSeconds), c.gain.value_or(gain), c.offset.value_or(offset),
                    c.ditherFrequency.value_or(ditherFrequency), c.plannedSubframes.value_or(plannedSubframes),
                    c.acceptedSubframes.value_or(acceptedSubframes), c.readoutMode.value_or(readoutMode));
}

std::int32_t FilterPlan::desiredSubframes() const {
  // A zero exposure would divide by zero (and -1 could overflow); such a plan has no frames.
  if (exposureSeconds < 1) return 0;
  // Part of a frame is dropped: 3600 s at 700 s gives 5.
  return desiredIntegrationSeconds / exposureSeconds;
}

std::int64_t FilterPlan::plannedSecondsOrDerived() const {
  if (plannedSeconds >= 1) return plannedSeconds;
  // Widened before multiplying, since 100000 frames of 30000 s make 3000000000, beyond 32 bits.
  return static_cast<std::int64_t>(plannedSubframes) * static_cast<std::int64_t>(exposureSeconds);
}

double FilterPlan::completionFraction() const {
  if (plannedSubframes < 1) return 0.0;
  // Extra accepted frames do not count beyond full: 45 of 30 gives 1.5, clamped to 1.0.
  return std::clamp(static_cast<double>(acceptedSubframes) / plannedSubframes, 0.0, 1.0);
}

}  // namespace vesperline

std::size_t std::hash<vesperline::FilterPlan>::operator()(const vesperline::FilterPlan& p) const noexcept {
  using vesperline::hashCombine;
  std::size_t h = std::hash<vesperline::FilterType>{}(p.filter);
  for (std::int32_t v : {p.desiredIntegrationSeconds, p.exposureSeconds, p.gain, p.offset, p.ditherFrequency,
                         p.plannedSubframes, p.acceptedSubframes}) {
    h = hashCombine(h, std::hash<std::int32_t>{}(v));
  }
  return hashCombine(h, p.readoutMode ? std::hash<std::int32_t>{}(*p.readoutMode) : 0x9d);
}
