/*
 * Words the notes on moving targets and works out which tail offset notes apply. The single-note
 * functions fill in text from values the caller has already judged. tailOffsetNotes combines
 * checks: first the offset against the frame, then the night whose phase angle lies nearest the
 * line of sight. Positive day counts mean that the epoch lies before the planned night. Some texts
 * spell out limits that are applied elsewhere, so a changed threshold needs a matching change
 * here.
 */
#include <cmath>
#include <exception>
#include <stdexcept>

#include "app/rules/moving/MovingTargets.h"
#include "astronomy/NightCalculator.h"
#include "base/Saturate.h"
#include "support/text/NumberText.h"

namespace vesperline::MovingTargets {

namespace {

// round(|days|), halves up, as a whole number of days.
std::int64_t wholeDays(double days) { return truncToInt64(std::floor(std::fabs(days) + 0.5)); }

// Starts with a space and ends after the colon, because it is joined between the name and a
// reason.
const std::string HEAD_NOT_OFFSET = " is planned and exported centered on its head, not at its frame offset: ";

}  // namespace

std::string tooFastNote(const std::string& name, double travelDeg, std::int64_t binSec, double limitDeg,
                        std::optional<double> fieldShortSideDeg) {
  // The 1 degree named here has to match the field that admit assumes when none is known, or the
  // note would explain a different limit from the one applied.
  const std::string basis =
      fieldShortSideDeg ? "10 % of the field's " + formatAngle(*fieldShortSideDeg) + " short side"
                        : "10 % of a " + formatAngle(1.0) + " field, assumed because the rig states no optics";
  // The limit shown is already scaled to the bin, while the basis is stated per 20 minutes. With a
  // 2 degree field and 600 s bins the limit is 0.1 degrees, half of the basis.
  return name + " moves too fast to plan: a numerical ephemeris is needed (it travels " + formatAngle(travelDeg) +
         " in one " + std::to_string(binSec / 60) + "-minute bin; the limit is " + formatAngle(limitDeg) + ", " +
         basis + " per 20 minutes).";
}

std::string unreliableNote(const std::string& name, double days, const std::string& epochDate) {
  return name + " is left out of planning: its elements' epoch (" + epochDate + ") is " +
         text::groupThousands(wholeDays(days)) + " days " + (days >= 0 ? "before" : "after") +
         " the planned night, more than the " +
         std::to_string(static_cast<int>(OrbitErrorEstimate::MAX_BOUNDED_DAYS)) +
         " days its position is known to hold for, so it may be degrees off. Refresh it in the app to fetch "
         "elements that cover the planned night.";
}

std::string positionNote(const std::string& name, double days, const std::string& epochDate, double arcsec,
                         PositionErrorLevel level, std::optional<double> fieldShortSideDeg) {
  // Rounded before the wording is chosen: 0.4 gives 0 and reads as within a day, while -1.4 gives
  // 1 and reads as 1 day after.
  const std::int64_t n = wholeDays(days);
  std::string timing;
  if (n == 0) {
    timing = "is within a day of the planned night";
  } else {
    const std::string span = n == 1 ? "1 day" : std::to_string(n) + " days";
    timing = "is " + span + (days > 0 ? " before" : " after") + " the planned night";
  }
  std::string note = name + ": its elements' epoch (" + epochDate + ") " + timing +
                     ", so its position is uncertain by " + OrbitErrorEstimate::text(arcsec) +
                     " (a conservative estimate from two-body orbits measured against JPL Horizons)";
  // Checked before the level is used, because a level means nothing without a field to compare
  // with.
  const bool usableField = fieldShortSideDeg && std::isfinite(*fieldShortSideDeg) && *fieldShortSideDeg > 0;
  if (!usableField) return note + "; the rig states no optics, so it is not judged against a field.";
  if (level == PositionErrorLevel::OFF_FRAME) {
    return note + ", more than half the field's " + formatAngle(*fieldShortSideDeg) +
           " short side: it may fall outside the frame. A Refresh in the app fetches its elements for its date "
           "window, else the planned night.";
  }
  // Every level other than OFF_FRAME ends here, NONE included, so a caller with a usable field
  // must leave out NONE beforehand, as admit does.
  return note + ", more than 10 % of the field's " + formatAngle(*fieldShortSideDeg) +
         " short side: Center may not land it centered.";
}

std::string tailOffsetNotPlannedNote(const std::string& name) {
  return name + HEAD_NOT_OFFSET + "the offset's angle from the tail is not a number.";
}

std::string tailOffsetNotAppliedNote(const std::string& name) {
  return name + HEAD_NOT_OFFSET +
         "the stored offset has no separation above 0 that this version reads, so it is not applied; it is kept in "
         "the config.";
}

std::string tailOffsetOverCapNote(const std::string& name, double separationArcsec, double capArcsec) {
  return name + ": its frame offset, " + arcminText(separationArcsec) +
         " from the head, is more than half the frame's diagonal (" + arcminText(capArcsec) +
         " on this rig), so the head may be outside the frame; it is planned as stored.";
}

std::string tailOffsetNoOpticsNote(const std::string& name, double separationArcsec) {
  return name + ": its frame offset, " + arcminText(separationArcsec) +
         " from the head, is planned as stored; the rig states no optics, so it is not judged against a frame.";
}

std::string tailAlongLineOfSightNote(const std::string& name, double phaseAngleDeg, const text::LocalDate& night) {
  return name + ": on the night of " + night.text() + " its phase angle is " + text::formatFixed(phaseAngleDeg, 1) +
         "\u00B0, so its tail lies nearly along the line of sight and its direction on the sky says little; the "
         "frame is offset from it as stored.";
}

// Returns the index of the night to report, or none when no night has its tail along the line of
// sight. Nights without a phase angle are skipped, and on a tie the earlier night stays.
std::optional<std::size_t> lineOfSightNight(const std::vector<std::optional<double>>& phaseAnglesDeg) {
  std::optional<std::size_t> nearest;
  double nearestDistance = 0.0;
  for (std::size_t i = 0; i < phaseAnglesDeg.size(); ++i) {
    if (!phaseAnglesDeg[i] || !TailDirection{0.0, *phaseAnglesDeg[i]}.alongLineOfSight()) continue;
    // The line of sight is reached at both ends of the scale, 0 and 180 degrees. If nights at 4
    // and 177 degrees both qualify, their distances are 4 and 3, so the second is chosen.
    const double distance = std::fmin(*phaseAnglesDeg[i], 180 - *phaseAnglesDeg[i]);
    if (!nearest || distance < nearestDistance) {
      nearest = i;
      nearestDistance = distance;
    }
  }
  return nearest;
}

std::vector<std::string> tailOffsetNotes(const std::string& name, const MotionModel& model,
                                         const TailOffsetConfig& offset,
                                         const std::optional<NinaFraming::Optics>& frameOptics,
                                         const std::vector<TwilightRange>& ranges, const Location& location) {
  // A model of any other type carries no offset to measure, so the only note is that the target is
  // planned on its head.
  const auto* track = dynamic_cast<const TailOffsetTrack*>(&model);
  if (track == nullptr) return {tailOffsetNotPlannedNote(name)};
  std::vector<std::string> notes;
  const std::optional<double> cap = TailOffsets::capArcsec(frameOptics);
  if (TailOffsets::overCap(std::optional<TailOffsetConfig>(offset), cap)) {
    notes.push_back(tailOffsetOverCapNote(name, track->separationArcsec(), *cap));
  } else if (!cap) {
    notes.push_back(tailOffsetNoOpticsNote(name, track->separationArcsec()));
  }
  // Both lists get exactly one entry per range, even when the tail cannot be computed, so the
  // index found below fits both.
  std::vector<std::optional<double>> phases;
  std::vector<std::int64_t> mids;
  for (const TwilightRange& range : ranges) {
    mids.push_back(midpointTowardZero(range.first, range.last));
    try {
      phases.push_back(track->base().tailAt(mids.back()).phaseAngleDeg);
    } catch (const std::invalid_argument&) {
      phases.push_back(std::nullopt);  // refused elements: no direction on this night
    }
  }
  // One note covers all nights, however many qualify. The index comes only from nights with a
  // phase angle, so reading that optional is valid.
  if (const auto night = lineOfSightNight(phases)) {
    notes.push_back(tailAlongLineOfSightNote(name, *phases[*night],
                                             NightCalculator::observingNightDate(mids[*night], location)));
  }
  return notes;
}

}  // namespace vesperline::MovingTargets
