/*
 * Turns a layout decision into the paragraph a user reads about it, or into nothing when the
 * panels already lie as NINA lays them. layoutNoteFor picks a builder by the alternative the
 * decision holds, and the builder joins an opening that names the mosaic and its rotation to a
 * reason and, where there is one, advice. The evidence may have come from the config or from
 * values passed in beside it, so configShape settles whose numbers the text names. Nothing here
 * changes the decision or keeps state between calls.
 */
#include <cmath>

#include "app/mosaicgrid/MosaicGrid.h"

namespace vesperline::mosaicgrid {

using mosaiclayout::Ambiguity;
using mosaiclayout::Ambiguous;
using mosaiclayout::DecidedBy;
using mosaiclayout::FieldOfView;
using mosaiclayout::Legacy;
using mosaiclayout::NearRightAngle;
using mosaiclayout::ROTATION_FLOOR_DEG;
using mosaiclayout::SensorShape;

namespace {

// Spliced into the middle of sentences by both legacyNote and ambiguousNote, so it carries no
// closing full stop; the callers add what follows.
const std::string OPTICS_LIST = "Focal length (mm), Pixel size (\u00b5m), Sensor width (px) and Sensor height (px)";
const std::string REVIEW = "Targets page, Review\u2026 beside the mirrored-mosaic notice.";

// Ends without punctuation because its callers go on differently: two continue with ", and", one
// closes the sentence with a full stop.
std::string twoWayOpening(const std::string& name, double rotationDeg) {
  return "Both ways round fit the panels of mosaic '" + name + "' at its stored rotation of " + deg1(rotationDeg) +
         ", the columns of one being the rows of the other, so only the camera's shape tells an older Vesperline's "
         "mirrored layout from NINA's";
}

// Counterpart of twoWayOpening for a grid with one step. A single row has no ratio of two steps to
// compare with the sensor's shape, so the text argues from the step's length instead.
std::string singleRowOpening(const std::string& name, double rotationDeg) {
  return "Both ways round fit the panels of mosaic '" + name + "', a single row or column, at its stored rotation of " +
         deg1(rotationDeg) +
         ", along the sensor's width one way and its height the other, so only the step's length against the "
         "camera's field tells an older Vesperline's mirrored layout from NINA's";
}

std::string mirroredOpening(const std::string& name, double rotationDeg) {
  return "Mosaic '" + name +
         "' was laid out by an older Vesperline or an Plendra import, in the mirror image of the grid NINA draws at its "
         "stored rotation of " +
         deg1(rotationDeg) + ".";
}

std::string legacyNote(const std::string& name, double rotationDeg, const Legacy& d, const SensorShape& configShape) {
  const std::string opening = mirroredOpening(name, rotationDeg);
  // The decision was made on a shape that may include the camera passed in, while configShape is
  // the config alone. An aspect verdict with no aspect in the config therefore rests on the
  // passed-in camera, and the user must first state the sensor size before the desktop app can
  // reach the same verdict.
  if (d.decidedBy == DecidedBy::ASPECT && !configShape.aspect) {
    return opening +
           " NINA's camera shows it; the config's imaging system states no sensor size, so the Vesperline desktop app "
           "cannot see it yet. State its Sensor width (px) and Sensor height (px) on the desktop app's Imaging System "
           "page, then correct it there: " +
           REVIEW;
  }
  // Same situation for a single row or column, but here the field of view was the evidence. A
  // field needs focal length and pixel size as well as the pixel counts, hence the longer list of
  // settings.
  if (d.decidedBy == DecidedBy::FIELD && !configShape.fieldDeg) {
    return opening +
           " It is a single row or column, and NINA's camera's field shows it; the config's imaging system does not "
           "state its whole optical train, so the Vesperline desktop app cannot see it yet. State its " +
           OPTICS_LIST + " on the desktop app's Imaging System page, then correct it there: " + REVIEW;
  }
  // Reached when the config itself holds the evidence used, or when the decision rested on neither
  // aspect nor field; no setting has to be filled in first.
  return opening + " The Vesperline desktop app corrects it: " + REVIEW;
}

// Explains a mirrored layout whose rotation is so close to a right angle that the mirroring hardly
// shows. A rotation 0.04° past the right angle has its mirror 0.04° before it, 0.08° apart, which
// is why the skew is bounded by twice the floor. The rotation is printed with two decimals since
// one would show 90.04° as 90.0°. The size of the miss is left out when the decision carries none.
std::string nearRightAngleNote(const std::string& name, double rotationDeg, const NearRightAngle& d) {
  const std::string miss = d.directMissArcsec ? " by up to " + arcsec1(*d.directMissArcsec) : "";
  return "Mosaic '" + name + "' was laid out mirrored by an older Vesperline or an Plendra import, but its stored rotation of " +
         deg2(rotationDeg) + " is within " + deg1(ROTATION_FLOOR_DEG) + " of a right angle, so its frames sit at most " +
         deg1(2 * ROTATION_FLOOR_DEG) +
         " askew of their tiling and there is nothing to correct for imaging (the desktop app does not flag it). "
         "Across a grid this wide, though, NINA's own grid at " +
         deg2(rotationDeg) + " misses its panels" + miss + ", past the " + arcsec1(mosaiclayout::NO_OP_FLOOR_ARCSEC) +
         " no-op floor, so NINA cannot draw it whole.";
}

std::string ambiguousNote(const std::string& name, double rotationDeg, const Ambiguous& d,
                          const SensorShape& configShape) {
  // These two flags choose who is named as the source of the numbers: the config when it states
  // them, otherwise NINA's camera. The advice changes with them, from checking a stated value to
  // stating a missing one.
  const bool statesSensor = configShape.aspect.has_value();
  const bool statesOptics = configShape.fieldDeg.has_value();
  const std::string sensor = statesSensor ? "the config's sensor" : "NINA's camera";
  switch (d.why) {
    case Ambiguity::SENSOR_UNKNOWN:
      return twoWayOpening(name, rotationDeg) +
             ", and no sensor size is known: the config's imaging system states no sensor pixel dimensions, and none "
             "came from NINA. State them on the Vesperline desktop app's Imaging System page (Sensor width (px) and "
             "Sensor height (px)).";
    case Ambiguity::OTHER_CAMERA: {
      // A step ratio exists only where there are steps both ways, so its presence separates a full
      // grid, judged by sensor shape, from a single row or column, judged by field size below.
      if (d.stepRatio) {
        const std::string advice =
            statesSensor ? "the sensor pixel dimensions on the Vesperline desktop app's Imaging System page are wrong. "
                           "Check them there."
                         : "NINA's camera is not the one it was planned with. State the planning camera's sensor pixel "
                           "dimensions on the Vesperline desktop app's Imaging System page.";
        return twoWayOpening(name, rotationDeg) + ", and its steps (" + ratio3(*d.stepRatio) +
               " wide to high) fit neither way round of " + sensor + " (" + ratio3(d.sensorAspect.value_or(NAN)) +
               ") at any overlap: it was laid out for another camera, or " + advice;
      }
      const std::string owner = statesOptics ? "the config's" : "NINA's camera's";
      const std::string advice =
          statesOptics ? "the optics on the Vesperline desktop app's Imaging System page are wrong. Check its " +
                             OPTICS_LIST + " there."
                       : "NINA's camera is not the one it was planned with. State the planning camera's " + OPTICS_LIST +
                             " on the Vesperline desktop app's Imaging System page.";
      const FieldOfView field = d.fieldDeg.value_or(FieldOfView{NAN, NAN});
      return singleRowOpening(name, rotationDeg) + ", and its step (" + deg3(d.stepDeg.value_or(NAN)) +
             ") is longer than " + owner + " field along either axis (" + deg3(field.widthDeg) + " \u00d7 " +
             deg3(field.heightDeg) + "): it was laid out for another camera, or " + advice;
    }
    // The steps miss the sensor's shape but match the field an older Vesperline computed. The
    // sense that matched is reported for information; the advice is the same for both, to frame
    // panel by panel or create the mosaic again.
    case Ambiguity::OLDER_FIELD_SIZING: {
      const std::string older = d.olderSizingSense == mosaiclayout::Sense::MIRROR ? "laid out mirrored against NINA"
                                                                                  : "laid out as NINA lays it";
      return twoWayOpening(name, rotationDeg) + ". Its steps (" + ratio3(d.stepRatio.value_or(NAN)) +
             " wide to high) fit neither way round of " + sensor + " (" + ratio3(d.sensorAspect.value_or(NAN)) +
             "), but they match the slightly narrower field an older Vesperline sized mosaics with on these optics, " +
             older +
             ": an older Vesperline's mosaic on a wide field, which Vesperline no longer reads either way round. "
             "Frame it panel by panel, or create it again in the Vesperline desktop app (same center, rotation and "
             "grid), which lays it out exactly as NINA does.";
    }
    // Leaves the switch for the return below it, which serves this case alone as the other cases
    // return by themselves. A new Ambiguity value without its own case would also end up with that
    // text.
    case Ambiguity::FIELD_UNKNOWN:
      break;
  }
  return singleRowOpening(name, rotationDeg) +
         ", and no field of view is known: the config's imaging system does not state its whole optical train, and "
         "none came from NINA. State its " +
         OPTICS_LIST + " on the Vesperline desktop app's Imaging System page.";
}

}  // namespace

std::optional<std::string> layoutNoteFor(const std::string& mosaicName, double rotationDeg,
                                         const mosaiclayout::LayoutDecision& decision, const SensorShape& configShape) {
  if (std::holds_alternative<mosaiclayout::Nina>(decision)) return std::nullopt;
  if (const auto* d = std::get_if<Legacy>(&decision)) return legacyNote(mosaicName, rotationDeg, *d, configShape);
  if (const auto* d = std::get_if<NearRightAngle>(&decision)) return nearRightAngleNote(mosaicName, rotationDeg, *d);
  // The three other alternatives have been ruled out above, so the decision must hold Ambiguous.
  // If the variant gains another alternative, std::get throws here until a branch is added.
  return ambiguousNote(mosaicName, rotationDeg, std::get<Ambiguous>(decision), configShape);
}

}  // namespace vesperline::mosaicgrid
