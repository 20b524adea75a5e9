#pragma once

#include <optional>

#include "model/Schedule.h"
#include "optimizer/BinInfo.h"

namespace vesperline {
class ImagingSession;
}

namespace vesperline::optimizer {

// A closed range [low, high].
struct ScoreRange {
  double low = 0.0;
  double high = 0.0;

  friend bool operator==(const ScoreRange&, const ScoreRange&) = default;
};

// The airmass half of the quality objective: for every exposure, how close the target
// stands to its best air mass (the one at its transit), averaged over the schedule's
// exposures weighted by their seconds, then spread over the range the session's bins make
// achievable. Immutable; one per solve.
class AirmassObjective {
 public:
  // The spread below which a range does not count.
  static constexpr double MIN_RANGE = 1e-9;

  explicit AirmassObjective(std::optional<ScoreRange> achievableRange) : achievableRange_(achievableRange) {}

  // Transit altitude = 90 - |latDeg - decDeg| held to [4, 90]; the air mass there divided
  // by the given air mass: 1 at the transit air mass, smaller away from it.
  static double transitRelativeScore(double latDeg, double decDeg, double airmass);

  // The lowest and highest transitRelativeScore any valid block's target reaches at a
  // bin's start (altitude above 0 only, coordinates from the bin); nothing when the
  // spread is not above MIN_RANGE or no pair qualifies.
  static std::optional<ScoreRange> computeAchievableScoreRange(const ImagingSession& session, const BinList& bins);

  // The seconds-weighted mean of transitRelativeScore over every exposure (declination
  // from the session's positions at the exposure's midpoint), 0 without exposures; then
  // (m - low) / (high - low) with a range, m itself without one; held to [0, 1].
  double score(const Schedule& schedule, const ImagingSession& session) const;

  // Maps a mean score onto [0, 1] as score does.
  double normalised(double mean) const;

  const std::optional<ScoreRange>& achievableRange() const { return achievableRange_; }

 private:
  std::optional<ScoreRange> achievableRange_;
};

}  // namespace vesperline::optimizer
