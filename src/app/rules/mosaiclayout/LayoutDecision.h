#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <variant>

#include "app/config/LocationConfig.h"
#include "astronomy/MosaicGeometry.h"
#include "astronomy/MosaicGridRecovery.h"
#include "base/Doubles.h"
#include "support/codec/Codec.h"

// Whether a mosaic's panels are laid out as NINA lays a mosaic out or mirrored (as older
// versions and imports did): the readings of its grid both ways, the sensor shape that
// tells them apart, and the decision. Pure functions of their arguments.
namespace vesperline::mosaiclayout {

// ---- thresholds ---------------------------------------------------------------------

// Panels whose rotations differ by more than this cannot share one grid: it is the
// no-op floor below which a re-frame does not count as a rotation.
inline constexpr double ROTATION_FLOOR_DEG = 0.1;
// A panel further than this off its node is off the grid (the recovery's own limit,
// quoted in messages).
inline constexpr double NO_OP_FLOOR_ARCSEC = 5.0;
// Residuals this close count as equally good, so the earlier reading wins: below any
// difference the framing arithmetic can show.
inline constexpr double RESIDUAL_TIE_ARCSEC = 0.01;
// Within the rotation floor of a right angle (plus slack for the remainder's rounding,
// 360.1 mod 90 = 0.10000000000002274) the mirror and the direct grid differ by less
// than the floor, so a mirrored layout has nothing to correct.
inline constexpr double RIGHT_ANGLE_FLOOR_DEG = ROTATION_FLOOR_DEG + 1e-9;
// Both senses fit a two-way grid only when the columns of one are the rows of the other;
// the camera's shape decides only when the rotation is this far from 45 degrees or
// closer (more than 22.5 degrees off every right angle). Nearer a right angle the two
// readings are nearly the same grid and the better fit decides.
inline constexpr double DIAGONAL_BAND_DEG = 22.5;
// A strip's step may exceed the field along it by this factor and still fit (overlap
// rounding of the layout).
inline constexpr double STRIP_STEP_SLACK = 1.01;

// ---- sensor shape, senses and readings ----------------------------------------------

struct PixelSize {
  std::int32_t width = 0;
  std::int32_t height = 0;
  friend bool operator==(const PixelSize&, const PixelSize&) = default;
};

// The angular size of a sensor's field, degrees.
struct FieldOfView {
  double widthDeg = 0.0;
  double heightDeg = 0.0;
  friend bool operator==(const FieldOfView& a, const FieldOfView& b) {
    return sameDouble(a.widthDeg, b.widthDeg) && sameDouble(a.heightDeg, b.heightDeg);
  }
};

// What is known of the camera sensor's shape; both absent means nothing is known.
struct SensorShape {
  std::optional<double> aspect;         // width / height
  std::optional<FieldOfView> fieldDeg;  // along the width, along the height

  // From the command's flags: the aspect from the pixel size (both sides at least 1),
  // the field as well when the scale (arcseconds per pixel) is finite and above 0.
  static SensorShape of(std::optional<PixelSize> sensorPx, std::optional<double> arcsecPerPx);
  // From the config's optics: the aspect from the sensor's pixel size, the field from
  // the whole optical train; a usable field's own aspect replaces the pixel aspect.
  static SensorShape of(const std::optional<OpticsConfig>& optics);
  // A usable field (both sides above 0, finite quotient) gives the aspect; otherwise the
  // given aspect stays. The field is kept as given either way.
  static SensorShape stated(std::optional<double> aspect, std::optional<FieldOfView> fieldDeg);
  // Each field from this shape when known, else from `other`.
  SensorShape orElse(const SensorShape& other) const;

  friend bool operator==(const SensorShape& a, const SensorShape& b) {
    return codec::equal(a.aspect, b.aspect) && a.fieldDeg == b.fieldDeg;
  }
};

// DIRECT: the grid read at the panels' shared rotation (NINA's layout fits this way);
// MIRROR: read at the mirror of that rotation.
enum class Sense { DIRECT, MIRROR };

// One attempt to fit the mosaic's grid.
struct Reading {
  Sense sense = Sense::DIRECT;
  MosaicProjection projection = MosaicProjection::STEREOGRAPHIC;
  MosaicGridRecovery outcome;
  double rotationDeg = 0.0;  // the lattice angle handed to the recovery

  // The recovered grid, or nullptr when the attempt was refused.
  const RecoveredMosaicGrid* grid() const;

  friend bool operator==(const Reading& a, const Reading& b) {
    return a.sense == b.sense && a.projection == b.projection && a.outcome == b.outcome &&
           sameDouble(a.rotationDeg, b.rotationDeg);
  }
};

// "stereographic" or "gnomonic".
std::string wireName(MosaicProjection projection);

// The angle folded into [0, 360): -0.0 and a tiny negative angle that would round up to
// 360 both give +0.0; NaN stays NaN.
double normalize360(double angleDeg);

// ---- the layout decision ------------------------------------------------------------

enum class DecidedBy { READING, ASPECT, FIELD };
enum class Ambiguity { SENSOR_UNKNOWN, OTHER_CAMERA, OLDER_FIELD_SIZING, FIELD_UNKNOWN };

struct Nina {
  RecoveredMosaicGrid grid;
  friend bool operator==(const Nina&, const Nina&) = default;
};
struct Legacy {
  RecoveredMosaicGrid grid;
  DecidedBy decidedBy = DecidedBy::READING;
  friend bool operator==(const Legacy&, const Legacy&) = default;
};
struct NearRightAngle {
  RecoveredMosaicGrid grid;
  std::optional<double> directMissArcsec;  // how far NINA's own grid misses the panels
  friend bool operator==(const NearRightAngle& a, const NearRightAngle& b) {
    return a.grid == b.grid && codec::equal(a.directMissArcsec, b.directMissArcsec);
  }
};
struct Ambiguous {
  RecoveredMosaicGrid grid;        // the closest DIRECT reading's
  RecoveredMosaicGrid mirrorGrid;  // the closest MIRROR reading's
  Ambiguity why = Ambiguity::SENSOR_UNKNOWN;
  std::optional<double> stepRatio;
  std::optional<double> sensorAspect;
  std::optional<double> stepDeg;
  std::optional<FieldOfView> fieldDeg;
  std::optional<Sense> olderSizingSense;
  friend bool operator==(const Ambiguous& a, const Ambiguous& b) {
    return a.grid == b.grid && a.mirrorGrid == b.mirrorGrid && a.why == b.why &&
           codec::equal(a.stepRatio, b.stepRatio) && codec::equal(a.sensorAspect, b.sensorAspect) &&
           codec::equal(a.stepDeg, b.stepDeg) && a.fieldDeg == b.fieldDeg && a.olderSizingSense == b.olderSizingSense;
  }
};
using LayoutDecision = std::variant<Nina, Legacy, NearRightAngle, Ambiguous>;

// The grid the report describes.
const RecoveredMosaicGrid& gridOf(const LayoutDecision& decision);

// Debug text naming the variant and its fields ("Legacy(grid=..., decidedBy=READING)").
std::string textOf(const LayoutDecision& decision);
std::string textOf(const SensorShape& shape);
std::string textOf(const Reading& reading);

// The verdict for the stored rotation, all readings (stereographic before gnomonic,
// DIRECT before MIRROR) and the merged sensor shape; none when no reading recovered a grid.
std::optional<LayoutDecision> decideLayout(double rotationDeg, std::span<const Reading> readings,
                                           const SensorShape& sensor);

// The recovered reading with the fewest empty nodes, then the smallest worst residual
// (ties within RESIDUAL_TIE_ARCSEC to the earlier); nullptr when none recovered.
const Reading* chooseReading(std::span<const Reading> readings);

// The first reading whose key lies within RESIDUAL_TIE_ARCSEC of the smallest key
// (absent or NaN keys count as infinite); the first reading when none qualifies.
// `readings` must not be empty.
const Reading& closestThenFirst(std::span<const Reading* const> readings,
                                const std::function<std::optional<double>(const Reading&)>& key);

// The decision for a single row or column from the closest DIRECT and MIRROR grids.
LayoutDecision decideStrip(const RecoveredMosaicGrid& direct, const RecoveredMosaicGrid& mirror,
                           const SensorShape& sensor);

// Which way round the step ratio (stepX / stepY) fits the sensor aspect, if either.
std::optional<Sense> senseByAspect(double stepRatio, double aspect);
// The aspect an older version's field sizing gave for the field, if it is usable.
std::optional<double> olderFieldSizingAspect(const std::optional<FieldOfView>& fieldDeg);
// The sense in which the steps match that older sizing, when it differs from the aspect.
std::optional<Sense> olderFieldSizingSense(double stepRatio, double aspect, const std::optional<FieldOfView>& fieldDeg);

// Distance of the rotation from the nearest right angle, [0, 45] degrees.
double offRightAngleDeg(double rotationDeg);
bool withinRightAngleFloor(double rotationDeg);

}  // namespace vesperline::mosaiclayout
