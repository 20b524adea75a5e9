/*
 * Estimates how far a two-body position may be off and words the result for the user.
 * positionErrorAt() takes the days from the epoch and the distance from a track and passes them to
 * arcsec(), and worstPositionError() keeps the worst result over several instants. An empty bound
 * means the instant is too far from the epoch for an estimate, and it outranks any number.
 */
#include "app/rules/moving/OrbitErrorEstimate.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "astronomy/Constants.h"
#include "base/Saturate.h"
#include "support/text/Iso8601.h"
#include "support/text/NumberText.h"

namespace vesperline {

namespace {

constexpr const char* DEGREE = "\u00B0";
constexpr const char* PRIME = "\u2032";
constexpr const char* DOUBLE_PRIME = "\u2033";

}  // namespace

std::optional<double> OrbitErrorEstimate::arcsec(double days, bool isWide, std::optional<double> deltaAu) {
  // NaN needs its own test: comparing it with the limit gives false, so it would slip through.
  if (std::isnan(days) || std::fabs(days) > MAX_BOUNDED_DAYS) return std::nullopt;
  const double rate = isWide ? NON_GRAVITATIONAL_RATE : GRAVITY_ONLY_RATE;
  double factor = 1.0;
  // A wide orbit at 0.1 au and 100 days gets the factor 0.3 / 0.1 = 3 and the bound 3 x (5 + 100)
  // = 315 arcseconds. The minimum of 1 keeps a large distance from shrinking the bound.
  if (deltaAu && std::isfinite(*deltaAu) && *deltaAu > 0) factor = std::max(1.0, nearestMeasuredAu(isWide) / *deltaAu);
  return factor * (FLOOR_ARCSEC + rate * std::fabs(days));
}

PositionErrorLevel OrbitErrorEstimate::level(double arcsec, std::optional<double> fieldShortSideDeg) {
  if (!fieldShortSideDeg || !std::isfinite(*fieldShortSideDeg) || !(*fieldShortSideDeg > 0)) {
    return PositionErrorLevel::NONE;
  }
  const double errorDeg = arcsec / ARCSEC_PER_DEG;
  // The larger threshold goes first, since an error past half the field is also past a tenth. On a
  // 1 degree field, 400 arcseconds is about 0.11 degrees and gives OFF_CENTER.
  if (errorDeg > 0.5 * *fieldShortSideDeg) return PositionErrorLevel::OFF_FRAME;
  if (errorDeg > 0.1 * *fieldShortSideDeg) return PositionErrorLevel::OFF_CENTER;
  return PositionErrorLevel::NONE;
}

std::string OrbitErrorEstimate::text(double arcsec) {
  std::string out = "\u00B1~";
  // The limit is 59.5 because larger values would round to 60 arcseconds; they print as 1.0
  // arcminutes instead.
  if (arcsec < 59.5) return out + text::formatFixed(arcsec, 0) + DOUBLE_PRIME;
  if (arcsec < 600) return out + text::formatFixed(arcsec / 60, 1) + PRIME;
  if (arcsec < ARCSEC_PER_DEG) return out + text::formatFixed(arcsec / 60, 0) + PRIME;
  return out + text::formatFixed(arcsec / ARCSEC_PER_DEG, 1) + DEGREE;
}

double MovingTargets::daysFromEpoch(const OrbitalTrack& track, std::int64_t epochSec) {
  const std::int64_t epochUtc = track.epochUtcSec();
  // The next line puts the sign back: 43,200 s before the epoch gives -0.5 days.
  const double seconds = static_cast<double>(distanceBetween(epochSec, epochUtc));
  return (epochSec >= epochUtc ? seconds : -seconds) / text::SECONDS_PER_DAY;
}

MovingTargets::PositionError MovingTargets::positionErrorAt(const OrbitalTrack& track, std::int64_t epochSec,
                                                           bool isWide) {
  const double days = daysFromEpoch(track, epochSec);
  std::optional<double> deltaAu;
  try {
    deltaAu = track.distanceAuAt(epochSec);
  } catch (const std::invalid_argument&) {
    // Refused elements: treated as an unknown distance, the bound is not scaled.
  }
  return PositionError{OrbitErrorEstimate::arcsec(days, isWide, deltaAu), days};
}

std::optional<MovingTargets::PositionError> MovingTargets::worstPositionError(
    const OrbitalTrack& track, const std::vector<std::int64_t>& instants, bool isWide) {
  // With instants 170, 185 and 200 days from the epoch, the one at 200 is returned, without a
  // bound.
  std::optional<PositionError> worstUnbounded;
  std::optional<PositionError> worstBounded;
  for (std::int64_t t : instants) {
    const PositionError e = positionErrorAt(track, t, isWide);
    if (!e.arcsec) {
      if (!worstUnbounded || std::fabs(e.days) > std::fabs(worstUnbounded->days)) worstUnbounded = e;
    } else if (!worstBounded || *e.arcsec > *worstBounded->arcsec) {
      worstBounded = e;
    }
  }
  return worstUnbounded ? worstUnbounded : worstBounded;
}

std::string MovingTargets::formatAngle(double deg) {
  if (deg >= 1.0) return text::formatFixed(deg, 1) + DEGREE;
  if (deg * 60 >= 1.0) return text::formatFixed(deg * 60, 1) + PRIME;
  return text::formatFixed(deg * ARCSEC_PER_DEG, 0) + DOUBLE_PRIME;
}

std::string MovingTargets::arcminText(double arcsec) { return text::formatFixed(arcsec / 60, 1) + PRIME; }

std::string MovingTargets::epochDateOf(double epochJdTdb) {
  static constexpr std::int64_t FIRST_DAY = text::LocalDate{0, 1, 1}.epochDay();
  static constexpr std::int64_t LAST_DAY = text::LocalDate{9999, 12, 31}.epochDay();
  // The floor must come before the conversion: half a day before the Unix epoch is -0.5, which has
  // to become day -1, while truncation alone would give day 0.
  const std::int64_t day = truncToInt64(std::floor(epochJdTdb - UNIX_EPOCH_JD));
  return text::LocalDate::ofEpochDay(std::clamp(day, FIRST_DAY, LAST_DAY)).text();
}

}  // namespace vesperline
