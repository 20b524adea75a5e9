#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "app/config/SessionConfig.h"
#include "app/config/TargetConfig.h"
#include "astronomy/MosaicGeometry.h"
#include "astronomy/MosaicGridRecovery.h"
#include "support/codec/Codec.h"

// The mosaic-grid command: recovers the grid a config mosaic's panels lie on, decides
// whether they are laid out as NINA lays a mosaic out or mirrored (as older versions and
// imports did), and reports it as JSON, or says in one sentence why the grid cannot be
// read. Pure computation on the caller's thread; the config is read, never written.
namespace vesperline::mosaicgrid {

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

// ---- notes and number text ----------------------------------------------------------

// Fixed decimals rounded half up on the shortest decimal, with a unit sign.
std::string arcsec1(double v);  // "5.0″"
std::string deg1(double v);     // "0.1°"
std::string deg2(double v);     // "12.35°"
std::string deg3(double v);     // "1.200°"
std::string ratio3(double v);   // "1.500"

// The paragraph explaining a decision; none for Nina. `configShape` is the config's own
// sensor shape (before the flags fill it), which only picks the wording.
std::optional<std::string> layoutNoteFor(const std::string& mosaicName, double rotationDeg,
                                         const LayoutDecision& decision, const SensorShape& configShape);

// ---- refusals -----------------------------------------------------------------------

using NameOf = std::function<std::string(const TargetConfig&)>;

// The reading whose failure got furthest towards a grid. Every reading is refused and
// the list is not empty.
const Reading& chooseRefusal(std::span<const Reading> readings);

// The sentence that explains the chosen reading's failure.
std::string describeRefusal(const std::string& mosaicName, std::span<const TargetConfig> panels,
                            const Reading& reading, const NameOf& nameOf, double sharedRotationDeg);

// ---- locating a mosaic --------------------------------------------------------------

struct RotationGap {
  std::int32_t first = 0;
  std::int32_t second = 0;
  double gapDeg = 0.0;
  friend bool operator==(const RotationGap& a, const RotationGap& b) {
    return a.first == b.first && a.second == b.second && sameDouble(a.gapDeg, b.gapDeg);
  }
};

// Both coordinates present and finite, RA in [0, 360), Dec in [-90, 90], rotation finite.
bool usablePanel(std::optional<double> raDeg, std::optional<double> decDeg, double rotationDeg);
// The pair of rotations that disagrees most (first such pair on ties); (0, 0, 0) for
// fewer than two.
RotationGap widestRotationGap(std::span<const double> rotationsDeg);
// The first rotation when all are exactly equal, else their circular mean.
double sharedRotation(std::span<const double> rotationsDeg);
double circularMean(std::span<const double> anglesDeg);
// Stereographic then gnomonic, each DIRECT at the rotation then MIRROR at its mirror
// (the mirror skipped when it equals the rotation).
std::vector<Reading> readAllWays(double rotationDeg, std::span<const SkyPoint> points);
// The panel number a label such as "Panel 3" carries: the last blank-separated word as
// a 32-bit integer of at least 1.
std::optional<std::int32_t> storedOrdinal(const std::optional<std::string>& label);
std::optional<std::int32_t> storedOrdinal(const TargetConfig& target);
// Every number present and no two equal.
bool labelsUsable(std::span<const std::optional<std::int32_t>> ordinals);

// ---- the report ---------------------------------------------------------------------

// One grid node of the report with the stored panel on it, if any.
struct Panel {
  std::int32_t ordinal = 0;
  std::int32_t column = 0;
  std::int32_t row = 0;
  double raDeg = 0.0;
  double decDeg = 0.0;
  bool missing = false;
  std::optional<std::string> targetName;
  std::optional<std::string> panelLabel;
  std::optional<std::int32_t> storedOrdinal;
  std::optional<double> storedRaDeg;
  std::optional<double> storedDecDeg;
  std::optional<double> storedRotationDeg;
  std::optional<double> residualArcsec;

  static const codec::RecordCodec<Panel>& codec();
  friend bool operator==(const Panel& a, const Panel& b) { return codec().equal(a, b); }
};

struct Report {
  std::string mosaicId;
  std::string mosaicName;
  double centerRaDeg = 0.0;
  double centerDecDeg = 0.0;
  double positionAngleDeg = 0.0;
  double latticeAngleDeg = 0.0;
  bool ninaSense = false;
  std::string layout;  // "nina", "legacy", "nearRightAngle", "ambiguous"
  std::optional<std::string> layoutNote;
  std::int32_t columns = 1;
  std::int32_t rows = 1;
  std::optional<double> stepXDeg;
  std::optional<double> stepYDeg;
  std::string projection;  // "stereographic", "gnomonic"
  double residualArcsec = 0.0;
  std::int32_t panelCount = 0;
  std::int32_t missingCount = 0;
  std::string ordinalOrder;  // "forward", "reversed", "other", "unknown"
  std::vector<Panel> panels;

  static const codec::RecordCodec<Report>& codec();
  friend bool operator==(const Report& a, const Report& b) { return codec().equal(a, b); }
};

// "stereographic" or "gnomonic".
std::string wireName(MosaicProjection projection);

// The report as pretty-printed JSON (no line break after the last brace).
std::string encode(const Report& report);

// ---- the command --------------------------------------------------------------------

struct Located {
  Report report;
  friend bool operator==(const Located&, const Located&) = default;
};
struct Failed {
  std::string message;
  friend bool operator==(const Failed&, const Failed&) = default;
};
using Outcome = std::variant<Located, Failed>;

std::string textOf(const Outcome& outcome);

// Finds the mosaic in the decoded config, checks its panels, reads its grid all ways,
// decides the layout and fills the report; every refusal is a Failed outcome.
Outcome locate(const SessionConfig& config, const std::string& mosaicId, const SensorShape& sensor);

// Reads and decodes the config leniently (no schema-feature check), then locates.
Outcome run(const std::string& configPath, const std::string& mosaicId, const SensorShape& sensor);

}  // namespace vesperline::mosaicgrid
