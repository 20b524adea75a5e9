#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "astronomy/AltAzCalculator.h"
#include "model/Target.h"

namespace vesperline {
class ImagingSession;
}

namespace vesperline::optimizer {

// The altitudes of a list of targets at any instant, as the simulation and the scoring
// both take them: a fixed target through FixedAltitude (its sines taken once), a moving
// one from its session track at the instant's bin. Targets are named by their place in
// the list. The session must outlive it.
class TargetAltitudes {
 public:
  TargetAltitudes() = default;
  TargetAltitudes(const ImagingSession& session, std::span<const TargetRef> targets);

  // The session track of a moving target, -1 for a fixed one.
  std::int32_t track(std::int32_t t) const { return track_[static_cast<std::size_t>(t)]; }
  double altitudeDeg(std::int32_t t, std::int64_t epochSec) const;

 private:
  const ImagingSession* session_ = nullptr;
  std::vector<std::int32_t> track_;
  std::vector<FixedAltitude> fixed_;  // per target; unused for a moving one
};

}  // namespace vesperline::optimizer
