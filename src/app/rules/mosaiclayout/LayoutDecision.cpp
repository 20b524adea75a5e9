/*
 * Decides how a mosaic's panels were laid out, by weighing DIRECT and MIRROR readings of them and
 * the shape of the sensor. decideLayout keeps the recovered grids with the fewest empty nodes,
 * prefers the smallest residual among them, and then goes through the rotation cases in order:
 * near a right angle, a single panel, near the diagonal, and everything else. Near the diagonal,
 * when both senses are among the tightest, the sensor decides, through its aspect for a two-way
 * grid or its field for a strip. Where the sensor cannot settle it, the answer is Ambiguous and
 * carries both grids.
 */
#include "app/rules/mosaiclayout/LayoutDecision.h"

#include <cmath>
#include <limits>
#include <stdexcept>

#include "astronomy/Angles.h"
#include "astronomy/Constants.h"
#include "support/text/NumberText.h"

namespace vesperline::mosaiclayout {

namespace {

// Step ratios and aspects are compared on a log scale, so "1% off" means the same
// either way round. A sensor within 1% of square fits a ratio near 1 both ways.
const double SQUARE_SENSOR_LN = -std::log(0.99);  // 0.01005033585350145
// A step ratio within 1% of an aspect matches it (overlap rounding of the layout).
const double MATCH_LN = std::log(1.01);  // 0.009950330853168092
// Steps may fall up to 1% short of the sensor's elongation and still follow it.
const double SHORT_BY_LN = std::log(0.99);

// A reading without a grid has no key, and closestThenFirst ranks that behind any finite residual.
std::optional<double> residualKey(const Reading& r) {
  const RecoveredMosaicGrid* g = r.grid();
  if (g == nullptr) return std::nullopt;
  return g->residualArcsec();
}

// The grid of a reading kept for having one.
const RecoveredMosaicGrid& recoveredGrid(const Reading& r) {
  const RecoveredMosaicGrid* g = r.grid();
  // Callers pass only readings picked by tightest, all of which have a grid, so this throws only
  // when that rule is broken.
  if (g == nullptr) throw std::logic_error("a reading without a grid among the recovered ones");
  return *g;
}

// The readings with a grid and, among them, those with the fewest empty nodes.
std::vector<const Reading*> tightest(std::span<const Reading> readings) {
  // Stays at the maximum when no reading has a grid, and the second pass then returns an empty
  // list. With empty node counts of 0, 2 and 0, the first and third readings are kept in input
  // order. The returned pointers refer into the caller's readings.
  std::int32_t fewest = std::numeric_limits<std::int32_t>::max();
  for (const Reading& r : readings) {
    if (const RecoveredMosaicGrid* g = r.grid()) fewest = std::min(fewest, g->emptyNodeCount());
  }
  std::vector<const Reading*> tight;
  for (const Reading& r : readings) {
    const RecoveredMosaicGrid* g = r.grid();
    if (g != nullptr && g->emptyNodeCount() == fewest) tight.push_back(&r);
  }
  return tight;
}

// The list must not be empty, because closestThenFirst falls back on its first element.
const RecoveredMosaicGrid& closest(const std::vector<const Reading*>& readings) {
  return recoveredGrid(closestThenFirst(readings, residualKey));
}

std::vector<const Reading*> ofSense(const std::vector<const Reading*>& readings, Sense sense) {
  std::vector<const Reading*> out;
  for (const Reading* r : readings) {
    if (r->sense == sense) out.push_back(r);
  }
  return out;
}

// How far NINA's own grid misses the panels: the smallest worst-panel miss among the
// DIRECT readings refused as off the grid.
std::optional<double> directMissArcsec(std::span<const Reading> readings) {
  std::optional<double> smallest;
  for (const Reading& r : readings) {
    if (r.sense != Sense::DIRECT) continue;
    const auto* refused = std::get_if<Refused>(&r.outcome);
    const auto* off = refused ? std::get_if<OffGrid>(&refused->failure) : nullptr;
    if (off == nullptr) continue;
    // at() throws if worstPanel lies outside the residuals, instead of reading past their end.
    const double miss = off->grid.residualsArcsec.at(static_cast<std::size_t>(off->worstPanel));
    // NaN and infinite misses are skipped, so they can neither become the smallest nor block a
    // later finite one.
    if (std::isfinite(miss) && (!smallest || miss < *smallest)) smallest = miss;
  }
  return smallest;
}

std::string optionalText(const std::optional<double>& v) { return v ? text::formatDouble(*v) : "null"; }

std::string gridText(const RecoveredMosaicGrid& g) {
  return "RecoveredMosaicGrid(center=" + text::formatDouble(g.centerRaDeg) + "/" + text::formatDouble(g.centerDecDeg) +
         ", latticeAngleDeg=" + text::formatDouble(g.latticeAngleDeg) + ", columns=" + std::to_string(g.columns) +
         ", rows=" + std::to_string(g.rows) + ", stepXDeg=" + optionalText(g.stepXDeg) +
         ", stepYDeg=" + optionalText(g.stepYDeg) + ", projection=" + wireName(g.projection) +
         ", residualArcsec=" + text::formatDouble(g.residualArcsec()) + ")";
}

const char* senseName(Sense s) { return s == Sense::DIRECT ? "DIRECT" : "MIRROR"; }

std::string fieldText(const std::optional<FieldOfView>& f) {
  return f ? "(" + text::formatDouble(f->widthDeg) + ", " + text::formatDouble(f->heightDeg) + ")" : "null";
}

}  // namespace

// ---- sensor shape, readings -----------------------------------------------------------

SensorShape SensorShape::of(std::optional<PixelSize> sensorPx, std::optional<double> arcsecPerPx) {
  SensorShape shape;
  // A missing or empty sensor leaves both aspect and field unknown, which also rules out a
  // division by zero below.
  if (!sensorPx || sensorPx->width < 1 || sensorPx->height < 1) return shape;
  const double w = sensorPx->width;
  const double h = sensorPx->height;
  shape.aspect = w / h;
  if (arcsecPerPx && std::isfinite(*arcsecPerPx) && *arcsecPerPx > 0) {
    // At 1.2 arcseconds per pixel, 6000 x 4000 pixels give 6000 * 1.2 / 3600 = 2.0° by about
    // 1.33°, with an aspect of 1.5.
    shape.fieldDeg = FieldOfView{w * *arcsecPerPx / ARCSEC_PER_DEG, h * *arcsecPerPx / ARCSEC_PER_DEG};
  }
  return shape;
}

SensorShape SensorShape::of(const std::optional<OpticsConfig>& optics) {
  if (!optics) return {};
  std::optional<double> aspect;
  if (optics->sensorWidthPx && optics->sensorHeightPx && *optics->sensorWidthPx >= 1 && *optics->sensorHeightPx >= 1) {
    // The cast keeps the fraction should both counts be integers: 6000 / 4000 has to give 1.5, not
    // 1.
    aspect = static_cast<double>(*optics->sensorWidthPx) / *optics->sensorHeightPx;
  }
  std::optional<FieldOfView> field;
  if (const auto io = optics->toImagingOptics()) field = FieldOfView{io->fovWidthDeg(), io->fovHeightDeg()};
  return stated(aspect, field);
}

// A usable field overrides the stated aspect, so the two cannot disagree: a stated 1.5 with a
// field of 2.0° by 1.0° becomes 2.0. Without a usable field the stated aspect stays.
SensorShape SensorShape::stated(std::optional<double> aspect, std::optional<FieldOfView> fieldDeg) {
  SensorShape shape{aspect, fieldDeg};
  if (fieldDeg && fieldDeg->widthDeg > 0 && fieldDeg->heightDeg > 0) {
    const double fieldAspect = fieldDeg->widthDeg / fieldDeg->heightDeg;
    if (std::isfinite(fieldAspect)) shape.aspect = fieldAspect;
  }
  return shape;
}

// The two parts are filled in separately, so the aspect may come from one shape and the field from
// the other.
SensorShape SensorShape::orElse(const SensorShape& other) const {
  return SensorShape{aspect ? aspect : other.aspect, fieldDeg ? fieldDeg : other.fieldDeg};
}

// The pointer refers into this reading's outcome, so it must not outlive the reading or a change
// of its outcome.
const RecoveredMosaicGrid* Reading::grid() const {
  const auto* r = std::get_if<Recovered>(&outcome);
  return r ? &r->grid : nullptr;
}

std::string wireName(MosaicProjection projection) {
  return projection == MosaicProjection::STEREOGRAPHIC ? "stereographic" : "gnomonic";
}

double normalize360(double angleDeg) {
  const double r = foldDegBelow360(angleDeg);
  return r == 0.0 ? 0.0 : r;  // -0.0 (from -0.0 or -360) is written 0.0
}

// Each alternative of the variant needs a grid member, or this no longer compiles. For Ambiguous
// the result is the direct grid, not the mirrored one. The reference lives only as long as the
// decision.
const RecoveredMosaicGrid& gridOf(const LayoutDecision& decision) {
  return std::visit([](const auto& d) -> const RecoveredMosaicGrid& { return d.grid; }, decision);
}

const Reading& closestThenFirst(std::span<const Reading* const> readings,
                                const std::function<std::optional<double>(const Reading&)>& key) {
  std::vector<double> scores;
  for (const Reading* r : readings) {
    const auto k = key(*r);
    // Missing and NaN keys become infinity, so they lose to any finite score and cannot upset the
    // minimum below.
    scores.push_back(!k || std::isnan(*k) ? std::numeric_limits<double>::infinity() : *k);
  }
  double best = std::numeric_limits<double>::infinity();
  for (double s : scores) best = std::min(best, s);
  // Returns the first reading within the tie tolerance of the best, not necessarily the best
  // itself, so tiny residual differences do not override the input order. If the tolerance were 1,
  // scores of 5.5, 5.0 and 9.0 would give the first reading.
  for (std::size_t i = 0; i < scores.size(); ++i) {
    // All infinite: every difference is NaN and the first reading stands.
    if (scores[i] - best <= RESIDUAL_TIE_ARCSEC) return *readings[i];
  }
  // Needs at least one reading; the callers here check for an empty list first.
  return *readings.front();
}

const Reading* chooseReading(std::span<const Reading> readings) {
  const std::vector<const Reading*> tight = tightest(readings);
  if (tight.empty()) return nullptr;
  return &closestThenFirst(tight, residualKey);
}

// Distance to the nearest multiple of 90°, between 0 and 45. fmod keeps the sign, so negative
// remainders are shifted up: -100 gives -10, then 80, and min(80, 10) is 10. A NaN or infinite
// angle gives NaN, which fails the comparisons in withinRightAngleFloor and in the diagonal test.
double offRightAngleDeg(double rotationDeg) {
  const double r = std::fmod(rotationDeg, 90.0);
  const double m = r != 0.0 && r < 0.0 ? r + 90.0 : r;
  if (std::isnan(m)) return m;
  return std::min(m, 90.0 - m);
}

bool withinRightAngleFloor(double rotationDeg) { return offRightAngleDeg(rotationDeg) <= RIGHT_ANGLE_FLOOR_DEG; }

// Both arguments must be positive for the logarithms to mean anything. With an aspect of 1.5, a
// step ratio of 1.5 or 2 is DIRECT, 0.667 is MIRROR, and 1.2 fits neither.
std::optional<Sense> senseByAspect(double stepRatio, double aspect) {
  if (std::fabs(std::log(aspect)) <= SQUARE_SENSOR_LN) {
    // For a nearly square sensor both tests can hold at once, and DIRECT wins by being tried
    // first.
    if (std::fabs(std::log(stepRatio / aspect)) <= MATCH_LN) return Sense::DIRECT;
    if (std::fabs(std::log(stepRatio / (1 / aspect))) <= MATCH_LN) return Sense::MIRROR;
    return std::nullopt;
  }
  // The sign lets portrait sensors use the same comparisons as landscape ones. Past the
  // near-square band the two conditions exclude each other, so their order does not matter here.
  const double s = std::log(aspect) > 0 ? 1.0 : -1.0;
  if (s * (std::log(stepRatio) - std::log(aspect)) >= SHORT_BY_LN) return Sense::DIRECT;
  if (s * (-std::log(stepRatio) - std::log(aspect)) >= SHORT_BY_LN) return Sense::MIRROR;
  return std::nullopt;
}

std::optional<double> olderFieldSizingAspect(const std::optional<FieldOfView>& fieldDeg) {
  if (!fieldDeg) return std::nullopt;
  const double w = fieldDeg->widthDeg;
  const double h = fieldDeg->heightDeg;
  // Written as a negation so that NaN sides are rejected too.
  if (!(w > 0 && h > 0 && std::isfinite(w) && std::isfinite(h))) return std::nullopt;
  // Each side taken as the angle 2 atan(side / 2) it subtends, the side in radians.
  return std::atan(w * DEG_TO_RAD / 2) / std::atan(h * DEG_TO_RAD / 2);
}

std::optional<Sense> olderFieldSizingSense(double stepRatio, double aspect, const std::optional<FieldOfView>& fieldDeg) {
  const auto older = olderFieldSizingAspect(fieldDeg);
  if (!older) return std::nullopt;
  // Within the tolerance of the sensor's own aspect, the older sizing explains nothing.
  if (senseByAspect(*older, aspect)) return std::nullopt;
  // Unlike senseByAspect for elongated sensors, this is a two-sided 1% match. With an aspect of 2
  // and an older aspect of 1.78, a step ratio of 1.78 gives DIRECT here, while senseByAspect gives
  // none.
  if (std::fabs(std::log(stepRatio / *older)) <= MATCH_LN) return Sense::DIRECT;
  if (std::fabs(std::log(stepRatio / (1 / *older))) <= MATCH_LN) return Sense::MIRROR;
  return std::nullopt;
}

// A strip has a step along one axis only, so there is no step ratio to compare, and the step is
// measured against the sides of the field instead.
LayoutDecision decideStrip(const RecoveredMosaicGrid& direct, const RecoveredMosaicGrid& mirror,
                           const SensorShape& sensor) {
  const std::optional<double> step = direct.stepXDeg ? direct.stepXDeg : direct.stepYDeg;
  if (!step) return Ambiguous{direct, mirror, Ambiguity::FIELD_UNKNOWN, std::nullopt, sensor.aspect};
  if (!sensor.fieldDeg) return Ambiguous{direct, mirror, Ambiguity::FIELD_UNKNOWN, std::nullopt, sensor.aspect, step};
  const FieldOfView& field = *sensor.fieldDeg;
  const double along = direct.stepXDeg ? field.widthDeg : field.heightDeg;
  const double across = direct.stepXDeg ? field.heightDeg : field.widthDeg;
  // The panel side along the strip must reach the next panel, and the direct grid is tried first,
  // so it wins when both sides are long enough. Taking the slack as 1, a step of 1.8° along x
  // gives Nina for a field of 2.0° by 1.3°, Legacy for 1.3° by 2.0°, and a step of 2.5° fits
  // neither.
  if (along * STRIP_STEP_SLACK >= *step) return Nina{direct};
  if (across * STRIP_STEP_SLACK >= *step) return Legacy{mirror, DecidedBy::FIELD};
  return Ambiguous{direct, mirror, Ambiguity::OTHER_CAMERA, std::nullopt, sensor.aspect, step, field};
}

std::optional<LayoutDecision> decideLayout(double rotationDeg, std::span<const Reading> readings,
                                           const SensorShape& sensor) {
  const Reading* chosen = chooseReading(readings);
  if (chosen == nullptr) return std::nullopt;
  // chosen is not null, so this list has at least one reading, and directs and mirrors cannot both
  // be empty.
  const std::vector<const Reading*> tight = tightest(readings);
  const std::vector<const Reading*> directs = ofSense(tight, Sense::DIRECT);
  const std::vector<const Reading*> mirrors = ofSense(tight, Sense::MIRROR);
  const double off = offRightAngleDeg(rotationDeg);

  if (withinRightAngleFloor(rotationDeg)) {
    if (!directs.empty()) return Nina{closest(directs)};
    // With no direct reading left, mirrors has at least one. The miss is looked up among all
    // readings, because refused ones have no grid and never reach the tight list.
    return NearRightAngle{closest(mirrors), directMissArcsec(readings)};
  }
  if (!directs.empty()) {
    const RecoveredMosaicGrid& d = closest(directs);
    // A single panel has no steps to compare, so the direct grid is taken without consulting the
    // sensor.
    if (d.columns == 1 && d.rows == 1) return Nina{d};
  }
  // Both senses must be among the tightest readings; otherwise the chosen reading decides below. A
  // rotation of 47° gives off = 43, which is 2° from the diagonal.
  if (!directs.empty() && !mirrors.empty() && std::fabs(off - 45.0) < DIAGONAL_BAND_DEG) {
    const RecoveredMosaicGrid& d = closest(directs);
    const RecoveredMosaicGrid& mg = closest(mirrors);
    if (!d.stepXDeg || !d.stepYDeg) return decideStrip(d, mg, sensor);
    const double ratio = *d.stepXDeg / *d.stepYDeg;
    // Besides reporting an unknown sensor, this keeps zero, negative and non-finite aspects out of
    // the logarithms in senseByAspect.
    if (!sensor.aspect || !std::isfinite(*sensor.aspect) || !(*sensor.aspect > 0)) {
      return Ambiguous{d, mg, Ambiguity::SENSOR_UNKNOWN, ratio};
    }
    const auto sense = senseByAspect(ratio, *sensor.aspect);
    if (sense == Sense::DIRECT) return Nina{d};
    if (sense == Sense::MIRROR) return Legacy{mg, DecidedBy::ASPECT};
    // A match with the older sizing does not settle the layout. It changes only the stated reason
    // and adds the sense it points to.
    const auto older = olderFieldSizingSense(ratio, *sensor.aspect, sensor.fieldDeg);
    return Ambiguous{d,
                     mg,
                     older ? Ambiguity::OLDER_FIELD_SIZING : Ambiguity::OTHER_CAMERA,
                     ratio,
                     sensor.aspect,
                     std::nullopt,
                     std::nullopt,
                     older};
  }
  // Away from the special cases the smallest residual among the tightest readings decides, and
  // ties go to the earlier reading in the input.
  if (chosen->sense == Sense::DIRECT) return Nina{recoveredGrid(*chosen)};
  return Legacy{recoveredGrid(*chosen), DecidedBy::READING};
}

std::string textOf(const LayoutDecision& decision) {
  // Both tables are indexed by enumerator value, so they must follow the order of DecidedBy and
  // Ambiguity and grow along with them.
  static const char* const decidedByNames[] = {"READING", "ASPECT", "FIELD"};
  static const char* const ambiguityNames[] = {"SENSOR_UNKNOWN", "OTHER_CAMERA", "OLDER_FIELD_SIZING", "FIELD_UNKNOWN"};
  if (const auto* d = std::get_if<Nina>(&decision)) return "Nina(grid=" + gridText(d->grid) + ")";
  if (const auto* d = std::get_if<Legacy>(&decision)) {
    return "Legacy(grid=" + gridText(d->grid) + ", decidedBy=" + decidedByNames[static_cast<int>(d->decidedBy)] + ")";
  }
  if (const auto* d = std::get_if<NearRightAngle>(&decision)) {
    return "NearRightAngle(grid=" + gridText(d->grid) + ", directMissArcsec=" + optionalText(d->directMissArcsec) + ")";
  }
  // The other three alternatives have returned by now. std::get would throw if a new one were
  // added without its own branch above.
  const auto& a = std::get<Ambiguous>(decision);
  return "Ambiguous(grid=" + gridText(a.grid) + ", mirrorGrid=" + gridText(a.mirrorGrid) +
         ", why=" + ambiguityNames[static_cast<int>(a.why)] + ", stepRatio=" + optionalText(a.stepRatio) +
         ", sensorAspect=" + optionalText(a.sensorAspect) + ", stepDeg=" + optionalText(a.stepDeg) +
         ", fieldDeg=" + fieldText(a.fieldDeg) +
         ", olderSizingSense=" + (a.olderSizingSense ? senseName(*a.olderSizingSense) : "null") + ")";
}

std::string textOf(const SensorShape& shape) {
  return "SensorShape(aspect=" + optionalText(shape.aspect) + ", fieldDeg=" + fieldText(shape.fieldDeg) + ")";
}

std::string textOf(const Reading& reading) {
  // A refused reading is written without its reason, so two refusals for different causes can give
  // the same text.
  std::string outcome = "Refused";
  if (const RecoveredMosaicGrid* g = reading.grid()) outcome = "Recovered(" + gridText(*g) + ")";
  return std::string("Reading(sense=") + senseName(reading.sense) + ", projection=" + wireName(reading.projection) +
         ", outcome=" + outcome + ", rotationDeg=" + text::formatDouble(reading.rotationDeg) + ")";
}

}  // namespace vesperline::mosaiclayout
