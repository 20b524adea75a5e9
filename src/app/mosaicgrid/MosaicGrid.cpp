/*
 * Recovers the grid behind one mosaic of a config and reports it node by node, or returns a
 * sentence saying why it cannot. run checks and reads the config file, then hands it to locate,
 * which does the work in a fixed order: collect the panels, refuse unusable ones, agree on one
 * rotation, read the grid in each sense and projection, decide the layout, check the labels, fill
 * the report. Each step relies on the checks before it, such as coordinates being present. The
 * codecs at the centre define the report's fields for text and comparison.
 */
#include "app/mosaicgrid/MosaicGrid.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <system_error>

#include "app/commandkit/FlagReader.h"
#include "app/config/ConfigJson.h"
#include "app/config/SessionConfigReader.h"
#include "app/config/TargetNaming.h"
#include "astronomy/Angles.h"
#include "astronomy/Constants.h"
#include "model/ImagingSession.h"
#include "support/failures/Failures.h"
#include "support/files/Files.h"
#include "support/text/NumberText.h"
#include "support/text/UnicodeText.h"

namespace vesperline::mosaicgrid {

using mosaiclayout::ROTATION_FLOOR_DEG;
using mosaiclayout::Reading;
using mosaiclayout::Sense;
using mosaiclayout::SensorShape;
using mosaiclayout::normalize360;

namespace {


// The smaller angle between two directions, [0, 180], across the 0/360 wrap.
double angleBetweenDeg(double a, double b) {
  // Shifting by 540 puts equal directions at 180, so the distance from 180 is the angle wanted.
  // For 350 and 10: 340 + 540 = 880, which leaves 160, and |160 - 180| = 20. The second wrap keeps
  // the value non-negative when a lies more than 540 below b, since fmod keeps the sign of its
  // input.
  return std::fabs(std::fmod(std::fmod(a - b + 540.0, 360.0) + 360.0, 360.0) - 180.0);
}

std::string nameOf(const TargetConfig& t) {
  return TargetNaming::displayName(t).value_or("(unnamed panel)");
}

template <class T>
std::string joined(const std::vector<T>& items, const char* separator) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += separator;
    out += items[i];
  }
  return out;
}

// Relies on the order of alternatives in LayoutDecision: Nina, Legacy, NearRightAngle, then
// Ambiguous. Reordering the variant would still compile but would put the wrong word in the
// report.
const char* layoutWord(const mosaiclayout::LayoutDecision& decision) {
  switch (decision.index()) {
    case 0:
      return "nina";
    case 1:
      return "legacy";
    case 2:
      return "nearRightAngle";
    default:
      return "ambiguous";
  }
}

Failed noSuchMosaic(const SessionConfig& config, const std::string& mosaicId) {
  std::vector<std::string> known;
  for (const TargetConfig& t : config.targets) {
    // Many panels share one id, so an id is added only the first time it is met. Targets outside a
    // mosaic have none and are passed over.
    if (t.mosaicId && std::find(known.begin(), known.end(), *t.mosaicId) == known.end()) known.push_back(*t.mosaicId);
  }
  // Sorted by UTF-16 units, so the list does not depend on the order of targets in the config.
  std::stable_sort(known.begin(), known.end(),
                   [](const std::string& a, const std::string& b) { return text::compareUtf16(a, b) < 0; });
  const std::string tail = known.empty() ? " This config has no mosaics." : " Known: " + joined(known, ", ") + ".";
  return Failed{"No mosaic with id '" + mosaicId + "'." + tail};
}

// Compares each panel's label number with the node it sits on, not with its place in the list, so
// gaps and shuffled targets do not matter. On a full 2×2 grid, nodes 0 to 3 labelled 1, 2, 3, 4
// are forward and 4, 3, 2, 1 are reversed. A single node labelled 1 fits both and counts as
// forward. Missing or repeated numbers give "unknown", and that test also makes it valid to read
// each optional below.
std::string ordinalOrderOf(const std::vector<std::optional<std::int32_t>>& ordinals,
                           const RecoveredMosaicGrid& grid, std::int64_t nodeCount) {
  if (!labelsUsable(ordinals)) return "unknown";
  bool forward = true;
  bool reversed = true;
  for (std::size_t i = 0; i < ordinals.size(); ++i) {
    const std::int64_t k = grid.nodeOfPanel[i];
    const std::int64_t s = *ordinals[i];
    forward = forward && s == k + 1;
    reversed = reversed && s == nodeCount - k;
  }
  if (forward) return "forward";
  return reversed ? "reversed" : "other";
}

}  // namespace

// ---- number text ----------------------------------------------------------------------

std::string arcsec1(double v) { return text::formatFixed(v, 1) + "\u2033"; }
std::string deg1(double v) { return text::formatFixed(v, 1) + "\u00b0"; }
std::string deg2(double v) { return text::formatFixed(v, 2) + "\u00b0"; }
std::string deg3(double v) { return text::formatFixed(v, 3) + "\u00b0"; }
std::string ratio3(double v) { return text::formatFixed(v, 3); }

// ---- panel helpers --------------------------------------------------------------------

bool usablePanel(std::optional<double> raDeg, std::optional<double> decDeg, double rotationDeg) {
  if (!raDeg || !decDeg) return false;
  // Written so that every comparison with NaN fails the test.
  return *raDeg >= 0 && *raDeg < 360 && *decDeg >= -90 && *decDeg <= 90 && std::isfinite(*raDeg) &&
         std::isfinite(*decDeg) && std::isfinite(rotationDeg);
}

// Compares pairs, as the largest minus the smallest would be wrong across north: 359.9 and 0.1 are
// 0.2 apart, not 359.8. The indices are positions in the given list, which locate uses to name the
// two panels.
RotationGap widestRotationGap(std::span<const double> rotationsDeg) {
  RotationGap best;
  for (std::size_t i = 0; i < rotationsDeg.size(); ++i) {
    for (std::size_t j = i + 1; j < rotationsDeg.size(); ++j) {
      const double gap = angleBetweenDeg(rotationsDeg[i], rotationsDeg[j]);
      if (gap > best.gapDeg) best = RotationGap{static_cast<std::int32_t>(i), static_cast<std::int32_t>(j), gap};
    }
  }
  return best;
}

// Averages unit vectors instead of numbers. For 359 and 1 the sines cancel and the cosines add up,
// giving 0, where a plain mean gives 180. atan2 can return a negative angle, hence the final
// normalising.
double circularMean(std::span<const double> anglesDeg) {
  double s = 0.0;
  for (double a : anglesDeg) s += std::sin(a * DEG_TO_RAD);
  double c = 0.0;
  for (double a : anglesDeg) c += std::cos(a * DEG_TO_RAD);
  return normalize360(std::atan2(s, c) * RAD_TO_DEG);
}

// The list must not be empty, since front() is read at once. Equal rotations are returned
// untouched because a trip through sine, cosine and atan2 could change the last digits of the
// stored value.
double sharedRotation(std::span<const double> rotationsDeg) {
  const double first = rotationsDeg.front();
  const bool allEqual =
      std::all_of(rotationsDeg.begin(), rotationsDeg.end(), [first](double r) { return r == first; });
  return allEqual ? first : circularMean(rotationsDeg);
}

std::vector<Reading> readAllWays(double rotationDeg, std::span<const SkyPoint> points) {
  // A rotation of 30 is read at 30 and at 330, four readings over the two projections. At 180 the
  // mirror is 180 again, so a second sense would only repeat the first and two readings remain.
  const double mirrored = normalize360(360.0 - rotationDeg);
  std::vector<std::pair<Sense, double>> senses{{Sense::DIRECT, rotationDeg}};
  if (mirrored != rotationDeg) senses.emplace_back(Sense::MIRROR, mirrored);
  std::vector<Reading> readings;
  for (MosaicProjection projection : {MosaicProjection::STEREOGRAPHIC, MosaicProjection::GNOMONIC}) {
    for (const auto& [sense, angle] : senses) {
      // Each attempt is kept whether or not it found a grid, because locate passes the same list
      // to chooseRefusal when no layout can be decided.
      readings.push_back(Reading{sense, projection, recoverMosaicGrid(points, projection, angle), angle});
    }
  }
  return readings;
}

std::optional<std::int32_t> storedOrdinal(const std::optional<std::string>& label) {
  if (!label) return std::nullopt;
  // Trimming comes first: a trailing blank would otherwise be found as the last space and leave an
  // empty word.
  const std::string_view trimmed = text::trimSpaceAndControls(*label);
  const std::size_t space = trimmed.rfind(' ');
  // "Panel 12" gives "12", and a bare "12" with no space is taken whole. "Panel 0" is turned down
  // by the lower bound of 1.
  const std::string_view word = space == std::string_view::npos ? trimmed : trimmed.substr(space + 1);
  const auto n = commandkit::parseWholeNumber(word);
  if (!n || *n < 1) return std::nullopt;
  return n;
}

std::optional<std::int32_t> storedOrdinal(const TargetConfig& target) { return storedOrdinal(target.panelLabel); }

// Sorts a copy so that equal numbers become neighbours. An empty list passes. Callers use a true
// result as proof that each optional holds a number.
bool labelsUsable(std::span<const std::optional<std::int32_t>> ordinals) {
  std::vector<std::int32_t> seen;
  for (const auto& o : ordinals) {
    if (!o) return false;
    seen.push_back(*o);
  }
  std::sort(seen.begin(), seen.end());
  return std::adjacent_find(seen.begin(), seen.end()) == seen.end();
}

// ---- the report -----------------------------------------------------------------------

const codec::RecordCodec<Panel>& Panel::codec() {
  // Built once, on the first call, and shared afterwards; initialising a local static is
  // thread-safe in C++.
  static const codec::RecordCodec<Panel> c = [] {
    codec::RecordCodec<Panel> r("Panel");
    // nullAllowed applies to the field named just before it. The fields that carry it are the
    // optional ones describing a stored panel, which stay empty on a node with no panel. A member
    // added to Panel needs an entry here too, or equality and text, which go through this codec,
    // will not see it.
    r.required("ordinal", &Panel::ordinal)
        .required("column", &Panel::column)
        .required("row", &Panel::row)
        .required("raDeg", &Panel::raDeg)
        .required("decDeg", &Panel::decDeg)
        .required("missing", &Panel::missing)
        .required("targetName", &Panel::targetName)
        .nullAllowed()
        .required("panelLabel", &Panel::panelLabel)
        .nullAllowed()
        .required("storedOrdinal", &Panel::storedOrdinal)
        .nullAllowed()
        .required("storedRaDeg", &Panel::storedRaDeg)
        .nullAllowed()
        .required("storedDecDeg", &Panel::storedDecDeg)
        .nullAllowed()
        .required("storedRotationDeg", &Panel::storedRotationDeg)
        .nullAllowed()
        .required("residualArcsec", &Panel::residualArcsec)
        .nullAllowed();
    return r;
  }();
  return c;
}

const codec::RecordCodec<Report>& Report::codec() {
  static const codec::RecordCodec<Report> c = [] {
    codec::RecordCodec<Report> r("Report");
    // The steps may be null, unlike the column and row counts, and so may the note, which a NINA
    // layout does not have.
    r.required("mosaicId", &Report::mosaicId)
        .required("mosaicName", &Report::mosaicName)
        .required("centerRaDeg", &Report::centerRaDeg)
        .required("centerDecDeg", &Report::centerDecDeg)
        .required("positionAngleDeg", &Report::positionAngleDeg)
        .required("latticeAngleDeg", &Report::latticeAngleDeg)
        .required("ninaSense", &Report::ninaSense)
        .required("layout", &Report::layout)
        .required("layoutNote", &Report::layoutNote)
        .nullAllowed()
        .required("columns", &Report::columns)
        .required("rows", &Report::rows)
        .required("stepXDeg", &Report::stepXDeg)
        .nullAllowed()
        .required("stepYDeg", &Report::stepYDeg)
        .nullAllowed()
        .required("projection", &Report::projection)
        .required("residualArcsec", &Report::residualArcsec)
        .required("panelCount", &Report::panelCount)
        .required("missingCount", &Report::missingCount)
        .required("ordinalOrder", &Report::ordinalOrder)
        .required("panels", &Report::panels);
    return r;
  }();
  return c;
}

std::string encode(const Report& report) { return config::writeJson(report); }

std::string textOf(const Outcome& outcome) {
  if (const auto* located = std::get_if<Located>(&outcome)) {
    return "Located(report=" + Report::codec().text(located->report) + ")";
  }
  return "Failed(message=" + std::get<Failed>(outcome).message + ")";
}

// ---- locate and run -------------------------------------------------------------------

Outcome locate(const SessionConfig& config, const std::string& mosaicId, const SensorShape& sensor) {
  // Copies of the matching targets in config order. The index into this list is shared by
  // rotations, points, ordinals, grid.nodeOfPanel and grid.residualsArcsec, so filtering or
  // sorting it later would attach values to the wrong panel.
  std::vector<TargetConfig> panels;
  for (const TargetConfig& t : config.targets) {
    if (t.mosaicId && *t.mosaicId == mosaicId) panels.push_back(t);
  }
  if (panels.empty()) return noSuchMosaic(config, mosaicId);
  const std::string name = panels.front().mosaicName.value_or(mosaicId);

  // Gathers all unusable panels before refusing, so the user sees them in one message. This has to
  // come before the coordinates are dereferenced and the rotations compared.
  std::vector<std::string> unusable;
  for (const TargetConfig& p : panels) {
    if (!usablePanel(p.raDeg, p.decDeg, p.rotationAngleDeg)) unusable.push_back("'" + nameOf(p) + "'");
  }
  if (!unusable.empty()) {
    return Failed{"Refusing: " + joined(unusable, ", ") + " of mosaic '" + name + "' " +
                  (unusable.size() == 1 ? "states" : "state") +
                  " no usable coordinates or rotation, so its grid cannot be recovered."};
  }

  std::vector<double> rotations;
  // Normalised first so that -10 and 350 become the same number and sharedRotation can recognise
  // them as equal.
  for (const TargetConfig& p : panels) rotations.push_back(normalize360(p.rotationAngleDeg));
  const RotationGap gap = widestRotationGap(rotations);
  // A gap of exactly the floor still passes. Smaller disagreements are averaged by sharedRotation.
  if (gap.gapDeg > ROTATION_FLOOR_DEG) {
    return Failed{"Refusing: the panels of mosaic '" + name + "' disagree on rotation: '" + nameOf(panels[gap.first]) +
                  "' is at " + deg3(rotations[gap.first]) + " and '" + nameOf(panels[gap.second]) + "' at " +
                  deg3(rotations[gap.second]) + ", " + deg3(gap.gapDeg) + " apart, past the " +
                  deg1(ROTATION_FLOOR_DEG) +
                  " no-op floor. One grid has one rotation, so it cannot reproduce both. Frame its panels one at a "
                  "time instead."};
  }
  const double rotation = sharedRotation(rotations);

  std::vector<SkyPoint> points;
  for (const TargetConfig& p : panels) points.push_back(SkyPoint{*p.raDeg, *p.decDeg});
  const std::vector<Reading> readings = readAllWays(rotation, points);

  // Kept apart from the filled-in shape on the next line: the decision may use the sensor given by
  // the caller where the config is silent, but the note has to know what the config says by
  // itself.
  const SensorShape configShape = SensorShape::of(config.optics);
  const auto decision = mosaiclayout::decideLayout(rotation, readings, configShape.orElse(sensor));
  // No decision means no grid to report, so the reading that got furthest supplies the
  // explanation.
  if (!decision) return Failed{describeRefusal(name, panels, chooseRefusal(readings), nameOf, rotation)};
  const RecoveredMosaicGrid& grid = mosaiclayout::gridOf(*decision);
  const std::optional<std::string> note = layoutNoteFor(name, rotation, *decision, configShape);

  std::vector<std::optional<std::int32_t>> ordinals;
  for (const TargetConfig& p : panels) ordinals.push_back(storedOrdinal(p));
  // Widened before multiplying, so that a large column and row count cannot overflow 32 bits.
  const std::int64_t nodeCount = static_cast<std::int64_t>(grid.columns) * grid.rows;
  if (labelsUsable(ordinals)) {
    std::int32_t largest = 0;
    for (const auto& o : ordinals) largest = std::max(largest, *o);
    // Recovery sees only the surviving panels, so a lost outer row shrinks the grid. If a 2×2
    // mosaic keeps panels 3 and 4, they span two nodes while the labels run to 4, and where the
    // lost row lay cannot be told. With missing or repeated labels this test is skipped.
    if (largest > nodeCount) {
      return Failed{"Refusing: mosaic '" + name +
                    "' is missing a panel whose place cannot be told from the others. Its labels run to Panel " +
                    std::to_string(largest) + ", but the " + std::to_string(panels.size()) + " remaining " +
                    (panels.size() == 1 ? "panel spans" : "panels span") + " a " + std::to_string(grid.columns) +
                    "\u00d7" + std::to_string(grid.rows) + " grid. Frame its panels one at a time instead."};
    }
  }

  // Inverts nodeOfPanel, so the loop over nodes can look up the panel on each. A node absent from
  // this map is reported as missing.
  std::map<std::int32_t, std::size_t> panelAtNode;
  for (std::size_t i = 0; i < grid.nodeOfPanel.size(); ++i) panelAtNode[grid.nodeOfPanel[i]] = i;

  Report report;
  report.mosaicId = mosaicId;
  report.mosaicName = name;
  report.centerRaDeg = normalize360(grid.centerRaDeg);
  report.centerDecDeg = grid.centerDecDeg;
  report.positionAngleDeg = rotation;
  report.latticeAngleDeg = grid.latticeAngleDeg;
  // True for the Nina decision alone; a nearly right-angled mirrored layout still reports false.
  report.ninaSense = std::holds_alternative<mosaiclayout::Nina>(*decision);
  report.layout = layoutWord(*decision);
  report.layoutNote = note;
  report.columns = grid.columns;
  report.rows = grid.rows;
  report.stepXDeg = grid.stepXDeg;
  report.stepYDeg = grid.stepYDeg;
  report.projection = mosaiclayout::wireName(grid.projection);
  report.residualArcsec = grid.residualArcsec();
  report.panelCount = static_cast<std::int32_t>(panels.size());
  report.missingCount = grid.emptyNodeCount();
  report.ordinalOrder = ordinalOrderOf(ordinals, grid, nodeCount);
  for (std::size_t k = 0; k < grid.nodes.size(); ++k) {
    const PanelCentre& node = grid.nodes[k];
    const auto key = static_cast<std::int32_t>(k);
    Panel row;
    row.ordinal = node.ordinal;
    // Nodes are stored row by row. With 3 columns, node 5 is column 2 of row 1, both counted from
    // zero.
    row.column = key % grid.columns;
    row.row = key / grid.columns;
    row.raDeg = normalize360(node.raDeg);
    row.decDeg = node.decDeg;
    const auto at = panelAtNode.find(key);
    row.missing = at == panelAtNode.end();
    // The stored values are copied as the config has them, not normalised, so they may differ in
    // form from the computed position beside them. An empty node keeps them null.
    if (!row.missing) {
      const std::size_t i = at->second;
      const TargetConfig& p = panels[i];
      row.targetName = nameOf(p);
      row.panelLabel = p.panelLabel;
      row.storedOrdinal = ordinals[i];
      row.storedRaDeg = p.raDeg;
      row.storedDecDeg = p.decDeg;
      row.storedRotationDeg = p.rotationAngleDeg;
      row.residualArcsec = grid.residualsArcsec[i];
    }
    report.panels.push_back(std::move(row));
  }
  return Located{std::move(report)};
}

Outcome run(const std::string& configPath, const std::string& mosaicId, const SensorShape& sensor) {
  std::error_code ec;
  // The error_code overload does not throw, so a path that cannot be examined gets the same
  // message as one that is absent or a directory.
  if (!std::filesystem::is_regular_file(configPath, ec)) return Failed{config::notFoundMessage(configPath)};
  // Makes a callback that puts a fixed prefix before the path and the failure's message. It
  // captures only the pointer, which is valid because the prefixes are string literals.
  const auto saying = [](const char* what) {
    return [what](const std::string& path, const std::exception& failure) {
      return std::string(what) + path + ": " + failures::messageOrNull(failure);
    };
  };
  const Result<SessionConfig> read = config::readSessionConfig(
      configPath, config::ConfigReadTexts{saying("Could not read "), saying("Could not parse "), saying("Could not parse ")});
  // A refusal from reading is passed on as it is; valueIf is dereferenced only once that has been
  // ruled out.
  if (const Refusal* refused = read.refusalIf()) return *refused;
  return locate(*read.valueIf(), mosaicId, sensor);
}

}  // namespace vesperline::mosaicgrid
