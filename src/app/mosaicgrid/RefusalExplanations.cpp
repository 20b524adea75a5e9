/*
 * Picks the most telling of several failed attempts to read a mosaic as a grid, and words it as a
 * message for the user. chooseRefusal ranks the readings by the stage of their failure and settles
 * ties by the size of the miss; describeRefusal then turns the chosen reading into text, with one
 * branch per kind of failure. Both reach the failure through failureOf, so they accept only
 * readings whose outcome is Refused.
 */
#include <algorithm>
#include <cmath>

#include "app/mosaicgrid/MosaicGrid.h"
#include "astronomy/Constants.h"

namespace vesperline::mosaicgrid {

using mosaiclayout::Reading;

namespace {

// Starts with the full stop that ends the sentence before it, so the text it is appended to must
// not bring its own.
const std::string FRAME_ONE_AT_A_TIME = ". Frame its panels one at a time instead.";

// Throws std::bad_variant_access for a reading that was not refused. The result refers into `r`
// and lives no longer than it.
const MosaicGridFailure& failureOf(const Reading& r) { return std::get<Refused>(r.outcome).failure; }

// How far a reading got towards a grid: a higher stage explains the refusal better.
int stage(const MosaicGridFailure& f) {
  if (std::holds_alternative<NotOneField>(f)) return 0;
  if (std::holds_alternative<IrregularSpacing>(f)) return 1;
  if (std::holds_alternative<SharedPosition>(f)) return 2;
  if (std::holds_alternative<SparseGrid>(f)) return 3;
  // Whatever is left counts as OffGrid, and describeRefusal ends on the same assumption, so a new
  // kind of failure needs a branch in both.
  return 4;
}

double worstMissArcsec(const OffGrid& off) {
  return off.grid.residualsArcsec.at(static_cast<std::size_t>(off.worstPanel));
}

}  // namespace

// Needs at least one reading. `best` points into the caller's span, so the readings must outlive
// the use of the result. With stages 1, 4 and 4 the first reading drops out and the other two are
// compared by their misses.
const Reading& chooseRefusal(std::span<const Reading> readings) {
  int top = 0;
  for (const Reading& r : readings) top = std::max(top, stage(failureOf(r)));
  std::vector<const Reading*> best;
  for (const Reading& r : readings) {
    if (stage(failureOf(r)) == top) best.push_back(&r);
  }
  // All candidates share one stage here, so either each has a real miss or each gives 0.0 and they
  // tie; the two kinds of value never mix.
  return mosaiclayout::closestThenFirst(best, [](const Reading& r) -> std::optional<double> {
    const auto* off = std::get_if<OffGrid>(&failureOf(r));
    return off ? worstMissArcsec(*off) : 0.0;
  });
}

// The failure holds indices, not panels, so `panels` must be the list the reading was made from,
// in the same order.
std::string describeRefusal(const std::string& mosaicName, std::span<const TargetConfig> panels,
                            const Reading& reading, const NameOf& nameOf, double sharedRotationDeg) {
  const MosaicGridFailure& failure = failureOf(reading);
  const std::string rotation = deg1(reading.rotationDeg);
  // Stays empty unless the reading is mirrored; `sharedRotationDeg` is used for nothing else.
  const std::string senseNote = reading.sense == mosaiclayout::Sense::MIRROR
                                    ? " (read at " + rotation + ", the mirror of the stored " +
                                          deg1(sharedRotationDeg) +
                                          ": the sense an older Vesperline or an Plendra import laid a grid out in)"
                                    : "";
  auto panelName = [&](std::int32_t index) { return nameOf(panels[static_cast<std::size_t>(index)]); };

  if (std::holds_alternative<NotOneField>(failure)) {
    return "Refusing: the panels of mosaic '" + mosaicName + "' are spread over too much of the sky to be one grid" +
           FRAME_ONE_AT_A_TIME;
  }
  if (const auto* f = std::get_if<IrregularSpacing>(&failure)) {
    std::string spacing;
    // Without spacings the clause is dropped and the sentence runs from the rotation straight to
    // its ending.
    if (!f->spacingsDeg.empty()) {
      spacing = std::string(": across the ") + (f->axis == MosaicAxis::WIDTH ? "sensor width" : "sensor height") +
                " they fall on lines ";
      for (std::size_t i = 0; i < f->spacingsDeg.size(); ++i) spacing += (i ? ", " : "") + deg3(f->spacingsDeg[i]);
      spacing += " apart, which are not whole multiples of one step";
    }
    return "Refusing: the panels of mosaic '" + mosaicName + "' do not lie on a regular grid at rotation " + rotation +
           senseNote + spacing + FRAME_ONE_AT_A_TIME;
  }
  if (const auto* f = std::get_if<SharedPosition>(&failure)) {
    const TargetConfig& a = panels[static_cast<std::size_t>(f->firstPanel)];
    const TargetConfig& b = panels[static_cast<std::size_t>(f->secondPanel)];
    // A missing coordinate becomes NaN, because 0 would be a real place in the sky and give a
    // believable but false distance.
    const double apartArcsec =
        angularSeparationDeg(a.raDeg.value_or(NAN), a.decDeg.value_or(NAN), b.raDeg.value_or(NAN), b.decDeg.value_or(NAN)) *
        ARCSEC_PER_DEG;
    return "Refusing: '" + panelName(f->firstPanel) + "' and '" + panelName(f->secondPanel) + "' of mosaic '" +
           mosaicName + "' sit on the same grid position (" + arcsec1(apartArcsec) + " apart) at rotation " + rotation +
           senseNote + FRAME_ONE_AT_A_TIME;
  }
  if (const auto* f = std::get_if<SparseGrid>(&failure)) {
    // Widening one factor first makes the whole product 64-bit.
    const std::int64_t positions = static_cast<std::int64_t>(f->columns) * f->rows;
    return "Refusing: the " + std::to_string(panels.size()) + " panels of mosaic '" + mosaicName + "' would leave " +
           std::to_string(f->emptyNodes) + " of a " + std::to_string(f->columns) + "\u00d7" + std::to_string(f->rows) +
           " grid's " + std::to_string(positions) + " positions empty at rotation " + rotation + senseNote +
           ", too few panels to pin the grid down" + FRAME_ONE_AT_A_TIME;
  }
  const auto& off = std::get<OffGrid>(failure);
  std::vector<std::string> steps;
  // An absent step is left out: two give ", steps A across and B up", one gives ", steps B up",
  // none gives nothing.
  if (off.grid.stepXDeg) steps.push_back(deg3(*off.grid.stepXDeg) + " across");
  if (off.grid.stepYDeg) steps.push_back(deg3(*off.grid.stepYDeg) + " up");
  std::string stepsClause;
  for (std::size_t i = 0; i < steps.size(); ++i) stepsClause += (i ? " and " : ", steps ") + steps[i];
  return "Refusing: the closest grid to mosaic '" + mosaicName + "' (" + std::to_string(off.grid.columns) + "\u00d7" +
         std::to_string(off.grid.rows) + " at rotation " + rotation + senseNote + stepsClause + ") misses '" +
         panelName(off.worstPanel) + "' by " + arcsec1(worstMissArcsec(off)) + ", past the " +
         arcsec1(mosaiclayout::NO_OP_FLOOR_ARCSEC) + " no-op floor" + FRAME_ONE_AT_A_TIME;
}

}  // namespace vesperline::mosaicgrid
