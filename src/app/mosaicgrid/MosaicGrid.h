#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "app/config/Refusal.h"
#include "app/config/SessionConfig.h"
#include "app/config/TargetConfig.h"
#include "app/rules/mosaiclayout/LayoutDecision.h"
#include "astronomy/MosaicGeometry.h"
#include "astronomy/MosaicGridRecovery.h"
#include "support/codec/Codec.h"

// The mosaic-grid command: recovers the grid a config mosaic's panels lie on, decides
// (LayoutDecision.h) whether they are laid out as NINA lays a mosaic out or mirrored (as
// older versions and imports did), and reports it as JSON, or says in one sentence why the grid cannot be
// read. Pure computation on the caller's thread; the config is read, never written.
namespace vesperline::mosaicgrid {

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
                                         const mosaiclayout::LayoutDecision& decision,
                                         const mosaiclayout::SensorShape& configShape);

// ---- refusals -----------------------------------------------------------------------

using NameOf = std::function<std::string(const TargetConfig&)>;

// The reading whose failure got furthest towards a grid. Every reading is refused and
// the list is not empty.
const mosaiclayout::Reading& chooseRefusal(std::span<const mosaiclayout::Reading> readings);

// The sentence that explains the chosen reading's failure.
std::string describeRefusal(const std::string& mosaicName, std::span<const TargetConfig> panels,
                            const mosaiclayout::Reading& reading, const NameOf& nameOf, double sharedRotationDeg);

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
std::vector<mosaiclayout::Reading> readAllWays(double rotationDeg, std::span<const SkyPoint> points);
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

// The report as pretty-printed JSON (no line break after the last brace).
std::string encode(const Report& report);

// ---- the command --------------------------------------------------------------------

struct Located {
  Report report;
  friend bool operator==(const Located&, const Located&) = default;
};
using Failed = Refusal;
using Outcome = Result<Located>;

std::string textOf(const Outcome& outcome);

// Finds the mosaic in the decoded config, checks its panels, reads its grid all ways,
// decides the layout and fills the report; every refusal is a Failed outcome.
Outcome locate(const SessionConfig& config, const std::string& mosaicId, const mosaiclayout::SensorShape& sensor);

// Reads and decodes the config leniently (no schema-feature check), then locates.
Outcome run(const std::string& configPath, const std::string& mosaicId, const mosaiclayout::SensorShape& sensor);

}  // namespace vesperline::mosaicgrid
