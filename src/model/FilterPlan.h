#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "model/Filter.h"
#include "model/MoonAvoidance.h"

namespace vesperline {

// A target's demand through one filter. The nine constructor fields make the plan's
// value; the four working fields after them are set by the session loader before the
// session is shared and take no part in equality, hashing or `copy`.
struct FilterPlan {
  FilterType filter;
  std::int32_t desiredIntegrationSeconds = 0;  // what this run should still deliver
  std::int32_t exposureSeconds = 0;            // one sub-exposure
  std::int32_t gain = 0;
  std::int32_t offset = 0;
  std::int32_t ditherFrequency = 0;  // dither after every this many frames
  std::int32_t plannedSubframes = 0;
  std::int32_t acceptedSubframes = 0;
  std::optional<std::int32_t> readoutMode;

  // Working fields.
  std::shared_ptr<const MoonAvoidanceProfile> moonProfile;  // none: no profile applies
  FilterRole filterRole = FilterRole::OTHER;
  std::int32_t acceptedSeconds = 0;
  std::int32_t plannedSeconds = 0;  // 0: no figure given

  // The role starts as the built-in role of the filter's name (OTHER when not built in).
  FilterPlan(FilterType filter, std::int32_t desiredIntegrationSeconds, std::int32_t exposureSeconds,
             std::int32_t gain, std::int32_t offset, std::int32_t ditherFrequency, std::int32_t plannedSubframes,
             std::int32_t acceptedSubframes, std::optional<std::int32_t> readoutMode = std::nullopt);

  // Changes for `copy`; a field left empty keeps this plan's value.
  struct Changes {
    std::optional<FilterType> filter;
    std::optional<std::int32_t> desiredIntegrationSeconds;
    std::optional<std::int32_t> exposureSeconds;
    std::optional<std::int32_t> gain;
    std::optional<std::int32_t> offset;
    std::optional<std::int32_t> ditherFrequency;
    std::optional<std::int32_t> plannedSubframes;
    std::optional<std::int32_t> acceptedSubframes;
    std::optional<std::optional<std::int32_t>> readoutMode;
  };
  // A new plan built through the constructor: the working fields are back at their
  // initial values (role from the built-in table, no Moon profile, both counts 0).
  FilterPlan copy(const Changes& changes = {}) const;

  // desiredIntegrationSeconds / exposureSeconds, truncated; 0 for a plan whose exposure
  // is shorter than one second (no such plan yields frames).
  std::int32_t desiredSubframes() const;
  // plannedSeconds when at least 1, else plannedSubframes x exposureSeconds (64-bit).
  std::int64_t plannedSecondsOrDerived() const;
  // accepted / planned frames clamped to 0..1; 0.0 when nothing is planned.
  double completionFraction() const;

  friend bool operator==(const FilterPlan& a, const FilterPlan& b) {
    return a.filter == b.filter && a.desiredIntegrationSeconds == b.desiredIntegrationSeconds &&
           a.exposureSeconds == b.exposureSeconds && a.gain == b.gain && a.offset == b.offset &&
           a.ditherFrequency == b.ditherFrequency && a.plannedSubframes == b.plannedSubframes &&
           a.acceptedSubframes == b.acceptedSubframes && a.readoutMode == b.readoutMode;
  }
};

}  // namespace vesperline

template <>
struct std::hash<vesperline::FilterPlan> {
  std::size_t operator()(const vesperline::FilterPlan& p) const noexcept;
};
